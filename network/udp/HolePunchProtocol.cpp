/*
 * Turns incoming pings and flows, and the machine's own requests, into datagrams, session flows
 * and events. Datagrams are not sent here: they are gathered in a queue that SendingStarted hands
 * to the machine, while flows go to the connection directly. A punch exchange runs from
 * StartPunching through HandlePunchInit and SendUdpPunches to the far side's HandlePunch, whose
 * report returns to HandlePunchReceivedFlow and starts the MTU tests. The counters, pinged
 * addresses and punched targets are not reset anywhere, so one object serves one attempt.
 */
#include "network/udp/HolePunchProtocol.h"

#include "core/commands/CCommand.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/master/CMasterConnector.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/startup/NetworkStartup.h"
#include "network/udp/HolePunchEvents.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "transport/udp/UdpSmEvents.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <typeinfo>

namespace oxnetwork {

using namespace oxasiolib::oxudpsm;

namespace {

// Value 0 tests as success, so the FatalError events built with it carry their reason in the text
// alone.
boost::system::error_code HolePunchProtocolNoError() { return {0, boost::system::system_category()}; }

// The fallback applies only while there is no global settings object; once there is one, the
// result is whatever GetInt returns for the key.
std::int32_t HolePunchProtocolSetting(const wchar_t* key, std::int32_t fallback) {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  return settings ? settings->GetInt(key) : fallback;
}

bool HolePunchProtocolFlowControlV2() {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  return settings && settings->GetBool(oxasiolib::AsioSettingsKeys::UseUDPFlowControlv2);
}

std::uint32_t HolePunchProtocolFeatures() {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  return settings ? oxhelper::GetSupportedFeatures(*settings) : 0;
}

std::wstring HolePunchProtocolEndpointText(const std::string& address, std::uint16_t port) {
  return oxhelper::StringToWString(address) + L":" + std::to_wstring(port);
}

// Type identity is exact: a state derived from the named one does not match.
bool HolePunchProtocolIn(const HolePunchSMFront& machine, const std::type_info& state) {
  return machine.GetMainState() == state;
}

}  // namespace

// An empty std::function tests false, which selects the default. The default request reads the
// connection protocol and proxy options when it is called, not when this object is built, so it
// uses the values current at that moment.
HolePunchProtocol::HolePunchProtocol(ConnectivityRequest request, OnlineQuery online)
    : m_request(request ? std::move(request)
                        : ConnectivityRequest([](std::int32_t clientId, std::int32_t threadId, ConnectivityAnswer answer) {
                            Oxbrindle_ClientFunctions::CMasterConnector::GetUDPConnectivity(
                                clientId, threadId, std::move(answer),
                                Oxbrindle_ClientFunctions::CMasterConnectorAsio::CurrentConnectionProtocol(),
                                GetCurrentProxyOptions());
                          })),
      m_online(online ? std::move(online) : OnlineQuery([]() { return GetOnlineState() == OnlineState_Online; })) {}

HolePunchProtocol::~HolePunchProtocol() = default;

// The IPv6 attempt reports failure through the error code and falls through; the IPv4 call takes
// no error code and therefore throws. Dotted IPv4 text fails the first and succeeds in the second.
// Callers get an address or an exception, not an empty result to test for.
boost::asio::ip::address HolePunchProtocol::ParseAddress(const std::string& text) {
  boost::system::error_code error;
  const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(text, error);
  if (!error) return v6;
  return boost::asio::ip::make_address_v4(text);
}

// Flows use the session's signalling channel, so they can reach the partner before any UDP path
// exists.
void HolePunchProtocol::SendFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& record) {
  machine.GetConnection()->SendSignallingCommand(record.ToCommand());
}

// ---- master pings and the connectivity --------------------------------------------------------

