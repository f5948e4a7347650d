// The configuration hub and its adapters: registrations once per feature and
// hub, their renewal and release, the decision data's form, and the typed
// values an adapter makes of a delivery.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ConfigurationAdapter.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/ConfigurationHub.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

namespace CC = oxconfiguration::ConfigurationCommand;
using oxconfiguration::ConfigurationDataList;
using oxconfiguration::ConfigurationValue;
using oxconfiguration::DecisionData;
using oxconfiguration::DecisionDataValue;

// A hub whose commands are recorded; the test answers registrations.
class RecordingHub : public oxconfiguration::ConfigurationHub {
 public:
  // An empty session leaves the session parameter out of the command; a set one travels in
  // parameter 5.
  void SetDecisionDataValue(const DecisionData& data) override { SetDecisionDataValueInternal(data, session); }
  void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) override {
    ClearDecisionDataValueInternal(keys, session);
  }
  // Nothing is answered here. The command and its reply callback go into two vectors at the same
  // index, so replies[i] answers sent[i], and a test that clears one must clear the other.
  void SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) override {
    sent.push_back(*command);
    replies.push_back(std::move(reply));
  }
  std::vector<std::uint32_t> Actions() const {
    std::vector<std::uint32_t> actions;
    // A command without an action shows up as 0 and is not skipped, so the list keeps one entry
    // for each command sent.
    for (const auto& command : sent) actions.push_back(CC::GetAction(command).value_or(0));
    return actions;
  }

  std::optional<std::uint32_t> session;
  std::vector<oxhelper::BCommand> sent;
  std::vector<ReplyCallback> replies;
};

class TestAdapter : public oxconfiguration::ConfigurationAdapter {
 public:
  TestAdapter(std::uint32_t feature, std::shared_ptr<oxconfiguration::ConfigurationHub> hub, boost::asio::io_context& io)
      : ConfigurationAdapter(feature, std::move(hub), &io) {}
  // Tells the adapter how to read the bytes of keys 1 to 4. A delivered key that is not listed
  // here is still kept, but with the kind None.
  KeyValueTypes GetKeyValueTypes() const override {
    return {{1, ConfigurationValue::ByteArray}, {2, ConfigurationValue::Text}, {3, ConfigurationValue::UInt32},
            {4, ConfigurationValue::Bool}};
  }
};

