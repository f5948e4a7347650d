/*
 * Carries one session's handshake packets to and from the partner over the session's own commands,
 * and keeps other commands back meanwhile. Outgoing packets pass from SendPacket onto the strand,
 * where SendOnStrand picks a command type and stores the answer callback. Incoming commands reach
 * ReceivedCommand through the receiver's filter, which answers the waiting send, informs the
 * packet callbacks, queues the command or lets it through. Both directions share the waiting
 * answer and its Context. Holding is on from creation until ReleaseQueuedCommands or Close, and
 * neither turns it on again.
 */
#include "network/session/NegotiateEncryptionV2Transport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/Logging.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace oxnetwork {
namespace {

// The ackResult with which an acknowledgement's payload goes back to the partner; with another
// result nothing is sent.
constexpr std::int32_t kAnswerSuccess = 1;

std::uint32_t PartnerOf(const std::shared_ptr<OXSessionInformation>& session) {
  return session ? session->partnerClientId[0] : 0;
}

}  // namespace

// Setter and reader share this one key object, built on the first call, so a type stored by
// ReceivedCommand or by a sender is looked up under the same key.
const oxencrypt::Context::Key<unsigned short>& CommandTypeKey() {
  static const oxencrypt::Context::Key<unsigned short> key;
  return key;
}

// The handshake's own types, 94 to 96 and 114, must stay out of this list's reach: ReceivedCommand
// consumes them before it asks here, since a held handshake would wait for its own end. Gaps count
// too: 107 and 109 are held, 108 passes.
bool NegotiateEncryptionV2Transport::IsHeldType(std::uint16_t type) {
  switch (type) {
    case 23: case 57: case 59: case 61: case 62:
    case 90: case 91: case 92:
    case 98: case 99: case 100: case 101:
    case 106: case 107: case 109:
    case 116: case 117: case 118: case 119:
      return true;
    default: return false;
  }
}

std::shared_ptr<NegotiateEncryptionV2Transport> NegotiateEncryptionV2Transport::Create(
    const std::shared_ptr<OXSessionInformation>& session,
    std::shared_ptr<oxencrypt::ISecureNetworkTransport> processTransport, oxasiolib::IRemoteSession::Strand strand) {
  std::shared_ptr<NegotiateEncryptionV2Transport> transport(
      new NegotiateEncryptionV2Transport(session, std::move(processTransport), std::move(strand)));
  // The slot is connected here and not in the constructor because tracking needs a shared_ptr that
  // already owns the transport. The lambda takes a raw pointer, as a captured shared_ptr would let
  // the receiver keep the transport alive; track_foreign locks it for the length of each call and
  // drops the slot once it has gone.
  if (session && session->carrierCommandReceiver) {
    using Filter = CCommandReceiver::Hooks::FilterSignal;
    NegotiateEncryptionV2Transport* raw = transport.get();
    transport->m_receiverSlot = session->carrierCommandReceiver->GetHooks().Filter().connect(
        Filter::slot_type([raw](const oxhelper::CCommand& command) { return raw->ReceivedCommand(command); })
            .track_foreign(std::weak_ptr<NegotiateEncryptionV2Transport>(transport)));
  }
  return transport;
}

// A null session is accepted: partner ID and log number become 0 and the weak record stays empty,
// so a send to target 0 still takes the strand path and ends in FailedToSend.
NegotiateEncryptionV2Transport::NegotiateEncryptionV2Transport(
    const std::shared_ptr<OXSessionInformation>& session,
    std::shared_ptr<oxencrypt::ISecureNetworkTransport> processTransport, oxasiolib::IRemoteSession::Strand strand)
    : m_session(session),
      m_partnerID(PartnerOf(session)),
      m_logNumber(session ? session->remoteSessionId : 0),
      m_processTransport(std::move(processTransport)),
      m_strand(std::move(strand)) {}

NegotiateEncryptionV2Transport::~NegotiateEncryptionV2Transport() = default;

void NegotiateEncryptionV2Transport::SendPacket(std::uint32_t targetID, std::uint32_t senderID,
                                                const oxencrypt::PayloadPtr& payload, SendCallback sendCallback,
                                                const oxencrypt::Context& context) {
  if (targetID != m_partnerID) {
    if (m_processTransport) {
      m_processTransport->SendPacket(targetID, senderID, payload, std::move(sendCallback), context);
    } else if (sendCallback) {
      // Posted, so that the caller is not re-entered from within its own SendPacket.
      boost::asio::post(m_strand, [callback = std::move(sendCallback), context]() {
        callback(oxencrypt::MakeSecureNetworkTransportError(oxencrypt::SecureNetworkTransportErrorCategory::FailedToSend),
                 nullptr, context);
      });
    }
    return;
  }
  // The pending answer is read where the partner's commands arrive.
  boost::asio::dispatch(m_strand, [self = shared_from_this(), targetID, senderID, payload,
                                   callback = std::move(sendCallback), context]() mutable {
    // On the strand already, dispatch may run this before SendPacket returns; the captured self
    // keeps the transport alive when it runs later.
    self->SendOnStrand(targetID, senderID, payload, std::move(callback), context);
  });
}

