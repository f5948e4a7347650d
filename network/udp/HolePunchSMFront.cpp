/*
 * Drives one UDP hole-punching attempt as an event-driven state machine with two regions of its
 * own. Commands enter through one dispatcher for datagrams and one for the session, each with its
 * own list of accepted types, and become ping, flow or switch events. One region passes those
 * records on to the protocol object, while the other steps through the attempt and calls the
 * protocol when a state changes. Both work on the machine's connection, protocol and statistics
 * record. StartMachine has to reset the regions first, then register the password callback, and
 * raise the first completion last.
 */
#include "network/udp/HolePunchSMFront.h"

#include "core/commands/CCommand.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "network/udp/HolePunchEvents.h"
#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/IHolePunchProtocol.h"
#include "transport/connection/CCommandStreamParser.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <utility>

namespace oxnetwork {

using namespace oxasiolib::oxudpsm;

namespace {

// A zero value makes an error_code test as false, so a FatalError built with it carries only its
// text and no system failure.
boost::system::error_code HolePunchSMFrontNoError() { return {0, boost::system::system_category()}; }

}  // namespace

// Holds no state of its own, so Reset has nothing to undo and a ping or flow gets the same
// treatment wherever the main region stands. It only unpacks the event and calls the machine's
// handlers, and it reports None for other events.
class HolePunchSMFront::PingsAndFlowsRegion : public Region {
 public:
  explicit PingsAndFlowsRegion(HolePunchSMFront& machine) : m_machine(machine) {}
  const std::type_info& ActiveState() const override { return typeid(HandlingPingsAndFlows); }
  void Reset() override {}
  Outcome Offer(const Event& event) override {
    if (const auto* ping = dynamic_cast<const ReceivedPing*>(&event)) {
      m_machine.HandlePing(ping->record, ping->length, ping->sender);
      return Outcome::Handled;
    }
    if (const auto* flow = dynamic_cast<const ReceivedFlow*>(&event)) {
      m_machine.HandleFlow(flow->record);
      return Outcome::Handled;
    }
    if (dynamic_cast<const ReceivedSwitchedToUdp*>(&event) != nullptr) {
      m_machine.HandleSwitchedToUdp();
      return Outcome::Handled;
    }
    return Outcome::None;
  }

 private:
  HolePunchSMFront& m_machine;
};

// Keeps the attempt's position in a private enum and reports it outside as the tag types of
// HolePunchSMFront. Offer is the whole transition table: it returns Handled when a row fired,
// Deferred when the event must wait for a later state, and None when the current state has no use
// for it.
class HolePunchSMFront::MainRegion : public Region {
 public:
  enum class State {
    Initial,
    Authenticated,
    WaitingForHandshake,
    WaitForUdpRequest,
    SendingMasterPings,
    WaitingForPingResponse,
    WaitingForUdpConn,
    Punching,
    PunchReceived,
    SendPossible,
    ReceivePossible,
    SendReceivePossible,
  };

  explicit MainRegion(HolePunchSMFront& machine) : m_machine(machine) {}

  State GetState() const { return m_state; }
  const std::type_info& ActiveState() const override {
    switch (m_state) {
      case State::Authenticated: return typeid(HolePunchSMFront::Authenticated);
      case State::WaitingForHandshake: return typeid(HolePunchSMFront::WaitingForHandshake);
      case State::WaitForUdpRequest: return typeid(HolePunchSMFront::WaitForUdpRequest);
      case State::SendingMasterPings: return typeid(HolePunchSMFront::SendingMasterPings);
      case State::WaitingForPingResponse: return typeid(HolePunchSMFront::WaitingForPingResponse);
      case State::WaitingForUdpConn: return typeid(HolePunchSMFront::WaitingForUdpConn);
      case State::Punching: return typeid(HolePunchSMFront::Punching);
      case State::PunchReceived: return typeid(HolePunchSMFront::PunchReceived);
      case State::SendPossible: return typeid(HolePunchSMFront::SendPossible);
      case State::ReceivePossible: return typeid(HolePunchSMFront::ReceivePossible);
      case State::SendReceivePossible: return typeid(HolePunchSMFront::SendReceivePossible);
      default: return typeid(HolePunchSMFront::InitialState);
    }
  }
  // Cancelling also moves the generation on, so an expiry still queued from an earlier run cannot
  // act on the fresh state.
  void Reset() override {
    CancelPingTimer();
    m_state = State::Initial;
  }
  void ExitActive(const Event&) override {
    // WaitingForPingResponse is the one state that runs a timer of this region, so leaving from
    // another state needs no cleanup.
    if (m_state == State::WaitingForPingResponse) CancelPingTimer();
  }

