// What the device does with the master's answer to its route request: an
// outgoing classic session (the GUI's request for a numeric partner) gets the
// input as the master's answer, then the router connection's result, and the
// session's record and the GUI's status follow from them.
//
// It fails when the attempt does not end in exactly one status for the GUI;
// when "Success" comes without a route, or anything else leaves the session
// running; when a route is taken but the record does not hold the answer's
// partner (shown and asked for) and bandwidth limit; when the router is asked
// for without a route; or when the router is reported unavailable other than
// after a failed connection with a route value.
//
// Input: one byte of options (bit 0: the router connection fails; bit 1: the
// request asks for session reporting; bit 2: the session is ended while the
// master is asked, bit 3: while the router is connected to), then the
// master's answer as it comes off the wire (code, text, binary tail).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/records/MasterResponse.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::outgoing_route_answer_fuzz {

namespace {

constexpr std::uint32_t kRouteFuzzOwnId = 100000001;
constexpr std::int32_t kRouteFuzzOsSession = 501;

struct RouteFuzzCalls {
  oxnetwork::OutgoingSessionServices::RouteAnswer routeAnswer;
  oxnetwork::CommandHandlerRouting::Completion connectCompletion;
  int connects = 0;
  int serversUnavailable = 0;
};

struct RouteFuzzWorld {
  RouteFuzzWorld() {
    auto services = std::make_shared<oxnetwork::OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    services->requestRoute = [this](const oxnetwork::OutgoingSessionServices::RouteRequest&,
                                    oxnetwork::OutgoingSessionServices::RouteAnswer answer) {
      calls.routeAnswer = std::move(answer);
    };
    services->serverUnavailable = [this](const std::wstring&, std::int32_t) { ++calls.serversUnavailable; };
    services->connectActive = [this](const std::wstring&, int, const std::shared_ptr<oxnetwork::OXSessionInformation>&,
                                     oxnetwork::CommandHandlerRouting::Completion completion) {
      ++calls.connects;
      calls.connectCompletion = std::move(completion);
    };
    services->connectPassive = [](const oxhelper::tRequestConnect&, int,
                                  const std::shared_ptr<oxnetwork::OXSessionInformation>&, const std::string&,
                                  oxnetwork::CommandHandlerRouting::Completion) { std::abort(); };
    services->statusText = [](std::int32_t, bool, const std::wstring&) {};
    services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
    services->createInstantSupport = [](const auto&, const auto&) { std::abort(); };
    services->createMeeting = [](const auto&, const auto&) { std::abort(); };
    oxnetwork::SetOutgoingSessionServices(services);
  }

  oxtest::streamstest::StreamsWorld world;
  RouteFuzzCalls calls;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static RouteFuzzWorld fuzz;
  if (size < 1) return 0;
  fuzz.calls = RouteFuzzCalls();
  const bool connectFails = (data[0] & 1) != 0;

  auto request = std::make_shared<oxhelper::BCommand>(2);
  request->AddParamString(1, L"100000002");
  request->AddParamInt(13, 1);
  request->AddParamInt(252, 4711);
  request->AddParamInt(255, 77);
  if ((data[0] & 2) != 0) request->AddParamBool(40, true);
  auto connector = std::make_shared<oxtest::routingtest::RecordingConnector>(kRouteFuzzOwnId, kRouteFuzzOsSession);
  auto creator = std::make_shared<oxnetwork::CCreateClassicSession>(request, connector);
  creator->Start(creator);
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = creator->GetSessionInformation();
  if (!session || !fuzz.calls.routeAnswer) std::abort();
  session->ownDeviceId = kRouteFuzzOwnId;

  auto& control = oxtest::streamstest::SessionControlOf(*session);
  if ((data[0] & 4) != 0) control.endRequested = true;
  const oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(data + 1, size - 1);
  const oxnetwork::RequestRouteResponse answer =
      Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response);
  auto routeAnswer = std::move(fuzz.calls.routeAnswer);
  routeAnswer(answer);
  const bool endedBefore = control.endRequested.load();
  const bool route = answer.status == oxnetwork::kRouteStatusRoute && !endedBefore;
  if (fuzz.calls.connects != (route ? 1 : 0)) std::abort();
  if (route) {
    const auto partner = static_cast<std::uint32_t>(answer.numberJ);
    if (session->partnerClientId[1] != partner || session->requestedPartnerId != partner) std::abort();
    const auto& limits = oxtest::streamstest::LegacySender(*session).bandwidthLimits;
    if (limits.size() != 1 || limits[0] != static_cast<std::uint32_t>(answer.numberB)) std::abort();
    auto completion = std::move(fuzz.calls.connectCompletion);
    if (!completion) std::abort();
    if ((data[0] & 8) != 0) control.endRequested = true;
    completion(nullptr, connectFails ? oxasiolib::ConnectResult::Failed : oxasiolib::ConnectResult::Connected);
  }
  fuzz.world.Pump();

  // One status, and a session that runs only after "Success".
  const bool endedWhileConnecting = route && (data[0] & 8) != 0;
  const std::vector<std::wstring> statuses = connector->Statuses();
  if (statuses.size() != 1) std::abort();
  const bool success = statuses[0] == L"Success";
  if (success != (route && !connectFails && !endedWhileConnecting)) std::abort();
  const std::vector<std::int32_t> ends = control.ends;
  // A session ended before is not ended again when the router did not answer.
  const bool notEndedAgain = endedBefore || (endedWhileConnecting && connectFails);
  if (!success && !notEndedAgain && ends.empty()) std::abort();
  if (success && !ends.empty()) std::abort();
  const std::uint32_t routeValue = oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue;
  const bool reported = route && connectFails && !endedWhileConnecting && routeValue != 0 &&
                        !answer.GetRouterAddress().empty();
  if (fuzz.calls.serversUnavailable != (reported ? 1 : 0)) std::abort();

  fuzz.world.sessions->manager->ClearSessionTable();
  fuzz.world.gui->ClearReceived();
  fuzz.calls = RouteFuzzCalls();
  return 0;
}

}  // namespace oxfuzz::outgoing_route_answer_fuzz
