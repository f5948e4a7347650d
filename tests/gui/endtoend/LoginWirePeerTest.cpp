// The login on the wire, with the GUI side made as the application makes it:
// the partner's route request becomes a session, its session-started command
// a login of the incoming-session handler on the session's pseudo socket.
#include <gtest/gtest.h>

#include "tests/gui/endtoend/GuiEndToEndWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::login_wire_peer_test {

namespace {

using namespace oxtest::gui_endtoend;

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
    const std::uint32_t sessionId = GuiDevice::SessionId();
    ASSERT_NE(sessionId, 0u);

    ASSERT_TRUE(device.Eventually([&] { return device.logins->FindLogin(static_cast<std::int32_t>(sessionId)) != nullptr; }));
    const auto login = std::dynamic_pointer_cast<oxshared::CLogin>(device.logins->FindLogin(static_cast<std::int32_t>(sessionId)));
    ASSERT_TRUE(login);
    const auto socket = oxshared::CPseudoSocket::Find(static_cast<std::int32_t>(sessionId));
    ASSERT_TRUE(socket);
    EXPECT_EQ(login->GetSocket(), socket);
    EXPECT_EQ(login->GetConnectParam()->GetPartnerClientID(), kPartner);
    EXPECT_TRUE(device.Eventually([&] { return log.Contains(L"CLogin::run()", 100); }));
    EXPECT_TRUE(device.owner->HandOvers().empty());
  });
}

}  // namespace

}  // namespace oxtest::login_wire_peer_test
