/*
 * Sets up the UDP path to a router and forwards the owner's calls to the state machine behind it.
 * Create joins a new connection with the session and gives both to the machine. Before that, the
 * other calls have no effect; afterwards they run on the machine's strand.
 */
#include "network/udp/UdpToRouterConnector.h"

#include "core/commands/CCommand.h"
#include "network/udp/UdpToRouterSMFront.h"
#include "transport/udp/EmergingUdpConnection.h"

#include <utility>

namespace oxnetwork {

std::unique_ptr<UdpToRouterConnector> UdpToRouterConnector::Create(boost::asio::io_context& io) {
  return std::make_unique<UdpToRouterConnector>(io, oxasiolib::CUdpConnection::PlcFactory());
}

// The I/O context is kept by reference and has to outlive the connector; the factories are kept by
// value.
UdpToRouterConnector::UdpToRouterConnector(boost::asio::io_context& io, oxasiolib::CUdpConnection::SocketFactory sockets,
                                           oxhelper::DeadlineTimerFactory timers)
    : m_io(io), m_sockets(std::move(sockets)), m_timers(std::move(timers)) {}

UdpToRouterConnector::~UdpToRouterConnector() {
  // Gone without its Shutdown (its owner went): the connection it made
  // closes with it, unless a carrier took it.
  if (m_machine) m_machine->GetEmergingConnection()->CloseUnlessCarried();
}

void UdpToRouterConnector::Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session, std::uint8_t flag,
                                  ResultCallback result, FinishedCallback finished) {
  auto connection = oxasiolib::CUdpConnection::CreateForRouter(m_sockets, m_io, m_timers);
  // The plain emerging connection is enough here, since no hole-punching queries are needed on the
  // way to a router.
  auto emerging = std::make_shared<oxasiolib::EmergingUdpConnection>(std::move(connection), session);
  m_machine = std::make_shared<UdpToRouterSMFront>(std::move(emerging), flag != 0, std::move(result),
                                                   std::move(finished), m_timers);
}

void UdpToRouterConnector::Start() {
  if (m_machine) m_machine->OnStrand([](oxasiolib::UdpCreatorMachine& machine) {
    static_cast<UdpToRouterSMFront&>(machine).StartMachine();
  });
}

void UdpToRouterConnector::Shutdown() {
  // StopMachine is called through the base type, so no cast is needed, unlike in Start.
  if (m_machine) m_machine->OnStrand([](oxasiolib::UdpCreatorMachine& machine) { machine.StopMachine(); });
}

void UdpToRouterConnector::ProcessCommand(const oxhelper::CCommand& command) {
  if (!m_machine) return;
  // The copy in the capture keeps the command alive until the strand gets to it.
  m_machine->OnStrand([command](oxasiolib::UdpCreatorMachine& machine) {
    static_cast<UdpToRouterSMFront&>(machine).DispatchCmd(command, nullptr);
  });
}

}  // namespace oxnetwork
