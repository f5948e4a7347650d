/*
 * Drives the file-transfer feature of a session against a recording transceiver manager and
 * compares the exact text of the calls that reach it. The fixture gives the feature its manager
 * through a callback, so commands go in through the feature and their effects come out of Calls()
 * in order. That record accumulates, so a test that looks at one step alone calls Clear() before
 * it. Other cases leave out the manager or the connection parameters and check that nothing is
 * called.
 */
#include "app/sessions/SessionFeatureFileTransfer.h"

#include "core/runtime/Logging.h"
#include "network/session/CConnectParam.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oxtest::session_feature_file_transfer_test {

namespace {

using oxbasesession::SessionFeatureFileTransfer;
using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxtest::sessions::MakeCommand;
using oxtest::sessions::RecordingDataTransceiverManager;
using oxtest::sessions::SessionWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SessionFeatureFileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    feature = SessionFeatureFileTransfer::Create(world.param, world.socket, {}, [this] {
      return std::static_pointer_cast<oxdatatransceiver::IDataTransceiverManager>(manager);
    });
  }

  SessionWorld world;
  std::shared_ptr<RecordingDataTransceiverManager> manager = std::make_shared<RecordingDataTransceiverManager>();
  std::shared_ptr<SessionFeatureFileTransfer> feature;
};

TEST_F(SessionFeatureFileTransferTest, IsMadeOnlyWithParametersAndSocket) {
  EXPECT_FALSE(SessionFeatureFileTransfer::Create(nullptr, world.socket, {}, {}));
  EXPECT_FALSE(SessionFeatureFileTransfer::Create(world.param, nullptr, {}, {}));
  ASSERT_TRUE(feature);
  EXPECT_EQ(feature->GetDataTransceiverManager(), manager);
}

TEST_F(SessionFeatureFileTransferTest, RoutesTheTransferCommandsByType) {
  struct Case {
    std::uint8_t type;
    bool clientSide;
    bool handled;
    const char* call;
  };
  // Types 11, 61 and 92 take the transceiver path, 200 and 255 the classical one. There the flag
  // picks the role: false gives role 2, true gives role 1. 199 sits right below 200 and is
  // refused, which pins the lower edge of the classical range.
  const std::vector<Case> cases = {
      {11, false, true, "transceiver command 11"},
      {61, true, true, "transceiver command 61"},
      {92, false, true, "transceiver command 92"},
      {200, false, true, "classical command 200 role 2"},
      {255, true, true, "classical command 255 role 1"},
      {199, false, false, nullptr},
      {7, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    manager->Clear();
    EXPECT_EQ(feature->HandleIfDataTransceiverCommand(MakeCommand(c.type, 4), c.clientSide), c.handled);
    // A null call marks a refused command. The recorder must then be empty, so returning false
    // after already having called the manager would fail too.
    if (c.call) {
      EXPECT_THAT(manager->Calls(), ElementsAre(c.call));
    } else {
      EXPECT_THAT(manager->Calls(), IsEmpty());
    }
  }
}

TEST_F(SessionFeatureFileTransferTest, WithoutAManagerSaysSoAndHandlesNothing) {
  const auto alone = SessionFeatureFileTransfer::Create(world.param, world.socket, {}, {});
  LogCapture log;
  EXPECT_FALSE(alone->HandleIfDataTransceiverCommand(MakeCommand(61, 4), false));
  EXPECT_TRUE(
      log.Contains(L"SessionFeatureFileTransfer::HandleIfDataTransceiverCommand 61: No DataTransceiverManager", 300));
  // Every other operation does nothing.
  alone->CreateDataTransceivers({4}, false);
  alone->UpdateTransferParticipants();
  alone->HandlePartnerInfo(MakeCommand(7, 4));
  alone->Stop();
}

TEST_F(SessionFeatureFileTransferTest, UsesTheProvidersAccessControlElseFullAccess) {
  // This call comes before a provider is set and is recorded with type 0. The later one shows type
  // 2, so the empty provider passed in between neither replaced the first provider nor brought
  // type 0 back.
  feature->SetTransferParticipant(ParticipantIdentifier(7, 5), true);
  feature->SetAccessControlProvider([] { return RCAccessControl(RCAccessControl::ViewAndShow); });
  feature->SetAccessControlProvider({});  // ignored
  feature->SetTransferParticipant(ParticipantIdentifier(7, 5), false);
  EXPECT_THAT(manager->Calls(), ElementsAre("set 5@7 kind 4 type 0", "unset 5@7 kind 4 type 2"));
}

TEST_F(SessionFeatureFileTransferTest, FollowsTheParticipantsOfTheSession) {
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  // Drops whatever the synchronisation recorded, leaving just the calls of the two operations
  // below.
  manager->Clear();
  feature->UpdateTransferParticipants();
  feature->SetAllTransferParticipants(false);
  EXPECT_THAT(manager->Calls(), ElementsAre("participants 1000@7 123456789@7 type 0", "unset 1000@7 kind 4 type 0",
                                            "unset 123456789@7 kind 4 type 0"));

  manager->Clear();
  const auto info = MakeCommand(7, 4);
  // The source participant decides who is added: number 123456789 in session 7 appears as
  // 123456789@7.
  info->SetSourceParticipant(ParticipantIdentifier(7, 123456789));
  feature->HandlePartnerInfo(info);
  EXPECT_THAT(manager->Calls(), ElementsAre("partner info 7", "add 123456789@7 type 0 kinds 4 3 0 1 2 5"));
}

TEST_F(SessionFeatureFileTransferTest, SaysWhenItHasNoParametersForTheParticipants) {
  // Uses the constructor, since Create returns null without parameters. The constructor also takes
  // the manager itself where Create takes a provider.
  SessionFeatureFileTransfer orphan(nullptr, world.socket, {}, manager);
  LogCapture log;
  orphan.SetAllTransferParticipants(true);
  EXPECT_TRUE(log.Contains(L"Invalid connection params", 300));
  EXPECT_THAT(manager->Calls(), IsEmpty());
}

TEST_F(SessionFeatureFileTransferTest, CreatesTransceiversExceptForConnectionType7) {
  feature->CreateDataTransceivers({4, 3}, false);
  feature->CreateDataTransceivers({1}, true);
  // The connection type is read from the shared parameters at the time of the call, so the feature
  // that created transceivers a moment ago now creates none.
  world.param->SetConnectionType(7);
  feature->CreateDataTransceivers({4}, false);
  EXPECT_THAT(manager->Calls(), ElementsAre("create role 2 kinds 4 3", "create role 1 kinds 1"));
}

TEST_F(SessionFeatureFileTransferTest, PassesTransferControlOnlyWithItsFlag) {
  const auto control = MakeCommand(29, 2);
  feature->HandleTransferControl(control);
  // The first attempt lacked parameter 1 and left no record. Adding it as false is enough to let
  // the same command through, so its presence counts and not its value.
  control->AddParamBool(1, false);
  feature->HandleTransferControl(control);
  feature->StopTransfers();
  feature->UpdateParticipantAccessControl(ParticipantIdentifier(7, 5), RCAccessControl(RCAccessControl::Custom));
  feature->Stop();
  EXPECT_THAT(manager->Calls(),
              ElementsAre("classical command 29 role 0", "stop transfers", "access 5@7 type 3", "shutdown"));
}

}  // namespace

}  // namespace oxtest::session_feature_file_transfer_test
