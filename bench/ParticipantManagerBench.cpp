// The base participant manager and the participant record.
// BM_ParticipantStateThroughUpdateManagerByCommand builds the state of a
// meeting of 500 participants from participant-manager commands as a
// synchronisation sends them: per participant one change-participant command
// (252), four stream-rights commands (254), one right scope (250) and one
// general right (247); a fresh manager per iteration; items/s is commands per
// second. BM_RecordGettersBesideAWriter reads one participant record from 8
// threads while a ninth changes its name and visibility; items/s is reads per
// second over the 8 readers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "participants/CParticipant.h"
#include "participants/CParticipantManagerBase.h"
#include "participants/StreamFeatures.h"

namespace oxbench::participant_manager_bench {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

// Each participant yields seven commands, 1 + 4 + 1 + 1, so one batch holds 500 * 7 = 3,500
// commands.
constexpr int kBenchParticipants = 500;

// The overrides return 1 or do nothing, so the time measured is that of the base class itself,
// without validation, access control or sending.
class BenchParticipantManager : public oxclientbase::CParticipantManagerBase {
 public:
  BenchParticipantManager() : CParticipantManagerBase(2) {}
  std::int32_t ValidateAndDistributeCommand(BCommand&) override { return 1; }
  void ProcessAccessControlCommand(const BCommand&) override {}
  void SendManagerCommand(const std::shared_ptr<BCommand>&) override {}
  void DistributeAccessControl(const BCommand&, std::int32_t) override {}
};

// Parameter 100 carries the code that sets the four kinds apart; the caller adds what its kind
// needs.
BCommand BenchCommand(std::uint8_t code) {
  BCommand command = oxhelper::CreateMeetingBCommand(11);
  command.AddParamByte(100, code);
  command.AddParamInt(101, 3);
  command.AddParamInt(4, 0);
  return command;
}

// For each participant the change command goes in first, so the rights and scope commands after it
// name a participant that the batch has already introduced.
std::vector<BCommand> BenchState() {
  const ParticipantIdentifier me(42, 1);
  std::vector<BCommand> commands;
  const std::vector<std::uint64_t> features = oxhelper::CreateDefaultStreamFeatures();
  for (int i = 0; i < kBenchParticipants; ++i) {
    const ParticipantIdentifier p(42, 1000 + i);
    BCommand change = BenchCommand(252);
    oxhelper::SetParamParticipantIdentifier(change, 120, p);
    change.AddParamInt(121, i == 0 ? 5 : 2);
    change.AddParamBool(123, true);
    change.AddParamString(124, L"Participant " + std::to_wstring(i));
    change.AddParamInt(125, 0);
    oxhelper::SetParamUInt64List(change, 126, features);
    change.AddParamInt(127, 4);
    change.AddParamInt(128, 5000 + i);
    change.AddParamStringA(129, "https://pictures.example/" + std::to_string(i));
    commands.push_back(change);
    for (std::int32_t type = 1; type <= 4; ++type) {
      BCommand rights = BenchCommand(254);
      oxhelper::SetParamParticipantIdentifier(rights, 113, p);
      rights.AddParamInt(110, type);
      rights.AddParamInt(111, 3);
      commands.push_back(rights);
    }
    BCommand scope = BenchCommand(250);
    oxhelper::SetParamParticipantIdentifier(scope, 130, p);
    scope.AddParamInt(132, 5);
    scope.AddParamInt(133, 4);
    scope.AddParamStringA(135, oxhelper::ParticipantIdentifierSetToBytes({me}));
    commands.push_back(scope);
    BCommand general = BenchCommand(247);
    oxhelper::SetParamParticipantIdentifier(general, 150, p);
    general.AddParamInt(151, 1);
    general.AddParamBool(152, true);
    commands.push_back(general);
  }
  return commands;
}

void BM_ParticipantStateThroughUpdateManagerByCommand(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const std::vector<BCommand> commands = BenchState();
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<BenchParticipantManager>();
    // The timed loop passes non-const references, so every iteration works on its own copy and
    // `commands` stays the template. Copying and building the manager happen while the clock is
    // stopped.
    std::vector<BCommand> batch = commands;
    state.ResumeTiming();
    for (BCommand& command : batch) {
      if (manager->UpdateManagerByCommand(command) != 2) state.SkipWithError("command refused");
    }
    // Destruction stays out of the figure too; the clock must run again before the iteration ends.
    state.PauseTiming();
    manager.reset();
    batch.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(commands.size()));
}
BENCHMARK(BM_ParticipantStateThroughUpdateManagerByCommand)->Unit(benchmark::kMillisecond);

// A function-local static is built once even when threads arrive together, so all nine use the
// same record. It outlives a run, and a later one starts with the name and visibility last
// written.
oxhelper::CParticipant& SharedRecord() {
  static oxhelper::CParticipant record(ParticipantIdentifier(42, 1000), 5, L"Anna", 4711, true, 0,
                                       oxhelper::CreateDefaultStreamFeatures(), 4, "https://pictures.example/anna");
  return record;
}

void BM_RecordGettersBesideAWriter(benchmark::State& state) {
  oxhelper::CParticipant& record = SharedRecord();
  // Thread 0 reports no items; since the library adds up the counts of all threads, its writes
  // don't enter the rate.
  if (state.thread_index() == 0) {
    // The writer.
    std::int64_t i = 0;
    for (auto _ : state) {
      // The two low bits of i step through four states: 0 gives Anne and false, 1 Anna and false,
      // 2 Anne and true, 3 Anna and true. The name thus changes on each pass, the visibility on
      // every second.
      record.SetName((i & 1) ? L"Anna" : L"Anne");
      record.SetVisible((i & 2) != 0);
      ++i;
    }
    return;
  }
  std::int64_t reads = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.GetName());
    benchmark::DoNotOptimize(record.IsVisible());
    benchmark::DoNotOptimize(record.GetRole());
    benchmark::DoNotOptimize(record.GetKnownStreamFeature(14));
    reads += 4;
  }
  state.SetItemsProcessed(reads);
}
// Nine threads are one writer and eight readers. Real time makes the rate one per elapsed second
// instead of per CPU second.
BENCHMARK(BM_RecordGettersBesideAWriter)->Threads(9)->UseRealTime();

}  // namespace

}  // namespace oxbench::participant_manager_bench
