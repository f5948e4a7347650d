// The meeting participant manager of the newer meeting generation with 1,000
// participants (the own one a plain attendee, SeeAll off, default rights for
// presenter, spectator and organizer over all 14 permissions), while a second
// thread reads the manager without pause (GetAllVisible and IsPresenter).
// BM_QuorrelIsParticipantVisible asks the visibility of each participant in
// turn; BM_QuorrelAddParticipant adds participant record messages that
// replace existing records (the table stays at 1,000);
// BM_QuorrelRecountRolePermissions recounts the 14 permission counts of every
// record under the manager's mutex. items/s is queries, adds and records per
// second of the measuring thread.
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "meetings/quorrel/RoleRules.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr int kQuorrelBenchParticipants = 1000;

ParticipantIdentifier BenchPid(int i) { return ParticipantIdentifier(77, 1000 + i); }

BCommand BenchAddCommand(int i) {
  oxhelper::MeetingAddParticipantMessage message;
  message.SetSource(BenchPid(i));
  BCommand& command = message.GetCommand();
  command.AddParamInt(oxhelper::MeetingAddParticipantMessage::kParamType, i % 50 == 0 ? 1 : (i % 10 == 0 ? 4 : 2));
  command.AddParamString(oxhelper::MeetingAddParticipantMessage::kParamName, L"Participant " + std::to_wstring(i));
  command.AddParamUInt(oxhelper::MeetingAddParticipantMessage::kParamAccountID, 5000 + i);
  command.AddParamUInt64(oxhelper::MeetingAddParticipantMessage::kParamCapabilities, 0x3FFF);
  return command;
}

oxhelper::MeetingSetDefaultRightsMessage BenchRights() {
  oxhelper::DefaultRightsAlterations alterations;
  for (std::int32_t role : {1, 2, 4}) {
    for (std::int32_t k = 0; k < 14; ++k) {
      alterations[role][oxhelper::ParticipantPermission(k)] = (k + role) % 3 == 0 ? 2 : 1;
    }
  }
  oxhelper::MeetingSetDefaultRightsMessage message;
  message.SetAlterations(alterations);
  return message;
}

// A manager with the bench's meeting and a thread that reads it until the world ends.
struct QuorrelBenchWorld {
  QuorrelBenchWorld() : manager(BenchPid(1)) {
    oxhelper::SetLogLevel(400);
    manager.SetDefaultRights(rights);
    for (int i = 0; i < kQuorrelBenchParticipants; ++i) manager.Add(BenchAddCommand(i));
    reader = std::thread([this] {
      while (!stop.load(std::memory_order_relaxed)) {
        benchmark::DoNotOptimize(manager.GetAllVisible());
        benchmark::DoNotOptimize(manager.IsPresenter(BenchPid(0)));
      }
    });
  }
  ~QuorrelBenchWorld() {
    stop = true;
    reader.join();
  }

  oxhelper::MeetingSetDefaultRightsMessage rights = BenchRights();
  oxtest::quorrel::RecordingQuorrelManager manager;
  std::atomic<bool> stop{false};
  std::thread reader;
};

void BM_QuorrelIsParticipantVisible(benchmark::State& state) {
  QuorrelBenchWorld world;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.manager.IsParticipantVisible(BenchPid(i)));
    i = (i + 1) % kQuorrelBenchParticipants;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorrelIsParticipantVisible)->UseRealTime();

void BM_QuorrelAddParticipant(benchmark::State& state) {
  QuorrelBenchWorld world;
  std::vector<BCommand> commands;
  for (int i = 0; i < kQuorrelBenchParticipants; ++i) commands.push_back(BenchAddCommand(i));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.manager.Add(commands[static_cast<std::size_t>(i)]));
    i = (i + 1) % kQuorrelBenchParticipants;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorrelAddParticipant)->UseRealTime();

void BM_QuorrelRecountRolePermissions(benchmark::State& state) {
  QuorrelBenchWorld world;
  const oxhelper::MeetingSetDefaultRightsMessage rights = BenchRights();
  for (auto _ : state) {
    world.manager.ExecuteForAllParticipants([&rights](oxclientbase::quorrel::CQuorrelParticipant& record) {
      oxclientbase::quorrel::RoleRules::RecountRolePermissions(record, rights);
    });
  }
  state.SetItemsProcessed(state.iterations() * kQuorrelBenchParticipants);
}
BENCHMARK(BM_QuorrelRecountRolePermissions)->UseRealTime();

}  // namespace
