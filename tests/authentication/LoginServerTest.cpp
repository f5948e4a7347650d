// The accepting login over a socket whose partner the test plays: banners,
// session information, admission checks, the refusing server and the
// account request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AuthenticationTestSupport.h"
#include "ipc/SecureNetwork.h"
#include "authentication/BlockAttempt.h"
#include "authentication/CLoginServer.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/IRemoteSupportAccessFunctions.h"
#include "authentication/LoginCreation.h"
#include "authentication/LoginManager.h"
#include "authentication/LoginServerDenyIncomingConnection.h"
#include "authentication/LoginServerMaker.h"
#include "authentication/AccessRequestDescription.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/BlockInformationStore.h"
#include "ipc/ControlCommandType.h"
#include "core/runtime/DurationClock_Darwin.h"
#include "network/session/CConnectParam.h"
#include "support/DialogAnswer.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/PipeSocket.h"
#include "support/RecordingNetworkSideChannel.h"
#include "peers/securenetwork/RecordingSecureNetwork.h"
#include "peers/partner/LoginClient.h"
#include "peers/partner/PipeLoginTransport.h"
#include "encryption/crypto/SRP.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "core/settings/SettingsSRPAdapter.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "platform/Clock.h"
#include "support/SourceTree.h"

namespace oxtest::LoginServerTest {
namespace {

using oxhelper::BCommand;
using oxshared::CLoginServer;
namespace ck = oxclientbase::ClientSettingsKeys;

constexpr std::int32_t kSession = 41;
constexpr std::uint32_t kPartner = 123456789;

// The stored edition for the test's length.
class EditionGuard {
 public:
  explicit EditionGuard(std::uint32_t edition) : m_old(oxhelper::GetEdition()) { oxhelper::SetEdition(edition); }
  ~EditionGuard() { oxhelper::SetEdition(m_old); }

 private:
  std::uint32_t m_old;
};

BCommand Banner(const std::string& text) {
  BCommand banner(53);
  banner.SetCommandClass(4);
  banner.AddParam(1, text.data(), text.size());
  return banner;
}

BCommand Info(std::initializer_list<std::pair<std::uint8_t, std::int32_t>> ints) {
  BCommand info(49);
  info.SetCommandClass(4);
  for (const auto& [id, value] : ints) info.AddParamInt(id, value);
  return info;
}

BCommand Incoming(bool participant = false) {
  BCommand incoming(1);
  incoming.SetCommandClass(2);
  incoming.AddParamInt(252, kSession);
  incoming.AddParamUInt(1, kPartner);
  incoming.AddParamBool(14, participant);
  return incoming;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  auto buffer = oxhelper::AllocateByteBuffer(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.get());
  return HexText({static_cast<std::uint32_t>(bytes.size()), buffer});
}

// The login result's reason (four raw bytes).
std::optional<std::int32_t> ResultReason(const BCommand& result) {
  const oxhelper::ByteArrayTuple value = result.GetParam(4);
  if (value.first != 4) return std::nullopt;
  std::int32_t reason = 0;
  std::memcpy(&reason, value.second.get(), 4);
  return reason;
}

class Modules : public oxshared::IRemoteSupportAccessFunctions {
 public:
  explicit Modules(bool covers) : m_covers(covers) {}
  void GetSupportedModules(std::vector<std::int32_t>& modules) const override { modules = {1, 2}; }
  bool HasCommonModule(const std::vector<std::int32_t>&, const std::vector<std::int32_t>&) const override {
    return m_covers;
  }

 private:
  bool m_covers;
};

// The network side's block records (command 46), answered by the store the
// hub keeps (one for all logins of a test); Set writes a record through the
// store's own write-back.
class BlockStore {
 public:
  struct Record {
    std::uint32_t blockedUntil = 0, blockCount = 0, failedAttempts = 0;
  };
  std::optional<BCommand> Apply(const BCommand& sent) {
    if (sent.GetCommandType() != 46 || sent.GetCommandClass() != 1) return std::nullopt;
    BCommand answer(46);
    answer.SetCommandClass(1);
    if (m_store.Handle(sent, answer)) return answer;
    return std::nullopt;
  }
  Record Get(std::uint32_t partner) const {
    const auto [blockedUntil, blockCount, failedAttempts] = m_store.Get(partner);
    return {blockedUntil, blockCount, failedAttempts};
  }
  void Set(std::uint32_t partner, Record record) {
    BCommand reset(46);
    reset.SetCommandClass(1);
    reset.AddParamUInt(1, partner);
    reset.AddParamBool(4, false);
    reset.AddParamBool(5, true);
    Apply(reset);
    BCommand write(46);
    write.SetCommandClass(1);
    write.AddParamUInt(1, partner);
    write.AddParamBool(4, false);
    write.AddParamInt(2, static_cast<std::int32_t>(record.blockedUntil));
    write.AddParamInt(3, static_cast<std::int32_t>(record.blockCount));
    write.AddParamInt(6, static_cast<std::int32_t>(record.failedAttempts));
    Apply(write);
  }
  oxnetwork::BlockInformationStore& Store() { return m_store; }

 private:
  oxnetwork::BlockInformationStore m_store;
};

class LoginServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    Answer({});
    channel->SetRunningProcessTypes(1);  // no GUI unless a test says so
    Set(ck::Security_AcceptIncoming, SettingsValue(true));
    Set(ck::General_DirectLAN, SettingsValue(true));
  }
  void TearDown() override {
    if (login) {
      pipe->Close(false);
      login->Close();
    }
    login.reset();
    io.poll();
    // The recorder keeps reply callbacks, which hold what sent them (a box).
    channel->Clear();
  }


 public:
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByLogic);
  }
  // The channel's answers: the given function's first, then the block store's.
  void Answer(RecordingNetworkSideChannel::AnswerFunction answer) {
    channel->SetAnswer([this, answer](const BCommand& sent) -> std::optional<BCommand> {
      if (answer) {
        if (std::optional<BCommand> given = answer(sent)) return given;
      }
      return blocks.Apply(sent);
    });
  }
  // The admitted partner got as far as the user, who refused it: the only
  // login result is smart access's refusal.
  bool ReachedTheUser() const {
    const auto results = SentOfType(5);
    return user && user->Asked() == 1 && results.size() == 1 && ResultReason(results[0]) == 4;
  }


 protected:
  oxshared::LoginCollaborators Collaborators() {
    oxshared::LoginCollaborators collaborators;
    collaborators.channel = channel;
    collaborators.socketMaker = [this](std::int32_t) {
      ++socketsMade;
      return pipe;
    };
    collaborators.clientSettings = settings;
    collaborators.userSettings = userSettings;
    collaborators.timerService = &io;
    collaborators.timers = clock->Factory();
    collaborators.editionUsesBlackWhiteList = [this] { return blackWhiteList; };
    collaborators.secureNetwork = [this] { return secureNetwork; };
    // Left empty, the product's own questions go over the channel.
    if (productQuestions) return collaborators;
    collaborators.remoteSupportConfirmation = [this](const std::wstring& name) {
      askedName = name;
      user = std::make_shared<ConfirmationDouble>(userAnswer, userMode, &answerThreads);
      return user;
    };
    collaborators.messageBoxConfirmation = [this](std::int32_t kind, const oxshared::AccessRequestInputs&,
                                                  std::uint32_t) {
      askedKind = kind;
      user = std::make_shared<ConfirmationDouble>(userAnswer, userMode, &answerThreads);
      return user;
    };
    collaborators.connectionWarning = [this](std::uint32_t) {
      warning = std::make_shared<ConfirmationDouble>(warningAnswer, ConfirmationDouble::Mode::AtOnce);
      return warning;
    };
    return collaborators;
  }

  // A partner that answers the banner and, when given, the session information.
  void PlayPartner(const std::string& banner, std::optional<BCommand> info = std::nullopt,
                   std::function<void()> onBanner = {}) {
    pipe->SetPartner([banner, info, onBanner](PipeSocket& socket, const BCommand& sent) {
      if (sent.GetCommandType() == 53) {
        if (onBanner) onBanner();
        socket.Push(Banner(banner));
      } else if (sent.GetCommandType() == 49 && info) {
        socket.Push(*info);
      }
    });
  }

  std::shared_ptr<CLoginServer> Start(const BCommand& incoming = Incoming(), std::int32_t concurrent = 0,
                                      std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> access = nullptr) {
    login = CLoginServer::Create(owner, std::move(access), Collaborators());
    login->SetConnectionWarningMask(warningMask);
    login->SetConcurrentSessionState(concurrent);
    login->SetStatistics(statistics);
    login->SetRegistry(registry);
    // The login registers itself before its thread starts (and leaves when it
    // ends): registering it again here would put back one that already ended.
    EXPECT_TRUE(login->ConnectionIncoming(std::make_shared<BCommand>(incoming), kSession));
    return login;
  }
  // Waits until the login ended (its socket is closed by the cancellation).
  void Finish() {
    ASSERT_TRUE(pipe->WaitClosed());
    ASSERT_TRUE(Eventually([&] { return !registry->FindLogin(kSession); }));
    login->Close();
  }

  std::vector<BCommand> SentOfType(int type) const {
    std::vector<BCommand> found;
    for (const auto& sent : pipe->Sent()) {
      if (sent.command.GetCommandType() == type) found.push_back(sent.command);
    }
    return found;
  }
  std::vector<std::wstring> StatusTexts() const {
    std::vector<std::wstring> texts;
    for (const BCommand& status : channel->SentOf(7, 1)) texts.push_back(status.GetParamString(1).second);
    return texts;
  }

  EditionGuard edition{21};
  LogCapture log;
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<PipeSocket> pipe = std::make_shared<PipeSocket>(kSession);
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeClientSettings();
  std::shared_ptr<oxclientbase::ClientSettings> userSettings = MakeClientSettings();
  std::shared_ptr<oxshared::LoginManager> registry = std::make_shared<oxshared::LoginManager>();
  std::shared_ptr<RecordingStatistics> statistics = std::make_shared<RecordingStatistics>();
  std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork;
  bool blackWhiteList = false;
  int socketsMade = 0;
  BlockStore blocks;
  AnswerThreads answerThreads;
  // The user's answer (and when it comes) to every question of the login.
  std::uint32_t userAnswer = 1;
  ConfirmationDouble::Mode userMode = ConfirmationDouble::Mode::AtOnce;
  std::uint32_t warningAnswer = 0;
  std::shared_ptr<ConfirmationDouble> user;
  std::shared_ptr<ConfirmationDouble> warning;
  std::shared_ptr<oxshared::IIncomingLoginOwner> owner;
  std::wstring askedName;
  std::int32_t askedKind = 0;
  bool productQuestions = false;
  // The kinds of authentication the user is warned after.
  std::int32_t warningMask = 0;
  std::shared_ptr<CLoginServer> login;
};

// The device's banner is its first command, built as these bytes, and it is
// sent before the device reads anything.
TEST_F(LoginServerTest, TheBannerIsSentFirstAsTheVersionElevenText) {
  Start();
  ASSERT_TRUE(Eventually([&] { return pipe->IsReaderWaiting(); }));
  const auto sent = pipe->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(HexText(sent[0].bytes), "3502010c000000" "4f58203031312e3030300000" "fe01000000" "04");
  EXPECT_EQ(sent[0].priorityClass, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);
}