// The value is added by pointer and size, so it may hold zero bytes, as the four-byte number in
// the delivery test does. Class and type can be changed to make a setting that the adapter must
// skip.
oxhelper::ByteArrayTuple Setting(std::uint32_t key, const std::string& value, std::uint8_t commandClass = 37,
                                 std::uint8_t type = 6) {
  oxhelper::BCommand setting(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
  setting.AddParamUInt(1, key);
  setting.AddParam(2, value.data(), value.size());
  return setting.Serialize();
}

oxhelper::BCommand Delivery(std::uint32_t feature, const ConfigurationDataList& list) {
  oxhelper::BCommand data = CC::Make(CC::ConfigurationData);
  data.AddParamUInt(4, feature);
  data.AddParamVectorOfByteArray(5, list);
  return data;
}

class ConfigurationHubTest : public ::testing::Test {
 protected:
  // The changed callback is set before Register, so no delivery can come before it. The caller's
  // pointer decides how long the feature is held: the tests end a registration by resetting it.
  // The counter behind changes must outlive the adapter and its posted work.
  std::shared_ptr<TestAdapter> Adapter(std::uint32_t feature, int* changes = nullptr) {
    auto adapter = std::make_shared<TestAdapter>(feature, hub, io);
    if (changes) adapter->SetChangedCallback([changes] { ++*changes; });
    adapter->Register();
    return adapter;
  }

  boost::asio::io_context io;
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
};

TEST_F(ConfigurationHubTest, AFeatureIsRegisteredOnceAndReleasedWithItsIdByItsLastAdapter) {
  auto first = Adapter(9);
  auto second = Adapter(9);
  ASSERT_EQ(hub->Actions(), std::vector<std::uint32_t>{CC::RegisterFeature});
  // This reference holds only until the next send, which may move the elements of sent; the id is
  // therefore copied out below for the later checks.
  const oxhelper::BCommand& registration = hub->sent[0];
  EXPECT_EQ(registration.GetParamUInt(4).second, 9u);
  const auto [idSize, id] = registration.GetParamUuid(5);
  ASSERT_EQ(idSize, 16u);
  EXPECT_EQ(hub->GetRegistrationId(9), id);

  first.reset();
  EXPECT_EQ(hub->sent.size(), 1u) << "a feature that still has an adapter stays registered";
  second.reset();
  ASSERT_EQ(hub->Actions(), (std::vector<std::uint32_t>{CC::RegisterFeature, CC::UnregisterFeature}));
  // The two commands place their parameters the other way round: a registration has the feature in
  // 4 and the id in 5, an unregistration the id in 4 and the feature in 5.
  EXPECT_EQ(hub->sent[1].GetParamUuid(4).second, id);
  EXPECT_EQ(hub->sent[1].GetParamUInt(5).second, 9u);
  EXPECT_FALSE(hub->GetRegistrationId(9));

  // A new first adapter makes a new registration with a new id.
  auto third = Adapter(9);
  ASSERT_EQ(hub->sent.size(), 3u);
  // The id belongs to the registration and not to the feature, so feature 9 comes back under
  // another one.
  EXPECT_NE(hub->sent[2].GetParamUuid(5).second, id);
}

TEST_F(ConfigurationHubTest, AConnectionRenewsEveryRegistrationWithItsIdInFeatureOrder) {
  // Registered as 9 and then 1 but renewed as 1 and then 9, so the order of registration cannot
  // pass for the order of features.
  auto nine = Adapter(9);
  auto one = Adapter(1);
  // Both vectors are emptied together, so that replies[0] and replies[1] below belong to the two
  // renewals.
  hub->sent.clear();
  hub->replies.clear();
  LogCapture log;
  hub->HandleIPCConnect();
  ASSERT_EQ(hub->Actions(), (std::vector<std::uint32_t>{CC::RegisterFeature, CC::RegisterFeature}));
  EXPECT_EQ(hub->sent[0].GetParamUInt(4).second, 1u);
  EXPECT_EQ(hub->sent[1].GetParamUInt(4).second, 9u);
  EXPECT_EQ(hub->sent[1].GetParamUuid(5).second, *hub->GetRegistrationId(9));
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::HandleIPCConnect(): renew feature registrations", 70));

  // The two answers carry the same empty command, so the result number alone makes the first a
  // success and the second a failure.
  hub->replies[0](oxhelper::BCommand(), 0);
  hub->replies[1](oxhelper::BCommand(), 2);
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::HandleRegistrationResponse(): feature 1 registered successfully", 70));
  EXPECT_TRUE(
      log.Contains(L"ConfigurationHub::HandleRegistrationResponse(): registering for feature 9 failed with error 2", 300));
}

TEST_F(ConfigurationHubTest, DecisionDataTravelInKeyOrderWithTheirTypesAndSession) {
  hub->session = 77;
  LogCapture log;
  DecisionData data;
  // Filled as 28, 3, 19, 7 and expected as 3, 7, 19, 28, so the order of insertion cannot pass for
  // key order.
  data[28] = DecisionDataValue::Text(std::string());
  data[3] = DecisionDataValue::Integer(11);
  data[19] = DecisionDataValue::Text(std::wstring(L"fr"));
  // Type 5 is set by hand to get a value that is neither a number (1) nor a text (2). Its key
  // still travels, and the problem is logged.
  DecisionDataValue odd;
  odd.type = 5;
  data[7] = odd;
  hub->SetDecisionDataValue(data);
  ASSERT_EQ(hub->sent.size(), 1u);
  const oxhelper::BCommand& command = hub->sent[0];
  EXPECT_EQ(command.GetCommandClass(), 1);
  EXPECT_EQ(command.GetCommandType(), 110);
  EXPECT_EQ(command.GetParamUInt(5).second, 77u);
  const auto entries = command.GetParamVectorOfByteArray(4).second;
  ASSERT_EQ(entries.size(), 4u);
  const auto entry = [&](std::size_t i) { return oxhelper::BCommand::FromByteArray(entries[i]); };
  EXPECT_EQ(entry(0).GetParamUInt(4).second, 3u);
  EXPECT_EQ(entry(0).GetParamUInt(6).second, 1u);
  EXPECT_EQ(entry(0).GetParamUInt(5).second, 11u);
  EXPECT_EQ(entry(1).GetParamUInt(4).second, 7u);
  EXPECT_FALSE(entry(1).HasParam(5)) << "an unsupported type goes with key and type only";
  EXPECT_EQ(entry(2).GetParamStringA(5).second, "fr");
  EXPECT_EQ(entry(3).GetParamUInt(4).second, 28u);
  EXPECT_EQ(entry(3).GetParamUInt(6).second, 2u);
  // Key and type 2 are sent without parameter 5, so an empty text still differs from a key that
  // was not set at all.
  EXPECT_FALSE(entry(3).HasParam(5)) << "the empty text";
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::SetDecisionDataValueInternal(77): Setting 19 to \"fr\"", 70));
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::SetDecisionDataValueInternal(77): Cannot set 7 because type 5 is not supported", 300));

  hub->session.reset();
  // An empty map still sends a command; it just lacks the list in parameter 4.
  hub->SetDecisionDataValue({});
  hub->ClearDecisionDataValue({19, 3});
  EXPECT_FALSE(hub->sent[1].HasParam(4)) << "an empty map";
  EXPECT_FALSE(hub->sent[1].HasParam(5));
  // Keys to clear keep the caller's order, 19 before 3, unlike the decision data above, which are
  // sorted by key.
  EXPECT_EQ(CC::GetNumberList(hub->sent[2], 4), (std::vector<std::uint32_t>{19, 3}));
}

