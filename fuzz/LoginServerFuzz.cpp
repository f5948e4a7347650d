// Plays a partner whose commands come from the input against the accepting
// login through the whole run: banner, session information, admission, the
// authentication (the user's answer from the first bytes), the connection
// mode and the hand-over. The partner has said all it will once its commands
// are read: the next read finds the socket closed. Traps on a hand-over the
// partner was not told of (no 5 {2: 1} before it), on a command to the
// partner other than class 4 types 53, 49, 5 and 47, and on a login thread
// that still runs once the input is spent and the login cancelled.
//
// Input: byte 0 options (bit 0 a GUI runs, bit 1 edition 1 instead of 21,
// bit 2 an instant-support session, bit 3 access kind 4, bit 4 a participant
// login, bit 5 tokens to prove: a meeting password, a login token and a
// restored session of the partner, bit 6 a warning after every kind of
// authentication; the warning's answer is the high half of byte 1), byte 1 the user's answer (0-3 at once, 4-7 the same from another
// thread), byte 2 the authentication level; then commands in their wire form,
// one after the other, at most 12.
#include "authentication/CLoginServer.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoginFuzzSupport.h"
#include "network/session/CConnectParam.h"
#include "tests/support/AnswerThreads.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace oxfuzz::login_server_fuzz {
namespace {

constexpr std::size_t kMaxCommands = 12;
constexpr std::int32_t kSession = 9;
constexpr std::int32_t kPartner = 4242;  // the incoming command's

// The user: answers at once or from a thread that the input owns (and joins
// before it returns: the answer may hold the last reference to the user); a
// withdrawal is answered as a refusal.
class User : public oxauthentication::IUserConfirmationHandler {
 public:
  User(std::uint8_t answer, oxtest::AnswerThreads& threads) : m_answer(answer), m_threads(threads) {}
  void Run(Callback callback) override {
    const auto result = static_cast<Result>(m_answer & 3);
    if ((m_answer & 4) == 0) {
      callback(result);
      return;
    }
    if (m_started.exchange(true)) return;
    m_threads.Run([callback, result] { callback(result); });
  }
  void Cancel() override {}

 private:
  std::uint8_t m_answer;
  oxtest::AnswerThreads& m_threads;
  std::atomic<bool> m_started{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 3) return 0;
  const std::uint8_t options = data[0];
  const std::uint8_t answer = data[1];
  const std::uint8_t level = data[2];
  const std::uint8_t* next = data + 3;
  const std::uint8_t* end = data + size;
  EditionSwitch edition((options & 2) ? 1 : 21);

  auto pipe = std::make_shared<oxtest::PipeSocket>(kSession);
  std::atomic<bool> accepted{false};
  pipe->SetPartner([&accepted](oxtest::PipeSocket&, const oxhelper::BCommand& sent) {
    if (!IsLoginServerCommandToPartner(sent)) std::abort();
    if (sent.GetCommandType() == 5 && sent.HasParam(2) && sent.GetParamInt(2).second == 1) accepted.store(true);
  });

  // Joined at the end, while everything the answers reach still lives.
  oxtest::AnswerThreads threads;
  oxnetwork::BlockInformationStore blocks;
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetRunningProcessTypes((options & 1) ? 3 : 1);
  channel->SetAnswer([&accepted, &blocks](const oxhelper::BCommand& sent) -> std::optional<oxhelper::BCommand> {
    if (sent.GetCommandClass() == 2 && (sent.GetCommandType() == 3 || sent.GetCommandType() == 8) &&
        !accepted.load()) {
      std::abort();
    }
    return GuiAnswer(sent, true, blocks);
  });
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto settings = LoginSettings(true, true, level);
  if (options & 32) {
    namespace ck = oxclientbase::ClientSettingsKeys;
    settings->SetProperty(ck::Restore_Session_Notify_ID, SettingsValue(kPartner), true, oxhelper::ChangedByLogic);
    settings->SetProperty(ck::Restore_Session_Token, SettingsValue(-42), true, oxhelper::ChangedByLogic);
    settings->SetProperty(ck::Restore_Session_Token_Time, SettingsValue(std::wstring(L"20261213T120000")), true,
                          oxhelper::ChangedByLogic);
  }
  oxshared::LoginCollaborators collaborators =
      BaseLoginCollaborators(channel, pipe, settings, LoginSettings(true, true, 0), io, *clock);
  collaborators.remoteSupportConfirmation = [answer, &threads](const std::wstring&) {
    return std::make_shared<User>(answer, threads);
  };
  collaborators.messageBoxConfirmation = [answer, &threads](std::int32_t, const oxshared::AccessRequestInputs&,
                                                            std::uint32_t) {
    return std::make_shared<User>(answer, threads);
  };
  collaborators.connectionWarning = [answer, &threads](std::uint32_t) {
    return std::make_shared<User>(answer >> 4, threads);
  };

  auto incoming = IncomingSessionCommand(kSession, (options & 16) != 0);
  if (options & 8) incoming->AddParamInt(2, 4);
  if (options & 4) {
    incoming->AddParamUInt(19, 42);
    const std::uint8_t salt[] = {1, 2, 3, 4};
    incoming->AddParam(20, salt, sizeof(salt));
    incoming->AddParam(21, salt, sizeof(salt));
  }
  if (options & 32) incoming->AddParamString(10, L"geheim");

  auto registry = std::make_shared<oxshared::LoginManager>();
  auto login = oxshared::CLoginServer::Create({}, nullptr, collaborators);
  login->SetRegistry(registry);
  if (options & 64) login->SetConnectionWarningMask(1 | 2 | 4 | 16 | 32 | 64);
  if (!login->ConnectionIncoming(incoming, kSession)) std::abort();
  registry->AddLogin(login);
  // The partner speaks once the login is registered and the token in place.
  if (options & 32) login->GetConnectParam()->SetLoginToken(L"7f3a-token");
  PushPartnerCommands(*pipe, next, end, kMaxCommands, [](const oxhelper::BCommand&) {});
  // The login ends by itself: refused, closed by the spent input, or handed over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (registry->FindLogin(kSession)) {
    if (std::chrono::steady_clock::now() > until) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pipe->Close(false);
  login->Cancel();
  login->Close();
  // The answer threads end once their callbacks returned; what they held
  // goes here, on this thread.
  threads.Join();
  io.poll();
  channel->Clear();
  return 0;
}

}  // namespace oxfuzz::login_server_fuzz