  Outcome Offer(const Event& event) override {
    const bool completion = dynamic_cast<const Completion*>(&event) != nullptr;
    switch (m_state) {
      case State::Initial:
        if (Is<PasswordAuthed>(event)) {
          // The flag is set along with the event so that EnsureEstablishingTimer, reached later
          // through the old protocol's rows, does not raise the timer a second time.
          m_machine.m_establishingTimerRaised = true;
          m_machine.Raise(StartEstablishUdpTimer());
          m_state = State::Authenticated;
          return Outcome::Handled;
        }
        // The partner's handshake can arrive before this side has seen its own authentication.
        // Dropping it would leave WaitingForHandshake waiting for a message that has already come.
        if (Is<FirstHandshakeHandled>(event)) return Outcome::Deferred;
        if (completion) return OldProtocolCompletion();
        return Outcome::None;
      case State::Authenticated:
        if (!completion) return Outcome::None;
        if (!m_machine.IsNewProtocol()) return OldProtocolCompletion();
        // Only the side with the mode flag opens the handshake; the other side enters the same
        // waiting state without sending anything.
        if (m_machine.GetModeFlag()) m_machine.SendHandshake();
        m_state = State::WaitingForHandshake;
        return Outcome::Handled;
      case State::WaitingForHandshake:
        // The handshake that arrives decides who pings first. After a first handshake this side
        // answers and waits for the partner's UDP request; after a second one it goes straight to
        // the master pings.
        if (Is<FirstHandshakeHandled>(event)) {
          m_machine.m_protocol->SendHandshake2Flow(m_machine);
          m_state = State::WaitForUdpRequest;
          return Outcome::Handled;
        }
        if (Is<SecondHandshakeHandled>(event)) return ToMasterPings();
        return Outcome::None;
      case State::WaitForUdpRequest:
        if (Is<ReceivedRequestUdp>(event)) return ToMasterPings();
        return Outcome::None;
      case State::SendingMasterPings:
        if (Is<AllPacketsSent>(event)) {
          // The two seconds start only now, when the pings have left, so slow sending does not use
          // up the time allowed for the answer.
          EnterWaitingForPingResponse();
          return Outcome::Handled;
        }
        // An answer may come before the second ping has left: it waits for
        // the wait it answers instead of being lost to a master request.
        if (Is<ReceivedPingOk>(event)) return Outcome::Deferred;
        return Outcome::None;
      case State::WaitingForPingResponse:
        // No answer in time is not the end of the attempt: the connectivity is requested instead,
        // and punching starts when it arrives in WaitingForUdpConn.
        if (Is<PingResponseTimeout>(event)) {
          CancelPingTimer();
          m_machine.m_protocol->RequestUdpConn(m_machine);
          m_state = State::WaitingForUdpConn;
          return Outcome::Handled;
        }
        if (Is<ReceivedPingOk>(event)) {
          CancelPingTimer();
          m_machine.m_protocol->StartPunching(m_machine);
          m_state = State::Punching;
          return Outcome::Handled;
        }
        return Outcome::None;
      case State::WaitingForUdpConn:
        if (const auto* received = dynamic_cast<const UdpConnReceived*>(&event)) {
          // Stored before punching starts, because the protocol reads the connectivity from the
          // machine through GetConnectivity.
          m_machine.StoreConnectivity(received->connectivity);
          m_machine.m_protocol->StartPunching(m_machine);
          m_state = State::Punching;
          return Outcome::Handled;
        }
        return Outcome::None;
      case State::Punching:
        if (const auto* punch = dynamic_cast<const ReceivedFirstPunch*>(&event)) {
          m_machine.m_protocol->SendUdpPunches(m_machine, punch->record);
          m_machine.Log(L"received punch", 100);
          m_state = State::PunchReceived;
          return Outcome::Handled;
        }
        // The partner's report can overtake its first punch. It is kept for PunchReceived, which
        // turns it into SendPossible.
        if (Is<PartnerCanReceive>(event)) return Outcome::Deferred;
        return Outcome::None;
      case State::PunchReceived:
        if (Is<PartnerCanReceive>(event)) {
          m_machine.Log(L"UDP send possible", 100);
          m_state = State::SendPossible;
          return Outcome::Handled;
        }
        if (Is<PartnerCanSend>(event)) {
          m_machine.Log(L"UDP receive possible", 100);
          m_state = State::ReceivePossible;
          return Outcome::Handled;
        }
        return Outcome::None;
      case State::SendPossible:
        // A repeated report is consumed without a change of state, since only the opposite
        // direction moves things on. For example, PartnerCanReceive twice and then PartnerCanSend
        // goes from PunchReceived to SendPossible, stays there, and then reaches
        // SendReceivePossible.
        if (Is<PartnerCanReceive>(event)) return Outcome::Handled;
        if (Is<PartnerCanSend>(event)) return EnterSendReceivePossible();
        return Outcome::None;
      case State::ReceivePossible:
        if (Is<PartnerCanSend>(event)) return Outcome::Handled;
        if (Is<PartnerCanReceive>(event)) return EnterSendReceivePossible();
        return Outcome::None;
      case State::SendReceivePossible:
        // Late repeats end here, so EnterSendReceivePossible does not run again and raise a second
        // Succeeded.
        if (Is<PartnerCanReceive>(event) || Is<PartnerCanSend>(event)) return Outcome::Handled;
        return Outcome::None;
    }
    return Outcome::None;
  }