void HolePunchProtocol::SendMasterPings(HolePunchSMFront& machine, const std::string& first,
                                        const std::string& second) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  const auto clientId = static_cast<std::uint32_t>(HolePunchProtocolSetting(oxhelper::GlobalSettingsKeys::ClientID, 0));
  const std::uint32_t connectionId = connection->GetConnectionId();
  auto queue = std::make_shared<NextPacket::Queue>();
  const HolePunchPingRecord::PingKind kinds[] = {HolePunchPingRecord::UDPPING_MASTERPING1,
                                                 HolePunchPingRecord::UDPPING_MASTERPING2};
  const std::string* destinations[] = {&first, &second};
  // Kinds and destinations are paired by index: the first address gets MASTERPING1, the second
  // MASTERPING2.
  for (int i = 0; i < 2; ++i) {
    const boost::asio::ip::address address = ParseAddress(*destinations[i]);
    const HolePunchPingRecord ping = HolePunchPingRecord::MasterPing(kinds[i], clientId, connectionId);
    queue->push_back({connection->CreateBuffer(ping.ToCommand()), Endpoint(address, kPingDestinationPort), 0});
    // Only the address is kept, because HandlePingOk compares senders without their port. It is
    // noted before the queue is raised, so an answer cannot arrive ahead of its entry, and equal
    // destinations leave one entry.
    if (std::find(m_pinged.begin(), m_pinged.end(), address) == m_pinged.end()) m_pinged.push_back(address);
  }
  machine.Raise(SendingStarted(queue));
}

void HolePunchProtocol::RequestUdpConn(HolePunchSMFront& machine) {
  if (!m_online()) {
    // The attempt cannot go on without the master: it ends here rather than
    // waiting for an answer that never comes.
    oxhelper::LogText(L"RequestUdpConn: Oxbrindle is offline", 400);
    machine.Raise(FatalError(HolePunchProtocolNoError(), L"RequestUdpConn: Oxbrindle is offline"));
    return;
  }
  // Cleared before the request goes out; HandlePingOk is where it is set to true.
  machine.GetStatistics().SetAvailability(false);
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  // The answer may come after the machine is gone. A weak pointer lets the pending request outlive
  // it without keeping it alive, and the late answer is then dropped.
  std::weak_ptr<oxasiolib::UdpConnectionCreatorBackend> weak = machine.shared_from_this();
  auto strand = connection->GetStrand();
  m_request(HolePunchProtocolSetting(oxhelper::GlobalSettingsKeys::ClientID, 0),
            static_cast<std::int32_t>(connection->GetConnectionId()),
            [weak, strand](const oxhelper::oxudp::UdpConnectivity& connectivity) {
              // The answer can arrive on any thread, so the event is raised on the connection's
              // strand, at once if already running there. The inner lambda copies the connectivity
              // because the reference need not outlive the callback.
              boost::asio::dispatch(strand, [weak, connectivity]() {
                if (const auto held = weak.lock()) {
                  // The downcast holds because the weak pointer was taken from a HolePunchSMFront.
                  static_cast<HolePunchSMFront&>(*held).Raise(UdpConnReceived(connectivity));
                }
              });
            });
}

// ---- punching -----------------------------------------------------------------------------------

void HolePunchProtocol::StartPunching(HolePunchSMFront& machine) {
  machine.Log(L"punching", 100);
  if (!machine.GetConnection()->IsUdpRequestAllowed()) {
    machine.GetStatistics().SetResult(kResultUdpRequestNotAllowed);
    machine.Raise(FatalError(HolePunchProtocolNoError(), L"udp request is not allowed"));
    // The refusal ends the attempt: the partner is told nothing of this side.
    m_refused = true;
    return;
  }
  // The mode flag decides who opens the exchange. With it set, this side only asks, sending its
  // connectivity in a REQUESTUDP flow; without it, this side sends the first PUNCHINIT itself.
  if (machine.GetModeFlag()) {
    machine.Log(L"PingOK.RequestUDP", 100);
    machine.Log(L"send UDPFLOW_REQUESTUDP", 100);
    SendFlow(machine, HolePunchFlowRecord::RequestUdp(machine.GetConnectivity()));
  } else {
    machine.Log(L"PingOK.PunchInit", 100);
    SendPunchInitFlow(machine, HolePunchFlowRecord::UDPFLOW_PUNCHINIT);
  }
}

