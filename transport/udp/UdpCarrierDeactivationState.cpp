/*
 * Brings commands across a change of carrier, in both directions. For sending, StoreCollected
 * takes in flush commands with their handlers, and DiscloseStateToCarrier passes them on once;
 * handlers that were not passed on are failed by Discard or the destructor. For receiving, a
 * peer's flush command is checked, unpacked and delivered to the session from the first number
 * after m_ackNumber. That number therefore has to be raised to what was already received before a
 * flush is processed, or commands would be delivered twice.
 */
#include "transport/udp/UdpCarrierDeactivationState.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace oxasiolib {
namespace {

// 2 + 2 + 4 + 1 + 3 bytes, the shortest header accepted. A longer one is allowed; its extra bytes
// are skipped, as the numbers are looked for at the header size.
constexpr std::uint64_t kFlushHeaderSize = 12;

// Calls every handler of the list with the outcome.
SendHandler UdpDeactivationFanOut(std::vector<SendHandler> handlers) {
  return [handlers = std::move(handlers)](const boost::system::error_code& error) {
    for (const SendHandler& handler : handlers) {
      if (handler) handler(error);
    }
  };
}

// A field of the flush header; 0 when it does not lie whole within the data
// (a header that short fails the header-size check).
std::uint64_t FlushField(const std::uint8_t* data, std::uint64_t length, std::uint64_t offset, std::uint64_t size) {
  // With 6 bytes of data, the count at offset 4 would end at 8 and so reads as 0.
  if (data == nullptr || offset + size > length) return 0;
  return size == 2 ? oxplatform::GetUInt16LE(data + offset) : oxplatform::GetUInt32LE(data + offset);
}

}  // namespace

// A null m_io makes FailHandlers use the process-wide service.
UdpCarrierDeactivationState::UdpCarrierDeactivationState(oxhelper::CarrierType role)
    : CarrierDeactivationState(role), m_io(nullptr) {}

// Only the address is kept: the context must outlive the state, whose destructor may still post to
// it.
UdpCarrierDeactivationState::UdpCarrierDeactivationState(oxhelper::CarrierType role, boost::asio::io_context& io)
    : CarrierDeactivationState(role), m_io(&io) {}

UdpCarrierDeactivationState::~UdpCarrierDeactivationState() { FailHandlers(); }

void UdpCarrierDeactivationState::Discard() {
  m_flushCommands.clear();
  FailHandlers();
}

void UdpCarrierDeactivationState::FailHandlers() {
  if (m_sentHandlers.empty() && m_ackHandlers.empty()) return;
  // The lists are emptied before anything is posted, so a Discard followed by the destructor calls
  // no handler twice.
  std::vector<SendHandler> handlers = std::exchange(m_sentHandlers, {});
  for (SendHandler& handler : std::exchange(m_ackHandlers, {})) handlers.push_back(std::move(handler));
  boost::asio::io_context& io = m_io != nullptr ? *m_io : oxhelper::GetIOService();
  const boost::system::error_code ending = MakeAsioLibError(AsioLib_RemoteSessionEnding);
  for (SendHandler& handler : handlers) {
    // Posted rather than called, so that no handler runs inside the destructor. The job owns the
    // handler and the error and needs nothing of the state, which may be gone by then.
    if (handler) boost::asio::post(io, [call = std::move(handler), ending]() { call(ending); });
  }
}

// Meant for a state that holds no handlers yet: those already there are dropped without being
// called. The acknowledgement number is replaced, not raised, so call RaiseAcknowledgementNumber
// afterwards.
void UdpCarrierDeactivationState::StoreCollected(const UnacknowledgedBufferCollector& collector) {
  m_flushCommands = collector.TakeFlushCommands();
  m_ackNumber = collector.TakeAcknowledgementNumber();
  m_sentHandlers.clear();
  m_ackHandlers.clear();
  collector.TakeHandlers(m_sentHandlers, m_ackHandlers);
}

void UdpCarrierDeactivationState::DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) {
  if (m_flushCommands.empty()) {
    oxhelper::LogText(L"UdpCarrierDeactivationState::DiscloseStateToCarrier: empty send buffer is not flushed", 100);
    return;
  }
  // This return and the one above leave the handlers in the state, where Discard or the destructor
  // still answers them.
  if (!carrier) return;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(L"UdpCarrierDeactivationState::DiscloseStateToCarrier: flush send buffer to partner (%1% commands)") %
            m_flushCommands.size(),
        100);
  }
  // Handed on once: the lists leave the state with the batch.
  std::vector<oxhelper::CCommand> commands = std::exchange(m_flushCommands, {});
  // Taken out of the state so that the destructor does not fail them as well. The batch has one
  // outcome, which each handler of the list hears.
  SendHandler sent = UdpDeactivationFanOut(std::exchange(m_sentHandlers, {}));
  SendHandler acknowledged = UdpDeactivationFanOut(std::exchange(m_ackHandlers, {}));
  carrier->SendCmds(std::move(commands), std::move(sent), std::move(acknowledged));
}

