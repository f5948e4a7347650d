/*
 * Builds the hole-punching machine for one session and passes the calls of its owner on to it.
 * Create has to come first: until then there is no machine, and Start, Shutdown and ProcessCommand
 * do nothing. Those three hand their work to the machine's strand instead of touching its state
 * directly.
 */
#include "network/udp/UdpHolePuncher.h"

#include "core/commands/CCommand.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/IHolePunchProtocol.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <utility>

namespace oxnetwork {

std::unique_ptr<UdpHolePuncher> UdpHolePuncher::Create(boost::asio::io_context& io) {
  return std::make_unique<UdpHolePuncher>(io);
}

UdpHolePuncher::UdpHolePuncher(boost::asio::io_context& io, Parts parts) : m_io(io), m_parts(std::move(parts)) {}

UdpHolePuncher::~UdpHolePuncher() {
  // Gone without its Shutdown (its owner went): the connection it made
  // closes with it, unless a carrier took it.
  if (m_machine) m_machine->GetEmergingConnection()->CloseUnlessCarried();
}

void UdpHolePuncher::Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session, std::uint8_t flag,
                            ResultCallback result, FinishedCallback finished) {
  auto connection = oxasiolib::CUdpConnection::CreateForHolePunching(m_io, m_parts.timers, m_parts.sockets);
  // Without a factory the consideration is null, and HolePunchingConnection then makes the
  // platform's own.
  auto holePunching = std::make_shared<HolePunchingConnection>(
      std::move(connection), session, m_parts.consideration ? m_parts.consideration() : nullptr);
  // The timer factory is copied from the parts, so the connection and the machine get their timers
  // from the same source. A nonzero flag of whatever value selects the first mode.
  m_machine = std::make_shared<HolePunchSMFront>(std::move(holePunching), flag != 0, std::move(result),
                                                 std::move(finished), m_parts.timers,
                                                 m_parts.protocol ? m_parts.protocol() : nullptr);
}

void UdpHolePuncher::Start() {
  // The cast back relies on the machine having been made as a HolePunchSMFront in Create.
  if (m_machine) m_machine->OnStrand([](oxasiolib::UdpCreatorMachine& machine) {
    static_cast<HolePunchSMFront&>(machine).StartMachine();
  });
}

void UdpHolePuncher::Shutdown() {
  if (m_machine) m_machine->OnStrand([](oxasiolib::UdpCreatorMachine& machine) { machine.StopMachine(); });
}

void UdpHolePuncher::ProcessCommand(const oxhelper::CCommand& command) {
  if (!m_machine) return;
  // The command is captured by copy because the strand may run this after the caller's command is
  // gone.
  m_machine->OnStrand([command](oxasiolib::UdpCreatorMachine& machine) {
    static_cast<HolePunchSMFront&>(machine).DispatchSessionCmd(command);
  });
}

// Derived from the carrier option, so the two answers rest on the same value; both are negative
// before Create.
bool UdpHolePuncher::GetLegacySwitchFlag() const { return GetCarrierOption() != 0; }

std::int32_t UdpHolePuncher::GetCarrierOption() const { return m_machine ? m_machine->GetCarrierOption() : 0; }

}  // namespace oxnetwork
