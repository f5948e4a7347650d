// Session set-up, from the request to a session that stands, p50 and p95 per
// set-up in milliseconds (the set-up goal is 100 ms). Each section below is
// one milestone's roads; each benchmark makes process-wide worlds that cannot
// be made twice: run each benchmark (and each repetition) as a process of its
// own, with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/SessionStartedCompletion.h"
#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "statistics/BCommandWriter.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsEvent.h"
#include "statistics/StatisticsHelper.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/network/endtoend/MilestoneBWorld.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "transport/session/RemoteSession.h"

namespace oxbench::session_setup_bench {

namespace {

using Clock = std::chrono::steady_clock;

double SetupPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double SetupMilliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Polls finely (the measured steps take milliseconds); false after the bound.
template <class Condition>
bool SetupWaitUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const Clock::time_point deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// An application home of its own, empty, for the run (never the user's, and
// never what an earlier run left: a stored certificate would outlive its proof),
// and a fresh process-wide I/O service before and after it: a world's stop
// destroys the service, and the next benchmark of the process makes a world
// (or a connection) anew.
class SetupHome {
 public:
  SetupHome() {
    oxhelper::ResetIOServiceForTesting();
    std::string pattern = (std::filesystem::temp_directory_path() / "oxbench-home-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
    setenv("OX_HOME", path_.c_str(), 1);
  }
  ~SetupHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    oxhelper::ResetIOServiceForTesting();
  }
  SetupHome(const SetupHome&) = delete;
  SetupHome& operator=(const SetupHome&) = delete;