// Each partner banner, the negotiation's outcome as the run shows it.
TEST_F(LoginServerTest, PartnerBannersAreReadOrRefusedByTheirForm) {
  struct Case {
    std::string banner;
    bool accepted;
    std::int32_t major, minor;
    std::wstring status;  // empty: none
    std::wstring line;
  };
  const Case cases[] = {
      {std::string("OX 015.000\0\0", 12), true, 15, 0, L"", L""},
      {std::string("OX 010.099\0\0", 12), true, 10, 99, L"", L""},
      {std::string("OX 015.000\0", 11), false, 0, 0, L"IDS_CONNECT_PROTOCOL_ERROR",
       L"CLogin::NegotiateVersionServer wrong version length"},
      {std::string("OX 015.000\0\0\0", 13), false, 0, 0, L"IDS_CONNECT_PROTOCOL_ERROR",
       L"CLogin::NegotiateVersionServer wrong version length"},
      {"RFB 003.008\n", false, 0, 0, L"IDS_STATUS_INCOMPATIBLE", L"Incoming connect by Oxbrindle 2"},
      {std::string("XY 001.002\0\0", 12), false, 0, 0, L"IDS_CONNECT_PROTOCOL_ERROR",
       L"CLogin::NegotiateVersionServer version unknown XY 001.002"},
      // A signed number is no version.
      {std::string("OX -01.000\0\0", 12), false, 0, 0, L"IDS_CONNECT_PROTOCOL_ERROR",
       L"CLogin::NegotiateVersionServer version unknown OX -01.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    PlayPartner(c.banner, Info({{2, 10}}));
    Start();
    Finish();
    // The foreign protocol's box is shown without waiting for an answer.
    bool boxShown = false;
    for (const auto& sent : channel->SentCommands()) {
      if (sent.command.GetParamString(18).second == L"IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION") {
        boxShown = true;
        EXPECT_EQ(sent.command.GetParamString(19).second, L"IDS_CONNECT_TO_OLDER_OXBRINDLE");
        EXPECT_EQ(sent.command.GetParamBool(1), std::make_pair(1u, false));
      }
    }
    EXPECT_EQ(boxShown, c.banner.rfind("RFB", 0) == 0);
    if (c.accepted) {
      EXPECT_EQ(login->GetPartnerMajorVersion(), c.major);
      EXPECT_EQ(login->GetPartnerMinorVersion(), c.minor);
      EXPECT_EQ(pipe->SentTypes().at(1), 49);
    } else {
      EXPECT_EQ(pipe->SentTypes(), std::vector<int>{53});
      EXPECT_THAT(StatusTexts(), ::testing::ElementsAre(c.status));
      EXPECT_TRUE(log.Contains(c.line, 300));
      EXPECT_GE(login->GetPartnerMajorVersion(), 0);
    }
  }
}

// The classic login's session information in id order; the refusing
// server's lacks 14 and 22.
TEST_F(LoginServerTest, TheDevicesSessionInformationCarriesItsValuesInIdOrder) {
  Set(ck::ClientIdOfSession, SettingsValue(555));
  PlayPartner(std::string("OX 015.000\0\0", 12), Info({{2, 10}}));
  Start();
  Finish();
  const auto info = SentOfType(49);
  ASSERT_EQ(info.size(), 1u);
  std::vector<int> ids;
  for (const auto& [id, value] : info[0].GetParams()) {
    if (id < 200) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 7, 9, 13, 14, 15, 16, 20, 22, 30}));
  EXPECT_EQ(HexText(info[0].GetParam(14)), "0a000000");
  EXPECT_EQ(HexText(info[0].GetParam(15)), "04000000");
  EXPECT_EQ(info[0].GetParamInt(7).second, 555);
  EXPECT_EQ(info[0].GetParamBool(9).second, true);
  EXPECT_EQ(info[0].GetParamBool(13).second, true);
  EXPECT_EQ(info[0].GetParamBool(22), std::make_pair(1u, false));

  pipe = std::make_shared<PipeSocket>(kSession);
  PlayPartner(std::string("OX 015.000\0\0", 12), Info({{2, 10}}));
  auto refusing = oxshared::LoginServerDenyIncomingConnection::Create({}, Collaborators());
  ASSERT_TRUE(refusing->ConnectionIncoming(std::make_shared<BCommand>(Incoming()), kSession));
  ASSERT_TRUE(pipe->WaitClosed());
  refusing->Close();
  const auto refusingInfo = SentOfType(49);
  ASSERT_EQ(refusingInfo.size(), 1u);
  ids.clear();
  for (const auto& [id, value] : refusingInfo[0].GetParams()) {
    if (id < 200) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 7, 9, 13, 15, 16, 20, 30}));
}

// The partner's connection type; a type other than 10 is refused with the
// reject message first, the login result as its bytes, and the GUI's status.
TEST_F(LoginServerTest, OnlyRemoteSupportIsAdmittedAndTheWrongModeIsRejectedWithItsReason) {
  struct Case {
    BCommand info;
    bool admitted;
  };
  const Case cases[] = {{Info({{2, 1}, {17, 10}}), true}, {Info({{2, 10}}), true}, {Info({{2, 1}}), false}};
  for (const Case& c : cases) {
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    PlayPartner(std::string("OX 015.000\0\0", 12), c.info);
    Start();
    Finish();
    if (c.admitted) {
      EXPECT_EQ(login->GetConnectParam()->GetConnectionType(), 10);
      EXPECT_EQ(pipe->SentTypes(), (std::vector<int>{53, 49, 5}));
      EXPECT_TRUE(ReachedTheUser());
      continue;
    }
    EXPECT_TRUE(log.Contains(L"Incoming connection denied (RemoteSupport), wrong connection mode", 100));
    EXPECT_EQ(pipe->SentTypes(), (std::vector<int>{53, 49, 47, 5}));
    const BCommand reject = SentOfType(47).at(0);
    EXPECT_EQ(reject.GetParamInt(1).second, 9);
    EXPECT_EQ(reject.GetParamString(2).second, oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_FT_MODE_NOT_SUPPORTED")));
    EXPECT_EQ(HexText(pipe->Sent().back().bytes), "05020404000000090000" "00fe01000000" "04");
    const auto status = channel->SentOf(7, 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].GetParamString(1).second, L"IDS_STATUS_AUTHENTICATIONREJECTED");
    EXPECT_EQ(status[0].GetParamInt(2).second, 2);
    EXPECT_EQ(HexText(status[0].GetParam(3)), "0000");
    EXPECT_EQ(HexText(status[0].GetParam(4)), "0000");
    EXPECT_EQ(channel->SentCommands().back().processTypes, 1u);  // the cancellation to the network side
  }
}

// The admission checks of a type-10 connection, one row per refusal (or
// pass): the reject reason (-1 none), the result code (-1 admitted) and the
// line after the check's prefix.
TEST_F(LoginServerTest, AdmissionChecksRefuseWithTheirReasonAndLine) {
  struct Case {
    const char* name;
    std::function<void(LoginServerTest&)> arrange;
    std::string banner;
    std::int32_t sessionSource;
    std::int32_t concurrent;
    bool videoRequestedWithoutSupport;
    std::int32_t reject;
    std::int32_t result;
    std::wstring line;
  };
  const std::string v15("OX 015.000\0\0", 12);
  const std::string v105("OX 010.005\0\0", 12);
  const auto noIncoming = [](LoginServerTest& t) { t.Set(ck::Security_AcceptIncoming, SettingsValue(false)); };
  const auto level = [](std::int32_t value) {
    return [value](LoginServerTest& t) { t.Set(ck::Security_Security_Limit_Authentication_Level, SettingsValue(value)); };
  };
  const Case cases[] = {
      {"accept incoming off", noIncoming, v15, 0, 0, false, -1, 1, L"incoming connections denied"},
      {"level 0", level(0), v15, 0, 0, false, -1, 1, L"incoming connections denied"},
      {"level 7", level(7), v15, 0, 0, false, -1, -1, L"Security Access Level is 7"},
      {"level 5", level(5), v15, 0, 0, false, -1, -1, L""},
      {"direct LAN off",
       [](LoginServerTest& t) { t.Set(ck::General_DirectLAN, SettingsValue(false)); }, v15, 0, 0, false, -1, 2,
       L"DirectLANConnections not accepted"},
      {"version 10.5 from source 1", {}, v105, 1, 0, false, 1, 7,
       L"Partners version of Oxbrindle (10.5) cannot connect to this Oxbrindle"},
      {"version 10.5 from source 0", {}, v105, 0, 0, false, -1, -1, L""},
      {"a hosted meeting", {}, v15, 0, 1, false, 3, 8, L"Incoming connection was blocked due to a hosted meeting"},
      {"another incoming session", {}, v15, 0, 2, false, 7, 10, L""},
      {"video without the partner's support", {}, v15, 0, 0, true, 5, 7, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = MakeClientSettings();
    SetUp();
    if (c.arrange) c.arrange(*this);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    const std::int32_t source = c.sessionSource;
    PlayPartner(c.banner, Info({{2, 10}}), [this, source] { login->GetConnectParam()->SetSessionSource(source); });
    BCommand incoming = Incoming();
    if (std::string(c.name) == "direct LAN off") incoming.AddParamStringA(23, "192.168.1.20");
    if (c.videoRequestedWithoutSupport) incoming.AddParamBool(17, true);
    Start(incoming, c.concurrent);
    Finish();
    const auto results = SentOfType(5);
    if (c.result < 0) {
      EXPECT_TRUE(ReachedTheUser());
    } else {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(ResultReason(results[0]), c.result);
      EXPECT_EQ(statistics->Calls(), std::vector<std::string>{"SetRejectReason " + std::to_string(c.result)});
    }
    const auto rejects = SentOfType(47);
    if (c.reject < 0) {
      EXPECT_TRUE(rejects.empty());
    } else {
      ASSERT_EQ(rejects.size(), 1u);
      EXPECT_EQ(rejects[0].GetParamInt(1).second, c.reject);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Contains(L"CLoginServer::CheckIfConnectionIsAllowed: " + c.line, 100));
    }
    EXPECT_FALSE(log.Contains(L"Security Access Level is 5"));
    // A partner of version 10 is marked too old whether or not it passes.
    if (c.banner == v105) {
      EXPECT_EQ(pipe->Bools().at(63), true);
    } else {
      EXPECT_EQ(pipe->Bools().count(63), 0u);
    }
    statistics->Clear();
  }
}