 private:
  template <class E>
  static bool Is(const Event& event) {
    return dynamic_cast<const E*>(&event) != nullptr;
  }

  // The old protocol's completion rows (of InitialState and Authenticated).
  Outcome OldProtocolCompletion() {
    // Authenticated checks the protocol before calling, so this refusal concerns InitialState:
    // under the new protocol the machine stays there until PasswordAuthed arrives.
    if (m_machine.IsNewProtocol()) return Outcome::Refused;
    m_machine.EnsureEstablishingTimer();
    // Without the mode flag this side waits for the partner's request; with it, this side starts
    // the master pings unasked.
    if (!m_machine.GetModeFlag()) {
      m_state = State::WaitForUdpRequest;
      return Outcome::Handled;
    }
    return ToMasterPings();
  }
  Outcome ToMasterPings() {
    m_machine.MasterPings();
    m_machine.Log(L"sending master pings ...", 100);
    m_state = State::SendingMasterPings;
    return Outcome::Handled;
  }
  Outcome EnterSendReceivePossible() {
    m_machine.Log(L"send/receive possible", 100);
    m_state = State::SendReceivePossible;
    // Without heartbeat support the machine rests in this state and raises no success here; the
    // partner's switch report can still end the attempt through HandleSwitchedToUdp. With support,
    // the endpoint is recorded before Succeeded is raised, so the statistics are complete by the
    // time the attempt ends.
    if (m_machine.m_connection->IsHeartbeatSupported()) {
      m_machine.RecordSuccess();
      m_machine.Raise(Succeeded());
    }
    return Outcome::Handled;
  }
  void EnterWaitingForPingResponse() {
    m_state = State::WaitingForPingResponse;
    if (!m_pingTimer) m_pingTimer = m_machine.MakeTimer();
    // Each wait gets its own number, which its handler captures. If a wait starts as 2 and is
    // cancelled, the counter moves to 3, and an expiry that still carries 2 returns without
    // raising a timeout.
    const std::uint64_t generation = ++m_pingGeneration;
    m_machine.Wait(*m_pingTimer, boost::posix_time::seconds(kPingResponseSeconds),
                   [this, generation](oxasiolib::UdpCreatorMachine& machine, const boost::system::error_code& error) {
                     // The region lives as long as the machine this handler holds; an
                     // expiry already queued when the timer was cancelled is stale.
                     if (error || generation != m_pingGeneration || m_state != State::WaitingForPingResponse) return;
                     machine.Log(L"timeout waiting for ping response", 100);
                     machine.Raise(PingResponseTimeout());
                   });
  }
  void CancelPingTimer() {
    // Cancelling a timer cannot call back a handler that is already queued, so the counter moves
    // on even when no timer has been created yet.
    ++m_pingGeneration;
    if (m_pingTimer) m_pingTimer->Cancel();
  }