 private:
  std::filesystem::path path_;
};

void SetupReport(benchmark::State& state, const std::string& name, const std::vector<double>& milliseconds) {
  state.counters[name + "_p50_ms"] = SetupPercentile(milliseconds, 0.5);
  state.counters[name + "_p95_ms"] = SetupPercentile(milliseconds, 0.95);
}

// ---- milestone B: route request, classic session, encryption ----------------------------------------

// The master peer grants every route through the device's router peer and
// the keep-alive peer relays the grants for the device; the grants are
// counted, as the master counts its route values up (the router pairs the
// legs of one route value).
class CountedGrants {
 public:
  CountedGrants(oxtest::startworld::Peers& peers, const std::string& router) {
    oxtest::peers::MasterPeer::Routes routes;
    routes.router = router;
    routes.dnsName = "dns.invalid";
    routes.reachable = [](std::uint32_t) { return true; };
    oxtest::milestone_b::RelayGrants(peers, routes);
    firstRouteValue_ = routes.firstRouteValue;
    routes.onGrant = [this, relay = routes.onGrant](const oxtest::peers::MasterPeer::Grant& grant) {
      if (grant.id2 == oxtest::milestone_b::kDevice) relay(grant);
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      granted_.notify_all();
    };
    peers.master.SetRoutes(routes);
  }
  CountedGrants(const CountedGrants&) = delete;
  CountedGrants& operator=(const CountedGrants&) = delete;

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // The route value the next grant gets.
  std::uint32_t NextRouteValue() const {
    return static_cast<std::uint32_t>(firstRouteValue_ + static_cast<std::int32_t>(Count()));
  }
  // False when no grant beyond `count` came within ten seconds.
  bool WaitBeyond(std::size_t count) {
    std::unique_lock lock(mutex_);
    return granted_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable granted_;
  std::size_t count_ = 0;
  std::int32_t firstRouteValue_ = 0;
};

// The partner of one round of the prompt-tapped milestones: an ID of its own,
// the route value the next grant gets, the negotiation version's flags;
// `keysSet` tells whether it took the device's keys.
std::unique_ptr<oxtest::milestone_b::ScriptedPartner> RoundPartner(oxtest::milestone_b::MasterPeer& master,
                                                                   const CountedGrants& grants,
                                                                   std::uint32_t partnerId, int version,
                                                                   bool& keysSet) {
  return oxtest::milestone_b::MakePartner(
      master,
      [&](oxtest::milestone_b::ScriptedPartner::Options& options) {
        options.ownId = partnerId;
        options.actionId = grants.NextRouteValue();
        options.version = version;
        options.identifyFlags = version == 2 ? oxtest::milestone_b::kFlagsV2 : oxtest::milestone_b::kFlagsV1;
      },
      keysSet);
}

namespace milestone_b {

using namespace oxtest::milestone_b;
using oxnetwork::CCreateClassicSession;
using oxnetwork::CommandHandlerRouting;
using oxnetwork::OutgoingSessionServices;

using oxtest::routingtest::RecordingConnector;

// The classic creator's routed road against the router peer, in one
// process: the connection request, the master's answer handed in at once
// (on the I/O service), the real routing handler's router connection with
// its identify, route record and session mode, up to "Success".
void BM_MilestoneB_RoutedRoadToSuccess(benchmark::State& state) {
  const SetupHome home;
  oxtest::streamstest::StreamsWorld world;
  oxnetwork::SetGlobalMachineSettings(world.settings);
  world.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectionProtocol, SettingsValue(std::int32_t{8}), true,
                              oxhelper::ChangedByLogic);
  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
  oxasiolib::RemoteSession::InstallFactoryHook();
  oxtest::routingtest::NegotiationRecorder negotiations;
  oxnetwork::RoutingHandlerParts parts;
  parts.createNegotiation = negotiations.Factory();
  CommandHandlerRouting::SetParts(parts);
  oxtest::peers::LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  const std::string host = router.Address();
  oxhelper::MasterResponse response(0);
  response.text = L"CONNECT@" + std::wstring(host.begin(), host.end()) + L"_600_50000_7_100000002_150123__1_3_11_12_H1";
  const auto answer = Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response);
  auto services = std::make_shared<OutgoingSessionServices>();
  services->manager = [&world] { return world.sessions->manager; };
  services->requestRoute = [answer](const OutgoingSessionServices::RouteRequest&,
                                    OutgoingSessionServices::RouteAnswer completion) {
    boost::asio::post(oxhelper::GetIOService(), [answer, completion = std::move(completion)] { completion(answer); });
  };
  services->serverUnavailable = [](const std::wstring&, std::int32_t) {};
  services->statusText = [](std::int32_t, bool, const std::wstring&) {};
  services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
  oxnetwork::SetOutgoingSessionServices(services);

  std::vector<double> milliseconds;
  std::int32_t sessionId = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto connector = std::make_shared<RecordingConnector>(kDevice);
    auto request = std::make_shared<oxhelper::BCommand>(2);
    request->AddParamString(1, L"#100000002@x");
    request->AddParamInt(13, 1);
    request->AddParamInt(252, ++sessionId);
    request->AddParamInt(255, sessionId);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    auto creator = std::make_shared<CCreateClassicSession>(request, connector);
    creator->Start(creator);
    const auto session = creator->GetSessionInformation();
    creator.reset();
    if (!session || !SetupWaitUntil([&] { return connector->Statuses().size() == 1; })) {
      state.SkipWithError("no status");
      break;
    }
    milliseconds.push_back(SetupMilliseconds(start, Clock::now()));
    state.PauseTiming();
    if (const auto remote = session->LockRemoteSessionObject()) {
      remote->DisconnectAndEndSession(1);
      auto& control = oxtest::streamstest::SessionControlOf(*session);
      SetupWaitUntil([&control] {
        std::lock_guard lock(control.mutex);
        return control.finishes == 1;
      });
    }
    state.ResumeTiming();
  }
  SetupReport(state, "success", milliseconds);
  oxnetwork::SetOutgoingSessionServices(nullptr);
  CommandHandlerRouting::SetParts({});
  oxnetwork::SetCurrentProxyConfiguration(nullptr);
  oxnetwork::SetGlobalMachineSettings(nullptr);
}
BENCHMARK(BM_MilestoneB_RoutedRoadToSuccess)->Unit(benchmark::kMillisecond)->Iterations(100);

// The sessions the milestone B scenarios time.
struct Scenarios {
  std::vector<double> outgoingSuccess;      // GUI request to "Success"
  std::vector<double> outgoingEncrypted[2];  // GUI request (RequestRoute2) to encryption status 1, V1 and V2
  std::vector<double> incomingEncrypted[2];  // the partner's RequestRoute2 to encryption status 1, V1 and V2
};

// The device's one session ends; false when it did not.
bool EndTheSession() {
  for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (session->sessionControl) session->sessionControl->EndSession(1);
  }
  return SetupWaitUntil(
      [] { return oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1).empty(); });
}