void NegotiateEncryptionV2Transport::SendOnStrand(std::uint32_t, std::uint32_t, const oxencrypt::PayloadPtr& payload,
                                                  SendCallback sendCallback, const oxencrypt::Context& context) {
  // Moves the callback out, so it serves one failure per send: each call below is followed by a
  // return. An empty callback makes the failure silent.
  auto fail = [this, &sendCallback, &context](int value) {
    if (!sendCallback) return;
    boost::asio::post(m_strand, [callback = std::move(sendCallback), context, value]() {
      callback(oxencrypt::MakeSecureNetworkTransportError(value), nullptr, context);
    });
  };
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session || !session->carrierCommandSender) {
    fail(oxencrypt::SecureNetworkTransportErrorCategory::FailedToSend);
    return;
  }
  const auto [payloadType, bytes] = oxencrypt::PayloadToTypedByteArray(payload);
  std::uint16_t type = 0;
  // A data payload needs its type from the Context: with 94 stored there it leaves as command 94,
  // with none it ends as WrongPacketType. A parameter command needs no Context entry and leaves as
  // 114.
  if (payloadType == oxencrypt::PayloadType::CCommandData && context.Has(CommandTypeKey())) {
    type = context.Get(CommandTypeKey());
  } else if (payloadType == oxencrypt::PayloadType::BCommand) {
    type = kCmdRequestEncryption2;
  } else {
    fail(oxencrypt::SecureNetworkTransportErrorCategory::WrongPacketType);
    return;
  }
  // Set before the command goes out, so the answer finds it. An empty callback is stored as well
  // and clears an earlier waiting one, after which the partner's next 114 goes to the packet
  // callbacks. The failure returns above leave the earlier one in place.
  m_pendingAnswer = std::move(sendCallback);
  m_lastContext = context;
  const oxhelper::CCommand command(type, bytes.IsEmpty() ? nullptr : bytes.GetBuffer().get(),
                                   static_cast<std::uint32_t>(bytes.GetSize()));
  session->carrierCommandSender->SendCCommand(command);
}

boost::signals2::connection NegotiateEncryptionV2Transport::RegisterForPackets(PacketCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

bool NegotiateEncryptionV2Transport::ReceivedCommand(const oxhelper::CCommand& command) {
  const std::uint16_t type = command.GetCommandType();
  // Takes 94, 95 and 96. They count as consumed even when no packet callback is registered, so the
  // receiver does not see them.
  if (type >= kCmdConfirmEncryption && type <= kCmdRequestNoEncryption) {
    if (!m_receiveSignal.empty()) {
      oxencrypt::Context context;
      context.Set(CommandTypeKey(), static_cast<unsigned short>(type));
      m_receiveSignal(boost::system::error_code(), oxencrypt::CreateCCommandPayload(command), 0, m_partnerID,
                      oxencrypt::SecureNetworkHelper::CreateNopRCmdAck(), context);
    }
    return true;
  }
  if (type == kCmdRequestEncryption2) {
    ReceivedHandshakeCommand(command);
    return true;
  }
  if (!m_hold || !IsHeldType(type)) return false;
  Hold(command);
  return true;
}

void NegotiateEncryptionV2Transport::ReceivedHandshakeCommand(const oxhelper::CCommand& command) {
  oxhelper::BCommand handshake;
  // A 114 that cannot be read, or has another class, is dropped but still consumed. The waiting
  // answer is left untouched, so a later valid 114 can complete it.
  if (!handshake.DeserializeComplete(oxhelper::MakeByteArrayTuple(command.GetData(), command.GetLength()))) {
    oxhelper::LogFormatted(
        boost::wformat(L"NegotiateEncryptionV2Transport[%1%]::ReceivedCommand(): Deserialize failed!") % m_logNumber,
        300);
    return;
  }
  if (handshake.GetCommandClass() != kHandshakeCommandClass) {
    oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2Transport[%1%]::ReceivedCommand(): Unknown "
                                          L"CommandClass %2%") %
                               m_logNumber % static_cast<int>(handshake.GetCommandClass()),
                           300);
    return;
  }
  oxencrypt::SecureNetworkHelper::LogSessionEncryptionNegotiation(handshake, false);
  const oxencrypt::PayloadPtr payload = oxencrypt::CreateBCommandPayload(handshake);
  if (m_pendingAnswer) {
    // Taken out before the call, because the answer may send the next handshake packet and so
    // store a new callback; clearing the member afterwards would lose that one.
    SendCallback answer = std::move(m_pendingAnswer);
    m_pendingAnswer = nullptr;
    answer(boost::system::error_code(), payload, m_lastContext);
    return;
  }
  std::weak_ptr<NegotiateEncryptionV2Transport> weak = weak_from_this();
  const std::uint32_t partner = m_partnerID;
  // The acknowledgement may outlive the transport, hence the weak reference: answered too late, it
  // does nothing. The reply is parsed first, so bytes that form no complete command are not sent.
  // It goes out with an empty callback, so it waits for no answer of its own.
  auto acknowledgement = oxhelper::CRCmdAck::Create([weak, partner](const oxhelper::CRCmdAck::TContent& content) {
    const std::shared_ptr<NegotiateEncryptionV2Transport> self = weak.lock();
    if (!self || content.ackResult != kAnswerSuccess || content.payload.first == 0) return;
    oxhelper::BCommand reply;
    if (!reply.DeserializeComplete(content.payload)) return;
    oxencrypt::SecureNetworkHelper::LogSessionEncryptionNegotiation(reply, true);
    self->SendPacket(partner, 0, oxencrypt::CreateBCommandPayload(reply), {}, oxencrypt::Context());
  });
  oxencrypt::Context context;
  context.Set(CommandTypeKey(), static_cast<unsigned short>(kCmdRequestEncryption2));
  m_receiveSignal(boost::system::error_code(), payload, 0, m_partnerID, acknowledgement, context);
}