// The visibility question while a GUI runs: the GUI's answer decides; no
// answer, a false one or a close refuse with result 6.
TEST_F(LoginServerTest, ARunningGuiIsAskedWhetherTheApplicationIsVisible) {
  enum class Reply { Yes, No, TimeOut, Close };
  for (Reply reply : {Reply::Yes, Reply::No, Reply::TimeOut, Reply::Close}) {
    SCOPED_TRACE(static_cast<int>(reply));
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    channel->SetRunningProcessTypes(3);
    log.Clear();
    if (reply == Reply::Yes || reply == Reply::No) {
      const bool visible = reply == Reply::Yes;
      Answer([visible](const BCommand& sent) -> std::optional<BCommand> {
        if (sent.GetCommandType() != 44 || sent.GetParamInt(1).second != 2) return std::nullopt;
        BCommand answer(44);
        answer.SetCommandClass(1);
        answer.AddParamBool(3, visible);
        return answer;
      });
    } else {
      Answer({});
    }
    PlayPartner(std::string("OX 015.000\0\0", 12), Info({{2, 10}}));
    Start();
    ASSERT_TRUE(Eventually([&] {
      for (const auto& sent : channel->SentCommands()) {
        if (sent.command.GetCommandType() == 44 && sent.command.GetParamInt(1).second == 2) return true;
      }
      return false;
    }));
    for (const auto& sent : channel->SentCommands()) {
      if (sent.command.GetCommandType() != 44 || sent.command.GetParamInt(1).second != 2) continue;
      EXPECT_EQ(sent.processTypes, 2u);
      EXPECT_EQ(sent.timeoutSeconds, 6u);
      EXPECT_EQ(sent.command.GetParamInt(2).second, 2);
      if (reply == Reply::TimeOut) sent.callback(BCommand(), oxclientbase::CBCommandCallback::Result_TimedOut);
    }
    if (reply == Reply::Close) {
      ASSERT_TRUE(Eventually([&] { return log.Contains(L"CLoginServer::CheckIfConnectionIsAllowed()"); }));
      login->Close();
    }
    Finish();
    const auto results = SentOfType(5);
    if (reply == Reply::Yes) {
      EXPECT_TRUE(ReachedTheUser());
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ResultReason(results[0]), 6);
    EXPECT_EQ(pipe->Bools().at(62), true);
    EXPECT_TRUE(log.Contains(L"Incoming connection from 123456789 denied, because Oxbrindle is not visible", 300));
    EXPECT_EQ(log.Contains(L"GUI check timed out or cancelled", 300), reply != Reply::No);
  }
}

// The refusing server: the partner's version decides whether session
// information goes first; a classic login ends the session on the network
// side; either way the login leaves the registry.
TEST_F(LoginServerTest, TheRefusingServerRefusesEveryPartner) {
  struct Case {
    std::string banner;
    std::optional<BCommand> answer;
    bool participant;
    std::vector<int> sent;
    std::wstring line;
  };
  BCommand mode(13);
  mode.SetCommandClass(4);
  const Case cases[] = {
      {std::string("OX 015.000\0\0", 12), Info({{2, 10}}), false, {53, 49, 5},
       L"Login.CheckIfConnectionIsAllowed: incoming connections denied"},
      {std::string("OX 004.009\0\0", 12), std::nullopt, true, {53, 5},
       L"Login.CheckIfConnectionIsAllowed: incoming connections denied"},
      {std::string("OX 015.000\0\0", 12), mode, false, {53, 49}, L"Login.run: Read failed"},
  };
  for (const Case& c : cases) {
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    PlayPartner(c.banner, c.answer);
    auto refusing = oxshared::LoginServerDenyIncomingConnection::Create({}, Collaborators());
    refusing->SetRegistry(registry);
    ASSERT_TRUE(refusing->ConnectionIncoming(std::make_shared<BCommand>(Incoming(c.participant)), kSession));
    ASSERT_TRUE(pipe->WaitClosed());
    ASSERT_TRUE(Eventually([&] { return !registry->FindLogin(kSession); }));
    refusing->Close();
    EXPECT_EQ(pipe->SentTypes(), c.sent);
    EXPECT_TRUE(log.Contains(c.line, 100));
    if (c.sent.back() == 5) EXPECT_EQ(ResultReason(SentOfType(5).at(0)), 1);
    if (c.line == L"Login.run: Read failed") {
      EXPECT_THAT(StatusTexts(), ::testing::ElementsAre(L"IDS_STATUS_AUTHENTICATIONFAILED"));
    }
    const auto ends = channel->SentOf(4, 2);
    if (c.participant) {
      EXPECT_TRUE(ends.empty());
    } else {
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].GetParamInt(252).second, kSession);
      EXPECT_EQ(ends[0].GetParamBool(2).second, true);
      EXPECT_EQ(ends[0].GetParamInt(6).second, 1);
    }
  }
}

// The stored edition: the meeting app refuses every type but meetings; edition
// 25 wants an instant-support session from a partner with the newer features,
// reports the announced account, sends parameter 14 and reads the partner's
// name from parameter 18; editions 1 and 10 skip the remote-support rules,
// send no parameter 14 and read the name from parameter 5.
TEST_F(LoginServerTest, TheStoredEditionChoosesTheRulesOfTheChecks) {
  struct Case {
    std::uint32_t edition;
    bool instantSupport;
    std::int32_t result;  // -1 admitted
    std::wstring line;
  };
  const Case cases[] = {
      {10, false, 1, L"Incoming connection denied (Pennyfold)"},
      {25, false, 1, L"Login: connection not allowed, no instant support"},
      {25, true, -1, L""},
      {1, false, -1, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionGuard switched(c.edition);
    pipe = std::make_shared<PipeSocket>(kSession);
    log.Clear();
    BCommand info = Info({{2, c.edition == 1 ? 1 : 10}, {17, 10}});
    info.AddParamInt64(23, 1 | 4 | 8 | 16);
    info.AddParamUInt(10, 77);
    info.AddParamString(18, L"Display\nName");
    info.AddParamString(5, L"Other name");
    PlayPartner(std::string("OX 015.000\0\0", 12), info);
    BCommand incoming = Incoming();
    if (c.instantSupport) incoming.AddParamUInt(19, 5);
    Start(incoming);
    // An admitted partner is authenticated next (and leaves there).
    if (c.result < 0) {
      ASSERT_TRUE(Eventually([&] { return log.Contains(L"CLoginServer::AuthenticateServer()"); }));
      pipe->Close(false);
    }
    Finish();
    const auto results = SentOfType(5);
    if (c.result < 0) {
      EXPECT_FALSE(log.Contains(L"CLoginServer::runServer: Connection is not allowed"));
    } else {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(ResultReason(results[0]), c.result);
      EXPECT_TRUE(log.Contains(c.line, 100));
    }
    EXPECT_EQ(SentOfType(49).at(0).HasParam(14), c.edition == 25);
    EXPECT_EQ(login->GetPartnerDisplayName(), c.edition == 25 ? L"DisplayName" : L"Other name");
    EXPECT_EQ(pipe->Int64s().count(122), c.edition == 25 ? 1u : 0u);
    if (c.edition == 25) EXPECT_EQ(pipe->Int64s().at(122), 77);
  }
}

// With the edition's black and white list switched on and lists without
// account entries, the partner passes steps 14 and 15 and no account is asked.
TEST_F(LoginServerTest, TheBlackAndWhiteListStepsRunOnlyWhenTheEditionUsesThem) {
  blackWhiteList = true;
  auto recording = std::make_shared<RecordingSecureNetwork>(nullptr);
  secureNetwork = recording;
  BCommand info = Info({{2, 10}});
  const std::uint8_t token[] = {1, 2, 3};
  info.AddParam(25, token, sizeof(token));
  info.AddParam(26, token, sizeof(token));
  PlayPartner(std::string("OX 015.000\0\0", 12), info);
  Start();
  Finish();
  EXPECT_TRUE(ReachedTheUser());
  EXPECT_TRUE(recording->SentCommands().empty());
  EXPECT_TRUE(login->VerifyPartnerAccount());
}

// The account request of a login in the GUI process leaves through the
// process's client secure network over the channel (type 75) and its answer
// comes back through the channel (type 76).
TEST_F(LoginServerTest, TheAccountRequestGoesOverTheChannelsSecureNetwork) {
  std::mutex sentMutex;
  std::vector<BCommand> sent;
  auto client = std::make_shared<oxinterprocessbase::SecureNetwork>([&](BCommand& command) {
    std::lock_guard lock(sentMutex);
    sent.push_back(command);
    return true;
  });
  secureNetwork = client;
  auto server = CLoginServer::Create({}, nullptr, Collaborators());
  auto asked = std::async(std::launch::async, [&] { return server->RequestPartnerBuddyAuth(); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(sentMutex);
    return sent.size() == 1;
  }));
  BCommand request;
  {
    std::lock_guard lock(sentMutex);
    request = sent[0];
  }
  EXPECT_EQ(request.GetCommandClass(), 1);
  EXPECT_EQ(request.GetCommandType(), 75);
  EXPECT_TRUE(BCommand::CreateFromByteArray(request.GetParam(1))) << "the request, whole";
  EXPECT_EQ(request.GetParamUInt(2).second, 18u);
  EXPECT_EQ(request.GetParamUInt(3).second, 0u);

  BCommand answer(10);
  answer.SetCommandClass(26);
  answer.AddParamInt(1, 0);
  answer.AddParamUInt(2, 7);
  auto result = std::make_shared<BCommand>(76);
  result->SetCommandClass(1);
  result->AddParamByteArray(1, answer.Serialize());
  result->AddParamUInt(2, 0);
  result->AddParamInt(3, 0);
  result->AddParamStringA(4, "system");
  client->HandleAcknowledge(result);
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(server->GetConfirmedAccountId(), 7u);
}

// The account request: none without a secure network, the service's answer
// through the recording one, its 12 s on the timer seam, and the answer's checks.
TEST_F(LoginServerTest, TheAccountRequestConfirmsAnAccountOrFails) {
  auto server = CLoginServer::Create({}, nullptr, Collaborators());
  EXPECT_FALSE(server->RequestPartnerBuddyAuth());
  EXPECT_TRUE(log.Contains(L"CLoginServer::RequestPartnerBuddyAuth: error receiving buddy provider response", 300));

  auto recording = std::make_shared<RecordingSecureNetwork>(nullptr);
  secureNetwork = recording;
  server = CLoginServer::Create({}, nullptr, Collaborators());
  auto asked = std::async(std::launch::async, [&] { return server->RequestPartnerBuddyAuth(); });
  ASSERT_TRUE(Eventually([&] { return recording->SentCommands().size() == 1; }));
  EXPECT_EQ(recording->SentCommands()[0].targetID, 18u);
  BCommand answer(10);
  answer.SetCommandClass(26);
  answer.AddParamInt(1, 0);
  answer.AddParamUInt(2, 7);
  recording->SentCommands()[0].completion({}, answer);
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(server->GetConfirmedAccountId(), 7u);

  // No answer within 12 s.
  log.Clear();
  auto silent = std::make_shared<RecordingSecureNetwork>(nullptr);
  secureNetwork = silent;
  server = CLoginServer::Create({}, nullptr, Collaborators());
  auto waiting = std::async(std::launch::async, [&] { return server->RequestPartnerBuddyAuth(); });
  ASSERT_TRUE(Eventually([&] { return clock->PendingWaits() == 1; }));
  clock->Advance(boost::posix_time::seconds(11));
  io.poll();
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock->Advance(boost::posix_time::seconds(1));
  io.restart();
  io.poll();
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(log.Contains(L"error receiving buddy provider response", 300));

  struct Case {
    std::uint8_t type, commandClass;
    std::optional<std::int32_t> error;
    bool confirmed;
    std::wstring line;
  };
  const Case cases[] = {
      {10, 26, 0, true, L""},
      {9, 26, 0, false, L"commandTypeCorrect=false, commandClassCorrect=true, errorParameterCorrect=true"},
      {10, 25, 0, false, L"commandTypeCorrect=true, commandClassCorrect=false, errorParameterCorrect=true"},
      {10, 26, std::nullopt, false, L"commandTypeCorrect=true, commandClassCorrect=true, errorParameterCorrect=false"},
      {10, 26, 3, false, L"CLoginServer::CheckOnlineAuthTokenResponse: buddy provider error code 3"},
  };
  for (const Case& c : cases) {
    BCommand response(c.type);
    response.SetCommandClass(c.commandClass);
    if (c.error) response.AddParamInt(1, *c.error);
    response.AddParamUInt(2, 9);
    log.Clear();
    EXPECT_EQ(server->CheckOnlineAuthTokenResponse(response), c.confirmed);
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line));
  }
}

