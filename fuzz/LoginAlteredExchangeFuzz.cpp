// A genuine login with one of the partner's messages altered on the way: the
// scripted partner knows the device's password and runs the whole password
// exchange (banner, session information, the choice of the password, the
// SRP values and the proof); the input picks which of its messages is
// replaced, and by what. Traps when the device accepts a partner whose
// accepted exchange (the last SRP value, 19, and proof, 22, before the
// verdict) was changed or lost its class; an altered exchange that failed may
// be followed by a genuine one that is accepted. The user refuses whatever it
// is asked.
//
// Input: byte 0 the index of the altered message (among those the partner
// sends, counted from 0), byte 1 how: 0-127 the rest of the input is the new
// message in its wire form, 128-255 the original with the byte at (byte 1 -
// 128) of its wire form xor-ed with byte 2.
#include "authentication/CLoginServer.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/SettingsSRPAdapter.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoginFuzzSupport.h"
#include "ipc/BlockInformationStore.h"
#include "network/session/CConnectParam.h"
#include "tests/peers/partner/LoginClient.h"
#include "tests/peers/partner/PipeLoginTransport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxfuzz::login_altered_exchange_fuzz {
namespace {

constexpr std::int32_t kSession = 11;
const std::wstring kPassword = L"richtig";

class RefusingUser : public oxauthentication::IUserConfirmationHandler {
 public:
  void Run(Callback callback) override { callback(Result::Denied); }
  void Cancel() override {}
};

// The partner's end, with one message replaced on its way to the device.
class AlteringTransport : public oxtest::peers::ILoginTransport {
 public:
  AlteringTransport(std::shared_ptr<oxtest::PipeSocket> pipe, std::size_t index, const std::uint8_t* how,
                    std::size_t howSize)
      : m_inner(std::move(pipe)), m_index(index), m_how(how, how + howSize) {}

  bool Send(const oxhelper::BCommand& command) override {
    if (m_sent++ != m_index || m_verdictSeen) {
      if (!m_verdictSeen) m_beforeVerdict.push_back(command);
      return m_inner.Send(command);
    }
    m_original = command;
    m_altered = Alter(command);
    m_beforeVerdict.push_back(*m_altered);
    return m_inner.Send(*m_altered);
  }
  std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    std::shared_ptr<oxhelper::BCommand> command = m_inner.Receive(timeout);
    // What the partner sends after the device's verdict changes nothing of it.
    if (command && command->GetCommandType() == 5 && (command->HasParam(2) || command->HasParam(4))) {
      m_verdictSeen = true;
    }
    return command;
  }

  // Whether the altered message changed what the device's acceptance rests
  // on: the last SRP value and proof the partner sent before the verdict.
  bool ChangedWhatMatters() const {
    if (!m_original || !m_altered) return false;
    std::optional<std::size_t> proof;
    std::optional<std::size_t> value;
    for (std::size_t i = 0; i < m_beforeVerdict.size(); ++i) {
      if (m_beforeVerdict[i].HasParam(22) || (i == m_index && m_original->HasParam(22))) proof = i;
    }
    for (std::size_t i = 0; proof && i < *proof; ++i) {
      if (m_beforeVerdict[i].HasParam(19) || (i == m_index && m_original->HasParam(19))) value = i;
    }
    if (m_index != proof && m_index != value) return false;
    if (m_original->GetCommandClass() != m_altered->GetCommandClass()) return true;
    for (std::uint8_t id : {19, 22}) {
      if (!m_original->HasParam(id)) continue;
      const oxhelper::ByteArrayTuple before = m_original->GetParam(id);
      const oxhelper::ByteArrayTuple after = m_altered->GetParam(id);
      if (before.first != after.first) return true;
      if (before.first != 0 && std::memcmp(before.second.get(), after.second.get(), before.first) != 0) return true;
    }
    return false;
  }

