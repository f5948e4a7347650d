// The cost that session control adds to a session's OX commands. A record
// with the product's carrier control, direction control and ask-confirmation
// watcher (attached to its OX command sender and receiver) over recording
// class handlers that only count.
// BM_OXCommandFromPartner hands one ordinary OX command to the receiver
// (filters of the watcher and of direction control, carrier control's
// observer, the receiver's own handler, which forwards it); BM_OXCommandToPartner
// does the same on the sender. items/s is commands per second; the time per
// iteration is the time per command.
// BM_HoldAndReplay holds the partner's commands, lets 10,000 arrive and
// releases them (each forwarded once, in order); items/s counts the held and
// replayed commands.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/CTerminalServer.h"
#include "network/session/DirectionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/session/SessionMemberDoubles.h"

namespace oxbench::session_control_bench {

namespace {

using oxtest::sessiontest::ControlInitializer;
using oxtest::sessiontest::ControlMembersOptions;

struct SessionControlBenchWorld {
  SessionControlBenchWorld() {
    oxhelper::SetLogLevel(300);
    ControlMembersOptions options;
    options.guard = std::make_shared<oxnetwork::CConnectionGuard>();
    options.environment.io = &io;
    oxnetwork::OXSessionInformationManager::Options managerOptions;
    managerOptions.terminalServer = &terminalServer;
    managerOptions.initializers = [options] {
      return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new ControlInitializer(options));
    };
    manager = oxnetwork::OXSessionInformationManager::Create(std::move(managerOptions));
    session = manager->CreateSessionInformation(0, 0, false);
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    oxtest::sessiontest::OXSender(*session).keepCopies = false;
    oxtest::sessiontest::OXReceiver(*session).keepCopies = false;
    oxtest::sessiontest::OXReceiver(*session).sendToGui = false;
  }

  boost::asio::io_context io;
  oxnetwork::CTerminalServer terminalServer;
  std::shared_ptr<oxnetwork::OXSessionInformationManager> manager;
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
};

oxhelper::BCommand SessionControlBenchCommand(std::int32_t number) {
  oxhelper::BCommand command(40, 4, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(1, number);
  command.AddParamString(2, L"a line of text from the partner");
  return command;
}

void BM_OXCommandFromPartner(benchmark::State& state) {
  SessionControlBenchWorld world;
  oxhelper::BCommand command = SessionControlBenchCommand(1);
  for (auto _ : state) world.session->oxCommandReceiver->ProcessCommand(command);
  state.SetItemsProcessed(state.iterations());
  state.counters["forwarded"] = static_cast<double>(oxtest::sessiontest::OXReceiver(*world.session).forwardedTotal);
}
BENCHMARK(BM_OXCommandFromPartner);

void BM_OXCommandToPartner(benchmark::State& state) {
  SessionControlBenchWorld world;
  oxhelper::BCommand command = SessionControlBenchCommand(1);
  for (auto _ : state) world.session->oxCommandSender->ProcessCommand(command);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OXCommandToPartner);

void BM_HoldAndReplay(benchmark::State& state) {
  constexpr std::int32_t kHeld = 10000;
  SessionControlBenchWorld world;
  oxnetwork::DirectionControl& direction = *world.session->directionControl;
  oxhelper::BCommand command = SessionControlBenchCommand(1);
  for (auto _ : state) {
    direction.HoldIncomingCommands();
    for (std::int32_t i = 0; i < kHeld; ++i) world.session->oxCommandReceiver->ProcessCommand(command);
    direction.ReleaseHold();
  }
  state.SetItemsProcessed(state.iterations() * kHeld);
}
BENCHMARK(BM_HoldAndReplay)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::session_control_bench