// Serves all three steps of the initiation: PUNCHINIT, its ANSWER and the CONFIRM. After a refusal
// it sends nothing, so a flow that still arrives from the partner draws no reply here.
void HolePunchProtocol::SendPunchInitFlow(HolePunchSMFront& machine, std::uint8_t kind) {
  if (m_refused) return;
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  // Stays empty when the local endpoint cannot be read; the flow then goes out with the
  // connectivity alone instead of failing the attempt.
  std::optional<HolePunchFlowRecord::LocalEndpoint> local;
  boost::system::error_code error;
  const Endpoint endpoint = connection->GetLocalEndpoint(error);
  if (!error) {
    local = HolePunchFlowRecord::LocalEndpoint{oxhelper::WStringToString(oxhelper::GetLocalIPAddressesString(5)),
                                               endpoint.port()};
  }
  SendFlow(machine, HolePunchFlowRecord::PunchInit(static_cast<HolePunchFlowRecord::FlowKind>(kind),
                                                   connection->GetConnectionId(), machine.GetConnectivity(), local));
}

// Past 256 pairs a target is still punched but not remembered, so HandlePunchReceivedFlow ignores
// reports about it. Eight batches of 20 public ports make at most 160 pairs, which leaves 96 for
// local addresses.
void HolePunchProtocol::RememberPunched(const std::string& address, std::uint16_t port) {
  if (WasPunched(address, port) || m_punched.size() >= kMaxPunchedTargets) return;
  m_punched.emplace_back(address, port);
}

// The address is compared as text, so two spellings of one address count as different targets.
bool HolePunchProtocol::WasPunched(const std::string& address, std::uint16_t port) const {
  return std::find(m_punched.begin(), m_punched.end(), std::make_pair(address, port)) != m_punched.end();
}

void HolePunchProtocol::SendUdpPunches(HolePunchSMFront& machine, const HolePunchFlowRecord& record) {
  if (m_refused) return;
  if (m_punchBatches >= kMaxPunchBatches) {
    // The post-increment makes the line appear once: at 8 the test holds and the counter becomes
    // 9, and later calls fail the test and return silently. HandleMtuTest and HandlePunch use the
    // same pattern.
    if (m_punchBatches++ == kMaxPunchBatches) {
      machine.Log((boost::wformat(L"UHP.SendUDPPunches %1% batches sent, no more") % kMaxPunchBatches).str(), 200);
    }
    return;
  }
  ++m_punchBatches;
  machine.Log(L"SendUDPPunches", 100);
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  connection->StartFirewallConsideration();
  auto queue = std::make_shared<NextPacket::Queue>();
  const auto add = [&](const std::string& text, std::uint16_t port) {
    const HolePunchPingRecord punch = HolePunchPingRecord::Punch(text, port);
    queue->push_back({connection->CreateBuffer(punch.ToCommand()), Endpoint(ParseAddress(text), port), 0});
    // The address is read back from the punch record instead of taken from the text. The partner
    // copies that record's address field into its PUNCHRECEIVED flow, so this is the form
    // WasPunched will be asked about.
    RememberPunched(punch.Address(), port);
  };
  const std::string locals = record.LocalAddresses();
  const std::uint16_t localPort = record.LocalPortOrSize();
  std::size_t pos = 0;
  // Walks a comma-separated list. A missing comma gives npos, which is clamped to the length, so
  // the last piece is still taken and pos then passes the end. For "a,b" the first comma is at 1
  // and pos becomes 2; the next is clamped to 3, pos becomes 4 and the loop stops.
  while (!locals.empty() && pos <= locals.size()) {
    const std::size_t comma = std::min(locals.find(',', pos), locals.size());
    const std::string piece = locals.substr(pos, comma - pos);
    pos = comma + 1;
    // Doubled or trailing commas give empty pieces, which are skipped. The cut is made before add,
    // so the address the datagram goes to and the one written into the record come from the same
    // text. Every local address shares the one local port.
    if (!piece.empty()) add(piece.substr(0, HolePunchPingRecord::kAddressFieldSize - 1), localPort);
  }
  const std::string address = record.Address();
  if (!address.empty()) {
    // A setting of 5 stays 5, 0 becomes 1, and a negative value or one above 20 becomes 20, so a
    // bad setting cannot switch the public punches off.
    std::int32_t most = HolePunchProtocolSetting(MachineSettingsKeys::UDPMaxPunches, kMaxPublicPunches);
    if (most == 0) most = 1;
    if (most < 0 || most > kMaxPublicPunches) most = kMaxPublicPunches;
    std::int32_t sent = 0;
    for (const std::uint16_t port : record.Ports()) {
      // A zero port ends the list; ports after it are not tried.
      if (port == 0 || sent >= most) break;
      add(address, port);
      // Local punches are left out of this count; only public ones reach it.
      machine.GetStatistics().CountPunchSent();
      ++sent;
    }
  }
  // Raised even when the record named no target and the queue is empty.
  machine.Raise(SendingStarted(queue));
}