 private:
  oxhelper::BCommand Alter(const oxhelper::BCommand& original) const {
    if (m_how.empty()) return original;
    if (m_how[0] < 128) {
      oxhelper::BCommand replaced;
      if (m_how.size() > 1 && replaced.TryDeserialize(m_how.data() + 1, m_how.size() - 1) != 0) return replaced;
      return oxhelper::BCommand();
    }
    const oxhelper::ByteArrayTuple wire = original.Serialize();
    std::vector<std::uint8_t> bytes(wire.second.get(), wire.second.get() + wire.first);
    const std::size_t at = m_how[0] - 128u;
    if (at < bytes.size()) bytes[at] ^= m_how.size() > 1 ? m_how[1] : 0xFF;
    oxhelper::BCommand flipped;
    if (flipped.TryDeserialize(bytes.data(), bytes.size()) != 0) return flipped;
    return oxhelper::BCommand();
  }

  oxtest::PipeLoginTransport m_inner;
  const std::size_t m_index;
  const std::vector<std::uint8_t> m_how;
  std::size_t m_sent = 0;
  bool m_verdictSeen = false;
  // What the device was sent before the verdict, the altered message in its place.
  std::vector<oxhelper::BCommand> m_beforeVerdict;
  std::optional<oxhelper::BCommand> m_original;
  std::optional<oxhelper::BCommand> m_altered;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 2) return 0;
  EditionSwitch edition(1);

  auto pipe = std::make_shared<oxtest::PipeSocket>(kSession);
  oxnetwork::BlockInformationStore blocks;
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetRunningProcessTypes(1);
  channel->SetAnswer([&blocks](const oxhelper::BCommand& sent) { return GuiAnswer(sent, true, blocks); });
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto settings = LoginSettings(true, true, 5);
  oxhelper::SettingsSRPAdapter srpSettings(settings);
  settings->SetProperty(oxclientbase::ClientSettingsKeys::PermanentPassword,
                        SettingsValue(oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(kPassword, srpSettings)),
                        true, oxhelper::ChangedByLogic);
  oxshared::LoginCollaborators collaborators =
      BaseLoginCollaborators(channel, pipe, settings, LoginSettings(true, true, 0), io, *clock);
  collaborators.remoteSupportConfirmation = [](const std::wstring&) { return std::make_shared<RefusingUser>(); };
  collaborators.messageBoxConfirmation = [](std::int32_t, const oxshared::AccessRequestInputs&, std::uint32_t) {
    return std::make_shared<RefusingUser>();
  };
  collaborators.connectionWarning = [](std::uint32_t) { return std::make_shared<RefusingUser>(); };

  auto registry = std::make_shared<oxshared::LoginManager>();
  auto login = oxshared::CLoginServer::Create({}, nullptr, collaborators);
  login->SetRegistry(registry);
  AlteringTransport transport(pipe, data[0], data + 1, size - 1);
  if (!login->ConnectionIncoming(IncomingSessionCommand(kSession, false), kSession)) std::abort();

  oxtest::peers::LoginScript script;
  script.sessionInformation = oxtest::peers::LoginScript::DefaultSessionInformation();
  script.sessionInformation.AddParamInt(2, 1);
  script.authentication = oxtest::peers::LoginScript::Authentication::Password;
  script.chosenType = 1;
  script.passwords = {kPassword};
  // A device that waits for what the altered message never brought is
  // given up on after this; the socket's close then ends the login.
  script.receiveTimeout = std::chrono::milliseconds(300);
  const oxtest::peers::LoginOutcome outcome = oxtest::peers::LoginClient(transport, script).Run();
  const bool accepted = outcome.authenticated.has_value() && *outcome.authenticated == 1;
  pipe->Close(false);
  login->Cancel();
  login->Close();
  if (accepted && transport.ChangedWhatMatters()) std::abort();
  io.poll();
  channel->Clear();
  return 0;
}

}  // namespace oxfuzz::login_altered_exchange_fuzz