// An address that is no address: no socket, no thread, no login from the
// maker, and a classic session is ended on the network side.
TEST_F(LoginServerTest, AnUnreadablePartnerAddressStartsNothing) {
  struct Case {
    std::string address;
    bool readable;
  };
  const Case cases[] = {{"192.168.1.20", true}, {"fe80::1%1", true}, {"no address", false}, {"300.1.2.3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    socketsMade = 0;
    BCommand incoming = Incoming();
    incoming.AddParamStringA(23, c.address);
    oxshared::LoginServerMaker maker(Collaborators(), registry);
    auto started = maker.Start(std::make_shared<BCommand>(incoming), kSession, 0, {}, nullptr);
    EXPECT_EQ(started != nullptr, c.readable);
    EXPECT_EQ(socketsMade, c.readable ? 1 : 0);
    if (started) {
      pipe->Close(false);
      std::static_pointer_cast<CLoginServer>(started)->Close();
      EXPECT_TRUE(started->GetConnectParam()->IsDirectConnection());
      continue;
    }
    EXPECT_TRUE(log.Contains(L"LoginServerBase::ConnectionIncoming: partner address " +
                                 std::wstring(c.address.begin(), c.address.end()) + L" unreadable",
                             300));
    const auto ends = channel->SentOf(4, 2);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].GetParamInt(252).second, kSession);
  }
}

// A login whose partner is gone ends at once and closes itself on its own
// thread, which then still takes it out of the registry. A Close from
// another thread after that (the application's stop, the maker's caller)
// returns only once the login thread has ended: the registry's all-ended
// signal, the thread's last step, is held until Close was called.
TEST_F(LoginServerTest, ACloseAfterTheLoginClosedItselfWaitsForItsThread) {
  std::promise<void> closedItself;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> threadEnded{false};
  const auto connection = registry->ConnectAllEnded([&, released](std::int32_t) {
    closedItself.set_value();
    released.wait();
    threadEnded = true;
  });
  pipe->Close(false);
  Start();
  closedItself.get_future().wait();
  // The release comes from a thread of its own, so that Close has been
  // entered by the time the login thread goes on (a Close that waits for
  // nothing returns long before).
  std::thread releaser([&release] { release.set_value(); });
  login->Close();
  const bool endedAtClose = threadEnded.load();
  releaser.join();
  connection.disconnect();
  EXPECT_TRUE(endedAtClose);
  EXPECT_EQ(registry->FindLogin(kSession), nullptr);
}

// A silent partner is given 300 s; then the socket is closed and the login ends.
TEST_F(LoginServerTest, ASilentPartnerIsClosedAfterFiveMinutes) {
  pipe->SetPartner({});
  Start();
  ASSERT_TRUE(Eventually([&] { return pipe->IsReaderWaiting() && clock->PendingWaits() == 1; }));
  EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::seconds(300));
  clock->Advance(boost::posix_time::seconds(299));
  io.poll();
  EXPECT_FALSE(pipe->IsClosed());
  clock->Advance(boost::posix_time::seconds(1));
  io.restart();
  io.poll();
  Finish();
  EXPECT_TRUE(log.Contains(L"CLogin: partner silent for 300 s, closing", 300));
  EXPECT_TRUE(log.Contains(L"CLogin::NegotiateVersionServer socket was closed while reading", 300));
}

// Required modules: refused when the access functions do not cover them, and
// when there are none to ask.
TEST_F(LoginServerTest, RequiredModulesAreCoveredOnlyByAccessFunctionsThatServeThem) {
  struct Case {
    std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> access;
    bool admitted;
  };
  const Case cases[] = {{std::make_shared<Modules>(true), true},
                        {std::make_shared<Modules>(false), false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    pipe = std::make_shared<PipeSocket>(kSession);
    log.Clear();
    BCommand info = Info({{2, 10}});
    info.AddParamInt64(23, 32);
    const std::uint8_t modules[] = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    info.AddParam(29, modules, sizeof(modules));
    PlayPartner(std::string("OX 015.000\0\0", 12), info);
    Start(Incoming(), 0, c.access);
    Finish();
    EXPECT_EQ(login->GetRequiredModules(), (std::vector<std::int32_t>{3, -1}));
    if (c.admitted) {
      EXPECT_TRUE(ReachedTheUser());
      continue;
    }
    EXPECT_EQ(SentOfType(47).at(0).GetParamInt(1).second, 10);
    EXPECT_EQ(ResultReason(SentOfType(5).at(0)), 7);
    EXPECT_TRUE(log.Contains(L"Incoming connection denied (RemoteSupport), required modules not supported", 100));
  }
}

// Partner names lose what could forge the prompt and keep 50 code points.
TEST(LoginPartnerNameTest, NamesLoseControlsAndDirectionMarksAndKeepFiftyCodePoints) {
  struct Case {
    std::wstring in, out;
  };
  const std::wstring fifty(50, L'a');
  const Case cases[] = {
      {L"Anna", L"Anna"},
      {L"Anna\nAllow\r\tnow", L"AnnaAllownow"},
      {L"a\u202Eb\u2066c\u200Fd\u061Ce\u0085f\u007Fg\u2028h", L"abcdefgh"},
      {fifty + L"bcd", fifty},
      {std::wstring(49, L'x') + L"\U0001F600z", std::wstring(49, L'x') + L"\U0001F600"},
  };
  for (const Case& c : cases) EXPECT_EQ(CLoginServer::SanitizePartnerName(c.in), c.out);
}


}  // namespace
}  // namespace oxtest::LoginServerTest

namespace oxtest::LoginServerTest {
namespace {

// The session manager as the login sees it: counts the hand-overs.
class RecordingOwner : public oxshared::IIncomingLoginOwner {
 public:
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>&,
                          const std::shared_ptr<oxshared::CConnectParam>&) override {
    ++handOvers;
    return true;
  }
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override {
    return nullptr;
  }
  std::atomic<int> handOvers{0};
};

BCommand Mode(std::int32_t mode) {
  BCommand command(13);
  command.SetCommandClass(4);
  command.AddParamInt(0, mode);
  return command;
}

class LoginRunTest : public LoginServerTest {
 protected:
  void SetUp() override {
    LoginServerTest::SetUp();
    // A running GUI says the application is visible.
    Answer([](const BCommand& sent) -> std::optional<BCommand> {
      if (sent.GetCommandType() != 44 || sent.GetParamInt(1).second != 2) return std::nullopt;
      BCommand answer(44);
      answer.SetCommandClass(1);
      answer.AddParamBool(3, true);
      return answer;
    });
  }
  // A partner that answers banner and session information and, once
  // accepted, sends `afterAcceptance`.
  void PlayAcceptedPartner(std::vector<BCommand> afterAcceptance, BCommand info = Info({{2, 10}, {15, 7}})) {
    info.AddParamBool(9, true);
    pipe->SetPartner([info, afterAcceptance](PipeSocket& socket, const BCommand& sent) {
      if (sent.GetCommandType() == 53) socket.Push(Banner(std::string("OX 015.000\0\0", 12)));
      if (sent.GetCommandType() == 49) socket.Push(info);
      if (sent.GetCommandType() == 5 && sent.HasParam(2) && sent.GetParamInt(2).second == 1) {
        for (const BCommand& command : afterAcceptance) socket.Push(command);
      }
    });
  }
  // Waits until the login handed the session over (or ended).
  void WaitEnded() {
    ASSERT_TRUE(Eventually([&] { return !registry->FindLogin(kSession); }));
    login->Close();
  }
  // Cancels the login as the session's end does, from another thread (the
  // cancel must return while a question is open), and waits for its end.
  void CancelAndWait() {
    auto cancelled = std::async(std::launch::async, [this] { login->Cancel(); });
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    WaitEnded();
  }
  void ExpectNobodyLetIn() {
    EXPECT_FALSE(login->IsHandedOver());
    EXPECT_TRUE(channel->SentOf(3, 2).empty());
    EXPECT_EQ(recordingOwner->handOvers.load(), 0);
    for (const BCommand& result : SentOfType(5)) EXPECT_FALSE(result.HasParam(2) && result.GetParamInt(2).second == 1);
  }

  std::shared_ptr<RecordingOwner> recordingOwner = std::make_shared<RecordingOwner>();
};

// The user confirms: the partner hears it, other commands before the mode are
// skipped, and the session goes to the network side and the owner, once.
TEST_F(LoginRunTest, AConfirmedPartnerIsHandedOverWithItsMode) {
  owner = recordingOwner;
  userAnswer = 3;
  channel->SetRunningProcessTypes(3);
  PlayAcceptedPartner({Info({{2, 10}}), Mode(10)});
  BCommand incoming = Incoming();
  incoming.AddParamUInt(11, 4711);
  Start(incoming);
  WaitEnded();

  EXPECT_TRUE(login->IsHandedOver());
  EXPECT_FALSE(pipe->IsClosed());
  EXPECT_EQ(askedName, std::to_wstring(kPartner));
  const auto results = SentOfType(5);
  ASSERT_EQ(results.size(), 1u);
  for (const auto& sent : pipe->Sent()) {
    if (sent.command.GetCommandType() == 5) EXPECT_EQ(HexText(sent.bytes), "0502020400000001000000fe0100000004");
  }
  const auto statuses = channel->SentOf(7, 1);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().GetParamString(1).second, L"IDS_STATUS_AUTHENTICATED");
  EXPECT_EQ(statuses.back().GetParamInt(2).second, 0);
  EXPECT_EQ(statuses.back().GetParamInt(252).second, kSession) << "the verdict names its session";
  EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: expected OXCmdConnectionMode, received 49", 300));
  EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: ConnectionMode == 10", 100));