// ---- pings --------------------------------------------------------------------------------------

void HolePunchProtocol::HandlePing(HolePunchSMFront& machine, const HolePunchPingRecord& ping, std::size_t length,
                                   const Endpoint& sender) {
  switch (ping.Kind()) {
    case HolePunchPingRecord::UDPPING_PINGOK: HandlePingOk(machine, ping, sender); return;
    case HolePunchPingRecord::UDPPING_MTUTEST: HandleMtuTest(machine, ping, length); return;
    case HolePunchPingRecord::UDPPING_PUNCH: HandlePunch(machine, ping, sender); return;
    default:
      // The level is tested first, so the text is not formatted when the line would be dropped.
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(boost::wformat(L"UHP.HandlePing unhandled ping %1%!") % static_cast<int>(ping.Kind()),
                               200);
      }
  }
}

void HolePunchProtocol::HandlePingOk(HolePunchSMFront& machine, const HolePunchPingRecord& ping,
                                     const Endpoint& sender) {
  // A reply from another port of a pinged host is accepted, since only the address is compared.
  if (std::find(m_pinged.begin(), m_pinged.end(), sender.address()) == m_pinged.end()) {
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"UHP.HandlePing ping ok from %1% ignored") %
                                 HolePunchProtocolEndpointText(sender.address().to_string(), sender.port()),
                             200);
    }
    return;
  }
  // The changes are made on a copy and stored in one step below. The address and the single values
  // come from the latest answer, while the ports accumulate over the answers.
  oxhelper::oxudp::UdpConnectivity connectivity = machine.GetConnectivity();
  connectivity.isDefault = false;
  connectivity.firstField = ping.Address();
  connectivity.p3 = ping.Value1();
  connectivity.p4 = ping.Value2();
  connectivity.p1 = ping.Byte1();
  connectivity.p2 = ping.Byte2();
  // New ports go to the end and the excess is cut there, so the earliest ones survive. With two
  // answers of 20 ports the list is full at 40, and a third answer updates just the other fields.
  if (connectivity.ports.size() < kMaxStoredPorts) {
    const std::vector<std::uint16_t> ports = ping.Ports();
    connectivity.ports.insert(connectivity.ports.end(), ports.begin(), ports.end());
    if (connectivity.ports.size() > kMaxStoredPorts) connectivity.ports.resize(kMaxStoredPorts);
  }
  // Stored before ReceivedPingOk is raised, so that StartPunching, which sends this connectivity
  // to the partner, works with the new values.
  machine.StoreConnectivity(connectivity);
  machine.GetStatistics().SetAvailability(true);
  machine.Raise(ReceivedPingOk());
}

void HolePunchProtocol::HandleMtuTest(HolePunchSMFront& machine, const HolePunchPingRecord& ping, std::size_t length) {
  if (m_mtuAnswers >= kMaxMtuAnswers) {
    if (m_mtuAnswers++ == kMaxMtuAnswers) {
      machine.Log((boost::wformat(L"UHP.HandlePing %1% mtu tests answered, no more") % kMaxMtuAnswers).str(), 200);
    }
    return;
  }
  ++m_mtuAnswers;
  // The size that arrived bounds the answer: the sender must not raise its
  // payload past what the path carried.
  const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(ping.MtuTestLength(), length));
  machine.Log((boost::wformat(L"send UDPFLOW_MTUTESTRECEIVED (size = %1%)") % size).str(), 100);
  SendFlow(machine, HolePunchFlowRecord::MtuTestReceived(size));
}