  HolePunchSMFront& m_machine;
  State m_state = State::Initial;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_pingTimer;
  std::uint64_t m_pingGeneration = 0;
};

// The connection must not be null, as the body reads its statistics value. The base is initialised
// first and gets a copy of the pointer, which leaves the original to be moved into m_connection
// afterwards. The regions are owned here and registered as plain pointers, with pings and flows
// ahead of the main region.
HolePunchSMFront::HolePunchSMFront(std::shared_ptr<HolePunchingConnection> connection, bool modeFlag,
                                   ResultCallback result, FinishedCallback finished,
                                   oxhelper::DeadlineTimerFactory timers, std::shared_ptr<IHolePunchProtocol> protocol)
    : UdpCreatorMachine(connection, modeFlag, std::move(result), std::move(finished),
                        Settings{L"UdpHolePuncher exception: ", L"UdpHolePuncher shutting down",
                                 boost::posix_time::seconds(kEstablishingSeconds)},
                        std::move(timers)),
      m_connection(std::move(connection)),
      m_protocol(protocol ? std::move(protocol) : std::make_shared<HolePunchProtocol>()),
      m_pingsAndFlows(std::make_unique<PingsAndFlowsRegion>(*this)),
      m_main(std::make_unique<MainRegion>(*this)) {
  m_statistics.SetSessionValue(m_connection->GetSessionStatisticsValue());
  AddMainRegion(m_pingsAndFlows.get());
  AddMainRegion(m_main.get());
}

HolePunchSMFront::~HolePunchSMFront() { m_statistics.SendAndDestroy(); }

void HolePunchSMFront::StartMachine() {
  ResetRegions();
  // Cleared so that a new start raises its own establishing timer.
  m_establishingTimerRaised = false;
  EnterInitialState();
  // Raised after the password callback is registered: if authentication had already passed and the
  // callback ran inline, this completion finds Authenticated instead of InitialState.
  Raise(Completion());
}

void HolePunchSMFront::EnterInitialState() {
  // The callback holds only a weak pointer, so waiting for authentication does not keep the
  // machine alive. shared_from_this needs a shared_ptr that already owns the object, which is why
  // this cannot be done in the constructor.
  std::weak_ptr<UdpConnectionCreatorBackend> weak = shared_from_this();
  auto strand = m_connection->GetStrand();
  m_connection->OnPasswordAuthenticated([weak, strand]() {
    // Only the strand's work holds the machine, and only while it runs.
    boost::asio::dispatch(strand, [weak]() {
      if (const std::shared_ptr<UdpConnectionCreatorBackend> machine = weak.lock()) {
        // The cast holds because the weak pointer was taken from this very class. If the machine
        // has gone, lock yields null and the event is dropped.
        static_cast<HolePunchSMFront&>(*machine).Raise(PasswordAuthed());
      }
    });
  });
}

void HolePunchSMFront::EnsureEstablishingTimer() {
  if (m_establishingTimerRaised) return;
  m_establishingTimerRaised = true;
  Raise(StartEstablishUdpTimer());
}

std::int32_t HolePunchSMFront::GetCarrierOption() const { return m_connection->HasPartnerSwitchedToUdp() ? 1 : 0; }

// With no handshake-only session, level 38 is old and level 39 is new; a handshake-only session
// counts as new at whatever level. The connection is asked on each call, so the answer follows its
// current values.
bool HolePunchSMFront::IsNewProtocol() const {
  return m_connection->GetSessionLevel() > kLastOldProtocolLevel || m_connection->IsHandshakeOnlySession();
}

const std::type_info& HolePunchSMFront::GetMainState() const { return m_main->ActiveState(); }

void HolePunchSMFront::OnActionException() { m_statistics.SetResult(kResultException); }

// Reads the same endpoint that LearnPeerEndpoint writes, so the recorded port is that of the
// learnt path once there is one.
void HolePunchSMFront::RecordSuccess() { m_statistics.SetEndpoint(m_connection->GetRemoteEndpoint()); }

void HolePunchSMFront::LearnPeerEndpoint(const Endpoint& endpoint) {
  // The accessor returns a reference, so this assignment changes the connection's own endpoint.
  // Setting the flag afterwards lets TakesSwitchReport accept the partner's switch.
  m_connection->GetRemoteEndpoint() = endpoint;
  m_peerLearnt = true;
}

bool HolePunchSMFront::TakesSwitchReport(const wchar_t* report) {
  if (m_peerLearnt) return true;
  // A lower configured level logs more. Checking it first avoids formatting a line that would not
  // be written.
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"UHP: %1% before the partner's path was learnt, ignored") % report, 200);
  }
  return false;
}