// Milestone B end to end in one process: the real network start with the
// master, keep-alive and router peers on loopback and the GUI side as a
// client of the command channel; in turn, the GUI's connection request
// (outgoing) and the partner's own route request (incoming), each with a
// partner of the first and of the second version. Each round has a partner
// of its own (its keys made and given to the master outside the timing);
// its session is ended outside the timing.
void BM_MilestoneB_Scenarios(benchmark::State& state) {
  const SetupHome home;
  Peers peers;
  Device device(peers);
  if (!device.started || !device.loggedIn || !DeviceCertified(device.world)) {
    state.SkipWithError("the device did not start");
    return;
  }
  RouterPeer& router = device.router;
  const std::string routerName = router.Address();
  CountedGrants grants(peers, routerName);

  Scenarios times;
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t grantsBefore = grants.Count();
    const int version = 1 + static_cast<int>(round % 2);
    const bool outgoing = (round / 2) % 2 == 0;
    const std::uint32_t partnerId = kPartner + 1 + round++;
    bool keysSet = false;
    std::unique_ptr<ScriptedPartner> partner = MakePartner(
        peers.master,
        [&](ScriptedPartner::Options& options) {
          options.ownId = partnerId;
          options.version = version;
          options.identifyFlags = version == 1 ? kFlagsV1 : kFlagsV2;
          options.actionId = grants.NextRouteValue();
        },
        keysSet);
    const std::size_t guiStatuses = GuiSessionCommands(*device.gui, kConnectStatus).size();
    const std::size_t joins = RouterFramesIn(router, 22);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    bool ok = false;
    if (outgoing) {
      SendConnectionRequest(*device.gui, L"#" + std::to_wstring(partnerId) + L"@x",
                            static_cast<std::int32_t>(5000 + round), static_cast<std::int32_t>(round));
      ok = grants.WaitBeyond(grantsBefore);
      ok = ok && partner->JoinPassive(router.Endpoint(), routerName);
      std::optional<Clock::time_point> success;
      ok = ok && SetupWaitUntil([&] {
             if (!success && GuiSessionCommands(*device.gui, kConnectStatus).size() > guiStatuses) {
               success = Clock::now();
             }
             return success && EncryptionActive();
           });
      if (ok) {
        times.outgoingSuccess.push_back(SetupMilliseconds(start, *success));
        times.outgoingEncrypted[version - 1].push_back(SetupMilliseconds(start, Clock::now()));
      }
    } else {
      const auto route = partner->RequestRoute(MasterEndpoint(peers));
      ok = route && SetupWaitUntil([&] { return RouterFramesIn(router, 22) > joins; }) &&
           partner->JoinActive(router.Endpoint(), *route) &&
           SetupWaitUntil([&] { return PartnerGot(*partner, 10); });
      if (ok) partner->SendRequest();
      ok = ok && SetupWaitUntil(EncryptionActive);
      if (ok) times.incomingEncrypted[version - 1].push_back(SetupMilliseconds(start, Clock::now()));
    }

    state.PauseTiming();
    const bool ended = EndTheSession();
    partner.reset();
    state.ResumeTiming();
    if (!ok || !ended) {
      state.SkipWithError(ok ? "a session did not end" : "a session did not stand");
      break;
    }
  }
  SetupReport(state, "out_success", times.outgoingSuccess);
  SetupReport(state, "out_v1", times.outgoingEncrypted[0]);
  SetupReport(state, "out_v2", times.outgoingEncrypted[1]);
  SetupReport(state, "in_v1", times.incomingEncrypted[0]);
  SetupReport(state, "in_v2", times.incomingEncrypted[1]);
}
BENCHMARK(BM_MilestoneB_Scenarios)->Unit(benchmark::kMillisecond)->Iterations(80);

}  // namespace milestone_b