  const auto handOvers = channel->SentOf(3, 2);
  ASSERT_EQ(handOvers.size(), 1u);
  const BCommand& handOver = handOvers[0];
  EXPECT_EQ(handOver.GetParamInt(252).second, kSession);
  EXPECT_EQ(handOver.GetParamInt(2).second, 10);
  EXPECT_EQ(handOver.GetParamUInt(18).second, 4711u);
  EXPECT_EQ(handOver.GetParamBool(14), std::make_pair(1u, true));
  EXPECT_EQ(handOver.GetParamInt(20).second, 7);
  EXPECT_EQ(handOver.GetParamBool(21), std::make_pair(1u, false));
  std::vector<BCommand> notices5;
  for (const BCommand& notice : channel->SentOf(44, 1)) {
    if (notice.GetParamInt(1).second == 5) notices5.push_back(notice);
  }
  ASSERT_EQ(notices5.size(), 1u);
  EXPECT_FALSE(notices5[0].HasParam(2));
  EXPECT_EQ(recordingOwner->handOvers.load(), 1);
  EXPECT_TRUE(channel->SentOf(4, 2).empty());
  // The queue of the socket is capped until the hand-over, then free.
  const auto caps = pipe->Caps();
  ASSERT_EQ(caps.size(), 2u);
  ASSERT_TRUE(caps[0].has_value());
  EXPECT_EQ(caps[0]->commands, 1024u);
  EXPECT_EQ(caps[0]->bytes, 4u * 1024u * 1024u);
  EXPECT_FALSE(caps[1].has_value());
  EXPECT_EQ(blocks.Get(kPartner).failedAttempts, 0u);
}

// The user's refusal per access kind: what the partner hears, no block.
TEST_F(LoginRunTest, ARefusedPartnerHearsWhyAndIsNotBlocked) {
  struct Case {
    std::int32_t accessKind;
    std::int32_t reason;
    bool smartAccessLine;  // the remote-support question's own line
  };
  const Case cases[] = {{0, 4, true}, {4, 4, false}, {2, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accessKind);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    channel->SetRunningProcessTypes(3);
    PlayAcceptedPartner({Mode(10)});
    BCommand incoming = Incoming();
    incoming.AddParamInt(2, c.accessKind);
    Start(incoming);
    Finish();
    const auto results = SentOfType(5);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ResultReason(results[0]), c.reason);
    EXPECT_THAT(StatusTexts(), ::testing::Contains(std::wstring(L"IDS_STATUS_AUTHENTICATIONREJECTED")));
    EXPECT_EQ(log.Contains(L"Login.AuthenticateServer: smart access rejected", 100), c.smartAccessLine);
    EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: AuthenticateServer failed, result=1", 100));
    bool notice6 = false;
    for (const BCommand& notice : channel->SentOf(44, 1)) {
      if (notice.GetParamInt(1).second == 6) notice6 = notice.HasParam(2);
    }
    EXPECT_TRUE(notice6);
    ASSERT_EQ(channel->SentOf(4, 2).size(), 1u);
    EXPECT_TRUE(channel->SentOf(3, 2).empty());
    EXPECT_FALSE(login->IsHandedOver());
    const BlockStore::Record record = blocks.Get(kPartner);
    EXPECT_EQ(record.blockedUntil, 0u);
    EXPECT_EQ(record.blockCount, 0u);
  }
}

// The GUI side hears each verdict before the partner does: a partner that
// leaves as soon as it hears may have its session ended by the network side
// at once, and the GUI side tells a session's verdict only while it waits
// for one. Refused at admission (reason first, or the result alone), by the
// user (per access kind), or let in.
TEST_F(LoginRunTest, TheGuiSideHearsTheVerdictBeforeThePartner) {
  struct Case {
    const char* name;
    BCommand info;
    std::int32_t accessKind;
    bool acceptIncoming;
    std::uint32_t userAnswer;
    std::wstring status;
  };
  const Case cases[] = {
      {"wrong mode", Info({{2, 1}}), 0, true, 1, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
      {"incoming off", Info({{2, 10}}), 0, false, 1, L"IDS_STATUS_AUTHENTICATIONFAILED"},
      {"user refuses remote support", Info({{2, 10}}), 0, true, 1, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
      {"user refuses the asked access", Info({{2, 10}}), 4, true, 1, L"IDS_STATUS_AUTHENTICATIONREJECTED"},
      {"user allows", Info({{2, 10}}), 0, true, 3, L"IDS_STATUS_AUTHENTICATED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    Set(ck::Security_AcceptIncoming, SettingsValue(c.acceptIncoming));
    userAnswer = c.userAnswer;
    // What the GUI side had heard when the partner first heard of the verdict
    // (a reject message or the login result).
    auto heardFirst = std::make_shared<std::optional<std::vector<std::wstring>>>();
    BCommand info = c.info;
    info.AddParamBool(9, true);
    pipe->SetPartner([this, info, heardFirst](PipeSocket& socket, const BCommand& sent) {
      const int type = sent.GetCommandType();
      if (type == 53) socket.Push(Banner(std::string("OX 015.000\0\0", 12)));
      if (type == 49) socket.Push(info);
      if ((type == 5 || type == 47) && !*heardFirst) *heardFirst = StatusTexts();
      if (type == 5 && sent.GetParamInt(2).second == 1) socket.Push(Mode(10));
    });
    BCommand incoming = Incoming();
    incoming.AddParamInt(2, c.accessKind);
    Start(incoming);
    WaitEnded();
    ASSERT_TRUE(heardFirst->has_value());
    EXPECT_EQ(**heardFirst, std::vector<std::wstring>{c.status});
    pipe->Close(false);
  }
}

// Without the owner the session still goes to the network side, and the
// missing owner is logged.
TEST_F(LoginRunTest, AHandOverWithoutOwnerIsLogged) {
  userAnswer = 3;
  PlayAcceptedPartner({Mode(10)});
  Start();
  WaitEnded();
  EXPECT_EQ(channel->SentOf(3, 2).size(), 1u);
  EXPECT_TRUE(
      log.Contains(L"CLoginServer::runServer: Server object invalid. ChangeToServerMode() not processed.", 400));
}

// A partner still blocked hears how long, and is not asked anything.
TEST_F(LoginRunTest, AStillBlockedPartnerHearsTheRemainingSeconds) {
  blocks.Set(kPartner, {static_cast<std::uint32_t>(oxhelper::GetTickCountSeconds() + 40), 1, 0});
  PlayAcceptedPartner({Mode(10)});
  Start();
  Finish();
  const auto results = SentOfType(5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(HexText(results[0].GetParam(4)), "01000000");
  EXPECT_NEAR(results[0].GetParamUInt(5).second, 40u, 1u);
  EXPECT_TRUE(log.Contains(L"CLoginServer.AuthenticateServer: still blocked", 100));
  EXPECT_EQ(user, nullptr);
}

// Cancelling while the user has not answered ends the login at once (the
// handler cancels on the command channel's thread, whose answer would never
// come); the question is withdrawn and a late answer changes nothing.
TEST_F(LoginRunTest, ACancelWhileTheUserDecidesEndsTheLoginAndDropsTheLateAnswer) {
  owner = recordingOwner;
  userAnswer = 3;
  userMode = ConfirmationDouble::Mode::Never;
  PlayAcceptedPartner({Mode(10)});
  Start();
  ASSERT_TRUE(Eventually([&] { return user && user->Asked() == 1; }));
  ASSERT_NO_FATAL_FAILURE(CancelAndWait());
  EXPECT_EQ(user->Cancelled(), 1);
  EXPECT_TRUE(user->AnswerLate(3));
  ExpectNobodyLetIn();
}

// The product's own prompt over the command channel: the partner leaving
// while it is up (the session's end cancels the login) ends the login, closes
// the dialog, and the GUI's late answer lets nobody in.
TEST_F(LoginRunTest, ThePartnerLeavingWhileThePromptIsUpClosesItAndDropsTheLateAnswer) {
  owner = recordingOwner;
  productQuestions = true;
  channel->SetRunningProcessTypes(3);
  PlayAcceptedPartner({Mode(10)});
  Start();
  const auto dialogs = [&] {
    std::vector<RecordingNetworkSideChannel::Sent> found;
    for (const auto& sent : channel->SentCommands()) {
      if (sent.command.GetCommandType() == oxhelper::Control_Dialog) found.push_back(sent);
    }
    return found;
  };
  ASSERT_TRUE(Eventually([&] { return dialogs().size() == 1; }));
  const RecordingNetworkSideChannel::Sent shown = dialogs()[0];
  EXPECT_EQ(shown.command.GetParamVectorOfString(5).second, std::vector<std::wstring>{std::to_wstring(kPartner)});
  ASSERT_NO_FATAL_FAILURE(CancelAndWait());
  const auto afterCancel = dialogs();
  ASSERT_EQ(afterCancel.size(), 2u);
  EXPECT_EQ(afterCancel[1].command.GetParamInt(7).second, 0);
  const BCommand allow = DialogAnswer(shown.command, 0);
  ASSERT_TRUE(shown.callback);
  shown.callback(allow, oxclientbase::CBCommandCallback::Result_Answer);
  io.poll();
  ExpectNobodyLetIn();
}

// The product's described access request (access kind 4) tells the GUI about
// the partner the login holds; the GUI's allow lets the partner in.
TEST_F(LoginRunTest, TheDescribedRequestCarriesThePartnerAndItsAllowLetsItIn) {
  owner = recordingOwner;
  productQuestions = true;
  channel->SetRunningProcessTypes(3);
  Answer([](const BCommand& sent) -> std::optional<BCommand> {
    if (sent.GetCommandType() == 44 && sent.GetParamInt(1).second == 2) {
      BCommand visible(44);
      visible.SetCommandClass(1);
      visible.AddParamBool(3, true);
      return visible;
    }
    if (sent.GetCommandType() != 26 || sent.GetCommandClass() != oxhelper::kControlCommandClass) return std::nullopt;
    BCommand allow(26);
    allow.SetCommandClass(oxhelper::kControlCommandClass);
    allow.AddParamUInt(3, 1);
    return allow;
  });
  PlayAcceptedPartner({Mode(10)});
  BCommand incoming = Incoming();
  incoming.AddParamInt(2, 4);
  Start(incoming);
  WaitEnded();

  const auto requests = channel->SentOf(26, oxhelper::kControlCommandClass);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].GetParamUInt(1).second, 4u);
  const oxhelper::ByteArrayTuple bytes = requests[0].GetParam(2);
  const BCommand description = BCommand::FromByteArray(bytes);
  const std::wstring partner = std::to_wstring(kPartner);
  EXPECT_EQ(description.GetParamString(3).second, partner);
  EXPECT_EQ(description.GetParamString(5).second,
            oxhelper::FormatLocalizedText("test", "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE", {partner}));
  EXPECT_EQ(description.GetParamUInt(7).second, 9u);
  EXPECT_EQ(description.GetParamUInt(8).second, 4u);
  EXPECT_EQ(description.GetParamUInt(9).second, kPartner);
  EXPECT_TRUE(login->IsHandedOver());
  EXPECT_EQ(recordingOwner->handOvers.load(), 1);
}

// The mode must come within five minutes of the acceptance, however busy
// the partner keeps the socket meanwhile.
TEST_F(LoginRunTest, AnAcceptedPartnerWithoutAModeIsClosedAfterFiveMinutes) {
  userAnswer = 3;
  PlayAcceptedPartner({});
  Start();
  // The mode's deadline and the read's own silence timer.
  ASSERT_TRUE(Eventually([&] { return pipe->IsReaderWaiting() && clock->PendingWaits() == 2; }));
  clock->Advance(boost::posix_time::seconds(200));
  io.restart();
  io.poll();
  pipe->Push(Info({{2, 10}}));
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"expected OXCmdConnectionMode, received 49"); }));
  ASSERT_TRUE(Eventually([&] { return pipe->IsReaderWaiting() && clock->PendingWaits() == 2; }));
  clock->Advance(boost::posix_time::seconds(99));
  io.restart();
  io.poll();
  EXPECT_FALSE(pipe->IsClosed());
  clock->Advance(boost::posix_time::seconds(1));
  io.restart();
  io.poll();
  Finish();
  EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: no OXCmdConnectionMode within 300 s, closing", 300));
  EXPECT_FALSE(log.Contains(L"CLogin: partner silent for 300 s, closing"));
  EXPECT_FALSE(login->IsHandedOver());
}

