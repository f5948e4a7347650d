/*
 * Checks how a session's access-control feature settles the local profile, whether it blocks the
 * session, and what it tells the partner. A SessionWorld builds the endpoint from a given profile
 * or from the settings, which already sends a first allow command. The tests then feed in commands
 * and compare three places that have to agree: the feature's properties, the connection parameters
 * and the commands sent. In the allow command, 0 goes with an unblocked session, 2 with a blocked
 * one, and 1 with a session allowed after confirmation.
 */
#include "app/sessions/SessionFeatureAccessControlsServer.h"

#include "authentication/records/OXCommandAccessControlHelper.h"
#include "core/runtime/Logging.h"
#include "core/settings/RCAccessControlSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oxtest::session_feature_access_controls_server_test {

namespace {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::SessionWorld;
using oxtest::sessions::WorldOptions;
using ::testing::ElementsAre;

// The parameter 1 of every allow command (type 11) the endpoint sent.
std::vector<std::int32_t> AllowValues(const SessionWorld& world) {
  // Kept in the order of sending, so a test can check the sequence as well as the values.
  std::vector<std::int32_t> values;
  for (const auto& sent : world.socket->SentCommands()) {
    if (sent.command.GetCommandType() == 11 && sent.command.GetCommandClass() == 2) {
      values.push_back(sent.command.GetParamInt(1).second);
    }
  }
  return values;
}

// Builds the command by which a partner sends its profile. The source is participant 123456789 of
// session 7, which the manager's call list shows as "123456789@7". Without a profile the command
// is still sent, just without those parameters.
oxtest::sessions::CommandPtr Profile(const std::optional<RCAccessControl>& profile) {
  auto command = MakeCommand(23, 4);
  command->SetSourceParticipant(ParticipantIdentifier(7, 123456789));
  if (profile) oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(*profile, *command);
  return command;
}

RCAccessControl Type(std::int32_t type) { return RCAccessControl(type); }

TEST(SessionFeatureAccessControlsServerTest, KeepsTheProfileTheSessionSet) {
  SessionWorld world({.sessionProfile = Type(RCAccessControl::ViewAndShow)});
  const auto& feature = *world.endpoint->accessControls;
  EXPECT_EQ(feature.GetLocalAccessControlProperty().Get(), Type(RCAccessControl::ViewAndShow));
  EXPECT_EQ(world.param->GetAccessControl(), Type(RCAccessControl::ViewAndShow));
  // Stays undefined until a profile command from the partner arrives. Until then, view-and-show
  // does not block the session although it is less than full access.
  EXPECT_EQ(feature.GetPartnerAccessControlProperty().Get().GetAccessControlType(), RCAccessControl::Undefined);
  EXPECT_FALSE(feature.GetBlockedProperty().Get());
  EXPECT_THAT(AllowValues(world), ElementsAre(0));
}

TEST(SessionFeatureAccessControlsServerTest, TakesTheServerSideProfileOfTheSettingsWhenTheSessionSetNone) {
  SessionWorld world;
  RCAccessControl expected(RCAccessControl::DenyAccess);
  // Load fills the value in place from the same settings the world used, so the test follows the
  // settings instead of repeating their defaults.
  oxshared::RCAccessControlSettings::Load(expected, 1, world.settings);
  EXPECT_EQ(world.endpoint->accessControls->GetLocalAccessControlProperty().Get(), expected);
  EXPECT_EQ(world.param->GetAccessControl(), expected);
}

TEST(SessionFeatureAccessControlsServerTest, GivesAMeetingItsPresentationProfileAndBlocksItWithoutFlagB) {
  for (const bool changeDirection : {true, false}) {
    SCOPED_TRACE(changeDirection);
    // The settings are changed through a callback because the endpoint settles its profile while
    // the world is being built; a later change would not show in these checks.
    SessionWorld world({.connectionType = 9, .prepareSettings = [changeDirection](oxshared::UserSettings& settings) {
                          settings.SetProperty(oxshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir,
                                               changeDirection, true, oxhelper::ChangedByLogic);
                        }});
    const auto& feature = *world.endpoint->accessControls;
    const RCAccessControl local = feature.GetLocalAccessControlProperty().Get();
    // Denying the change of direction makes the profile differ from the presentation preset, so
    // its type is reported as custom.
    EXPECT_EQ(local.GetAccessControlType(), changeDirection ? RCAccessControl::Presentation : RCAccessControl::Custom);
    EXPECT_EQ(local.GetSwitchSides(),
              changeDirection ? Type(RCAccessControl::Presentation).GetSwitchSides() : RCAccessControl::Denied);
    EXPECT_EQ(world.param->GetAccessControl(), local);
    EXPECT_TRUE(feature.GetBlockedProperty().Get());
    EXPECT_THAT(AllowValues(world), ElementsAre(2));
  }
  // Flag B is the one difference from the blocked meetings above; it turns the 2 into a 0.
  SessionWorld allowed({.connectionType = 9, .flagB = true});
  EXPECT_FALSE(allowed.endpoint->accessControls->GetBlockedProperty().Get());
  EXPECT_THAT(AllowValues(allowed), ElementsAre(0));
}

TEST(SessionFeatureAccessControlsServerTest, AllowsAfterConfirmationWithoutUnblockingWhenAProfileAsksForIt) {
  SessionWorld world({.sessionProfile = Type(RCAccessControl::FullAccess)});
  auto& feature = *world.endpoint->accessControls;
  feature.ReceivedAccessControlSettings(Profile(Type(RCAccessControl::ConfirmAll)));
  ASSERT_TRUE(feature.GetBlockedProperty().Get());
  // Removes the commands sent at the start and for the partner's profile, so the list below begins
  // with the first SetAllowed.
  world.socket->Clear();

  // Allowing sends 1, but the session stays blocked because the partner's profile asks for
  // confirmation. Taking the permission back sends 2, hence the sequence 1, 2.
  feature.SetAllowed(true);
  const auto sent = world.socket->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(HexText(sent[0].command.Serialize()), "0b03010400000001000000fc0400000007000000fe0100000002");
  EXPECT_EQ(sent[0].priority, 136);
  EXPECT_EQ(sent[0].processTypes, 4u);
  EXPECT_TRUE(feature.GetBlockedProperty().Get());

  feature.SetAllowed(false);
  EXPECT_TRUE(feature.GetBlockedProperty().Get());
  EXPECT_THAT(AllowValues(world), ElementsAre(1, 2));
}

TEST(SessionFeatureAccessControlsServerTest, LetsAPartnersProfileNarrowButNeverWidenTheSession) {
  struct Case {
    const char* name;
    std::int32_t local;
    std::optional<RCAccessControl> received;
    RCAccessControl parametersAfter;
    bool blockedAfter;
    std::int32_t allowValue;
  };
  // Worked out with the same combining rule that joins two profiles, so the table need not spell
  // out every single right.
  const RCAccessControl narrowed =
      RCAccessControl::CombineMostRestrictive(Type(RCAccessControl::FullAccess), Type(RCAccessControl::ViewAndShow));
  // The session ends up unblocked in two rows, both with full access locally and nothing less from
  // the partner. Two equal profiles are not enough: confirm-all on both sides still blocks and
  // sends 2.
  const std::vector<Case> cases = {
      {"both full access", RCAccessControl::FullAccess, Type(RCAccessControl::FullAccess),
       Type(RCAccessControl::FullAccess), false, 0},
      {"the partner narrows", RCAccessControl::FullAccess, Type(RCAccessControl::ViewAndShow), narrowed, true, 2},
      // The partner's full access neither replaces the local view-and-show
      // nor unblocks the session.
      {"the partner would widen", RCAccessControl::ViewAndShow, Type(RCAccessControl::FullAccess),
       Type(RCAccessControl::ViewAndShow), true, 2},
      {"equal but not full access", RCAccessControl::ConfirmAll, Type(RCAccessControl::ConfirmAll),
       Type(RCAccessControl::ConfirmAll), true, 2},
      {"no profile in the command", RCAccessControl::FullAccess, std::nullopt, Type(RCAccessControl::FullAccess), false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWorld world({.sessionProfile = Type(c.local)});
    // The start has already sent an allow command and may have called the manager. Both records
    // are emptied so that the checks see one entry from the profile command alone.
    world.socket->Clear();
    world.manager->Clear();
    LogCapture log;
    world.endpoint->accessControls->ReceivedAccessControlSettings(Profile(c.received));
    EXPECT_EQ(world.param->GetAccessControl(), c.parametersAfter);
    EXPECT_EQ(world.endpoint->accessControls->GetBlockedProperty().Get(), c.blockedAfter);
    EXPECT_THAT(AllowValues(world), ElementsAre(c.allowValue));
    // A command without a profile does not leave the partner's side undefined: it takes the
    // profile in force for the session.
    EXPECT_EQ(world.endpoint->accessControls->GetPartnerAccessControlProperty().Get(),
              c.received ? *c.received : c.parametersAfter);
    // The manager is told the resulting profile, not the one received. When the partner would
    // widen view-and-show to full access, it hears view-and-show.
    EXPECT_THAT(world.manager->Calls(),
                ElementsAre("access 123456789@7 type " + std::to_string(c.parametersAfter.GetAccessControlType())));
    EXPECT_TRUE(log.Contains(L"CServerThreadInfo::Received_AccessControlSettings: ", 100));
  }
}

TEST(SessionFeatureAccessControlsServerTest, TakesTheLocalInputSwitchAndThePartnersFlags) {
  SessionWorld world({.sessionProfile = Type(RCAccessControl::FullAccess)});
  auto& feature = *world.endpoint->accessControls;
  // Without parameter 1 the command is refused. With the parameter set to false it is taken and
  // blocks the session, although the profile is full access.
  const auto input = MakeCommand(15, 2);
  EXPECT_FALSE(feature.HandleLocalInputCommand(*input));
  input->AddParamBool(1, false);
  EXPECT_TRUE(feature.HandleLocalInputCommand(*input));
  EXPECT_TRUE(feature.GetBlockedProperty().Get());

  const auto info = MakeCommand(7, 4);
  info->AddParamBool(15, true);
  feature.UpdateFromPartnerInfo(*info);
  EXPECT_TRUE(feature.GetPartnerFlag15Property().Get());
  EXPECT_FALSE(feature.GetPartnerFlag20Property().Get());
  // Each partner information replaces the flags as a whole: a missing parameter clears a flag set
  // earlier and does not leave it as it was.
  feature.UpdateFromPartnerInfo(*MakeCommand(7, 4));
  EXPECT_FALSE(feature.GetPartnerFlag15Property().Get());
}

TEST(SessionFeatureAccessControlsServerTest, DoesNothingOnceTheEndpointIsGone) {
  SessionWorld world({.sessionProfile = Type(RCAccessControl::FullAccess)});
  // Holds the feature beyond its endpoint, which works because the feature does not own the
  // endpoint.
  const auto feature = world.endpoint->accessControls;
  world.endpoint.reset();
  // Cleared after the endpoint is gone, so anything sent while it was taken down does not count.
  world.socket->Clear();
  feature->SetAllowed(false);
  // With a living endpoint this profile narrows the parameters and blocks the session, as the
  // table above shows. Here both must stay as they were.
  feature->ReceivedAccessControlSettings(Profile(Type(RCAccessControl::ViewAndShow)));
  EXPECT_TRUE(world.socket->SentCommands().empty());
  EXPECT_FALSE(feature->GetBlockedProperty().Get());
  EXPECT_EQ(world.param->GetAccessControl(), Type(RCAccessControl::FullAccess));
}

}  // namespace

}  // namespace oxtest::session_feature_access_controls_server_test
