/*
 * Forwards the sending and receiving steps of a connection to a loss control and a flow control
 * picked at construction. Outgoing datagrams go through the flow control, which numbers them and
 * prepares them for sending. Incoming ones are split by command type in Receive: control datagrams
 * are consumed here, the rest go to the loss control. Start introduces the two controls to each
 * other, and Stop has to follow before the object goes. Collect reads both of them to hand over
 * what is still unacknowledged.
 */
#include "transport/udp/UdpTransmissionControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/IUnacknowledgedSink.h"
#include "transport/udp/PacketFlowControl.h"
#include "transport/udp/PacketFlowControlLegacy.h"
#include "transport/udp/PacketFlowControlv2.h"
#include "transport/udp/PacketLossControl.h"
#include "transport/udp/PacketLossControlLegacy.h"
#include "transport/udp/PacketLossControlv2.h"
#include "transport/udp/UdpHeartbeatWatchdog.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxasiolib {

namespace {

// How much of a datagram that does not parse goes into the log line.
constexpr std::size_t kDumpBytes = 256;

}  // namespace

UdpTransmissionControl::UdpTransmissionControl(const Strand& strand, oxhelper::DeadlineTimerFactory timers)
    : m_lossControl(PacketLossControlLegacy::Create(strand)),
      m_flowControl(PacketFlowControlLegacy::Create(strand)),
      m_watchdog(UdpHeartbeatWatchdog::Create(strand.get_inner_executor().context(), timers)) {}

UdpTransmissionControl::UdpTransmissionControl(std::uint32_t version, std::weak_ptr<IUdpControlChannel> channel,
                                               std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                               oxhelper::DeadlineTimerFactory timers)
    : m_channel(channel),
      m_watchdog(UdpHeartbeatWatchdog::Create(strand.get_inner_executor().context(), timers)) {
  if (version == 1) {
    if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"Initializing transmission control v2", 100);
    // The channel, statistics and timers are copied rather than moved, because the flow control
    // needs them after the loss control.
    m_lossControl = PacketLossControlv2::Create(channel, statistics, strand, timers);
    m_flowControl = PacketFlowControlv2::Create(channel, statistics, strand, timers);
  } else {
    if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"Initializing transmission control v1", 100);
    m_lossControl = PacketLossControl::Create(channel, statistics, strand, timers);
    m_flowControl = PacketFlowControl::Create(channel, statistics, strand);
  }
}

UdpTransmissionControl::~UdpTransmissionControl() {
  // Skipped after an explicit Stop, which clears m_started, so the controls are not stopped twice.
  if (m_started) Stop();
}

void UdpTransmissionControl::Start() {
  m_started = true;
  m_lossControl->Start();
  m_flowControl->Start();
  m_flowControl->SetPacketLossControl(m_lossControl);
  m_lossControl->SetFlowControl(m_flowControl);
}

void UdpTransmissionControl::Stop() {
  m_started = false;
  m_lossControl->Stop();
  m_flowControl->Shutdown();
  m_watchdog->Stop();
}

// Reaches only the flow control of this object; an object that replaces this one needs its
// callbacks set again.
void UdpTransmissionControl::SetCanSendCallback(Callback callback) {
  m_flowControl->SetCanSendCallback(std::move(callback));
}

void UdpTransmissionControl::SetMetricsCallback(MetricsCallback callback) {
  m_lossControl->SetStatisticsCallback(std::move(callback));
}

void UdpTransmissionControl::AssignPacketNumber(IUdpCmdBuffer& buffer) { m_flowControl->AssignPacketNumber(buffer); }

void UdpTransmissionControl::OnSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) {
  m_flowControl->PrepareBufferForSend(buffer);
}

bool UdpTransmissionControl::MaySend() { return m_flowControl->CanSend(); }

std::shared_ptr<IUdpCmdBuffer> UdpTransmissionControl::Receive(std::shared_ptr<IUdpCmdBuffer> buffer) {
  if (!buffer) return nullptr;
  // The type read here only picks the route. ProcessControlBuffer parses the payload and acts on
  // the type it finds there.
  switch (buffer->GetCCmdType()) {
    case kCmdHeartbeat:
    case kCmdResendPackets:
    case kCmdAckPackets:
    case kCmdAck2:
      ProcessControlBuffer(*buffer);
      return nullptr;
    default:
      return m_lossControl->Process(std::move(buffer));
  }
}

// Receive gives back at most one datagram per call, so further ones that the loss control can
// release come out through this method.
std::shared_ptr<IUdpCmdBuffer> UdpTransmissionControl::NextDeliverable() { return m_lossControl->TakeNextDeliverable(); }

void UdpTransmissionControl::ProcessControlBuffer(const IUdpCmdBuffer& buffer) {
  const auto payload = buffer.GetStreamBuf().data();
  CCommandStreamParser parser;
  parser.Write(static_cast<const std::uint8_t*>(payload.data()), payload.size());
  oxhelper::CCommand command;
  // Reads just the first command of the payload; the parser is local, so anything behind that
  // command is dropped with it.
  const boost::system::error_code ec = parser.ParseNext(command);
  if (ec) {
    // The address of this static is the same on each call, which gives the rate limiter one key
    // for this message.
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogRateLimited(
          70, &key,
          boost::wformat(L"UdpTransmissionControl::ProcessUdpControlBuffer(): Error while parsing: %1%, %2%") %
              oxhelper::StringToWString(ec.message()) % parser.ToString(kDumpBytes));
    }
    // The pointer is empty after the legacy constructor and expires with the channel; in both
    // cases the datagram is dropped without being counted.
    if (std::shared_ptr<IUdpControlChannel> channel = m_channel.lock()) channel->CountUndecodableDatagram();
    return;
  }
  // Resend requests go to the flow control, which keeps the send cache that Collect copies. Both
  // acknowledgement types go to the loss control, which got access to the flow control in Start.
  switch (command.GetCommandType()) {
    case kCmdHeartbeat:
      m_watchdog->HeartbeatReceived();
      break;
    case kCmdResendPackets:
      m_flowControl->HandleResendPackets(command);
      break;
    case kCmdAckPackets:
      m_lossControl->HandleUdpAckPackets(command);
      break;
    case kCmdAck2:
      m_lossControl->HandleUdpAck2(command);
      break;
    // Reached when the parsed type differs from the one Receive saw. The datagram is not delivered
    // even then, since Receive returns null after this call.
    default:
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(
            boost::wformat(L"UdpTransmissionControl::ProcessUdpControlCommands: received unexpected ccmd of type %1%") %
                command.GetCommandType(),
            200);
      }
      break;
  }
}

void UdpTransmissionControl::Collect(IUnacknowledgedSink& sink) const {
  // The named pointer keeps the cache alive while the loop walks its entries.
  const std::shared_ptr<CUDPSendCache> cache = m_flowControl->CopySendCache();
  for (const auto& [number, buffer] : cache->GetHeld()) sink.AddUnacknowledged(number, buffer);
  // This number comes from the loss control and concerns received datagrams, while the entries
  // above are datagrams that were sent.
  sink.SetAcknowledgementNumber(m_lossControl->GetAckNumber());
}

// Start leaves the watchdog alone, so it runs only after this call; Stop ends it together with the
// controls.
void UdpTransmissionControl::StartHeartbeat(Callback due, Callback lost) { m_watchdog->Start(std::move(due), std::move(lost)); }

}  // namespace oxasiolib