// ---- milestone C: the login the user allows -------------------------------------------------------

namespace milestone_c {

using namespace oxtest::milestone_c;
using milestone_b::EndTheSession;

// The partner's RequestRoute2 to the hand-over of its admitted session
// (ChangeToServerMode), in one process: the GUI side's end-to-end world with
// the device's prompt made as the application delegate makes it; the partner
// asks the master for its route, joins, settles the encryption of the
// negotiation version given (the benchmark's argument: 1 or 2, the second
// speaking with the device's machine certificate, signed at set-up) and logs
// in over the legacy channel; the prompt is tapped as soon as it shows. With
// instant support the partner's password exchange comes before the prompt.
// Each round has a partner of its own (made and given to the master outside
// the timing); its session ends outside the timing.
void RunPromptTapped(benchmark::State& state, bool instantSupport) {
  const SetupHome home;
  const auto version = static_cast<int>(state.range(0));
  Peers peers;
  GuiDevice device(peers);
  DeviceScreen screen(device);
  if (!device.Ready() || !screen.Launched() ||
      (version == 2 && !oxtest::milestone_b::DeviceCertified(device.world))) {
    state.SkipWithError("the device did not start");
    return;
  }
  CountedGrants grants(peers, device.router.Address());
  const std::shared_ptr<oxapplication::SessionStartedCompletion> additions = instantSupport ? AddInstantSupport(device) : nullptr;
  const LoginScript script = AnnScript(instantSupport ? kInstantSupportPassword : nullptr);
  const auto guard = oxnetwork::CConnectionGuard::GetInstance();
  const auto osSession = static_cast<std::uint32_t>(oxplatform::GetUserId());
  const GuiDevice::Wait finely = [](const std::function<bool()>& condition) { return SetupWaitUntil(condition); };

  std::vector<double> milliseconds;
  std::uint32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint32_t partnerId = kPartner + 1 + round++;
    bool keysSet = false;
    device.partner = RoundPartner(peers.master, grants, partnerId, version, keysSet);
    const std::size_t handedOver = device.owner->HandOvers().size();
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    bool ok = keysSet && device.ConnectPartnerByItsOwnRequest(finely);
    std::future<LoginOutcome> login;
    if (ok) login = PartnerLogin(device, script);
    ok = ok && screen.WaitForPrompt() && screen.Tap("IDS_FT_ALLOW") &&
         device.Eventually([&] { return device.owner->HandOvers().size() > handedOver; });
    if (ok) milliseconds.push_back(SetupMilliseconds(start, Clock::now()));

    state.PauseTiming();
    ok = ok && Outcome(device, login).end == LoginOutcome::End::Accepted;
    const bool ended = EndTheSession() && SetupWaitUntil([&] { return guard->GetRemoteControlCount(osSession) == 0; });
    device.partner.reset();
    state.ResumeTiming();
    if (!ok || !ended) {
      state.SkipWithError(ok ? "a session did not end" : "a session was not handed over");
      break;
    }
  }
  SetupReport(state, std::string(instantSupport ? "instant_support" : "plain") + "_v" + std::to_string(version),
              milliseconds);
}

