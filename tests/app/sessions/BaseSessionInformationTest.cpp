/*
 * Checks how the session information takes in connection data and bandwidth lists without an
 * endpoint or a strand, so each call shows its result at once. One connection command feeds three
 * places: the object's own observable properties, the connection parameters and the user settings,
 * with a hub event to announce the change. Bandwidth lists are reduced to one report each in the
 * connection parameters. The fixture uses a hub of its own, so events of other tests cannot reach
 * the recorder.
 */
#include "app/sessions/BaseSessionInformation.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::base_session_information_test {

namespace {

using oxbasesession::BaseSessionInformation;
using oxhelper::BCommand;
using oxhelper::ClientBandwidthResult;
using oxhelper::ParticipantIdentifier;
using oxshared::BandwidthReport;
using oxtest::sessions::RecordingOwner;
using ::testing::ElementsAre;

namespace UserKeys = oxshared::UserSettingsKeys;

// The events of the hub of one test, as (type, session, capacity).
class HubRecorder {
 public:
  // Both event types write to one list, so a test that compares the whole list also proves that
  // the other event was not fired. The callbacks capture this, so the recorder must not be moved.
  explicit HubRecorder(const std::shared_ptr<oxshared::CEventHub>& hub) {
    for (oxshared::eEventType type :
         {oxshared::EventConnectionInformationChanged, oxshared::EventMinimumCapacityChanged}) {
      m_connections.emplace_back(hub->ConnectEvent(
          type, [this](oxshared::eEventType fired, const std::shared_ptr<oxshared::CEventProperties>& properties) {
            events.push_back({fired, properties->GetInt(oxshared::EventParam::SessionId),
                              properties->GetUInt(oxshared::EventParam::Capacity)});
          }));
    }
  }
  struct Event {
    std::int32_t type;
    std::int32_t session;
    std::uint32_t capacity;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;

 private:
  // Destroyed before events, so no callback can write to a vector that is already gone.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

class BaseSessionInformationTest : public ::testing::Test {
 protected:
  // The session ID and the client ID are in place before the information is used, because the own
  // participant identifier is made from both. The setting is the normal case; one test sets it to
  // 0.
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetSessionID(7);
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, std::int32_t{123456789}, true,
                          oxhelper::ChangedByLogic);
    information = std::make_unique<BaseSessionInformation>(param, settings, hub);
  }