void HolePunchSMFront::StoreConnectivity(const oxhelper::oxudp::UdpConnectivity& connectivity) {
  // A default record is noted as result 2 but is still stored, and the caller goes on to punch. A
  // later valid result replaces the 2.
  if (connectivity.isDefault) m_statistics.SetResult(kResultConnectivityUnknown);
  m_connectivity = connectivity;
  std::wstring text = L"connectivity: a=" + oxhelper::StringToWString(connectivity.firstField);
  for (const std::uint16_t port : connectivity.ports) {
    // The first zero ends the list, so ports 5000, 5001, 0 are logged as " p=5000 p=5001".
    if (port == 0) break;
    text += L" p=" + std::to_wstring(port);
  }
  Log(text, 100);
}

void HolePunchSMFront::MasterPings() {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  const std::wstring first = settings ? settings->GetString(oxasiolib::AsioSettingsKeys::UDPPingdestination1) : L"";
  const std::wstring second = settings ? settings->GetString(oxasiolib::AsioSettingsKeys::UDPPingdestination2) : L"";
  // Missing settings give empty strings and so take the same path as unset destinations. Both
  // destinations are required, and the result is written before the fatal error is raised.
  if (first.empty() || second.empty()) {
    m_statistics.SetResult(kResultInvalidPingDestinations);
    Raise(FatalError(HolePunchSMFrontNoError(), L"SendingMasterPings: Ping destinations invalid"));
    return;
  }
  // Receiving is requested before the pings go out, so that a quick answer finds the socket
  // listening.
  Raise(StartReceiving());
  m_protocol->SendMasterPings(*this, oxhelper::WStringToString(first), oxhelper::WStringToString(second));
}

void HolePunchSMFront::SendHandshake() {
  Log(L"send handshake", 100);
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  // Without machine settings the handshake still goes out, with no features, flow control v2 off
  // and ping version 0.
  const std::uint32_t features = settings ? oxhelper::GetSupportedFeatures(*settings) : 0;
  const bool flowControlV2 = settings && settings->GetBool(oxasiolib::AsioSettingsKeys::UseUDPFlowControlv2);
  const auto pingVersion =
      static_cast<std::uint8_t>(settings ? settings->GetInt(MachineSettingsKeys::UDPPingVersion) & 0xFF : 0);
  const HolePunchFlowRecord record = HolePunchFlowRecord::Handshake(
      HolePunchFlowRecord::UDPFLOW_HANDSHAKE, features, m_connection->GetConnectionNumber(), flowControlV2, pingVersion);
  m_connection->SendSignallingCommand(record.ToCommand());
}

void HolePunchSMFront::HandleDatagram(std::size_t length, const std::shared_ptr<oxasiolib::IUdpCmdBuffer>& buffer,
                                      const std::shared_ptr<Endpoint>& sender) {
  if (!buffer || !sender) return;
  // Commit makes the received bytes readable in the stream buffer; without it, data() below would
  // not include them.
  buffer->Commit(length);
  const auto payload = buffer->GetStreamBuf().data();
  // A new parser for each datagram means that a command must fit into one datagram, and a partial
  // one is not joined with the next.
  oxasiolib::CCommandStreamParser parser;
  parser.Write(static_cast<const std::uint8_t*>(payload.data()), payload.size());
  oxhelper::CCommand command;
  // A true result means that no command came out, so the datagram is dropped. Only the first
  // command of a datagram is dispatched.
  if (parser.ParseNext(command)) return;
  DispatchDatagramCmd(command, *sender);
}

