// A session record with the product's direction control, ask-confirmation
// watcher, carrier control and session control over recording senders and
// receivers. The input is a list of commands, each read with TryDeserialize,
// that arrive as OX commands from and to the partner, as meeting commands
// both ways, or as the GUI side's session commands 3 (mode changed, from the
// GUI or the desktop process) and 9 (direction changed); the partner's
// type 13, the handshake's DirectionChange and the GUI's answers hold and
// release the partner's commands. Each partner command is numbered. It fails
// when a held command is lost (not forwarded once everything is released),
// when a command is forwarded twice or out of order, or when the held bytes
// pass the cap.
//
// Input: a list of operations: one byte of operation, two bytes of length
// (little-endian), then that many bytes of a command's wire form.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/runtime/ProcessQueries.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/CTerminalServer.h"
#include "network/session/DirectionControl.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace oxfuzz::direction_control_fuzz {

namespace {

constexpr std::size_t kDirectionFuzzMaxOperations = 512;
// Small, so that the cap is reached.
constexpr std::size_t kDirectionFuzzHeldCap = 2048;
// The reserved parameter that numbers the partner's commands.
constexpr std::uint8_t kDirectionFuzzNumberParam = 237;

struct DirectionFuzzWorld {
  DirectionFuzzWorld()
      : table(nullptr, std::make_shared<oxtest::sessiontest::SteppingUtcClock>(), [this] { return manager->GetOSSessionControl(); }) {
    oxtest::sessiontest::ControlMembersOptions options;
    options.guard = std::make_shared<oxnetwork::CConnectionGuard>();
    options.environment.io = &io;
    options.maxHeldBytes = kDirectionFuzzHeldCap;
    oxnetwork::OXSessionInformationManager::Options managerOptions;
    managerOptions.terminalServer = &table;
    managerOptions.initializers = [options] {
      return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new oxtest::sessiontest::ControlInitializer(options));
    };
    manager = oxnetwork::OXSessionInformationManager::Create(std::move(managerOptions));
    table.RefreshOwnSession();
  }

  boost::asio::io_context io;
  oxnetwork::CTerminalServer table;
  std::shared_ptr<oxnetwork::OXSessionInformationManager> manager;
};

// What the partner's numbered commands went through.
struct DirectionFuzzLedger {
  std::vector<std::uint32_t> held;
  std::map<std::uint32_t, int> forwarded;
  std::uint32_t lastForwarded = 0;

  void Forwarded(const oxhelper::BCommand& command) {
    const auto [size, number] = command.GetParamUInt(kDirectionFuzzNumberParam);
    if (size != 4) return;
    // Once, and in the order of arrival.
    if (++forwarded[number] > 1 || number <= lastForwarded) std::abort();
    lastForwarded = number;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static DirectionFuzzWorld world;

  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.manager->CreateSessionInformation(0, 0, false);
  session->osSessionId = oxhelper::GetCurrentSessionId();
  session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
  oxnetwork::DirectionControl& direction = *session->directionControl;
  auto& receiver = oxtest::sessiontest::OXReceiver(*session);
  receiver.keepCopies = false;
  receiver.sendToGui = false;
  oxtest::sessiontest::OXSender(*session).keepCopies = false;
  oxtest::sessiontest::MeetingSender(*session).keepCopies = false;
  oxtest::sessiontest::MeetingReceiver(*session).keepCopies = false;
  oxtest::sessiontest::MeetingAuthenticationSender(*session).keepCopies = false;
  DirectionFuzzLedger ledger;
  receiver.onForward = [&ledger](const oxhelper::BCommand& command) { ledger.Forwarded(command); };

  std::uint32_t next = 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < kDirectionFuzzMaxOperations && at + 3 <= size; ++n) {
    const std::uint8_t operation = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (std::size_t{data[at + 2]} << 8), size - at - 3);
    at += 3;
    oxhelper::BCommand command;
    const std::size_t taken = command.TryDeserialize(data + at, length);
    at += length;
    if (taken == 0) continue;
    switch (operation % 6) {
      case 0: {
        command.AddParamUInt(kDirectionFuzzNumberParam, ++next);
        const std::size_t before = direction.GetHeldCount();
        session->oxCommandReceiver->ProcessCommand(command);
        if (direction.GetHeldCount() == before + 1) ledger.held.push_back(next);
        break;
      }
      case 1:
        session->oxCommandSender->ProcessCommand(command);
        break;
      case 2:
        session->meetingCommandReceiver->ProcessCommand(command);
        break;
      case 3:
        session->meetingCommandSender->ProcessCommand(command);
        break;
      case 4:
        session->Process_SessionChangeMode(command, (operation & 0x80) != 0 ? 4 : 2);
        break;
      default:
        session->Process_SessionDirectionChange(command);
        break;
    }
    if (direction.GetHeldBytes() > kDirectionFuzzHeldCap) std::abort();
  }

  // Everything released: every held command went to the GUI side once,
  // unless the cap ended the session and dropped them.
  direction.ReleaseHold();
  if (!direction.IsHeldOverflowed()) {
    for (const std::uint32_t number : ledger.held) {
      if (ledger.forwarded[number] != 1) std::abort();
    }
  }
  if (direction.GetHeldCount() != 0) std::abort();

  receiver.onForward = nullptr;
  oxnetwork::OXSessionInfoInitializeriOS().ShutdownMembers(*session);
  session.reset();
  world.io.restart();
  world.io.poll();
  world.manager->ClearSessionTable();
  return 0;
}

}  // namespace oxfuzz::direction_control_fuzz
