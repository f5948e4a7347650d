// Plays a partner whose commands come from the input against the accepting
// login: banner, session information, admission checks (the GUI's visibility
// answer and the settings from the first bytes), or against the refusing
// login server; every command is also checked as an account-service answer.
// The partner has said all it will once its commands are read: the next read
// finds the socket closed, so a login that keeps waiting is a hang. Traps on
// a command to the partner other than class 4 types 53, 49, 47 and 5, and on
// a negative partner version.
//
// Input: byte 0 options (bit 0 a GUI runs, bit 1 it says the app is visible,
// bit 2 incoming accepted, bit 3 direct LAN allowed, bit 4 a participant
// login, bit 5 the refusing server, bit 6 a video chat requested, bit 7 a
// direct local-network partner), byte 1 the authentication level, byte 2 the
// concurrent-session state; then commands in their wire form, one after the
// other, at most 8.
#include "authentication/CLoginServer.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginServerDenyIncomingConnection.h"
#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoginFuzzSupport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz::login_admission_fuzz {
namespace {

constexpr std::size_t kMaxCommands = 8;
constexpr std::int32_t kSession = 7;

// The user never gets to answer here: every question ends at once unanswered,
// so an admitted partner is refused by the authentication after it.
class Unanswered : public oxauthentication::IUserConfirmationHandler {
 public:
  void Run(Callback callback) override { callback(Result::Error); }
  void Cancel() override {}
};

void CheckSentToPartner(oxtest::PipeSocket&, const oxhelper::BCommand& sent) {
  if (!IsLoginServerCommandToPartner(sent)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 3) return 0;
  const std::uint8_t options = data[0];
  const std::uint8_t level = data[1];
  const std::int32_t concurrent = data[2] % 3;
  const std::uint8_t* next = data + 3;
  const std::uint8_t* end = data + size;

  auto pipe = std::make_shared<oxtest::PipeSocket>(kSession);
  pipe->SetPartner(CheckSentToPartner);
  auto checker = oxshared::CLoginServer::Create({}, nullptr, {});
  PushPartnerCommands(*pipe, next, end, kMaxCommands,
                      [&checker](const oxhelper::BCommand& command) { checker->CheckOnlineAuthTokenResponse(command); });

  oxnetwork::BlockInformationStore blocks;
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetRunningProcessTypes((options & 1) ? 3 : 1);
  const bool visible = (options & 2) != 0;
  channel->SetAnswer([visible, &blocks](const oxhelper::BCommand& sent) { return GuiAnswer(sent, visible, blocks); });
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  oxshared::LoginCollaborators collaborators =
      BaseLoginCollaborators(channel, pipe, LoginSettings((options & 4) != 0, (options & 8) != 0, level),
                             LoginSettings(false, false, 0), io, *clock);
  collaborators.remoteSupportConfirmation = [](const std::wstring&) { return std::make_shared<Unanswered>(); };
  collaborators.messageBoxConfirmation = [](std::int32_t, const oxshared::AccessRequestInputs&, std::uint32_t) {
    return std::make_shared<Unanswered>();
  };
  collaborators.connectionWarning = [](std::uint32_t) { return std::make_shared<Unanswered>(); };

  auto incoming = IncomingSessionCommand(kSession, (options & 16) != 0);
  incoming->AddParamBool(17, (options & 64) != 0);
  if (options & 128) incoming->AddParamStringA(23, "10.0.0.9");

  std::shared_ptr<oxshared::LoginServerBase> login;
  if (options & 32) {
    login = oxshared::LoginServerDenyIncomingConnection::Create({}, collaborators);
  } else {
    auto server = oxshared::CLoginServer::Create({}, nullptr, collaborators);
    server->SetConcurrentSessionState(concurrent);
    login = server;
  }
  if (!login->ConnectionIncoming(incoming, kSession)) std::abort();
  if (!pipe->WaitClosed()) std::abort();
  login->Close();
  if (login->GetPartnerMajorVersion() < 0 || login->GetPartnerMinorVersion() < 0) std::abort();
  io.poll();
  // The recorder keeps reply callbacks, which hold what sent them (a box).
  channel->Clear();
  return 0;
}

}  // namespace oxfuzz::login_admission_fuzz
