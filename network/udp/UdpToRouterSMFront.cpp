/*
 * Runs the handshake that opens a UDP path to a router. Input arrives through DispatchCmd or
 * HandleDatagram, is checked by VerifyCmdUdpToRouter and turned into an event by ProcessCmd;
 * MainRegion picks the reaction by its state and calls back into the machine to send. The first
 * client request and the final acknowledgement go over the signalling channel, the requests
 * between them over UDP. The router's values have to be taken over before a UDP request is built,
 * because SendUdpRequest reads the token and the connection's remote endpoint.
 */
#include "network/udp/UdpToRouterSMFront.h"

#include "core/commands/CCommand.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <utility>

namespace oxnetwork {

using namespace oxasiolib::oxudpsm;
using Endpoint = oxasiolib::IUdpSocket::Endpoint;

// Keeps a plain reference to the machine, which owns the region through m_main, so the reference
// stays valid for the region's whole life.
class UdpToRouterSMFront::MainRegion : public Region {
 public:
  explicit MainRegion(UdpToRouterSMFront& machine) : m_machine(machine) {}
  const std::type_info& ActiveState() const override {
    switch (m_state) {
      case State::WaitResponse: return typeid(WaitForRouterResponse);
      case State::WaitAck: return typeid(WaitForRouterAck);
      case State::Succeeded: return typeid(ConnectSucceeded);
      default: return typeid(oxasiolib::InitialState);
    }
  }
  // Puts back the state only; the timer, the expiry count and the machine's request count keep
  // their values.
  void Reset() override { m_state = State::Initial; }
  Outcome Offer(const Event& event) override {
    switch (m_state) {
      case State::Initial:
        if (dynamic_cast<const Completion*>(&event) != nullptr) {
          // With the mode flag false, the completion raised by StartMachine is refused here and
          // the region stays in its initial state until ReceivedInitByRouter comes. The branch
          // below is the mirror image, so just one of the two events can start a given machine.
          if (!m_machine.GetModeFlag()) return Outcome::Refused;
          m_machine.SendClientRequest();
          m_state = State::WaitResponse;
          return Outcome::Handled;
        }
        if (dynamic_cast<const ReceivedInitByRouter*>(&event) != nullptr) {
          if (m_machine.GetModeFlag()) return Outcome::Refused;
          m_machine.SendClientRequest();
          m_state = State::WaitResponse;
          return Outcome::Handled;
        }
        return Outcome::None;
      case State::WaitResponse:
        if (const auto* response = dynamic_cast<const ReceivedRouterResponse*>(&event)) {
          // Must come first: the request sent next carries the token and goes to the endpoint that
          // this call stores.
          m_machine.TakeOverRouterValues(response->record);
          m_machine.SendUdpRequest();
          EnterWaitForAck();
          return Outcome::Handled;
        }
        return Outcome::None;
      case State::WaitAck:
        if (dynamic_cast<const RouterAckTimedOut*>(&event) != nullptr) {
          ExitActive(event);
          m_machine.SendUdpRequest();
          EnterWaitForAck();
          return Outcome::Handled;
        }
        if (dynamic_cast<const ReceivedRouterAck*>(&event) != nullptr) {
          // Has to run before the state changes, because ExitActive cancels the timer only while
          // the state is still WaitAck.
          ExitActive(event);
          m_machine.ProcessRouterAck();
          m_state = State::Succeeded;
          // Raised after the state is set, so that ActiveState already names ConnectSucceeded to
          // whoever handles the event.
          m_machine.Raise(Succeeded());
          return Outcome::Handled;
        }
        return Outcome::None;
      default:
        return Outcome::None;
    }
  }
  void ExitActive(const Event&) override {
    if (m_state == State::WaitAck && m_ackTimer) m_ackTimer->Cancel();
  }

 private:
  enum class State { Initial, WaitResponse, WaitAck, Succeeded };