// A participant of a meeting from the browser client is handed over with the
// key of the meeting password, salted with the meeting number's own bytes.
TEST_F(LoginRunTest, AParticipantFromTheBrowserIsHandedOverWithTheMeetingKey) {
  userAnswer = 3;
  PlayAcceptedPartner({Mode(10)});
  BCommand incoming(1);
  incoming.SetCommandClass(2);
  incoming.AddParamInt(252, kSession);
  incoming.AddParamUInt(1, 777);
  incoming.AddParamBool(14, true);
  incoming.AddParamString(10, L"geheim");
  incoming.AddParamInt(9, 123456);
  incoming.AddParamUInt(11, 5);
  incoming.AddParamInt(12, 6);
  Start(incoming);
  WaitEnded();
  ASSERT_TRUE(login->IsHandedOver());
  EXPECT_TRUE(channel->SentOf(3, 2).empty());
  const auto handOvers = channel->SentOf(8, 2);
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].GetParamInt(252).second, kSession);
  EXPECT_EQ(handOvers[0].GetParamInt(100).second, 3);
  EXPECT_EQ(handOvers[0].GetParamUInt(108).second, 5u);
  EXPECT_EQ(handOvers[0].GetParamInt(109).second, 6);
  EXPECT_EQ(HexText(handOvers[0].GetParam(106)),
            "a33143361c8ddab60c380c42b7d683d6d5ce74380cf4b06c260e437291e000e4"
            "735608245f0310e24f37555ab875d6c6");
}

// Instant support: the partner's key for the session password is checked
// before the user is asked; wrong keys count as failed attempts, and after
// five the partner is blocked as a failed login loop blocks it. The right key
// reaches the user and resets the record.
TEST_F(LoginRunTest, WrongInstantSupportPasswordsNeverReachTheUserAndBlockThePartner) {
  owner = recordingOwner;
  userAnswer = 3;
  BCommand saltHolder(1);
  const std::uint8_t saltBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  saltHolder.AddParam(1, saltBytes, sizeof(saltBytes));
  const oxhelper::CByteArrayWrapper salt = saltHolder.GetParamByteArrayWrapper(1);
  const oxhelper::CByteArrayWrapper verifier = oxencrypt::SRP::CreatePasswordVerifier(salt, L"ident", L"1234");

  auto runOnce = [&](const std::wstring& password) {
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    user.reset();
    PipeLoginTransport transport(pipe);
    peers::LoginScript script;
    script.authentication = peers::LoginScript::Authentication::InstantSupport;
    script.instantSupportIdentifier = L"ident";
    script.instantSupportPassword = password;
    BCommand incoming = Incoming();
    incoming.AddParamUInt(19, 42);
    incoming.AddParam(20, verifier);
    incoming.AddParam(21, salt);
    Start(incoming);
    const peers::LoginOutcome outcome = peers::LoginClient(transport, script).Run();
    WaitEnded();
    return outcome.end;
  };

  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(runOnce(L"4321"), peers::LoginOutcome::End::Refused);
    const auto results = SentOfType(5);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(ResultReason(results.back()), 4);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->Asked(), 0);
  }
  const BlockStore::Record blocked = blocks.Get(kPartner);
  EXPECT_EQ(blocked.blockCount, 1u);
  EXPECT_GE(blocked.blockedUntil, oxhelper::GetTickCountSeconds() + 29);

  // Even the right password waits for the block's end.
  runOnce(L"1234");
  EXPECT_TRUE(log.Contains(L"CLoginServer.AuthenticateServer: still blocked", 100));
  const auto stillBlocked = SentOfType(5);
  ASSERT_EQ(stillBlocked.size(), 1u);
  EXPECT_EQ(ResultReason(stillBlocked[0]), 1);
  EXPECT_NEAR(stillBlocked[0].GetParamUInt(5).second, 30u, 1u);

  blocks.Set(kPartner, {1, 1, 0});
  EXPECT_EQ(runOnce(L"1234"), peers::LoginOutcome::End::Accepted);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->Asked(), 1);
  EXPECT_TRUE(login->IsHandedOver());
  EXPECT_EQ(blocks.Get(kPartner).blockCount, 0u);
}

// The full loop (an edition without the remote-support rules, plain remote
// control): a partner that fails five challenges hears 5 {2: 0} and is blocked
// for 30 s; once that passed, two failures block it for 60 s, then 120 s.
TEST_F(LoginRunTest, AFailedLoopBlocksThePartnerForDoublingTimes) {
  EditionGuard switched(1);
  auto runOnce = [&] {
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    PipeLoginTransport transport(pipe);
    peers::LoginScript script;
    script.sessionInformation = Info({{2, 1}});
    script.authentication = peers::LoginScript::Authentication::Password;
    script.chosenType = 6;  // a type that is always refused
    Start();
    const peers::LoginOutcome outcome = peers::LoginClient(transport, script).Run();
    WaitEnded();
    return outcome;
  };

  const peers::LoginOutcome first = runOnce();
  ASSERT_EQ(first.challenges.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(first.challenges[i].retryInfoType, 3);
    EXPECT_EQ(first.challenges[i].remainingAttempts, static_cast<std::int32_t>(5 - i));
  }
  const auto results = SentOfType(5);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().GetParamInt(2).second, 0);
  EXPECT_TRUE(results.back().HasParam(2));
  EXPECT_TRUE(log.Contains(L"CLoginServer::RunMainAuthenticationLoop: authentication failed", 100));
  EXPECT_THAT(statistics->Calls(), ::testing::IsSupersetOf({std::string("SetBlockCount 1"), std::string("SetBlockDuration 30")}));
  BlockStore::Record record = blocks.Get(kPartner);
  EXPECT_EQ(record.blockCount, 1u);
  EXPECT_NEAR(record.blockedUntil, oxhelper::GetTickCountSeconds() + 30, 1u);

  const std::uint32_t expected[] = {60, 120};
  for (std::uint32_t seconds : expected) {
    SCOPED_TRACE(seconds);
    record = blocks.Get(kPartner);
    record.blockedUntil = 1;  // the block has passed
    blocks.Set(kPartner, record);
    const peers::LoginOutcome again = runOnce();
    EXPECT_EQ(again.challenges.size(), 2u);
    const BlockStore::Record now = blocks.Get(kPartner);
    EXPECT_EQ(now.blockCount, record.blockCount + 1);
    EXPECT_NEAR(now.blockedUntil, oxhelper::GetTickCountSeconds() + seconds, 2u);
  }
}

// The session manager's path makes an accepting login only for a participant-
// kind command, an open registry, no login and no session under the ID; the
// client handler's path makes a refusing one without the kind condition.
TEST_F(LoginServerTest, TheCreationPathsCheckTheRegistryBeforeTheyStartALogin) {
  struct Case {
    const char* name;
    bool participantKind;
    bool stopped;
    bool loginExists;
    bool sessionExists;
    bool accepting;  // path 1 makes one
    bool refusing;   // path 3 makes one
  };
  const Case cases[] = {
      {"open", true, false, false, false, true, true},
      {"classic command", false, false, false, false, false, true},
      {"stopped registry", true, true, false, false, false, false},
      {"login exists", true, false, true, false, false, false},
      {"session exists", true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int path : {1, 3}) {
      pipe = std::make_shared<PipeSocket>(kSession);
      pipe->SetPartner({});
      registry = std::make_shared<oxshared::LoginManager>();
      std::shared_ptr<oxshared::LoginServerBase> existing;
      if (c.loginExists) {
        existing = oxshared::LoginServerDenyIncomingConnection::Create({}, Collaborators());
        ASSERT_TRUE(existing->ConnectionIncoming(std::make_shared<BCommand>(Incoming()), kSession));
        registry->AddLogin(existing);
      }
      if (c.stopped) registry->CancelAll();
      auto command = std::make_shared<BCommand>(Incoming(c.participantKind));
      std::shared_ptr<oxshared::LoginServerBase> made;
      if (path == 1) {
        made = oxshared::CreateIncomingLogin(command, {}, [&](std::int32_t id) { return c.sessionExists && id == kSession; },
                                             registry, Collaborators());
        EXPECT_EQ(made != nullptr, c.accepting);
        EXPECT_TRUE(log.Contains(L"Connection incoming, sessionID = 41", 100));
      } else {
        made = oxshared::CreateRefusingLogin(command, registry, Collaborators());
        EXPECT_EQ(made != nullptr, c.refusing);
      }
      if (made) EXPECT_EQ(registry->FindLogin(kSession), made);
      pipe->Close(false);
      if (made) made->Close();
      if (existing) existing->Close();
    }
  }
}

