// A session that joins a meeting, with the product's meeting authentication,
// router authentication and meeting information over recording senders and
// a counting session control, takes meeting-authentication commands (class
// 8) of the types the router and the issuer send: 2 the result, 3 the
// meeting information, 4 the router's password challenge, 5 and 7, with any
// parameters. The key requests are answered at once (a signature key that
// cannot be read, or none; no machine keys; a desktop process that starts
// or not, by the input's first byte). It fails when a command throws, when
// after a result the session is neither authenticated nor ended, or when the
// session is ended twice.
//
// Input: one byte of options, then a list of commands: one byte naming the
// type (of 2, 3, 4, 5, 7), two bytes of length (little-endian), then that
// many bytes of the command's wire form after its type byte (the count and
// the parameters).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/runtime/ProcessQueries.h"
#include "network/meeting/MeetingAuthentication.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/CTerminalServer.h"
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
#include <memory>
#include <mutex>
#include <vector>

namespace oxfuzz::meeting_authentication_fuzz {

namespace {

constexpr std::size_t kMeetingAuthFuzzMaxCommands = 64;
constexpr std::uint8_t kMeetingAuthFuzzTypes[] = {2, 3, 4, 5, 7};

// Counts the ends and answers that one was asked for, as the product's does.
class MeetingAuthFuzzControl : public oxtest::sessiontest::RecordingSessionControl {
 public:
  using RecordingSessionControl::RecordingSessionControl;
  void EndSession(std::int32_t reason) override {
    RecordingSessionControl::EndSession(reason);
    endRequested = true;
  }
  std::size_t Ends() {
    std::lock_guard lock(mutex);
    return ends.size();
  }
};

struct MeetingAuthFuzzWorld {
  MeetingAuthFuzzWorld()
      : table(nullptr, std::make_shared<oxtest::sessiontest::SteppingUtcClock>(),
              [this] { return manager->GetOSSessionControl(); }) {
    oxtest::sessiontest::ControlMembersOptions options;
    options.guard = std::make_shared<oxnetwork::CConnectionGuard>();
    options.environment.io = &io;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static MeetingAuthFuzzWorld world;
  if (size < 1) return 0;
  const std::uint8_t options = data[0];

  auto services = std::make_shared<oxnetwork::MeetingAuthenticationServices>();
  services->getSignatureKey = [options](std::uint32_t, oxnetwork::MeetingAuthenticationServices::SignatureKeyAnswer answer) {
    oxnetwork::GetSignatureKeyResponse response;
    response.status = (options & 1) != 0 ? 1 : 3;
    response.key.assign(16, 0x5A);
    answer(response);
  };
  services->secureNetworkKeys = [](std::uint32_t, oxnetwork::MeetingAuthenticationServices::KeysAnswer answer) {
    answer(nullptr, nullptr);
  };
  services->makeParticipantManager = [](oxnetwork::OXSessionInformation& session, std::optional<std::int32_t>) {
    return std::make_unique<oxtest::sessiontest::RecordingParticipantManager>(session);
  };
  services->startDesktop = [options](oxnetwork::OXSessionInformation&) { return (options & 2) != 0; };
  services->takePendingText = [](std::uint32_t, std::uint32_t) { return std::wstring(); };
  oxnetwork::SetMeetingAuthenticationServices(services);

  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.manager->CreateSessionInformation(0, 0, false);
  session->osSessionId = oxhelper::GetCurrentSessionId();
  session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
  session->connectionKind = 9;
  session->meetingFlag = true;
  session->meeting.flags = options >> 2;
  session->meeting.accessKey = (options & 0x80) != 0 ? 5 : 0;
  session->participantManager.reset();
  session->sessionControl = std::make_unique<MeetingAuthFuzzControl>(*session);
  auto& control = static_cast<MeetingAuthFuzzControl&>(*session->sessionControl);
  oxtest::sessiontest::MeetingAuthenticationSender(*session).keepCopies = false;

  bool resultSeen = false;
  std::size_t at = 1;
  for (std::size_t n = 0; n < kMeetingAuthFuzzMaxCommands && at + 3 <= size; ++n) {
    const std::uint8_t type = kMeetingAuthFuzzTypes[data[at] % sizeof kMeetingAuthFuzzTypes];
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (std::size_t{data[at + 2]} << 8), size - at - 3);
    at += 3;
    std::vector<std::uint8_t> wire{type};
    wire.insert(wire.end(), data + at, data + at + length);
    at += length;
    oxhelper::BCommand command;
    if (command.TryDeserialize(wire.data(), wire.size()) == 0) continue;
    command.SetCommandClass(8);
    oxfuzz::RunQuietly(70, [&] { session->meetingAuthenticationReceiver->ProcessCommand(command); });
    world.io.restart();
    world.io.poll();
    if (type == 2) resultSeen = true;
    // A result leaves the session authenticated or ended, never both open.
    if (resultSeen && !session->meetingAuthenticated.load() && control.Ends() == 0) std::abort();
    if (control.Ends() > 1) std::abort();
  }

  oxnetwork::OXSessionInfoInitializeriOS().ShutdownMembers(*session);
  session.reset();
  world.io.restart();
  world.io.poll();
  world.manager->ClearSessionTable();
  oxnetwork::SetMeetingAuthenticationServices(nullptr);
  return 0;
}

}  // namespace oxfuzz::meeting_authentication_fuzz