  // The smallest connection command: it names session 7 and nothing else, so a test adds exactly
  // the parameters whose effect it checks.
  oxhelper::BCommand ConnectionInfo() const {
    oxhelper::BCommand command(12);
    command.SetCommandClass(2);
    command.AddParamInt(252, 7);
    return command;
  }

  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxshared::UserSettings> settings = std::make_shared<oxshared::UserSettings>();
  std::shared_ptr<oxshared::CEventHub> hub = std::make_shared<oxshared::CEventHub>();
  // Has to stay below hub: members are initialised in the order of their declaration, and the
  // recorder connects to the hub in its constructor.
  HubRecorder recorder{hub};
  std::unique_ptr<BaseSessionInformation> information;
};

TEST_F(BaseSessionInformationTest, TakesAFullConnectionInformationInOrder) {
  settings->SetProperty(UserKeys::ShowInfo, true, true, oxhelper::ChangedByLogic);
  // Records which property reports a change first. Listeners may depend on this order, with both
  // numbers set by the time the text changes.
  std::vector<std::string> order;
  const auto c1 = information->GetConnectionValue1().Connect([&](long long, long long) { order.push_back("1"); });
  const auto c2 = information->GetConnectionValue2().Connect([&](long long, long long) { order.push_back("2"); });
  const auto c3 =
      information->GetConnectionText().Connect([&](const std::wstring&, const std::wstring&) { order.push_back("3"); });
  oxhelper::BCommand command = ConnectionInfo();
  command.AddParamInt64(1, 5);
  command.AddParamInt64(2, 7);
  command.AddParamString(3, L"relay");
  command.AddParamUInt(5, 30000);
  command.AddParamInt(7, -4);
  command.AddParamString(8, L"eight");
  command.AddParamString(9, L"nine");
  command.AddParamBool(11, true);
  information->HandleConnectionInfo(command);

  EXPECT_THAT(order, ElementsAre("1", "2", "3"));
  EXPECT_EQ(information->GetConnectionValue1().Get(), 5);
  EXPECT_EQ(information->GetConnectionValue2().Get(), 7);
  EXPECT_EQ(information->GetConnectionText().Get(), L"relay");
  EXPECT_TRUE(information->GetConnectionFlag11());
  // Eight parameters are set, but the change is announced once.
  EXPECT_THAT(recorder.events, ElementsAre(HubRecorder::Event{oxshared::EventConnectionInformationChanged, 7, 0}));
  EXPECT_EQ(param->GetPartnerValue5(), 30000u);
  EXPECT_EQ(param->GetConnectionInfoValue7(), -4);
  EXPECT_EQ(param->GetConnectionInfoText8(), L"eight");
  EXPECT_EQ(param->GetConnectionInfoText9(), L"nine");
  EXPECT_EQ(param->GetParticipantManager()->GetMyParticipantIdentifier(),
            ParticipantIdentifier::FromClientAndSession(123456789, 7));
  // 30000 / 10000 = 3 switches the display off.
  EXPECT_FALSE(settings->GetBool(UserKeys::ShowInfo));
}

TEST_F(BaseSessionInformationTest, KeepsTheConnectionPropertiesUnlessBothNumbersAndTheTextAreThere) {
  // Each row lacks one of the three values, with 0 or an empty text counting as absent. The two
  // values that are present must then not be stored either.
  for (const auto& [value1, value2, text] : std::vector<std::tuple<std::int64_t, std::int64_t, std::wstring>>{
           {0, 7, L"relay"}, {5, 0, L"relay"}, {5, 7, L""}}) {
    oxhelper::BCommand command = ConnectionInfo();
    command.AddParamInt64(1, value1);
    command.AddParamInt64(2, value2);
    command.AddParamString(3, text);
    command.AddParamUInt(4, 2);
    information->HandleConnectionInfo(command);
  }
  EXPECT_EQ(information->GetConnectionValue1().Get(), 0);
  EXPECT_EQ(information->GetConnectionText().Get(), L"");
  // The parameters are updated all the same; an unchanged value fires no event.
  EXPECT_EQ(param->GetPartnerValue4(), 2u);
  // Three commands bring the same value 2 in parameter 4, so the first one changes it and fires
  // the event and the other two do not.
  EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(BaseSessionInformationTest, SwitchesTheDisplayOffOnlyForTheValuesThatSaySo) {
  struct Case {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> values;
    bool showInfoAfter;
  };
  // Parameter number and value pairs, and whether the display stays on. A value counts as it is or
  // multiplied by 10000: 3 and 30000 in parameter 5 both switch it off, as do 9 and 90000 in
  // parameter 10. The values 10, 11 and 20 in parameter 5 leave it on.
  const std::vector<Case> cases = {
      {{{5, 3}}, false},      {{{5, 30000}}, false}, {{{5, 20}}, true}, {{{4, 2}}, false},         {{{10, 9}}, false},
      {{{10, 90000}}, false}, {{{5, 10}}, true},     {{{5, 11}}, true}, {{{5, 1}, {4, 9}}, false}, {{}, true},
  };
  for (const Case& c : cases) {
    // Switched on again for each case, since a case that turned it off would otherwise decide the
    // next one. The information object itself is kept across the cases.
    settings->SetProperty(UserKeys::ShowInfo, true, true, oxhelper::ChangedByLogic);
    oxhelper::BCommand command = ConnectionInfo();
    std::string name;
    for (const auto& [id, value] : c.values) {
      command.AddParamUInt(id, value);
      name += std::to_string(id) + "=" + std::to_string(value) + " ";
    }
    SCOPED_TRACE(name);
    information->HandleConnectionInfo(command);
    EXPECT_EQ(settings->GetBool(UserKeys::ShowInfo), c.showInfoAfter);
  }
}

TEST_F(BaseSessionInformationTest, UsesTheLocalAddressOrZeroWhenTheOwnIdIsNotThere) {
  settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, std::int32_t{0}, true,
                        oxhelper::ChangedByLogic);
  LogCapture log;
  information->HandleConnectionInfo(ConnectionInfo());
  EXPECT_TRUE(log.Contains(
      L"BaseSessionInformation::UpdateConnectParamWithConnectionInfo: own Wendrake ID not available", 300));
  // With client ID 0 and no direct connection there is nothing to identify the client by, so the
  // identifier has client 0 and the error is logged.
  EXPECT_EQ(param->GetParticipantManager()->GetMyParticipantIdentifier(), ParticipantIdentifier(7, 0));

  oxhelper::BCommand local = ConnectionInfo();
  // Parameter 6 marks a direct connection. The client ID is still 0, but now the local address
  // takes its place in the identifier.
  local.AddParamBool(6, true);
  information->HandleConnectionInfo(local);
  EXPECT_TRUE(param->IsDirectConnection());
  EXPECT_EQ(param->GetParticipantManager()->GetMyParticipantIdentifier(),
            ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(oxhelper::SelectLocalAddress()), 7));
  // Without the parameter the stored flag stands.
  information->HandleConnectionInfo(ConnectionInfo());
  EXPECT_TRUE(param->IsDirectConnection());
}