namespace {

template <std::size_t N>
bool HolePunchSMFrontTakes(const std::array<std::uint16_t, N>& types, std::uint16_t type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

void HolePunchSMFront::LogRefusedType(std::uint16_t type, const std::wstring& origin) {
  if (oxhelper::GetLogLevel() > 200) return;
  // Tells a known type from the wrong origin apart from an unknown type. A flow (97) in a datagram
  // is logged with its sender, while a type in neither list gets the shorter line.
  if (HolePunchSMFrontTakes(kDatagramCommandTypes, type) || HolePunchSMFrontTakes(kSessionCommandTypes, type)) {
    oxhelper::LogFormatted(boost::wformat(L"UHP.DispatchCmd: ccmd type %1% %2% ignored") % type % origin, 200);
  } else {
    oxhelper::LogFormatted(boost::wformat(L"UHP.DispatchCmd: ignore ccmd type %1%") % type, 200);
  }
}

void HolePunchSMFront::DispatchDatagramCmd(const oxhelper::CCommand& command, const Endpoint& sender) {
  const std::uint16_t type = command.GetCommandType();
  if (!HolePunchSMFrontTakes(kDatagramCommandTypes, type)) {
    LogRefusedType(type, L"from a datagram of " + oxhelper::StringToWString(sender.address().to_string()) + L":" +
                             std::to_wstring(sender.port()));
    return;
  }
  const std::uint8_t* data = command.GetData();
  const std::size_t length = data != nullptr ? command.GetLength() : 0;
  // Missing data counts as length 0, and bytes that give no record raise no event. The length
  // travels with the record because the protocol's ping handler takes both.
  if (const auto record = HolePunchPingRecord::FromBytes(data, length)) Raise(ReceivedPing(*record, length, sender));
}

void HolePunchSMFront::DispatchSessionCmd(const oxhelper::CCommand& command) {
  const std::uint16_t type = command.GetCommandType();
  if (!HolePunchSMFrontTakes(kSessionCommandTypes, type)) {
    LogRefusedType(type, L"over the session");
    return;
  }
  // This command's type is its whole message, so no data is read. Past this point the list leaves
  // only the flow type.
  if (type == kCmdDisconnectSwitchedToUdp) {
    Raise(ReceivedSwitchedToUdp());
    return;
  }
  const std::uint8_t* data = command.GetData();
  const std::size_t length = data != nullptr ? command.GetLength() : 0;
  if (const auto record = HolePunchFlowRecord::FromBytes(data, length)) Raise(ReceivedFlow(*record));
}

void HolePunchSMFront::HandlePing(const HolePunchPingRecord& ping, std::size_t length, const Endpoint& sender) {
  // Only these three kinds reach the protocol; another kind is logged and has no effect on the
  // attempt.
  switch (ping.Kind()) {
    case HolePunchPingRecord::UDPPING_PINGOK:
    case HolePunchPingRecord::UDPPING_MTUTEST:
    case HolePunchPingRecord::UDPPING_PUNCH:
      m_protocol->HandlePing(*this, ping, length, sender);
      return;
    default:
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(boost::wformat(L"UHP.HandlePing unhandled ping %1%!") % static_cast<int>(ping.Kind()),
                               200);
      }
  }
}

void HolePunchSMFront::HandleFlow(const HolePunchFlowRecord& flow) {
  const std::uint8_t kind = flow.Kind();
  // The request is turned into an event because it moves the main region, which acts on it only in
  // WaitForUdpRequest.
  if (kind == HolePunchFlowRecord::UDPFLOW_REQUESTUDP) {
    Raise(ReceivedRequestUdp());
    return;
  }
  // The range test relies on the numeric order of the kinds in HolePunchFlowRecord: a kind added
  // between the two ends would go to the protocol without a change here. Both handshake kinds are
  // named separately.
  const bool protocolKind = (kind >= HolePunchFlowRecord::UDPFLOW_PUNCHINIT &&
                             kind <= HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP) ||
                            kind == HolePunchFlowRecord::UDPFLOW_HANDSHAKE ||
                            kind == HolePunchFlowRecord::UDPFLOW_HANDSHAKE2;
  if (protocolKind) {
    m_protocol->HandleFlow(*this, flow);
  } else if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"UHP.HandleFlow unhandled flow %1%!") % static_cast<int>(kind), 200);
  }
}

void HolePunchSMFront::HandleSwitchedToUdp() {
  Log(L"UHP.CMD_DISCONNECT_SWITCHEDTOUDP received", 100);
  // A report that comes before the path is learnt changes nothing, and the attempt goes on.
  // Otherwise the endpoint is recorded before Succeeded ends the attempt.
  if (!TakesSwitchReport(L"CMD_DISCONNECT_SWITCHEDTOUDP")) return;
  RecordSuccess();
  Raise(Succeeded());
}

}  // namespace oxnetwork