// Builds two different records. The first holds the sender's address as seen here and goes to the
// machine; the second echoes the address and port the partner wrote into its punch, which tells it
// which of its targets got through.
void HolePunchProtocol::HandlePunch(HolePunchSMFront& machine, const HolePunchPingRecord& ping,
                                    const Endpoint& sender) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  const oxhelper::oxudp::UdpConnectivity& connectivity = machine.GetConnectivity();
  const std::string address = sender.address().to_string();
  HolePunchFlowRecord seen = HolePunchFlowRecord::PunchReceived(
      connection->GetConnectionId(), HolePunchFlowRecord::AddressField{}, 0, connectivity.p1, connectivity.byte3);
  seen.SetSender(address, sender.port());
  machine.GetStatistics().CountPublicPunchReceived(sender);
  // This comes before the answer limit, so a punch can still move the machine on, and is still
  // counted in the statistics, after 64 answers.
  if (HolePunchProtocolIn(machine, typeid(HolePunchSMFront::Punching))) {
    machine.Log(L"punch received a=" + HolePunchProtocolEndpointText(address, sender.port()), 100);
    auto bytes = seen.Bytes();
    bytes[0] = 0;
    // FromBytes gets exactly the bytes that Bytes returned, a whole record, so the optional holds
    // a value and can be dereferenced.
    machine.Raise(ReceivedFirstPunch(*HolePunchFlowRecord::FromBytes(bytes.data(), bytes.size())));
  } else {
    machine.Log(L"punch ignored a=" + HolePunchProtocolEndpointText(address, sender.port()), 100);
  }
  if (m_punchAnswers >= kMaxPunchAnswers) {
    if (m_punchAnswers++ == kMaxPunchAnswers) {
      machine.Log((boost::wformat(L"UHP.HandlePing %1% punches answered, no more") % kMaxPunchAnswers).str(), 200);
    }
    return;
  }
  ++m_punchAnswers;
  const std::vector<std::uint16_t> ports = ping.Ports();
  const HolePunchFlowRecord answer = HolePunchFlowRecord::PunchReceived(
      connection->GetConnectionId(), ping.GetAddressField(), ports.empty() ? 0 : ports[0], connectivity.p1,
      connectivity.byte3);
  machine.Log(L"send UDPFLOW_PUNCHRECEIVED", 100);
  SendFlow(machine, answer);
}

// ---- flows --------------------------------------------------------------------------------------

void HolePunchProtocol::HandleFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  switch (flow.Kind()) {
    case HolePunchFlowRecord::UDPFLOW_REQUESTUDP: machine.Raise(ReceivedRequestUdp()); return;
    case HolePunchFlowRecord::UDPFLOW_PUNCHINIT:
    case HolePunchFlowRecord::UDPFLOW_PUNCHINIT_ANSWER: HandlePunchInit(machine, flow); return;
    // The confirmation is the third and last step: it starts a batch of punches but draws no flow
    // in reply, which ends the exchange.
    case HolePunchFlowRecord::UDPFLOW_PUNCHINIT_CONFIRM: SendUdpPunches(machine, flow); return;
    case HolePunchFlowRecord::UDPFLOW_PUNCHRECEIVED: HandlePunchReceivedFlow(machine, flow); return;
    case HolePunchFlowRecord::UDPFLOW_MTUTESTRECEIVED: HandleMtuTestReceivedFlow(machine, flow); return;
    case HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE: HandleUdpSendPossibleFlow(machine); return;
    case HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP:
      machine.Log(L"UDP prepare switch received", 100);
      // A report that is not taken returns before the flag, the recorded success and the event, so
      // the attempt goes on as it was.
      if (!machine.TakesSwitchReport(L"UDPFLOW_UDP_PREPARE_SWITCHTOUDP")) return;
      machine.SetPrepareSwitchReceived(true);
      machine.RecordSuccess();
      machine.Raise(Succeeded());
      return;
    case HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP:
      machine.Log(L"UDPFLOW_DISCONNECT_SWITCHEDTOUDP received from partner", 100);
      if (!machine.TakesSwitchReport(L"UDPFLOW_DISCONNECT_SWITCHEDTOUDP")) return;
      connection->SetPartnerSwitchedToUdp();
      machine.RecordSuccess();
      machine.Raise(Succeeded());
      return;
    case HolePunchFlowRecord::UDPFLOW_HANDSHAKE: {
      machine.Log(L"ProcessHandshake", 100);
      StoreHandshake(machine, flow);
      const std::int32_t own = HolePunchProtocolSetting(MachineSettingsKeys::UDPPingVersion, 2);
      const std::int32_t stored = connection->GetPingVersion();
      // StoreHandshake has just put the partner's version here, so the smaller of the two becomes
      // the common one: partner 3 and own 2 give 2.
      connection->SetPingVersion(static_cast<std::uint8_t>(std::min(stored, own)));
      machine.Raise(FirstHandshakeHandled());
      return;
    }
    case HolePunchFlowRecord::UDPFLOW_HANDSHAKE2: {
      machine.Log(L"ProcessHandshake2", 100);
      StoreHandshake(machine, flow);
      const std::int32_t own = HolePunchProtocolSetting(MachineSettingsKeys::UDPPingVersion, 2);
      // SendHandshake2Flow carries a version that was already lowered to suit both sides, so one
      // above our own is no agreement and falls back to 0 instead of to our own.
      if (static_cast<std::int32_t>(connection->GetPingVersion()) > own) connection->SetPingVersion(0);
      machine.Raise(SecondHandshakeHandled());
      return;
    }
    default:
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(boost::wformat(L"UHP.HandleFlow unhandled flow %1%!") % static_cast<int>(flow.Kind()),
                               200);
      }
  }
}