// The weight goes into the reliability field. An element with value 0 or weight 0 takes no part in
// the reports.
ClientBandwidthResult Element(std::uint32_t value, std::int32_t weight) {
  ClientBandwidthResult element;
  element.value = value;
  element.reliability = weight;
  return element;
}

TEST_F(BaseSessionInformationTest, StoresTheWeakestCapacityAndTellsItWhenItIsReliable) {
  // Two of the four elements drop out: one has value 0, the other, 100, has weight 0 and so cannot
  // become the minimum. Of 7000 and 5000 the smaller is stored.
  information->ApplyClientCapacities({Element(7000, 2), Element(5000, 3), Element(0, 3), Element(100, 0)});
  EXPECT_EQ(param->GetCapacityReport(), (BandwidthReport{1, 2, 5000}));
  EXPECT_THAT(recorder.events, ElementsAre(HubRecorder::Event{oxshared::EventMinimumCapacityChanged, 7, 5000}));

  recorder.events.clear();
  // The report is replaced even though 4000 comes with weight 1, but no event follows: the middle
  // number is now 1, where the announced report had 2.
  information->ApplyClientCapacities({Element(4000, 1)});
  EXPECT_EQ(param->GetCapacityReport(), (BandwidthReport{1, 1, 4000}));
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(BaseSessionInformationTest, LeavesEverythingAsItWasWhenNoElementTakesPart) {
  // Neither element qualifies, the first for its value and the second for its weight. The result
  // equals that of an empty list: no report is written and no event is fired.
  information->ApplyClientCapacities({Element(0, 3), Element(5000, 0)});
  information->ApplyClientCapacities({});
  information->ApplyClientRtts({Element(0, 3)});
  EXPECT_EQ(param->GetCapacityReport(), BandwidthReport{});
  EXPECT_EQ(param->GetRoundTripReport(), BandwidthReport{});
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(BaseSessionInformationTest, StoresTheLongestRoundTrip) {
  // The larger value wins here although its weight is lower, the reverse of the capacity rule. No
  // hub event goes with it.
  information->ApplyClientRtts({Element(5000, 3), Element(7000, 2)});
  EXPECT_EQ(param->GetRoundTripReport(), (BandwidthReport{2, 2, 7000}));
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(BaseSessionInformationTest, WithoutParametersChangesOnlyItself) {
  // Uses the recorder's hub, so the empty event list shows that without connection parameters
  // nothing is announced, even for a reliable capacity of 5000. The object's own properties still
  // change.
  BaseSessionInformation alone(nullptr, settings, hub);
  oxhelper::BCommand command = ConnectionInfo();
  command.AddParamInt64(1, 5);
  command.AddParamInt64(2, 7);
  command.AddParamString(3, L"relay");
  command.AddParamUInt(4, 2);
  alone.HandleConnectionInfo(command);
  alone.ApplyClientCapacities({Element(5000, 3)});
  alone.ApplyClientRtts({Element(5000, 3)});
  EXPECT_EQ(alone.GetConnectionValue1().Get(), 5);
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace

}  // namespace oxtest::base_session_information_test
