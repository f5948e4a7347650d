// The network side's persistent participant manager, in a session record
// whose IPC handler has no hub (a command handed to it is stamped and
// dropped) and whose meeting sender only counts.
// BM_TransferToAProcess: the admin of a meeting of N participants (each
// joined as a spectator, with the default rights that gives) synchronises
// the GUI process: the whole state is built, queued and handed to the IPC
// handler; items/s is commands handed over per second, the counter
// "commands" the size of one transfer.
// BM_Join500/oneName:1: 500 participants of one name join an admin (unique
// names, default rights, the distribution of every change and the transfer
// to the new participant through the router); a fresh manager per
// iteration; items/s is joins per second. oneName:0 is the same with a name
// each, the yardstick of the name search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/OXSessionInformation.h"
#include "participants/CParticipant.h"
#include "participants/ParticipantRole.h"
#include "tests/network/session/SessionMemberDoubles.h"

namespace oxbench::persistent_participant_bench {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr std::int32_t kBenchSession = 42;

struct BenchRecord {
  BenchRecord() : session(oxnetwork::OXSessionInformation::Create()) {
    oxhelper::SetLogLevel(1000);
    session->sessionId = kBenchSession;
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    session->meetingFlag = true;
    auto router = std::make_unique<oxtest::sessiontest::RecordingClassHandler>(*session);
    router->keepCopies = false;
    routerSender = router.get();
    session->meetingCommandSender = std::move(router);
    // The IPC handler asks its hub provider once per command.
    session->ipcHandler = std::make_unique<oxnetwork::IPCHandlerMember>(*session, [handed = handedToChannel] {
      ++*handed;
      return std::shared_ptr<oxnetwork::CInterProcessNetwork>();
    });
    auto made = std::make_unique<oxnetwork::CPersistentParticipantManager>(*session);
    manager = made.get();
    session->participantManager = std::move(made);
    for (oxnetwork::OXSessionInformationMember* member : session->MembersInPassOrder()) member->Initialize();
    const ParticipantIdentifier me = ParticipantIdentifier::FromClientAndSession(1, kBenchSession);
    manager->SetMyParticipantIdentifier(me);
    manager->AddParticipant(Join(me, oxhelper::Role_Spectator | oxhelper::Role_Organizer, L"Me"), false);
  }

  static BCommand Join(const ParticipantIdentifier& participant, std::int32_t roles, const std::wstring& name) {
    const oxhelper::CParticipant record(participant, roles, name, std::nullopt, true, 2, {}, 4, std::string());
    BCommand command = record.GetCommand();
    command.AddParamInt(4, 0);
    return command;
  }

  void JoinMany(int count, bool oneName) {
    for (int i = 0; i < count; ++i) {
      manager->AddParticipant(Join(ParticipantIdentifier::FromClientAndSession(1000 + i, kBenchSession),
                                   oxhelper::Role_Spectator, oneName ? L"Bob" : L"Participant " + std::to_wstring(i)),
                              false);
    }
  }

  std::shared_ptr<std::uint64_t> handedToChannel = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  oxnetwork::CPersistentParticipantManager* manager;
  oxtest::sessiontest::RecordingClassHandler* routerSender;
};

void BM_TransferToAProcess(benchmark::State& state) {
  BenchRecord record;
  record.JoinMany(static_cast<int>(state.range(0)) - 1, false);
  std::uint64_t handed = 0;
  std::uint64_t perTransfer = 0;
  for (auto _ : state) {
    const std::uint64_t before = *record.handedToChannel;
    record.manager->StartSynchronisations(2);
    perTransfer = *record.handedToChannel - before;
    handed += perTransfer;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(handed));
  state.counters["commands"] = static_cast<double>(perTransfer);
}
BENCHMARK(BM_TransferToAProcess)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Argument 1: every participant has the same name; 0: a name each.
void BM_Join500(benchmark::State& state) {
  const bool oneName = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto record = std::make_unique<BenchRecord>();
    state.ResumeTiming();
    record->JoinMany(500, oneName);
    state.PauseTiming();
    record.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 500);
}
BENCHMARK(BM_Join500)->ArgName("oneName")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::persistent_participant_bench