// Shared by both handshakes. It stores the partner's ping version as received, so each caller must
// bring it into range afterwards.
void HolePunchProtocol::StoreHandshake(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  connection->SetPingVersion(flow.Byte146());
  const std::uint32_t features = flow.SupportedFeatures();
  connection->SetUdpFlags(features);
  connection->ChooseTransmissionControl(features, (flow.Bytes()[12] & 1) != 0);
  connection->SetPartnerConnectionNumber(flow.LocalConnectionNumber());
  machine.GetStatistics().SetModeFlag(machine.GetModeFlag());
  machine.GetStatistics().SetEndpointNotObserved(!connection->IsHeartbeatSupported());
}

// Sends the ping version stored on the connection, so the partner's first handshake must have been
// handled before this runs.
void HolePunchProtocol::SendHandshake2Flow(HolePunchSMFront& machine) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  SendFlow(machine, HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE2, HolePunchProtocolFeatures(),
                                                   connection->GetConnectionNumber(), HolePunchProtocolFlowControlV2(),
                                                   connection->GetPingVersion()));
}

void HolePunchProtocol::HandlePunchInit(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  const std::uint32_t partner = flow.ConnectionId();
  connection->SetPartnerValue(static_cast<std::int32_t>(partner));
  // Without heartbeat support the partner's number is derived from its connection ID: the low 16
  // bits of ID plus offset. An ID of 70000 with offset 10 gives 70010, stored as 4474. The
  // unsigned sum also works for a negative offset. A later handshake replaces the number.
  if (!connection->IsHeartbeatSupported()) {
    connection->SetPartnerConnectionNumber(
        static_cast<std::uint16_t>(partner + static_cast<std::uint32_t>(connection->GetConnectionNumberOffset())));
  }
  const bool answer = flow.Kind() == HolePunchFlowRecord::UDPFLOW_PUNCHINIT_ANSWER;
  // Changes the machine's connectivity in place. HandlePunch puts this byte into its later
  // answers, and an ANSWER flow leaves it as the first initiation set it.
  if (!answer) machine.GetConnectivity().byte3 = flow.Byte147();
  const std::vector<std::uint16_t> ports = flow.Ports();
  // The count is tested before adding and the list is added whole, so the last list admitted may
  // carry the total past 40.
  if (machine.GetStatistics().Message().partnerports_size() < kMaxPartnerPortsRecorded) {
    machine.GetStatistics().AddValues(ports.data(), ports.size());
  }
  SendUdpPunches(machine, flow);
  if (!answer) {
    SendPunchInitFlow(machine, HolePunchFlowRecord::UDPFLOW_PUNCHINIT_ANSWER);
  } else if (HolePunchProtocolIn(machine, typeid(HolePunchSMFront::Punching))) {
    SendPunchInitFlow(machine, HolePunchFlowRecord::UDPFLOW_PUNCHINIT_CONFIRM);
  }
}