TEST_F(ConfigurationHubTest, ADeliveryIsReadAsTheConsumerExpectsAndReplacesTheValuesWhole) {
  int changes = 0;
  auto adapter = Adapter(9, &changes);
  auto other = Adapter(9);
  // Each entry tries one rule: key 2 comes twice, key 3 is a number of four bytes with the lowest
  // first (07 00 00 00 is 7), key 4 is a flag, key 8 has no listed kind, key 5 has class 36 where
  // 37 is due, and the last two bytes are no setting. The explicit length 4 is needed because a
  // plain literal would end at the first zero.
  const ConfigurationDataList list = {Setting(2, "x"), Setting(1, "bytes"), Setting(2, "second"),
                                      Setting(3, std::string("\x07\0\0\0", 4)), Setting(4, "\x01"),
                                      Setting(8, "unknown"), Setting(5, "wrong class", 36),
                                      oxhelper::MakeByteArrayTuple("\x01\x02", 2)};
  hub->HandleIPCResponse(Delivery(9, list));
  EXPECT_EQ(changes, 0) << "the changed callback runs later, on the service";
  io.run();
  EXPECT_EQ(changes, 1);

  std::string text;
  EXPECT_TRUE(adapter->TryGetStringValue(2, text));
  EXPECT_EQ(text, "x") << "the first occurrence stays";
  oxhelper::ByteArrayTuple bytes;
  EXPECT_FALSE(adapter->TryGetBytesValue(2, bytes)) << "read as the kind expected";
  ASSERT_TRUE(adapter->TryGetBytesValue(1, bytes));
  EXPECT_EQ(oxhelper::ByteArrayView(bytes), "bytes");
  EXPECT_EQ(adapter->GetValue(3)->number, 7u);
  EXPECT_TRUE(adapter->GetValue(4)->flag);
  // Key 8 is present without a usable kind, so the typed read fails, while key 5 below is not
  // present at all because of its class.
  ASSERT_TRUE(adapter->GetValue(8));
  EXPECT_EQ(adapter->GetValue(8)->kind, ConfigurationValue::None);
  EXPECT_FALSE(adapter->TryGetStringValue(8, text));
  EXPECT_FALSE(adapter->GetValue(5));
  EXPECT_TRUE(other->TryGetStringValue(2, text)) << "every adapter of the feature is given the delivery";

  // io is not run again after this delivery, yet the new values can be read: they are replaced
  // inside HandleIPCResponse, and only the changed callback waits for the service.
  hub->HandleIPCResponse(Delivery(9, {Setting(1, "new")}));
  EXPECT_FALSE(adapter->TryGetStringValue(2, text)) << "a key the new delivery lacks is gone";
  ASSERT_TRUE(adapter->TryGetBytesValue(1, bytes));
  EXPECT_EQ(oxhelper::ByteArrayView(bytes), "new");
}

TEST_F(ConfigurationHubTest, OnlyConfigurationDataForAHeldFeatureReachTheAdapters) {
  auto adapter = Adapter(9);
  LogCapture log;
  hub->HandleIPCResponse(Delivery(5, {Setting(2, "x")}));
  // Right in everything but its action, so its rejection can come only from parameter 1.
  oxhelper::BCommand wrongAction = Delivery(9, {Setting(2, "x")});
  wrongAction.AddParamUInt(1, CC::RegisterFeatureResponse);
  hub->HandleIPCResponse(wrongAction);
  std::string text;
  EXPECT_FALSE(adapter->TryGetStringValue(2, text));
  EXPECT_TRUE(log.Contains(L"ConfigurationHub::HandleIPCResponse(): Unexpected command CC=1 CT=110 or action type", 200));
  // One line for two refused commands shows that the delivery for feature 5 left none.
  EXPECT_EQ(log.Lines().size(), 1u) << "data for a feature nobody holds are dropped silently";
}

TEST_F(ConfigurationHubTest, AnAdapterGoneBeforeItsDataIsNotCalledAndItsSlotMayRegisterAgain) {
  auto adapter = Adapter(9);
  std::shared_ptr<TestAdapter> later;
  // Takes the shared registration the hub hands over, so that it lives on after the adapter is
  // gone.
  std::shared_ptr<oxconfiguration::FeatureRegistration> kept;
  // A data slot that registers with the same hub (the hub calls slots outside its mutex).
  hub->RegisterFeature(
      9, [&](const std::shared_ptr<oxconfiguration::FeatureRegistration>& registration) { kept = registration; },
      [&](const ConfigurationDataList&) {
        // The slot may run for both deliveries, and the check keeps it to a single new adapter.
        // Were the hub's mutex held here, this registration would have to wait for it.
        if (!later) later = Adapter(5);
      });
  hub->HandleIPCResponse(Delivery(9, {Setting(2, "x")}));
  ASSERT_TRUE(later);
  // The adapter goes between the deliveries with io not yet run, so work the first one may have
  // posted for it comes up in io.run() with no adapter left. No value is checked afterwards; the
  // test is that these calls complete.
  adapter.reset();
  hub->HandleIPCResponse(Delivery(9, {Setting(2, "y")}));
  io.run();
}

}  // namespace
}  // namespace oxtest
