// The login on the wire, with the GUI side made as the application makes it:
// the partner's route request becomes a session, its session-started command
// a login of the incoming-session handler on the session's pseudo socket,
// and the partner's login client (over the router peer and the legacy data
// channel) meets the device's login: accepted and handed over to the
// session, or refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/endtoend/GuiEndToEndWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::login_wire_peer_test {

namespace {

using namespace oxtest::gui_endtoend;
using oxhelper::BCommand;
using peers::LoginOutcome;
using peers::LoginScript;

constexpr std::uint32_t kGuiType = 2;

std::int32_t SessionOf(const GuiDevice&) { return static_cast<std::int32_t>(GuiDevice::SessionId()); }

// The status texts the GUI got (class 1 type 7), as (text id, kind).
std::vector<std::pair<std::wstring, std::int32_t>> StatusTexts(const GuiDevice& device) {
  std::vector<std::pair<std::wstring, std::int32_t>> texts;
  for (const BCommand& status : device.guiSeen->Of(1, 7)) {
    texts.emplace_back(status.GetParamString(1).second, status.GetParamInt(2).second);
  }
  return texts;
}

// The main-window notices the GUI got (class 1 type 44 without a question).
std::vector<BCommand> Notices(const GuiDevice& device) {
  std::vector<BCommand> notices;
  for (const BCommand& command : device.guiSeen->Of(1, 44)) {
    if (command.GetParamInt(1).second != 2) notices.push_back(command);
  }
  return notices;
}

// The session-started command reaches the application's incoming-session
// handler, whose login registers for the session and reads its registered
// pseudo socket.
TEST(LoginWirePeer, TheSessionStartedCommandStartsALoginOnTheSessionsPseudoSocket) {
  InChild([] {
    oxtest::LogCapture log;
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    ScriptedUser user;
    GuiDevice device(peers, user.Collaborators());
    ASSERT_TRUE(device.Ready());
    ASSERT_TRUE(device.ConnectPartner());
    const std::int32_t sessionId = SessionOf(device);
    ASSERT_NE(sessionId, 0);

    ASSERT_TRUE(device.Eventually([&] { return device.logins->FindLogin(sessionId) != nullptr; }));
    const auto login = std::dynamic_pointer_cast<oxshared::CLogin>(device.logins->FindLogin(sessionId));
    ASSERT_TRUE(login);
    const auto socket = oxshared::CPseudoSocket::Find(sessionId);
    ASSERT_TRUE(socket);
    EXPECT_EQ(login->GetSocket(), socket);
    EXPECT_EQ(login->GetConnectParam()->GetPartnerClientID(), kPartner);
    EXPECT_TRUE(device.Eventually([&] { return log.Contains(L"CLogin::run()", 100); }));
    EXPECT_TRUE(device.owner->HandOvers().empty());
  });
}

// Remote support that the user allows: the partner hears its acceptance, a
// session information after it is skipped, and its mode hands the session
// over to the owner and, through the hub, to the session on the network side.
TEST(LoginWirePeer, AnAllowedRemoteSupportPartnerIsHandedOverToTheSession) {
  InChild([] {
    oxtest::LogCapture log;
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    ScriptedUser user;
    user.remoteSupportAnswer = 3;
    GuiDevice device(peers, user.Collaborators());
    ASSERT_TRUE(device.Ready());
    ASSERT_TRUE(device.ConnectPartner());
    const std::int32_t sessionId = SessionOf(device);

    LoginScript script;
    script.beforeMode = {LoginScript::DefaultSessionInformation()};
    const LoginOutcome outcome = device.RunPartnerLogin(script);
    ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
    EXPECT_EQ(outcome.deviceBanner, std::string("OX 011.000\0\0", 12));
    EXPECT_EQ(outcome.authenticated, 1);
    EXPECT_FALSE(outcome.refusal);
    ASSERT_TRUE(outcome.deviceSessionInformation);
    EXPECT_EQ(user.Questions(), std::vector<std::wstring>{L"remote support: Scripted partner"});

    ASSERT_TRUE(device.Eventually([&] { return device.owner->HandOvers().size() == 1; }));
    EXPECT_EQ(device.owner->HandOvers()[0].socketSession, sessionId);
    EXPECT_EQ(device.owner->HandOvers()[0].connectParam->GetConnectionType(), 10);
    EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: expected OXCmdConnectionMode, received 49", 300));
    EXPECT_TRUE(log.Contains(L"CLoginServer::runServer: ConnectionMode == 10", 100));

    // The session on the network side takes the mode.
    ASSERT_TRUE(device.Eventually([&] { return !device.sessionSeen.OfType(3).empty(); }));
    const auto changes = device.sessionSeen.OfType(3);
    ASSERT_EQ(changes.size(), 1u);
    const BCommand& change = changes[0];
    EXPECT_EQ(change.GetParamInt(252).second, sessionId);
    EXPECT_EQ(change.GetParamInt(2).second, 10);
    const auto started = device.guiSeen->Of(2, 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(change.GetParamUInt(18).second, started[0].GetParamUInt(11).second);
    const BCommand partnersInformation = LoginScript::DefaultSessionInformation();
    EXPECT_EQ(change.GetParamBool(14).second, partnersInformation.GetParamBool(9).second);
    EXPECT_EQ(change.GetParamInt(20).second, partnersInformation.GetParamInt(15).second);
    EXPECT_EQ(change.GetParamBool(21), std::make_pair(std::uint32_t{1}, false));
    EXPECT_TRUE(device.Eventually([&] {
      for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
        if (static_cast<std::int32_t>(session->sessionId) == sessionId) return session->connectionKind == 10;
      }
      return false;
    }));
    EXPECT_TRUE(device.sessionSeen.OfType(4).empty());

    // What the GUI was told: authenticated, and the session's notice (5, for
    // every process: without the own type).
    EXPECT_EQ(StatusTexts(device),
              (std::vector<std::pair<std::wstring, std::int32_t>>{{L"IDS_STATUS_AUTHENTICATED", 0}}));
    bool sessionNotice = false;
    for (const BCommand& notice : Notices(device)) {
      if (notice.GetParamInt(1).second == 5) sessionNotice = !notice.HasParam(2);
    }
    EXPECT_TRUE(sessionNotice);
    // The login's beacons: incoming connection (6) and authentication (7),
    // each on and off again.
    ASSERT_TRUE(device.Eventually([&] { return device.guiSeen->Of(1, 54).size() >= 4; }));
    std::vector<std::pair<std::int32_t, bool>> beacons;
    for (const BCommand& beacon : device.guiSeen->Of(1, 54)) {
      if (beacon.GetParamInt(1).second == 6 || beacon.GetParamInt(1).second == 7) {
        EXPECT_EQ(beacon.GetParamInt(3).second, 0);
        beacons.emplace_back(beacon.GetParamInt(1).second, beacon.GetParamBool(2).second);
      }
    }
    EXPECT_EQ(beacons, (std::vector<std::pair<std::int32_t, bool>>{{6, true}, {7, true}, {7, false}, {6, false}}));
    // Handed over: the login has left the registry.
    EXPECT_TRUE(device.Eventually([&] { return device.logins->FindLogin(sessionId) == nullptr; }));
  });
}

// Partners the login refuses, each with its reason: the user denies remote
// support; a partner asks for another mode (1); a partner speaks the older
// product's protocol. None is handed over; the network side is told to end
// the session.
TEST(LoginWirePeer, RefusedPartnersHearWhyAndTheSessionEnds) {
  struct Case {
    const char* name;
    std::string banner;
    std::int32_t connectionType;
    std::uint32_t userAnswer;
    LoginOutcome::End end;
    std::optional<std::int32_t> refusal;       // the login result's 4
    std::optional<std::int32_t> rejectReason;  // 47
    std::vector<std::wstring> questions;
    std::vector<std::pair<std::wstring, std::int32_t>> status;
    std::vector<std::wstring> lines;
    bool boxShown;
  };
  const std::string ox15("OX 015.000\0\0", 12);
  const Case cases[] = {
      {"user denies", ox15, 10, 1, LoginOutcome::End::Refused, 4, std::nullopt,
       {L"remote support: Scripted partner"},
       {{L"IDS_STATUS_AUTHENTICATIONREJECTED", 2}},
       {L"Login.AuthenticateServer: smart access rejected", L"CLoginServer::runServer: AuthenticateServer failed, result=1"},
       false},
      {"mode 1", ox15, 1, 3, LoginOutcome::End::Refused, 9, 9, {}, {{L"IDS_STATUS_AUTHENTICATIONREJECTED", 2}},
       {L"Incoming connection denied (RemoteSupport), wrong connection mode"}, false},
      {"older protocol", "RFB 003.008\n", 10, 3, LoginOutcome::End::Silent, std::nullopt, std::nullopt, {},
       {{L"IDS_STATUS_INCOMPATIBLE", 2}}, {L"Incoming connect by Oxbrindle 2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InChild([&c] {
      oxtest::LogCapture log;
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      ScriptedUser user;
      user.remoteSupportAnswer = c.userAnswer;
      GuiDevice device(peers, user.Collaborators());
      ASSERT_TRUE(device.Ready());
      ASSERT_TRUE(device.ConnectPartner());
      const std::int32_t sessionId = SessionOf(device);

      LoginScript script;
      script.banner = c.banner;
      script.sessionInformation.AddParamInt(2, c.connectionType);
      // The partner waits for the device's next command or for the session's
      // end (the router closes its leg after the device's); the time only
      // bounds a device that hangs.
      script.receiveTimeout = std::chrono::seconds(60);
      const LoginOutcome outcome = device.RunPartnerLogin(script);
      EXPECT_EQ(outcome.deviceBanner, std::string("OX 011.000\0\0", 12));
      // The login asks for the session's end right after its refusal: the
      // refusal still reaches the partner.
      EXPECT_EQ(outcome.end, c.end) << outcome.failure;
      EXPECT_EQ(outcome.refusal, c.refusal);
      EXPECT_EQ(outcome.rejectReason, c.rejectReason);
      EXPECT_FALSE(outcome.authenticated.has_value() && *outcome.authenticated == 1);
      EXPECT_EQ(user.Questions(), c.questions);
      for (const std::wstring& line : c.lines) EXPECT_TRUE(device.Eventually([&] { return log.Contains(line); })) << line;

      // The session's end, asked of the network side.
      ASSERT_TRUE(device.Eventually([&] { return !device.sessionSeen.OfType(4).empty(); }));
      const BCommand end = device.sessionSeen.OfType(4)[0];
      EXPECT_EQ(end.GetParamInt(252).second, sessionId);
      EXPECT_EQ(end.GetParamBool(2), std::make_pair(std::uint32_t{1}, true));
      EXPECT_EQ(end.GetParamInt(6).second, 1);
      EXPECT_TRUE(device.Eventually([&] { return device.logins->FindLogin(sessionId) == nullptr; }));
      EXPECT_TRUE(device.owner->HandOvers().empty());
      EXPECT_TRUE(device.sessionSeen.OfType(3).empty());
      EXPECT_EQ(StatusTexts(device), c.status);
      bool boxShown = false;
      for (const BCommand& box : device.guiSeen->Of(1, 4)) {
        boxShown |= box.GetParamString(18).second == L"IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION";
      }
      EXPECT_EQ(boxShown, c.boxShown);
      // A refusal after the admission names the GUI in its notice (6).
      if (c.userAnswer == 1) {
        bool refusedNotice = false;
        for (const BCommand& notice : Notices(device)) {
          refusedNotice |= notice.GetParamInt(1).second == 6 && notice.GetParamUInt(2).second == kGuiType;
        }
        EXPECT_TRUE(refusedNotice);
      }
    });
  }
}

}  // namespace

}  // namespace oxtest::login_wire_peer_test