void HolePunchProtocol::HandlePunchReceivedFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) {
  const std::string address = flow.Address();
  const std::vector<std::uint16_t> ports = flow.Ports();
  const std::uint16_t port = ports.empty() ? 0 : ports[0];
  if (address.empty() || !WasPunched(address, port)) {
    // Only where a punch of this attempt went: the MTU tests, and later the
    // session's carrier, would otherwise go to any host the partner names.
    if (oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"UHP.HandleFlow punch received for %1% not punched, ignored") %
                                 HolePunchProtocolEndpointText(address, port),
                             200);
    }
    return;
  }
  // The endpoint is handed over first because SendMtuTests addresses its datagrams to the
  // connection's remote endpoint.
  machine.LearnPeerEndpoint(Endpoint(ParseAddress(address), port));
  SendMtuTests(machine);
}

void HolePunchProtocol::SendMtuTests(HolePunchSMFront& machine) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  const auto clientId = static_cast<std::uint32_t>(HolePunchProtocolSetting(oxhelper::GlobalSettingsKeys::ClientID, 0));
  auto queue = std::make_shared<NextPacket::Queue>();
  // Two sizes are tried because the partner answers each test that arrives: if the path drops the
  // large one, the small one can still bring a usable answer.
  for (const std::uint16_t size : {HolePunchPingRecord::kSmallMtuTest, HolePunchPingRecord::kLargeMtuTest}) {
    const HolePunchPingRecord test = HolePunchPingRecord::MtuTest(clientId, connection->GetConnectionId(), size);
    queue->push_back({connection->CreateBuffer(test.ToCommand()), connection->GetRemoteEndpoint(), 1});
  }
  machine.Raise(SendingStarted(queue));
}

void HolePunchProtocol::HandleMtuTestReceivedFlow(HolePunchSMFront& machine, const HolePunchFlowRecord& flow) {
  const std::shared_ptr<HolePunchingConnection>& connection = machine.GetConnection();
  // A reported size of 1200 passes 1280 to the connection.
  connection->RaisePayload(static_cast<std::uint16_t>(flow.LocalPortOrSize() + 80));
  // Both sides get MTU answers but use them differently. The side with the mode flag turns the
  // answer into PartnerCanReceive; the other tells its partner by flow, which raises
  // PartnerCanSend there.
  if (machine.GetModeFlag()) {
    if (HolePunchProtocolIn(machine, typeid(HolePunchSMFront::Punching))) {
      machine.Log(L"Got mtu test response before punch.", 200);
    }
    // The state is tested before PartnerCanReceive is raised, since that event may move the
    // machine on. HandleUdpSendPossibleFlow makes the matching test for SendPossible.
    if (HolePunchProtocolIn(machine, typeid(HolePunchSMFront::ReceivePossible))) {
      machine.Log(L"send UDPFLOW_UDP_PREPARE_SWITCHTOUDP", 100);
      SendFlow(machine, HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP));
    }
    machine.Raise(PartnerCanReceive());
  } else {
    machine.Log(L"send UDPFLOW_UDPSENDPOSSIBLE", 100);
    SendFlow(machine, HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE));
  }
  // Read after RaisePayload, so the statistics take in this report.
  machine.GetStatistics().SetConnectionValue(connection->GetMaxPayload());
}

// Counterpart of the mode-flag branch in HandleMtuTestReceivedFlow. The prepare flow depends on
// the state found on entry, while PartnerCanSend is raised in any state.
void HolePunchProtocol::HandleUdpSendPossibleFlow(HolePunchSMFront& machine) {
  if (HolePunchProtocolIn(machine, typeid(HolePunchSMFront::SendPossible))) {
    machine.Log(L"send UDPFLOW_UDP_PREPARE_SWITCHTOUDP 2", 100);
    SendFlow(machine, HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDP_PREPARE_SWITCHTOUDP));
  }
  machine.Raise(PartnerCanSend());
}

}  // namespace oxnetwork
