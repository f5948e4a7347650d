/*
 * Fills a set of hub collaborators from a session table and a connection guard, then drives them
 * as the hub would. Records are made after the wiring, so the lookups show that the collaborators
 * read the live table. Effects are read back from the records' recording session controls or from
 * the collaborators.
 */
#include "network/session/SessionHubCollaborators.h"

#include "network/session/CConnectionGuard.h"
#include "network/session/LocalConnectionGuard.h"
#include "tests/network/session/SessionTestDoubles.h"

#include <gtest/gtest.h>

namespace oxtest::session_hub_collaborators_test {
namespace {

using sessiontest::ControlOf;
using sessiontest::FakeProcess;
using sessiontest::SessionWorld;

TEST(SessionHubCollaboratorsTest, TheHubSeesTheSessionTableThroughItsInterfaces) {
  SessionWorld world;
  const auto guard = std::make_shared<oxnetwork::CConnectionGuard>();
  oxnetwork::HubCollaborators collaborators;
  oxnetwork::AddSessionCollaborators(collaborators, world.manager, guard);

  const auto gui = world.Session(501, 2);
  gui->connectionKind = 10;
  const auto other = world.Session(502, 4);
  const auto found = collaborators.sessionTable->FindSessionByOXSessionID(gui->sessionId);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->osSessionId, 501);
  // The hub's kind is the session's connection kind, not its process type.
  EXPECT_EQ(found->sessionKind, 10);
  EXPECT_EQ(found->ipcHandler, gui->GetIPCHandler());
  // An unknown ID must give an empty result. This also needs the second record's ID not to be the
  // first one's plus one.
  EXPECT_FALSE(collaborators.sessionTable->FindSessionByOXSessionID(gui->sessionId + 1));
  EXPECT_EQ(collaborators.sessionTable->GetSessions(502).size(), 1u);
  EXPECT_EQ(collaborators.sessionTable->GetSessionCount(), 2);

  // The process type comes before the OS session here, while the next call takes the OS session
  // first.
  collaborators.osSessionControl->ProcessLeftSession(4, 501);
  EXPECT_EQ(ControlOf(*gui).processTypes, std::vector<std::uint32_t>{4});
  collaborators.osSessionControl->TerminateWindowsSession(502, 3, false);
  EXPECT_EQ(ControlOf(*other).ends, std::vector<std::int32_t>{3});

  // The hub names the connector of a connecting process; its ID is what the
  // hub later asks for.
  collaborators.terminalServer->ProcessConnected(std::make_shared<FakeProcess>(61), 501, 4, {});
  EXPECT_EQ(collaborators.terminalServer->GetProcessIdOfType(501, 4), 61);
  collaborators.terminalServer->ProcessTerminated(61);
  EXPECT_EQ(collaborators.terminalServer->GetProcessIdOfType(501, 4), 0);

  // The local guard works for gui's record but counts in the shared table, so the entry shows
  // under 501 and not under 502.
  oxnetwork::LocalConnectionGuard local(*gui, guard);
  ASSERT_TRUE(local.EnterIncomingRemoteControl());
  EXPECT_EQ(collaborators.connectionGuard->GetRCConnectionCount(501), 1u);
  EXPECT_EQ(collaborators.connectionGuard->GetRCConnectionCount(502), 0u);
}

}  // namespace
}  // namespace oxtest::session_hub_collaborators_test