// The partner's cancel, or a command of another kind, instead of an answer
// ends the loop with 0: no refusal, no block.
TEST_F(LoginRunTest, ACancelOrAForeignCommandInTheLoopEndsItWithoutBlock) {
  EditionGuard switched(1);
  BCommand foreign(7);
  foreign.SetCommandClass(1);
  struct Case {
    const char* name;
    BCommand instead;
    std::wstring line;  // empty: none
  };
  const Case cases[] = {
      {"cancel", peers::LoginScript::Cancel(), L""},
      {"foreign", foreign, L"CLogin::RunAuthenticationMethod(): unexpected command CC=1 CT=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipe = std::make_shared<PipeSocket>(kSession);
    log.Clear();
    PipeLoginTransport transport(pipe);
    peers::LoginScript script;
    script.sessionInformation = Info({{2, 1}});
    script.authentication = peers::LoginScript::Authentication::Password;
    script.chosenType = 6;
    script.insteadOfAnswer[2] = {c.instead};
    Start();
    peers::LoginClient(transport, script).Run();
    WaitEnded();
    EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: AuthenticateServer failed, result=0", 100));
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_FALSE(log.Contains(L"CLoginServer::RunMainAuthenticationLoop: authentication failed"));
    EXPECT_EQ(blocks.Get(kPartner).blockCount, 0u);
  }
}


// ---- the methods of the challenge loop: tokens, control password, a manager's key ----

// The control centre as the login's key lookup asks it: the manager's rights
// and, when they let it in, its key, both at once.
class ControlCentre : public oxclientbase::DeviceManagement::ControlCenterImplementationInterface {
 public:
  bool RequestRights(const boost::uuids::uuid&, RightsCallback callback) override {
    ++rightsAsked;
    callback(rights);
    return true;
  }
  bool RequestPublicKey(const boost::uuids::uuid&, PublicKeyCallback callback) override {
    callback(key);
    return true;
  }
  std::atomic<std::uint32_t> rights{2};
  std::shared_ptr<oxencrypt::CryptoKey> key;
  std::atomic<int> rightsAsked{0};
};

// The stored wall clock for the test's length.
class WallClockGuard {
 public:
  explicit WallClockGuard(const boost::posix_time::ptime& now)
      : m_clock(std::make_shared<oxplatform::ManualClock>()), m_old(oxplatform::SetClock(m_clock)) {
    Set(now);
  }
  ~WallClockGuard() { oxplatform::SetClock(m_old); }
  void Set(const boost::posix_time::ptime& now) {
    m_clock->SetWallTimeMicroseconds((now - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds());
  }

 private:
  std::shared_ptr<oxplatform::ManualClock> m_clock;
  std::shared_ptr<const oxplatform::IClock> m_old;
};

// Logins of an edition that authenticates through the challenge loop; the
// partner chooses its method and proves it.
class LoginMethodsTest : public LoginRunTest {
 protected:
  // One login of the scripted partner (the script's method answers every
  // challenge); `ready` runs after the login started, before the partner.
  peers::LoginOutcome RunLogin(peers::LoginScript script, std::int32_t connectionType = 1,
                               BCommand incoming = Incoming(), const std::function<void()>& ready = {}) {
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    statistics->Clear();
    recordingOwner = std::make_shared<RecordingOwner>();
    owner = recordingOwner;
    PipeLoginTransport transport(pipe);
    script.sessionInformation = Info({{2, connectionType}});
    script.authentication = peers::LoginScript::Authentication::Password;
    Start(incoming);
    if (ready) ready();
    const peers::LoginOutcome outcome = peers::LoginClient(transport, script).Run();
    WaitEnded();
    return outcome;
  }
  std::shared_ptr<oxshared::CConnectParam> Connection() const { return login->GetConnectParam(); }
  // Only the first of the partner's attempts got in, or none did: the verdict,
  // the hand-over and the block tell.
  void ExpectAccepted(const peers::LoginOutcome& outcome) {
    EXPECT_EQ(outcome.end, peers::LoginOutcome::End::Accepted) << outcome.failure;
    EXPECT_EQ(outcome.challenges.size(), 1u);
    EXPECT_TRUE(login->IsHandedOver());
    EXPECT_EQ(blocks.Get(kPartner).blockCount, 0u);
  }
  void ExpectRefusedAndBlocked(const peers::LoginOutcome& outcome) {
    EXPECT_EQ(outcome.end, peers::LoginOutcome::End::Refused) << outcome.failure;
    EXPECT_EQ(outcome.challenges.size(), 5u);
    EXPECT_EQ(outcome.authenticated, 0);
    ExpectNobodyLetIn();
    EXPECT_EQ(blocks.Get(kPartner).blockCount, 1u);
    blocks.Set(kPartner, {});
  }

  EditionGuard loopEdition{1};
};

// A login token lets its partner in once: the first digest over it is the
// last one it is checked against, right or wrong. Tokens count only for remote
// control and while passwords are allowed; a wrong one goes on to the
// passwords, which has none here, so every attempt is refused.
TEST_F(LoginMethodsTest, ALoginTokenLetsThePartnerInOnceAndOnlyForRemoteControl) {
  struct Case {
    const char* name;
    std::vector<std::wstring> tokens;  // per challenge
    std::int32_t connectionType;
    std::int32_t level;
    bool accepted;
    const wchar_t* line;  // a line of the refused case (level 70)
  };
  const Case cases[] = {
      {"right", {L"7f3a-token"}, 1, 5, true, nullptr},
      {"wrong, then right: used up", {L"not-it", L"7f3a-token"}, 1, 5, false,
       L"AuthenticationLoginToken_Passive: No token available"},
      {"remote support", {L"7f3a-token"}, 10, 5, false,
       L"CLoginServer::CreateTokenAuthenticationMethod: authentication using tokens is disabled"},
      {"passwords not allowed", {L"7f3a-token"}, 1, 4, false,
       L"CLoginServer::CreateTokenAuthenticationMethod: authentication using tokens is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(ck::Security_Security_Limit_Authentication_Level, SettingsValue(c.level));
    peers::LoginScript script;
    script.chosenType = 5;
    script.loginTokens = c.tokens;
    const peers::LoginOutcome outcome =
        RunLogin(script, c.connectionType, Incoming(), [&] { Connection()->SetLoginToken(L"7f3a-token"); });
    if (c.accepted) {
      ExpectAccepted(outcome);
      EXPECT_TRUE(log.Contains(L"AuthenticationLoginToken_Passive: Token valid = 1", 70));
      EXPECT_THAT(statistics->Calls(), ::testing::Contains(std::string("SetPasswordKind 0")));
    } else {
      ExpectRefusedAndBlocked(outcome);
      EXPECT_TRUE(log.Contains(c.line, 70));
      EXPECT_FALSE(log.Contains(L"AuthenticationLoginToken_Passive: Token valid = 1"));
    }
    // Whoever read it for a check cleared it.
    EXPECT_EQ(Connection()->GetLoginToken().empty(), c.connectionType == 1 && c.level == 5);
  }
}

// The restored session's token: taken from the settings (which are cleared)
// only for the partner it was made for, and good for an hour after it was made.
TEST_F(LoginMethodsTest, AReconnectTokenHoldsOnlyForItsPartnerWithinItsHour) {
  namespace pt = boost::posix_time;
  const pt::ptime made(boost::gregorian::date(2026, 12, 13), pt::hours(12));
  WallClockGuard wall(made);
  struct Case {
    const char* name;
    std::uint32_t notifyId;
    pt::time_duration after;
    std::int32_t token;  // the partner's
    bool accepted;
    bool taken;  // the settings were for this partner
  };
  const Case cases[] = {
      {"within the hour", kPartner, pt::minutes(59), -4711, true, true},
      {"at the hour", kPartner, pt::hours(1), -4711, true, true},
      {"a second late", kPartner, pt::hours(1) + pt::seconds(1), -4711, false, true},
      {"made later than now", kPartner, -pt::seconds(1), -4711, false, true},
      {"wrong token", kPartner, pt::minutes(1), 4711, false, true},
      {"another partner's", 987654, pt::minutes(1), -4711, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(ck::Restore_Session_Notify_ID, SettingsValue(static_cast<std::int32_t>(c.notifyId)));
    Set(ck::Restore_Session_Token, SettingsValue(-4711));
    Set(ck::Restore_Session_Token_Time, SettingsValue(std::wstring(L"20261213T120000")));
    wall.Set(made + c.after);
    peers::LoginScript script;
    script.chosenType = 4;
    script.reconnectTokens = {c.token};
    const peers::LoginOutcome outcome = RunLogin(script);
    if (c.accepted) {
      ExpectAccepted(outcome);
      // The hand-over names the restored session by its token, used up by the check as it is.
      const auto handOvers = channel->SentOf(3, 2);
      ASSERT_EQ(handOvers.size(), 1u);
      EXPECT_EQ(handOvers[0].GetParamInt(9), std::make_pair(4u, -4711));
    } else {
      ExpectRefusedAndBlocked(outcome);
    }
    EXPECT_EQ(log.Contains(L"AuthenticationReconnectToken_Passive: Token valid = 1", 70), c.token == -4711 && c.taken);
    if (c.taken && !c.accepted) {
      EXPECT_TRUE(log.Contains(L"AuthenticationReconnectToken_Passive: No token available", 70));
    }
    EXPECT_EQ(login->GetReconnectToken() != nullptr, c.taken);
    EXPECT_EQ(Connection()->GetReconnectToken(), 0);
    EXPECT_EQ(settings->GetUInt(ck::Restore_Session_Notify_ID), c.taken ? 0u : c.notifyId);
    EXPECT_EQ(settings->GetInt(ck::Restore_Session_Token), c.taken ? 0 : -4711);
    EXPECT_EQ(settings->GetString(ck::Restore_Session_Token_Time).empty(), c.taken);
  }
}

// The user is warned after a login token let the partner in, when the
// incoming connection asks for it: the answer is kept on the session, and a
// refusal turns the acceptance into a denial and reports the partner. The
// token is used up by then, so the later attempts are denied without asking.
TEST_F(LoginMethodsTest, ALoginTokenAcceptedUnderAWarningWaitsForTheUser) {
  auto recording = std::make_shared<RecordingSecureNetwork>(nullptr);
  secureNetwork = recording;
  struct Case {
    const char* name;
    std::int32_t mask;
    std::uint32_t answer;  // 3 allows, 1 refuses
    bool accepted;
    bool asked;
  };
  const Case cases[] = {
      {"warned, allowed", 32, 3, true, true},
      {"warned, refused", 32 | 16, 1, false, true},
      {"only reconnect tokens warned", 16, 1, true, false},
      // Parameter 22 names the terminal-server user, whatever its bits.
      {"a terminal-server user of 32", 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warning.reset();
    warningAnswer = c.answer;
    peers::LoginScript script;
    script.chosenType = 5;
    script.loginTokens = {L"7f3a-token"};
    warningMask = c.mask;
    BCommand incoming = Incoming();
    incoming.AddParamInt(22, 32);
    incoming.AddParamInt(24, 77);
    const std::size_t reportsBefore = recording->SentCommands().size();
    const peers::LoginOutcome outcome =
        RunLogin(script, 1, incoming, [&] { Connection()->SetLoginToken(L"7f3a-token"); });
    if (c.accepted) {
      ExpectAccepted(outcome);
    } else {
      ExpectRefusedAndBlocked(outcome);
    }
    ASSERT_EQ(warning != nullptr, c.asked);
    if (!c.asked) continue;
    EXPECT_EQ(warning->Asked(), 1);
    EXPECT_EQ(pipe->Int64s()[117], c.accepted ? 0 : 1);
    const auto sent = recording->SentCommands();
    ASSERT_EQ(sent.size() - reportsBefore, c.accepted ? 0u : 1u);
    if (c.accepted) continue;
    const BCommand& report = sent.back().command;
    EXPECT_EQ(sent.back().targetID, 20u);
    EXPECT_EQ(report.GetCommandClass(), 1);
    EXPECT_EQ(report.GetCommandType(), 27);
    EXPECT_EQ(report.GetParamInt(1).second, 77);
    EXPECT_EQ(report.GetParamUInt(2).second, kPartner);
  }
}

// A control password is opened with the private key that came with the
// incoming connection and checked against the fixed passwords.
TEST_F(LoginMethodsTest, AControlPasswordOpensOnlyWithTheKeyThatCameWithTheConnection) {
  auto data = [](const std::string& name) {
    std::ifstream in(SourceDir() / "tests" / "authentication" / "data" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string blob = data("control_password_key.blob");
  const std::string second = data("control_password_second.b64");
  oxhelper::SettingsSRPAdapter srpSettings(settings);
  Set(ck::PermanentPassword, SettingsValue(oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(L"zweites-Paßwort", srpSettings)));
  struct Case {
    const char* name;
    std::string blob;
    std::string cipherText;
    bool accepted;
    const wchar_t* line;  // level 100 or 200
  };
  const Case cases[] = {
      {"right", blob, second, true, L"AuthenticationControlPassword_Passive::NextStep: authentication OK"},
      {"no key with the connection", "", second, false,
       L"AuthenticationControlPassword_Passive::NextStep: control password decryption failed"},
      {"not encrypted for the key", blob, "bm90IGEgY2lwaGVydGV4dA==", false,
       L"AuthenticationControlPassword_Passive::NextStep: control password decryption failed"},
      {"empty password", blob, data("control_password_empty.b64"), false,
       L"AuthenticationControlPassword_Passive::NextStep: decrypted control password is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::LoginScript script;
    script.chosenType = 2;
    script.passwordMarker = false;
    script.controlPassword = std::wstring(c.cipherText.begin(), c.cipherText.end());
    BCommand incoming = Incoming();
    if (!c.blob.empty()) incoming.AddParam(8, c.blob.data(), c.blob.size());
    const peers::LoginOutcome outcome = RunLogin(script, 1, incoming);
    if (c.accepted) {
      ExpectAccepted(outcome);
    } else {
      ExpectRefusedAndBlocked(outcome);
    }
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_THAT(statistics->Calls(), ::testing::Contains(std::string("SetPasswordKind 1")));
  }
}

// Eight logins of one partner at once, every one with a wrong password: the
// block store lets one of them check keys at a time and blocks the partner
// after the fifth wrong one, so that no more than five keys are checked in
// all; the others hear that the partner is to wait.
TEST_F(LoginMethodsTest, ParallelLoginsOfOnePartnerHaveNoMoreThanFiveKeysChecked) {
  oxhelper::SettingsSRPAdapter srpSettings(settings);
  Set(ck::PermanentPassword,
      SettingsValue(oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(L"richtig", srpSettings)));
  constexpr int kLogins = 8;
  struct Running {
    std::int32_t session;
    std::shared_ptr<PipeSocket> socket;
    std::shared_ptr<CLoginServer> login;
  };
  std::vector<Running> running;
  for (int i = 0; i < kLogins; ++i) {
    const std::int32_t session = kSession + 1 + i;
    auto socket = std::make_shared<PipeSocket>(session);
    oxshared::LoginCollaborators collaborators = Collaborators();
    collaborators.socketMaker = [socket](std::int32_t) { return socket; };
    auto made = CLoginServer::Create(owner, nullptr, collaborators);
    made->SetRegistry(registry);
    running.push_back({session, socket, made});
  }
  // Every partner is ready before any login starts, so that they run at once.
  std::vector<std::unique_ptr<PipeLoginTransport>> transports;
  for (const Running& r : running) transports.push_back(std::make_unique<PipeLoginTransport>(r.socket));
  for (const Running& r : running) {
    BCommand incoming = Incoming();
    incoming.AddParamInt(252, r.session);
    ASSERT_TRUE(r.login->ConnectionIncoming(std::make_shared<BCommand>(incoming), r.session));
  }
  std::vector<std::future<peers::LoginOutcome>> partners;
  for (const auto& transport : transports) {
    partners.push_back(std::async(std::launch::async, [transport = transport.get()] {
      peers::LoginScript script;
      script.sessionInformation = Info({{2, 1}});
      script.authentication = peers::LoginScript::Authentication::Password;
      script.chosenType = 1;
      script.passwords = {L"falsch"};
      return peers::LoginClient(*transport, script).Run();
    }));
  }
  std::size_t keys = 0;
  int toldToWait = 0;
  for (auto& partner : partners) {
    const peers::LoginOutcome outcome = partner.get();
    EXPECT_EQ(outcome.end, peers::LoginOutcome::End::Refused) << outcome.failure;
    keys += outcome.passwordTries.size();
    if (outcome.refusal == 1) {
      ++toldToWait;
      EXPECT_TRUE(outcome.passwordTries.empty());
      EXPECT_TRUE(outcome.blockedSeconds.has_value());
    }
  }
  for (const Running& r : running) {
    ASSERT_TRUE(Eventually([&] { return !registry->FindLogin(r.session); }));
    r.login->Close();
  }
  EXPECT_EQ(keys, 5u);
  EXPECT_EQ(toldToWait, kLogins - 1);
  EXPECT_EQ(blocks.Get(kPartner).blockCount, 1u);
  EXPECT_EQ(recordingOwner->handOvers.load(), 0);
}

// A login whose partner's block record cannot be read checks nothing the
// partner proves: it refuses with a wait, as for a blocked partner, and the
// user is never asked.
TEST_F(LoginRunTest, ALoginWhoseBlockRecordCannotBeReadRefusesBeforeAnyCheck) {
  struct Case {
    const char* name;
    bool refused;  // the channel refuses the request, else it is answered without a verdict
  };
  const Case cases[] = {{"answered without a verdict", false}, {"the channel refuses the request", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipe = std::make_shared<PipeSocket>(kSession);
    channel->Clear();
    log.Clear();
    user.reset();
    userAnswer = 3;
    Answer([](const BCommand& sent) -> std::optional<BCommand> {
      if (sent.GetCommandType() == 46) return BCommand(46);
      return std::nullopt;
    });
    channel->SetRefusal([&c](const BCommand& sent) { return c.refused && sent.GetCommandType() == 46; });
    PlayAcceptedPartner({Mode(10)});
    Start();
    Finish();
    channel->SetRefusal({});
    const auto results = SentOfType(5);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(HexText(results[0].GetParam(4)), "01000000");
    EXPECT_EQ(results[0].GetParamUInt(5).second, oxshared::BlockAttempt::kTryLaterSeconds);
    EXPECT_TRUE(log.Contains(L"CLoginServer.AuthenticateServer: the block record cannot be read, try later", 300));
    EXPECT_EQ(user, nullptr);
    EXPECT_FALSE(login->IsHandedOver());
  }
}

// A meeting's participant proves the meeting's password by its token, once.
TEST_F(LoginMethodsTest, AMeetingPasswordLetsAParticipantInByItsTokenOnce) {
  struct Case {
    const char* name;
    std::vector<std::wstring> tokens;
    std::int32_t level;
    bool accepted;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"right", {L"geheim"}, 5, true, L"AuthenticationMeeting_Passive: Token valid = 1"},
      {"wrong, then right: used up", {L"falsch", L"geheim"}, 5, false, L"AuthenticationMeeting_Passive: No token available"},
      {"passwords not allowed", {L"geheim"}, 4, false,
       L"CLoginServer::CreateMeetingPasswordAuthenticationMethod: authentication using a meeting password is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(ck::Security_Security_Limit_Authentication_Level, SettingsValue(c.level));
    peers::LoginScript script;
    script.chosenType = 3;
    script.meetingPasswordTokens = c.tokens;
    BCommand incoming = Incoming();
    incoming.AddParamString(10, L"geheim");
    const peers::LoginOutcome outcome = RunLogin(script, 9, incoming);
    if (c.accepted) {
      ExpectAccepted(outcome);
    } else {
      ExpectRefusedAndBlocked(outcome);
    }
    EXPECT_TRUE(log.Contains(c.line, 70));
  }
}

// A manager enters by its key: the control centre's rights and key, the
// device's challenge, the partner's MAC. The partner addresses one of the
// device's three IDs. Every refused attempt is followed by a challenge that
// tells a refused key (retry information 4); only the last refusal before a
// challenge reaches the partner as the end marker (28), as the others give
// way to the next challenge.
TEST_F(LoginMethodsTest, AManagerEntersByItsKeyWhenTheControlCentreLetsIt) {
  oxencrypt::RandomSource random;
  const auto key = std::make_shared<oxencrypt::CryptoKeyRSA>(false, random);
  auto centre = std::make_shared<ControlCentre>();
  centre->key = std::make_shared<oxencrypt::CryptoKeyRSA>(key->ExportPublicKey(), random);
  using oxclientbase::DeviceManagement::ControlCenterImplementationInterface;
  ControlCenterImplementationInterface::SetInstance(centre);
  struct Removed {
    ~Removed() { ControlCenterImplementationInterface::SetInstance(nullptr); }
  } removed;
  Set(ck::ClientIdOfSession, SettingsValue(111));
  Set(ck::ClientIDOfServer, SettingsValue(222));
  Set(ck::ClientIDOfTSUser, SettingsValue(333));
  Set(ck::OwningManagerAccountRights, SettingsValue(2));
  struct Case {
    const char* name;
    std::uint32_t target;
    std::uint32_t rights;
    bool bigEndianTarget;
    bool accepted;
    int keyChallenges;
    int endMarkers;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"session ID", 111, 2, false, true, 1, 0, L"AuthenticationPublicKey_Passive::Verify: Success"},
      {"terminal-server user's ID", 333, 2, false, true, 1, 0, L"AuthenticationPublicKey_Passive::Verify: Success"},
      {"MAC over a big-endian target", 222, 2, true, false, 5, 0,
       L"AuthenticationPublicKey_Passive::Verify: Permission Denied"},
      {"no right", 111, 1, false, false, 0, 1, L"AuthenticationPublicKey_Passive::SendChallenge: no right"},
      {"another ID", 444, 2, false, false, 0, 1,
       L"AuthenticationPublicKey_Passive::SendChallenge: Invalid TARGET: 444, Possible IDs SESSION: 111 SERVER: 222 TSUSER: 333"},
  };
  // The request comes with the choice of type 7 and the partner waits for the
  // answer, or it comes in a command of its own after a choice without it.
  for (const Case& c : cases) {
    for (const bool onItsOwn : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (onItsOwn ? ", request on its own" : ", request with the choice"));
      centre->rights = c.rights;
      peers::ManagerIdentity manager;
      for (std::size_t i = 0; i < manager.managementId.size(); ++i) {
        manager.managementId[i] = static_cast<std::uint8_t>(0x40 + i);
      }
      manager.sourceData = "the manager's own source data";
      manager.target = c.target;
      manager.source = kPartner;
      manager.privateKey = *key->GetPrivateKey();
      manager.bigEndianTarget = c.bigEndianTarget;
      peers::LoginScript script;
      script.chosenType = 7;
      script.manager = manager;
      script.keyRequestOnItsOwn = onItsOwn;
      const peers::LoginOutcome outcome = RunLogin(script);
      if (c.accepted) {
        ExpectAccepted(outcome);
      } else {
        ExpectRefusedAndBlocked(outcome);
        for (std::size_t i = 1; i < outcome.challenges.size(); ++i) EXPECT_EQ(outcome.challenges[i].retryInfoType, 4);
      }
      EXPECT_EQ(outcome.keyChallenges, c.keyChallenges);
      EXPECT_EQ(outcome.keyRefusals, c.endMarkers);
      // Asked once per attempt that names an ID of the device.
      EXPECT_EQ(centre->rightsAsked.exchange(0), c.target == 444 ? 0 : (c.accepted ? 1 : 5));
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

}  // namespace
}  // namespace oxtest::LoginServerTest