void BM_MilestoneC_RequestRoute2ToServerModePromptTapped(benchmark::State& state) { RunPromptTapped(state, false); }
void BM_MilestoneC_RequestRoute2ToServerModeInstantSupportPromptTapped(benchmark::State& state) {
  RunPromptTapped(state, true);
}
// The argument is the negotiation's version.
BENCHMARK(BM_MilestoneC_RequestRoute2ToServerModePromptTapped)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_MilestoneC_RequestRoute2ToServerModeInstantSupportPromptTapped)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace milestone_c

// ---- milestone D: remote support negotiated on the device's streams -----------------------------

namespace milestone_d {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using milestone_b::EndTheSession;

constexpr std::uint8_t kRemoteSupportClass = 12;
constexpr std::uint8_t kModulesStarted = 50;
constexpr std::chrono::seconds kStepBound{10};

// Runs the main queue while polling finely; false after the bound.
bool Pumped(GuiDevice& device, const std::function<bool()>& condition) {
  return SetupWaitUntil([&] {
    device.ui.Pump();
    return condition();
  });
}

// One round of the road to RS 50: the partner connects by its own request,
// logs in, the prompt is tapped, the partner joins the session's meeting,
// subscribes the device's remote-support stream and plays its set-up from RS 1.
// The session stands afterwards (its partner meeting in `joined`).
struct PlayedRound {
  std::optional<Clock::time_point> modulesStarted;
  // The first step that failed (empty when none), with the details.
  std::string failure;
  std::uint32_t session = 0;
  PartnerMeeting joined;
};

// `whileItStands` runs once the session's pseudo router has started, with the
// session's id; false stops the round there.
PlayedRound PlayToModulesStarted(RemoteSupportWorld& world, oxtest::LogCapture& log, std::uint32_t partnerId,
                                 bool keysSet, const std::function<bool(std::uint32_t)>& whileItStands = {}) {
  GuiDevice& device = world.device;
  const GuiDevice::Wait finely = [&device](const std::function<bool()>& condition) {
    return Pumped(device, condition);
  };
  constexpr std::chrono::microseconds kPumpPeriod{100};
  PlayedRound played;
  std::mutex mutex;
  // The first step that failed, for the report.
  const char* failed = nullptr;
  const auto step = [&failed](bool done, const char* what) {
    if (!done && !failed) failed = what;
    return done;
  };
  bool ok = step(keysSet && device.ConnectPartnerByItsOwnRequest(finely), "the session was not encrypted");
  std::future<LoginOutcome> login;
  if (ok) login = PartnerLogin(device, AnnScript());
  ok = ok && step(Pumped(device, [&] { return world.screen.Shown() != "none"; }), "no prompt") &&
       step(world.screen.Tap("IDS_FT_ALLOW"), "the prompt was not tapped") &&
       step(Pumped(device, [&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }) &&
                login.get().end == LoginOutcome::End::Accepted,
            "the login was not accepted");
  played.session = GuiDevice::SessionId();
  ok = ok && step(Pumped(device,
                         [&] { return log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started", 100); }),
                  "the pseudo router did not start");
  if (ok && whileItStands) ok = step(whileItStands(played.session), "the session's own step failed");
  std::string details;
  if (ok) {
    played.joined = JoinAndSubscribe(device, played.session, kStepBound, kPumpPeriod);
    details = played.joined.failure;
  }
  if (ok && played.joined.failure.empty()) {
    WatchedRsTransport watched(*played.joined.transport, [&](const oxhelper::BCommand& command) {
      if (command.GetCommandClass() != kRemoteSupportClass || command.GetCommandType() != kModulesStarted) return;
      std::lock_guard lock(mutex);
      if (!played.modulesStarted) played.modulesStarted = Clock::now();
    });
    oxtest::peers::RsPartnerScript script(watched, PartnerSetUp(partnerId, played.session, kStepBound));
    if (!step(WhileTheMainQueueRuns(device, [&] { return script.Run(); }, kPumpPeriod), "the set-up stopped")) {
      details = ": " + script.Failure() + " " + played.joined.transport->Failure();
    }
  }
  std::lock_guard lock(mutex);
  if (failed || !played.modulesStarted) {
    played.modulesStarted.reset();
    played.failure = std::string(failed ? failed : "") + details;
    if (played.failure.empty()) played.failure = "no RS 50";
  }
  return played;
}

// What the rounds of the remote-support roads share: a partner of its own per
// round (made and given to the master outside the timing), and the session's
// end after the round.
class RsRounds {
 public:
  RsRounds(RemoteSupportWorld& world, int version)
      : world_(world), version_(version), grants_(world.peers, world.device.router.Address()) {}

  // The next round's partner ID; keysSet tells whether its keys were set.
  std::uint32_t NextPartner(bool& keysSet) {
    const std::uint32_t partnerId = kPartner + 1 + round_++;
    keysSet = false;
    world_.device.partner = RoundPartner(world_.peers.master, grants_, partnerId, version_, keysSet);
    return partnerId;
  }
  std::uint32_t Round() const { return round_; }
  // Ends the round's session and drops its partner; false when the session did not end.
  bool EndRound(PlayedRound& played) {
    played.joined = PartnerMeeting();
    const bool ended =
        EndTheSession() && Pumped(world_.device, [&] { return guard_->GetRemoteControlCount(osSession_) == 0; });
    world_.device.partner.reset();
    return ended;
  }

 private:
  RemoteSupportWorld& world_;
  const int version_;
  CountedGrants grants_;
  std::uint32_t round_ = 0;
  const std::shared_ptr<oxnetwork::CConnectionGuard> guard_ = oxnetwork::CConnectionGuard::GetInstance();
  const std::uint32_t osSession_ = static_cast<std::uint32_t>(oxplatform::GetUserId());
};

// The partner's RequestRoute2 to the device's RS 50 (the modules it started)
// at the partner, in one process: the device of milestone C with the
// application's own session manager; the partner asks the master for its
// route, joins, settles the encryption of the negotiation version given (the
// benchmark's argument) and logs in; the prompt is tapped as soon as it
// shows; the partner joins the session's meeting, hands its participant
// manager over, subscribes the device's remote-support stream once it is
// offered and plays its set-up from RS 1. Each round has a partner of its
// own (made and given to the master outside the timing); the rest of its
// set-up (RS 12 to RS 15) and the session's end are outside the timing.
void BM_MilestoneD_RequestRoute2ToModulesStartedPromptTapped(benchmark::State& state) {
  const SetupHome home;
  const auto version = static_cast<int>(state.range(0));
  oxtest::LogCapture log;
  RemoteSupportWorld world(version);
  GuiDevice& device = world.device;
  if (!world.Ready() || (version == 2 && !oxtest::milestone_b::DeviceCertified(device.world))) {
    state.SkipWithError("the device did not start");
    return;
  }
  RsRounds rounds(world, version);
  std::vector<double> milliseconds;
  // Why the rounds stopped (the benchmark keeps the text it is given).
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    bool keysSet = false;
    const std::uint32_t partnerId = rounds.NextPartner(keysSet);
    log.Clear();
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    PlayedRound played = PlayToModulesStarted(world, log, partnerId, keysSet);
    const bool ok = played.modulesStarted.has_value();
    if (ok) milliseconds.push_back(SetupMilliseconds(start, *played.modulesStarted));

    state.PauseTiming();
    const bool ended = rounds.EndRound(played);
    state.ResumeTiming();
    if (!ok || !ended) {
      failure = "round " + std::to_string(rounds.Round()) + ": " + (ok ? "a session did not end" : played.failure);
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  SetupReport(state, "rs50_v" + std::to_string(version), milliseconds);
}
// The argument is the negotiation's version.
BENCHMARK(BM_MilestoneD_RequestRoute2ToModulesStartedPromptTapped)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace milestone_d

// ---- milestone E: the session's services, to its statistics ------------------------------------

namespace milestone_e {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using milestone_b::EndTheSession;
using milestone_d::PlayedRound;
using milestone_d::RsRounds;
using milestone_d::PlayToModulesStarted;
using milestone_d::Pumped;

// The partner's RequestRoute2 to the session's SessionStatistics event in the
// device's statistics writer, in one process, without file transfer:
// milestone D's road to RS 50, then the GUI side sets the session's
// statistics flag (session command 13 with parameter 4), the session is
// ended, and the device writes the event (its statistics configuration
// enables it; the writer's batches go to a recording sender). Each round has
// a partner of its own, made outside the timing.
void BM_MilestoneE_RequestRoute2ToTheStatisticsEvent(benchmark::State& state) {
  const SetupHome home;
  oxtest::LogCapture log;
  RemoteSupportWorld world(2);
  GuiDevice& device = world.device;
  if (!world.Ready() || !oxtest::milestone_b::DeviceCertified(device.world)) {
    state.SkipWithError("the device did not start");
    return;
  }
  oxtest::AdapterFactoryRecord adapters;
  const auto sender = std::make_shared<oxtest::RecordingStatisticSender>();
  oxhelper::StatisticsHandle handle =
      oxclientbase::StatisticsHelper::Start('N', device.world.settings, sender, nullptr, adapters.Factory(), {});
  const oxhelper::StatisticsHeader& codes = oxclientbase::kEventNetSessStat.GetHeader();
  adapters.adapter->Deliver(
      oxtest::EventListPayload({{codes.at("N"), codes.at("L"), codes.at("G"), codes.at("E")}}));
  const auto writer = std::dynamic_pointer_cast<oxclientbase::BCommandWriter>(handle.writer);
  const bool enabled = Pumped(device, [] {
    const auto configuration = oxclientbase::StatisticsConfiguration::Get();
    return configuration && configuration->IsEnabled(oxclientbase::kEventNetSessStat);
  });
  if (!writer || !enabled) {
    oxhelper::StatisticsEvent::Uninstall(handle);
    oxclientbase::StatisticsConfiguration::Shutdown();
    state.SkipWithError("the session statistics event is not enabled");
    return;
  }
  RsRounds rounds(world, 2);
  std::vector<double> milliseconds;
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    bool keysSet = false;
    const std::uint32_t partnerId = rounds.NextPartner(keysSet);
    log.Clear();
    const std::size_t before = writer->QueuedCount();
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    // The GUI side sets the session's statistics flag while it stands.
    const auto setFlag = [&](std::uint32_t session) {
      oxhelper::BCommand flag(13, 2, std::shared_ptr<const oxhelper::BCommand>());
      flag.AddParamInt(252, static_cast<std::int32_t>(session));
      flag.AddParamBool(4, true);
      device.gui->SendCommand(flag, 1);
      return Pumped(device, [&] {
        for (const auto& standing : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
          if (standing->sessionId == session && standing->statisticsFlag) return true;
        }
        return false;
      });
    };
    PlayedRound played = PlayToModulesStarted(world, log, partnerId, keysSet, setFlag);
    bool ok = played.modulesStarted.has_value();
    if (ok) {
      ok = EndTheSession() && Pumped(device, [&] { return writer->QueuedCount() > before; });
      if (ok) milliseconds.push_back(SetupMilliseconds(start, Clock::now()));
      if (!ok) played.failure = "no statistics event";
    }

    state.PauseTiming();
    const bool ended = rounds.EndRound(played);
    state.ResumeTiming();
    if (!ok || !ended) {
      failure = "round " + std::to_string(rounds.Round()) + ": " + (ok ? "a session did not end" : played.failure);
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  oxhelper::StatisticsEvent::Uninstall(handle);
  oxclientbase::StatisticsConfiguration::Shutdown();
  SetupReport(state, "statistics_event", milliseconds);
}
BENCHMARK(BM_MilestoneE_RequestRoute2ToTheStatisticsEvent)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace milestone_e

}  // namespace

}  // namespace oxbench::session_setup_bench