  void EnterWaitForAck() {
    m_state = State::WaitAck;
    // One timer is created on first entry and used again for each further wait.
    if (!m_ackTimer) m_ackTimer = m_machine.MakeTimer();
    m_machine.Wait(*m_ackTimer, boost::posix_time::seconds(kAckWaitSeconds),
                   [this](oxasiolib::UdpCreatorMachine& machine, const boost::system::error_code& error) {
                     // A wait that ends with an error, as asio reports a cancelled one, is not an
                     // expiry and must not be counted.
                     if (error) return;
                     // The region lives as long as the machine this handler holds.
                     ++m_ackExpiries;
                     // Expiries 1 to 5 each lead to another request, the sixth gives up. That
                     // makes at most six requests and about 6 x 2 = 12 seconds of waiting, well
                     // inside the 30 seconds of the establishing timer.
                     if (m_ackExpiries > kAckExpiriesTolerated) {
                       // Code 0 names no system error; the text carries the reason.
                       machine.Raise(FatalError(boost::system::error_code(0, boost::system::system_category()),
                                                L"timeout waiting for ACK (final)"));
                       return;
                     }
                     machine.Log(L"timeout waiting for ACK", 100);
                     machine.Raise(RouterAckTimedOut());
                   });
  }

  UdpToRouterSMFront& m_machine;
  State m_state = State::Initial;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_ackTimer;
  // Never reset: the sixth expiry of the attempt is fatal.
  int m_ackExpiries = 0;
};

UdpToRouterSMFront::UdpToRouterSMFront(std::shared_ptr<oxasiolib::EmergingUdpConnection> connection, bool modeFlag,
                                       ResultCallback result, FinishedCallback finished,
                                       oxhelper::DeadlineTimerFactory timers)
    : UdpCreatorMachine(std::move(connection), modeFlag, std::move(result), std::move(finished),
                        Settings{L"UdpToRouterConnector exception: ", L"UdpToRouterConnector is shutting down",
                                 boost::posix_time::seconds(kEstablishingSeconds)},
                        std::move(timers)),
      m_main(std::make_unique<MainRegion>(*this)) {
  AddMainRegion(m_main.get());
}

// Defined here because the unique_ptr needs the complete MainRegion to delete it, and the header
// only declares that class.
UdpToRouterSMFront::~UdpToRouterSMFront() = default;

// The regions are reset before any event is raised, and the establishing timer is started before
// the completion that may send the first request, so the time limit covers the whole attempt.
void UdpToRouterSMFront::StartMachine() {
  ResetRegions();
  GetEmergingConnection()->SetHeartbeatSupported(true);
  Raise(StartEstablishUdpTimer());
  Raise(Completion());
}

void UdpToRouterSMFront::HandleDatagram(std::size_t length, const std::shared_ptr<oxasiolib::IUdpCmdBuffer>& buffer,
                                        const std::shared_ptr<Endpoint>& sender) {
  if (!buffer) return;
  // Moves the received bytes into the readable part of the stream buffer; without it data() would
  // not show them.
  buffer->Commit(length);
  const auto payload = buffer->GetStreamBuf().data();
  oxasiolib::CCommandStreamParser parser;
  parser.Write(static_cast<const std::uint8_t*>(payload.data()), payload.size());
  oxhelper::CCommand command;
  // Called once, so at most one command is taken from a datagram.
  if (parser.ParseNext(command)) return;
  if (command.GetCommandType() == CmdUdpToRouter::kCommandType && sender) {
    const auto record = CmdUdpToRouter::Parse(command.GetData(), command.GetLength());
    // Until a response has been taken over, m_routerEndpoint is empty and an acknowledgement from
    // a known sender is dropped. The test sits here and not in DispatchCmd, because commands from
    // the session come without an endpoint.
    if (record && record->requestState == 4 && (!m_routerEndpoint || *m_routerEndpoint != *sender)) {
      const std::string from = sender->address().to_string() + ":" + std::to_string(sender->port());
      Log((boost::wformat(L"UTR.HandleDatagram: ack from %1% ignored") % std::wstring(from.begin(), from.end())).str(),
          200);
      return;
    }
  }
  DispatchCmd(command, sender);
}

void UdpToRouterSMFront::DispatchCmd(const oxhelper::CCommand& command, const std::shared_ptr<Endpoint>& sender) {
  if (command.GetCommandType() != CmdUdpToRouter::kCommandType) {
    Log((boost::wformat(L"UTR.DispatchCmd: ignore ccmd type %1%") % command.GetCommandType()).str(), 300);
    return;
  }
  if (!VerifyCmdUdpToRouter(command)) return;
  const auto record = CmdUdpToRouter::Parse(command.GetData(), command.GetLength());
  if (record) ProcessCmd(*record, sender);
}

bool UdpToRouterSMFront::VerifyCmdUdpToRouter(const oxhelper::CCommand& command) {
  const std::uint32_t n = command.GetLength();
  const std::uint8_t* data = command.GetData();
  // The size field is little endian: the bytes F0 03 give 0x03F0 = 1008. With fewer than two bytes
  // it cannot be read and counts as 0, and the n <= 1 test refuses the command.
  const std::uint32_t declared = n >= 2 ? static_cast<std::uint32_t>(data[0] | (data[1] << 8)) : 0;
  // Shorter than a whole record is refused even when the size field agrees:
  // the record is read whole.
  if (n <= 1 || n < declared || n < CmdUdpToRouter::kSize) {
    Log((boost::wformat(L"UTR.VerifyCmdUdpToRouter: cmd has size of %1% and is too short") % n).str(), 300);
    return false;
  }
  return true;
}

void UdpToRouterSMFront::ProcessCmd(const CmdUdpToRouter& record, const std::shared_ptr<Endpoint>& endpoint) {
  // Only the states a router sends become events; 1, 3 and 6 are the ones this side sends and
  // would end in the log like any other number.
  switch (record.requestState) {
    case 2: Raise(ReceivedRouterResponse(record, endpoint)); return;
    case 4: Raise(ReceivedRouterAck(record, endpoint)); return;
    case 5: Raise(ReceivedInitByRouter(record, endpoint)); return;
    default:
      Log((boost::wformat(L"UTR.ProcessCmd: received unexpected requestState %1%") % record.requestState).str(), 200);
  }
}

void UdpToRouterSMFront::SendClientRequest() {
  CmdUdpToRouter record;
  record.requestState = 1;
  record.connectionNumber = GetEmergingConnection()->GetConnectionNumber();
  GetEmergingConnection()->SendSignallingCommand(record.ToCommand());
}

void UdpToRouterSMFront::TakeOverRouterValues(const CmdUdpToRouter& record) {
  m_token = record.token;
  const std::shared_ptr<oxasiolib::EmergingUdpConnection>& connection = GetEmergingConnection();
  connection->SetPartnerConnectionNumber(record.connectionNumber);
  // address_v4 takes the number in host byte order.
  Endpoint router(boost::asio::ip::address_v4(record.routerAddress), record.routerPort);
  connection->GetRemoteEndpoint() = router;
  m_routerEndpoint = router;
  connection->RaisePayload(record.packetSize);
  // Raised before the caller sends the UDP request, whose answer may come back as a datagram.
  Raise(StartReceiving());
}

void UdpToRouterSMFront::SendUdpRequest() {
  CmdUdpToRouter record;
  record.requestState = 3;
  record.token = m_token;
  // The counter is read before it is raised: requests 1 to 3 see 0 to 2 and use 1008 bytes,
  // requests 4 to 6 use 448. Both lengths fit the 16-bit packetSize, which tells the router the
  // size used.
  const std::size_t length = m_udpRequestCount < 3 ? kLargeRequest : kSmallRequest;
  ++m_udpRequestCount;
  record.packetSize = static_cast<std::uint16_t>(length);
  const std::shared_ptr<oxasiolib::EmergingUdpConnection>& connection = GetEmergingConnection();
  auto queue = std::make_shared<NextPacket::Queue>();
  queue->push_back({connection->CreateBuffer(record.ToCommand(length)), connection->GetRemoteEndpoint(), 1});
  Raise(SendingStarted(queue));
}

void UdpToRouterSMFront::ProcessRouterAck() {
  Log(L"ProcessRouterAck -- send client ACK", 100);
  CmdUdpToRouter record;
  record.requestState = 6;
  GetEmergingConnection()->SendSignallingCommand(record.ToCommand());
}

}  // namespace oxnetwork
