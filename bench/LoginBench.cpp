// One type-10 login from the first byte to the hand-over over a pipe socket,
// the scripted partner on the other end and the user confirming at once:
// plain remote support and an instant-support session (its SRP exchange
// first). The set-up goal is 100 ms per login.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>

#include "authentication/CLoginServer.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/SRP.h"
#include "ipc/BlockInformationStore.h"
#include "peers/partner/LoginClient.h"
#include "peers/partner/PipeLoginTransport.h"
#include "support/ManualClock.h"
#include "support/PipeSocket.h"
#include "support/RecordingNetworkSideChannel.h"

namespace oxbench::login_bench {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
// The same id goes into the pipe socket, parameter 252 of the incoming command, ConnectionIncoming
// and the registry lookup. They have to agree, or the wait for the login to leave the registry
// would watch the wrong session.
constexpr std::int32_t kBenchSession = 5;

// Calls back from inside Run, so no user's thinking time enters the figure and Cancel finds
// nothing pending.
class Confirms : public oxauthentication::IUserConfirmationHandler {
 public:
  void Run(Callback callback) override { callback(Result::Confirmed); }
  void Cancel() override {}
};

std::shared_ptr<oxclientbase::ClientSettings> BenchSettings() {
  auto settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                 oxclientbase::ClientSettings::ConverterList{}, 0);
  settings->SetProperty(ck::Security_AcceptIncoming, SettingsValue(true), true, oxhelper::ChangedByLogic);
  settings->SetProperty(ck::General_DirectLAN, SettingsValue(true), true, oxhelper::ChangedByLogic);
  return settings;
}

// Channel, block store, clock, settings, salt and verifier are made once and shared by all rounds;
// pipe, collaborators, command, registry and login are made anew inside the timed loop, so their
// construction is part of the measured login.
void RunLogins(benchmark::State& state, bool instantSupport) {
  oxhelper::SetLogLevel(1000);
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetRunningProcessTypes(1);
  // The partner's block record (command 46) is answered by the network
  // side's own store: a login that cannot read it is refused.
  auto blocks = std::make_shared<oxnetwork::BlockInformationStore>();
  // Only class 1, type 46 gets an answer; any other command, or a record the store does not
  // handle, yields nullopt.
  channel->SetAnswer([blocks](const oxhelper::BCommand& sent) -> std::optional<oxhelper::BCommand> {
    if (sent.GetCommandClass() != 1 || sent.GetCommandType() != 46) return std::nullopt;
    oxhelper::BCommand answer(46);
    answer.SetCommandClass(1);
    if (blocks->Handle(sent, answer)) return answer;
    return std::nullopt;
  });
  // This function never runs the context, nor does it advance the manual clock.
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  const auto settings = BenchSettings();
  oxhelper::BCommand saltHolder(1);
  const std::uint8_t saltBytes[] = {9, 8, 7, 6, 5, 4, 3, 2};
  saltHolder.AddParam(1, saltBytes, sizeof(saltBytes));
  const oxhelper::CByteArrayWrapper salt = saltHolder.GetParamByteArrayWrapper(1);
  // Computed before the loop, so deriving the verifier is not timed. Identifier and password must
  // equal those in the script below, or the SRP proof cannot match.
  const oxhelper::CByteArrayWrapper verifier = oxencrypt::SRP::CreatePasswordVerifier(salt, L"ident", L"1234");

  for (auto _ : state) {
    auto pipe = std::make_shared<oxtest::PipeSocket>(kBenchSession);
    oxtest::PipeLoginTransport transport(pipe);
    oxshared::LoginCollaborators collaborators;
    collaborators.channel = channel;
    // Ignores the requested id: server and scripted partner must share this one pipe.
    collaborators.socketMaker = [pipe](std::int32_t) { return pipe; };
    collaborators.clientSettings = settings;
    collaborators.userSettings = settings;
    collaborators.timerService = &io;
    collaborators.timers = clock->Factory();
    collaborators.editionUsesBlackWhiteList = [] { return false; };
    collaborators.remoteSupportConfirmation = [](const std::wstring&) { return std::make_shared<Confirms>(); };
    auto incoming = std::make_shared<oxhelper::BCommand>(1);
    incoming->SetCommandClass(2);
    incoming->AddParamInt(252, kBenchSession);
    incoming->AddParamUInt(1, 123456789);
    incoming->AddParamBool(14, false);
    oxtest::peers::LoginScript script;
    if (instantSupport) {
      incoming->AddParamUInt(19, 42);
      incoming->AddParam(20, verifier);
      incoming->AddParam(21, salt);
      script.authentication = oxtest::peers::LoginScript::Authentication::InstantSupport;
      script.instantSupportIdentifier = L"ident";
      script.instantSupportPassword = L"1234";
    }
    // A fresh registry per round lets every login reuse the same session id.
    auto registry = std::make_shared<oxshared::LoginManager>();
    auto login = oxshared::CLoginServer::Create({}, nullptr, collaborators);
    login->SetRegistry(registry);
    login->ConnectionIncoming(incoming, kBenchSession);
    // Must precede the wait below, which ends as soon as the registry no longer finds the session.
    registry->AddLogin(login);
    // The partner's side runs on this thread until it has an outcome. The server may finish later,
    // hence the yielding wait, which has no time limit.
    const oxtest::peers::LoginOutcome outcome = oxtest::peers::LoginClient(transport, script).Run();
    while (registry->FindLogin(kBenchSession)) std::this_thread::yield();
    login->Close();
    // Both ends must agree: the partner saw acceptance and the server handed over. The latter is
    // read after Close, so it has to outlast closing.
    if (outcome.end != oxtest::peers::LoginOutcome::End::Accepted || !login->IsHandedOver()) {
      state.SkipWithError("the login was not handed over");
      break;
    }
    // The channel outlives the round; clearing keeps its recordings from piling up across
    // iterations.
    channel->Clear();
  }
}

void BM_LoginTypeTen(benchmark::State& state) { RunLogins(state, false); }
void BM_LoginInstantSupport(benchmark::State& state) { RunLogins(state, true); }

// Wall time is what counts here, since CPU time of this thread would miss work done or awaited
// elsewhere.
BENCHMARK(BM_LoginTypeTen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoginInstantSupport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace oxbench::login_bench