void NegotiateEncryptionV2Transport::Hold(const oxhelper::CCommand& command) {
  // After an overflow the hold stays on and ReceivedCommand still reports these types as consumed,
  // so later ones are dropped instead of reaching the receiver without those before them.
  if (m_overflowed) return;
  const std::shared_ptr<OXSessionInformation> record = m_session.lock();
  // Past this queue's caps, or past what the whole session may hold.
  if (m_held.size() + 1 > kMaxHeldCommands || m_heldBytes + command.GetLength() > kMaxHeldBytes ||
      (record && !record->byteBudget.Hold(SessionByteBudget::kHeldNegotiationCommands,
                                          m_heldBytes + command.GetLength()))) {
    oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2Transport[%1%]: held commands over the cap (%2% "
                                          L"commands, %3% bytes), session ended") %
                               m_logNumber % (m_held.size() + 1) % (m_heldBytes + command.GetLength()),
                           300);
    // The flag is set and the queue emptied before EndSession, so a call back into this object
    // finds a settled state.
    m_overflowed = true;
    m_held.clear();
    m_heldBytes = 0;
    if (record) {
      record->byteBudget.Hold(SessionByteBudget::kHeldNegotiationCommands, 0);
      if (record->sessionControl) record->sessionControl->EndSession(kHeldOverflowEndReason);
    }
    return;
  }
  m_heldBytes += command.GetLength();
  m_held.push_back(command);
}

// Unlike ReleaseQueuedCommands, this discards the held commands and returns their bytes to the
// session's budget. The caller needs its own reference to the transport, since the dropped
// callback may hold its owner.
void NegotiateEncryptionV2Transport::Close() {
  m_pendingAnswer = nullptr;
  m_lastContext = oxencrypt::Context();
  m_receiveSignal.disconnect_all_slots();
  m_receiverSlot.disconnect();
  m_hold = false;
  m_held.clear();
  m_heldBytes = 0;
  if (const std::shared_ptr<OXSessionInformation> record = m_session.lock()) {
    record->byteBudget.Hold(SessionByteBudget::kHeldNegotiationCommands, 0);
  }
}

void NegotiateEncryptionV2Transport::ReleaseQueuedCommands() {
  // Must come before the loop: ReceiveCCommand offers each command to this object's filter again,
  // and with the hold still on it would be queued anew instead of served.
  m_hold = false;
  // The loop runs over a local queue, so a Close or a new command during delivery cannot change
  // what is being iterated. When the record or its receiver has gone, the commands are dropped
  // with it.
  std::deque<oxhelper::CCommand> held = std::move(m_held);
  m_held.clear();
  m_heldBytes = 0;
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (session) session->byteBudget.Hold(SessionByteBudget::kHeldNegotiationCommands, 0);
  if (!session || !session->carrierCommandReceiver) return;
  for (const oxhelper::CCommand& command : held) session->carrierCommandReceiver->ReceiveCCommand(command);
}

}  // namespace oxnetwork