// A CException ends here in the log; other exceptions reach the caller. Without a session nothing
// is processed and m_flushTaken is not called.
void UdpCarrierDeactivationState::ProcessRemoteDeactivationState(const oxhelper::CCommand& command,
                                                                 const std::shared_ptr<IRemoteSession>& session) {
  if (!session) return;
  try {
    ProcessFlush(command, *session);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessRemoteDeactivationState") % session->GetID(), e);
  }
  // Also after a fault: what was delivered stays delivered.
  if (m_flushTaken) m_flushTaken(m_ackNumber);
}

void UdpCarrierDeactivationState::RaiseAcknowledgementNumber(const UdpPacketNumber& n) {
  // The number only moves forward: after 20, an 18 changes nothing. An invalid own number gives
  // way to the first valid one.
  if (n.IsValid() && (!m_ackNumber.IsValid() || n.IsGreaterThan(m_ackNumber))) m_ackNumber = n;
}

void UdpCarrierDeactivationState::ProcessFlush(const oxhelper::CCommand& command, IRemoteSession& session) {
  const std::uint8_t* data = command.GetData();
  // Missing data counts as length 0, so the first check rejects it.
  const std::uint64_t length = data != nullptr ? command.GetLength() : 0;
  // The sizes are 64-bit: no product of a peer's count wraps.
  if (length < 2) throw oxhelper::CException("CheckValidFlushSendBufferCmd(): length < sizeof(uint16_t)");
  const std::uint64_t headerSize = FlushField(data, length, 0, 2);
  if (length < headerSize) throw oxhelper::CException("CheckValidFlushSendBufferCmd(): length < headerSize");
  const std::uint64_t serializedSize = FlushField(data, length, 2, 2);
  const std::uint64_t count = FlushField(data, length, 4, 4);
  // In 32 bits a count of 0x40000001 would give 4 here and pass the checks; in 64 bits it gives
  // 4294967300 and fails.
  const std::uint64_t numbersSize = 4 * count;
  if (length < numbersSize) throw oxhelper::CException("CheckValidFlushSendBufferCmd(): length < globalIDs");
  if (length < serializedSize) throw oxhelper::CException("CheckValidFlushSendBufferCmd(): length < serializedBufferSize");
  if (headerSize < kFlushHeaderSize) throw oxhelper::CException("CheckValidFlushSendBufferCmd(): headerSize < 12");
  // The serialized size covers numbers and frames together. This check keeps the subtraction for
  // the frames' length from going below zero.
  if (serializedSize < numbersSize) {
    throw oxhelper::CException("CheckValidFlushSendBufferCmd(): serializedBufferSize < globalIDs");
  }
  // Example: header size 12, count 2 and serialized size 30 need 42 bytes, with the numbers at 12
  // to 19 and the frames at 20 to 41.
  if (headerSize + serializedSize > length) {
    throw oxhelper::CException("CheckValidFlushSendBufferCmd(): headerSize + serializedBufferSize > length");
  }
  // Byte 8 exists: the length is at least the header size, and that is at least 12. The flag only
  // decides about the log entry at the end.
  const bool last = data[8] != 0;

  const std::uint64_t sessionId = session.GetID();
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessCmdUdpFlushSendBuffer") % sessionId,
                           100);
  }
  const std::uint8_t* numbers = data + headerSize;
  CCommandStreamParser parser;
  parser.Write(numbers + numbersSize, static_cast<std::size_t>(serializedSize - numbersSize));
  std::uint64_t used = 0;
  for (;;) {
    oxhelper::CCommand parsed;
    // The end of the data and a broken frame both stop the loop here; the count check after the
    // loop finds out whether frames were lacking.
    if (parser.ParseNext(parsed)) break;
    // Keeps the read below within the count numbers that were checked.
    if (used == count) break;
    const UdpPacketNumber number(oxplatform::GetUInt32LE(numbers + 4 * used));
    ++used;
    // Each number is taken once: a number delivered (here or over the UDP
    // path) moves the acknowledgement number past it.
    if (number.IsGreaterThan(m_ackNumber)) {
      // Raised before delivery, so the number counts as taken even if ProcessCommand throws. From
      // 20 on, the numbers 19, 20, 21, 21, 22 deliver just 21 and 22.
      m_ackNumber = number;
      session.ProcessCommand(parsed, oxhelper::CarrierType::UdpToPartner);
    } else if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(
          boost::wformat(L"UdpCarrierDeactivationState[%1%]: ignore globalID %2%") % sessionId % number.GetValue(), 200);
    }
  }
  // Checked only after delivery. The commands before the fault are covered by m_ackNumber, so a
  // repeated flush skips them.
  if (used != count) throw oxhelper::CException("ProcessCmdUdpFlushSendBuffer: globalIDs.size() != #parsed ccmds");
  if (last && oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"UdpCarrierDeactivationState[%1%]::ProcessCmdUdpFlushSendBuffer: partner "
                                          L"successfully flushed UDP send buffer") %
                               sessionId,
                           100);
  }
}

}  // namespace oxasiolib
