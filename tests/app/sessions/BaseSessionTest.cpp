/*
 * Checks how a session is assembled from connection parameters, a socket, a context, a broadcast
 * callback and an optional maker for the transfer engine. The fixture supplies these parts, with
 * recording doubles for the owner, the socket and the engine's manager. Sessions are built through
 * BaseSession::Create, which also makes the file transfer feature; calling the constructor
 * directly skips that step, and two tests use this to look at a session without a feature or
 * without parameters. Effects are read back from the shared parameters, the manager's call list
 * and the callback.
 */
#include "app/sessions/BaseSession.h"

#include "app/sessions/SessionFeatureFileTransfer.h"
#include "network/session/CConnectParam.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oxtest::base_session_test {

namespace {

using oxbasesession::BaseSession;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxtest::sessions::RecordingDataTransceiverManager;
using oxtest::sessions::RecordingOwner;
using oxtest::sessions::RecordingSocket;
using ::testing::ElementsAre;

class BaseSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetSessionID(7);
  }

  // The returned maker captures the fixture and counts its calls in made, so a test can tell
  // whether an engine was asked for at all. It hands out the same manager each time, which lets
  // the tests compare pointers and read the recorded calls.
  oxbasesession::DataTransceiverManagerMaker Maker() {
    return [this]() -> std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> {
      ++made;
      return manager;
    };
  }

  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>(7);
  std::shared_ptr<void> context = std::make_shared<int>(1);
  // Does nothing, but it has to be a callable, because Create refuses a null broadcast function.
  oxbasesession::BroadcastFunction broadcast = [](const oxtest::sessions::CommandPtr&, oxbasesession::BroadcastFilter) {
  };
  std::shared_ptr<RecordingDataTransceiverManager> manager = std::make_shared<RecordingDataTransceiverManager>();
  int made = 0;
};

TEST_F(BaseSessionTest, MakesNoSessionAndNoFeatureWhenAPartIsMissing) {
  EXPECT_FALSE(BaseSession::Create(nullptr, socket, context, broadcast, Maker()));
  EXPECT_FALSE(BaseSession::Create(param, nullptr, context, broadcast, Maker()));
  EXPECT_FALSE(BaseSession::Create(param, socket, nullptr, broadcast, Maker()));
  EXPECT_FALSE(BaseSession::Create(param, socket, context, nullptr, Maker()));
  // The four refused calls must not have run the maker either, so no engine is made for a session
  // that never exists.
  EXPECT_EQ(made, 0);
}

TEST_F(BaseSessionTest, MakesItsFileTransferFeatureOverTheSameParametersAndSocket) {
  const auto session = BaseSession::Create(param, socket, context, broadcast, Maker());
  ASSERT_TRUE(session);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(session->GetConnectParam(), param);
  EXPECT_EQ(session->GetGeneralSocket(), socket);
  EXPECT_EQ(session->GetContext(), context);
  ASSERT_TRUE(session->GetFileTransferFeature());
  EXPECT_EQ(session->GetFileTransferFeature()->GetDataTransceiverManager(), manager);
  EXPECT_FALSE(session->GetComponentA());
  EXPECT_FALSE(session->GetComponentD());
  EXPECT_FALSE(session->IsEnded());

  // Without a maker the feature is there, with no manager.
  const auto withoutEngine = BaseSession::Create(param, socket, context, broadcast, {});
  ASSERT_TRUE(withoutEngine->GetFileTransferFeature());
  EXPECT_FALSE(withoutEngine->GetFileTransferFeature()->GetDataTransceiverManager());
}

TEST_F(BaseSessionTest, TerminateEndsTheSessionAndStopsTheEngineEachTime) {
  const auto session = BaseSession::Create(param, socket, context, broadcast, Maker());
  session->Terminate();
  EXPECT_TRUE(session->IsEnded());
  EXPECT_EQ(param->GetSessionState(), 2);
  // The state is set back to 0 so that the 2 found below can only come from the second Terminate.
  param->SetSessionState(0);
  session->Terminate();
  EXPECT_TRUE(session->IsEnded());
  EXPECT_EQ(param->GetSessionState(), 2);
  // A session that has already ended still passes the shutdown on, so two calls leave two entries.
  EXPECT_THAT(manager->Calls(), ElementsAre("shutdown", "shutdown"));
}

TEST_F(BaseSessionTest, HandsTheAccessControlProviderToItsFeatureOnly) {
  // A session made without its creation steps has no feature to keep it.
  BaseSession bare(param, socket, context, broadcast);
  bare.SetAccessControlProvider(
      [] { return oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::ConfirmAll); });
  EXPECT_FALSE(bare.GetFileTransferFeature());

  const auto session = BaseSession::Create(param, socket, context, broadcast, Maker());
  session->SetAccessControlProvider(
      [] { return oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::ConfirmAll); });
  session->GetFileTransferFeature()->SetTransferParticipant(ParticipantIdentifier(7, 5), true);
  // The identifier is built as session 7, participant 5, and is recorded the other way round as
  // 5@7. Being the only entry, it also shows that setting the provider made no recorded call on
  // the manager.
  EXPECT_THAT(manager->Calls(), ElementsAre("set 5@7 kind 4 type 1"));
}

TEST_F(BaseSessionTest, CopiesTheQualitySettingsOfItsParameters) {
  oxshared::TQualitySettingsStruct quality;
  quality.colors = 32;
  param->GetQualitySettings().Set(quality);
  const auto session = BaseSession::Create(param, socket, context, broadcast, Maker());
  EXPECT_EQ(session->GetQualitySettings(), quality);
  // Create would refuse null parameters, so the constructor is used here to reach the default
  // settings.
  const BaseSession withoutParameters(nullptr, socket, context, broadcast);
  EXPECT_EQ(withoutParameters.GetQualitySettings(), oxshared::TQualitySettingsStruct{});
}

TEST_F(BaseSessionTest, HandsBroadcastsToTheSessionManager) {
  std::vector<oxbasesession::BroadcastFilter> filters;
  const auto session = BaseSession::Create(
      param, socket, context,
      [&](const oxtest::sessions::CommandPtr& command, oxbasesession::BroadcastFilter filter) {
        filters.push_back(filter);
      },
      Maker());
  // The filter 2 must reach the callback unchanged and exactly once.
  session->Broadcast(std::make_shared<BCommand>(48), 2);
  EXPECT_THAT(filters, ElementsAre(2));
}

}  // namespace

}  // namespace oxtest::base_session_test
