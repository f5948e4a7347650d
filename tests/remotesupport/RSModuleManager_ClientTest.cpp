/*
 * Checks the partner side's module manager, from loading the supported types to stopping the
 * modules. The usual path of commands is: the device's offer (4) is compared with the supported
 * types, a factory makes the common modules, a subscription (7) is answered (8) and confirmed (9),
 * and the device's 50 starts the module; 11 ends it. PartnerSide feeds such answers in by hand and
 * reads what was sent from the world's pipe, while the back-to-back test lets two sessions
 * exchange them. The last test covers the registry that keeps one manager per session ID.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Client.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_manager_client_test {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxremotesupport::RSModuleManager_Client;

namespace {

constexpr std::uint32_t kInitialized = oxremotesupport::RunState_Initialized;
constexpr std::uint32_t kPending = oxremotesupport::RunState_Pending;
constexpr std::uint32_t kStarted = oxremotesupport::RunState_Started;
constexpr std::uint32_t kStopped = oxremotesupport::RunState_Stopped;

BCommand Rs(std::uint8_t type) { return RemoteSupportSessionWorld::RS(type); }

// Builds a command from lists keyed by parameter ID: Lists(4, {{1, {3}}}, {{2, {1}}}) offers
// module 3 with flags 1. Flags travel as 64-bit lists, hence the separate argument.
BCommand Lists(std::uint8_t type, const std::map<std::uint8_t, std::vector<std::int32_t>>& ints,
               const std::map<std::uint8_t, std::vector<std::int64_t>>& longs = {}) {
  BCommand command = Rs(type);
  for (const auto& [id, values] : ints) command.AddParamVectorOfInt(id, values);
  for (const auto& [id, values] : longs) command.AddParamVectorOfINT64(id, values);
  return command;
}

std::vector<BCommand> SentOf(const std::vector<PipeSocket::SentRecord>& sent, std::uint8_t type) {
  std::vector<BCommand> found;
  for (const auto& record : sent) {
    if (record.command.GetCommandType() == type) found.push_back(record.command);
  }
  return found;
}

// The partner side's manager over the session core's test world: what
// it sends is recorded by the world's pipe; the device's answers are handed
// to the session (its answer bookkeeping) and then to the manager, on the
// session's strand, as the partner's session does.
class PartnerSide {
 public:
  // Puts the manager under test in place of the world's own, which is reset before the session is
  // handed over. In the body, plain manager would mean the parameter, which is null or moved from
  // by then, so the member is reached through this->. Profile code 1 supplies, among others, types
  // 3 and 12, which the tests offer.
  explicit PartnerSide(std::shared_ptr<RSModuleManager_Client> manager = nullptr)
      : manager(manager ? std::move(manager)
                        : std::make_shared<RSModuleManager_Client>(RemoteSupportSessionWorld::kSessionId)) {
    world.manager->Reset();
    world.session->SetModuleManager(this->manager);
    this->manager->SetSession(world.session);
    this->manager->LoadSupportedModules(1);
    world.ConnectStream14();
  }
  // Runs while the world still exists, since members are destroyed after this body, so the modules
  // can be stopped with their session alive.
  ~PartnerSide() { manager->Reset(); }

  // The order matters: the session must strike off the answered request before the manager looks
  // at what is pending. Reversed, answer 23 would still find request 22 outstanding and the
  // held-back confirmation would not go out.
  void Deliver(const BCommand& command) {
    const auto shared = std::make_shared<BCommand>(command);
    world.OnStrand([&] {
      world.session->ProcessRSCommand(shared);
      manager->ProcessCommand(shared, world.session);
    });
  }
  template <typename Work>
  void OnStrand(Work work) {
    world.OnStrand(std::move(work));
  }
  // The device offers the modules; the partner makes those it has in common.
  void Offered(const std::vector<std::int32_t>& types, const std::vector<std::int64_t>& flags) {
    // The offer by itself yields entries in the common list; the module objects come from
    // ApplyAccessControls, so both steps are needed before GetModule finds one.
    Deliver(Lists(4, {{1, types}}, {{2, flags}}));
    OnStrand([this] { manager->ApplyAccessControls(world.factory); });
  }
  std::vector<BCommand> Sent(std::uint8_t type) const { return SentOf(world.Sent(), type); }
  std::uint32_t StateOf(std::int32_t type) const {
    const auto module = manager->GetModule(type);
    return module ? module->GetRunState() : 0;
  }

  RemoteSupportSessionWorld world;
  std::shared_ptr<RSModuleManager_Client> manager;
};

class RSModuleManagerClientTest : public ::testing::Test {
 private:
  VerboseTestLines m_lines;
};

// The profile code picks the set: 1 and 6 the large one, 7 the same without 3, 12 and 13, 2 and 8
// just type 4, 0 and 3 nothing. Loading returns false when the set is empty, yet the code is kept.
// On system 8.4, code 1 also has type 10 with flags 3.
TEST_F(RSModuleManagerClientTest, TheSupportedModulesFollowTheProfileCodeAndTheSystem) {
  using Modules = std::map<std::int32_t, std::uint64_t>;
  const Modules seven = {{2, 1}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {14, 1}, {15, 1}};
  Modules one = seven;
  one.insert({{3, 1}, {12, 1}, {13, 1}});
  struct Case {
    std::int32_t code;
    std::string system;
    Modules expected;
  };
  Modules oneOnOlder = one;
  oneOnOlder[10] = 3;
  const Case cases[] = {
      {1, "9.3.2", one}, {1, "8.4", oneOnOlder}, {7, "9.3.2", seven}, {2, "9.3.2", {{4, 3}}},
      {8, "9.3.2", {{4, 3}}}, {6, "9.3.2", one}, {3, "9.3.2", {}}, {0, "9.3.2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " on " + c.system);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = c.system;
    oxplatform::SetDeviceProfile(profile);
    RSModuleManager_Client manager(1);
    EXPECT_EQ(manager.LoadSupportedModules(c.code), !c.expected.empty());
    EXPECT_EQ(manager.GetProfileCode(), c.code);
    Modules loaded;
    for (const auto& [type, description] : manager.GetSupportedModules()) loaded[type] = description.ToFlags();
    EXPECT_EQ(loaded, c.expected);
  }
}

// Types and flags are paired by position. 3 and 4 match; 99 is not supported; 12 is offered with
// flags 2 against the supported 1, and 2 & 1 leaves nothing; 5 has no flags entry and is not
// compared. Parameters 3 and 4 are a second pair of lists, giving 9 the value 1 and 11 the value 0
// in the remote map.
TEST_F(RSModuleManagerClientTest, TheDiscoveryAnswerMakesTheCommonModulesAndAsksForProvidedFeatures) {
  PartnerSide side;
  LogCapture log;
  // Flags shorter than types: only the positions present in both are compared.
  side.Deliver(Lists(4, {{1, {3, 4, 99, 12, 5}}, {3, {9, 11}}, {4, {1, 0}}}, {{2, {1, 3, 1, 2}}}));
  std::vector<std::int32_t> common;
  for (const auto& entry : side.manager->GetCommonModules()) common.push_back(entry.first);
  EXPECT_EQ(common, (std::vector<std::int32_t>{3, 4}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::CompareRemoteModule: Unknown module 99 from partner.", 100));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::CompareRemoteModule: No matching feature flags for module 12", 200));
  // The clipboard has provided features: asked about, as a tracked request.
  const auto asked = side.Sent(20);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(HexText(asked[0].GetParam(1)), "04000000");
  EXPECT_EQ(side.world.session->GetPendingRequests(), std::vector<std::uint8_t>{20});
  // The remote map: the answer's pairs, then every supported type that is not common with 0.
  const auto remote = side.manager->GetRemoteModules();
  EXPECT_EQ(remote.at(9), 1);
  EXPECT_EQ(remote.at(11), 0);
  EXPECT_EQ(remote.at(13), 0);
  EXPECT_EQ(remote.count(3), 0u);

  log.Clear();
  side.Deliver(Rs(4));
  EXPECT_TRUE(log.Contains(L"Received_DiscoverModulesResponse: wrong content", 300));
}

// A good subscription answer initialises the module, but confirmation 9 is held while request 22
// is unanswered. Answer 23 releases it, and with the confirmation sent the module moves from
// Initialized to Pending, where it waits for the device's 50.
TEST_F(RSModuleManagerClientTest, ConfirmationWaitsForAnOutstandingProvidedFeaturesRequest) {
  PartnerSide side;
  side.Offered({3}, {1});
  ASSERT_NE(side.manager->GetModule(3), nullptr);
  side.OnStrand([&] { side.world.session->SendRSCommandTracked(Rs(22), 14); });

  side.Deliver(Lists(8, {{1, {3}}, {3, {2}}}, {{2, {1}}}));
  EXPECT_EQ(side.StateOf(3), kInitialized);
  EXPECT_TRUE(side.Sent(9).empty()) << "a provided-features request is outstanding";

  side.Deliver(Rs(23));
  const auto confirmations = side.Sent(9);
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(confirmations[0].GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(side.StateOf(3), kPending);

  // The device's confirmation starts the module, with the position's value for the listeners.
  struct Listener : oxremotesupport::IModuleStateListener {
    void OnModuleStateChanged(std::int32_t, std::uint32_t state, void* data) override {
      seen.emplace_back(state, data ? *static_cast<std::int32_t*>(data) : -1);
    }
    std::vector<std::pair<std::uint32_t, std::int32_t>> seen;
  };
  const auto listener = std::make_shared<Listener>();
  side.manager->AddModuleStateListener(listener);
  // Parameter 3 carries the 5 that the listener is given. The listener was added after the change
  // to Pending, so the start is the one change it records.
  side.Deliver(Lists(50, {{1, {3}}, {2, {8}}, {3, {5}}}));
  EXPECT_EQ(side.StateOf(3), kStarted);
  EXPECT_EQ(listener->seen, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{kStarted, 5}}));
}

// A position in the answer joins a type, a result and flags. 3 comes back with 2 although 1 was
// offered; 12 was not offered; 5 fits, as flags 1 lie within 3; 4 fits too, but its init fails.
// One bad position does not spoil the others: the confirmation names 5 alone.
TEST_F(RSModuleManagerClientTest, SubscriptionAnswersAreCheckedPositionByPosition) {
  PartnerSide side;
  side.world.factory->scripts[4].initResult = false;
  side.Offered({3, 4, 5}, {1, 3, 3});
  LogCapture log;
  side.Deliver(Lists(8, {{1, {3, 12, 5, 4}}, {3, {2, 2, 2, 2}}}, {{2, {2, 1, 1, 3}}}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_SubscribeModulesResponse: Module feature flags not "
                           L"supported: 1 2",
                           200));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_SubscribeModulesResponse: Module 12 is no common module",
                           300));
  EXPECT_EQ(side.StateOf(4), oxremotesupport::RunState_Error) << "its init failed: subscribed, in error";
  // Only Initialized modules are confirmed (and wait in Pending); the one in error is not.
  EXPECT_EQ(side.StateOf(5), kPending);
  const auto confirmations = side.Sent(9);
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(confirmations[0].GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{5}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::TrySendSubscribeModulesConfirmed: Module not initialized: 4 "
                           L"RunState_Error",
                           200));

  // A second answer for the same module: not subscribed again; an empty confirmation carries 0.
  log.Clear();
  // Module 5 is Pending by now and no longer open to a subscription. The confirmation is sent all
  // the same, with a single 0 in place of an empty list.
  side.Deliver(Lists(8, {{1, {5}}, {3, {2}}}, {{2, {3}}}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_SubscribeModulesResponse: Modules 5 was not subscribed "
                           L"successfully",
                           200));
  EXPECT_EQ(side.Sent(9).back().GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{0}));

  // Lists of different lengths, or past the cap, are left alone.
  const std::size_t confirmed = side.Sent(9).size();
  // Two types against one result: unlike the offer, the lists are not cut to the shorter length;
  // the whole answer is dropped.
  side.Deliver(Lists(8, {{1, {3, 5}}, {3, {2}}}, {{2, {1, 3}}}));
  side.Deliver(Lists(8, {{1, std::vector<std::int32_t>(65, 3)}, {3, std::vector<std::int32_t>(65, 2)}},
                     {{2, std::vector<std::int64_t>(65, 1)}}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_SubscribeModulesResponse: module list of 65 entries "
                           L"refused",
                           300));
  EXPECT_EQ(side.Sent(9).size(), confirmed);
  // Both dropped answers named module 3 with fitting flags, so the untouched state shows that
  // neither was applied in part.
  EXPECT_EQ(side.StateOf(3), oxremotesupport::RunState_Undefined);
}

// The answer is worked through entry by entry, and the types that were stopped go back to the
// device in another 11. Of {3, 0, 7}, 0 is no module type and 7 has no module here, so {3} is
// returned. When nothing was stopped, the reply holds a single 0.
TEST_F(RSModuleManagerClientTest, UnsubscriptionAnswersStopTheModulesAndAreSentBack) {
  PartnerSide side;
  side.Offered({3}, {1});
  side.OnStrand([&] {
    side.manager->GetModule(3)->setRunState(kInitialized, side.world.session);
    side.manager->GetModule(3)->setRunState(kStarted, side.world.session);
  });
  LogCapture log;
  side.Deliver(Lists(11, {{1, {3, 0, 7}}}));
  EXPECT_EQ(side.StateOf(3), kStopped);
  EXPECT_EQ(side.Sent(11).back().GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_UnsubscribeModulesResponse: unknown module type "
                           L"received 0",
                           300));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_UnsubscribeModulesResponse: module not found: 7", 300));

  side.Deliver(Lists(11, {{1, {7}}}));
  EXPECT_EQ(side.Sent(11).back().GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{0}));
  const std::size_t sent = side.Sent(11).size();
  side.Deliver(Rs(11));
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Client::Received_UnsubscribeModulesResponse: Invalid data", 200));
  side.Deliver(Lists(11, {{1, std::vector<std::int32_t>(100, 3)}}));
  // Neither the answer without a list nor the one of 100 entries draws a reply, not even the one
  // with a single 0.
  EXPECT_EQ(side.Sent(11).size(), sent);
}

// A manager whose modules 3 and 4 both follow the file-transfer item.
class SharedItemManager : public RSModuleManager_Client {
 public:
  using RSModuleManager_Client::RSModuleManager_Client;
  bool GetSpecialAccessItem(std::int32_t type, std::int32_t& item) override {
    if (type != 3 && type != 4) return RSModuleManager_Client::GetSpecialAccessItem(type, item);
    item = RCAccessControl::FileTransfer;
    return true;
  }
};

// SubscribeModules sends no subscription yet for modules whose item needs confirmation; it asks
// with 61 and waits for 62. A yes counts for the item, so the waiting types go out together in one
// subscription; a no leaves them unsubscribed.
TEST_F(RSModuleManagerClientTest, ModulesThatNeedOneItemAskOnceAndAYesSubscribesThemAll) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    PartnerSide side(std::make_shared<SharedItemManager>(RemoteSupportSessionWorld::kSessionId));
    side.Offered({2, 3, 4}, {1, 1, 1});
    side.world.session->SetNegotiatedFlags(0x08);
    RCAccessControl profile(RCAccessControl::Custom);
    profile.SetFileTransfer(RCAccessControl::AfterConfirmation);
    side.world.session->SetLocalAccessControls(profile);
    std::vector<std::pair<std::int32_t, bool>> answers;
    side.OnStrand([&] {
      // Type 4 is requested with flags 1 but subscribed below with 3, the flags it has from
      // profile code 1.
      side.manager->SubscribeModules({{2, 1}, {3, 1}, {4, 1}},
                                     [&](std::int32_t item, bool answer) { answers.emplace_back(item, answer); });
    });
    EXPECT_TRUE(side.Sent(7).empty());
    const auto asked = side.Sent(61);
    ASSERT_EQ(asked.size(), 1u) << "one question for the item of all three";
    // Item 0, file transfer, and then 30, both as little-endian 32-bit integers.
    EXPECT_EQ(HexText(asked[0].GetParam(1)), "00000000");
    EXPECT_EQ(HexText(asked[0].GetParam(2)), "1e000000");

    BCommand answer = Rs(62);
    answer.AddParamInt(1, 0);
    answer.AddParamBool(2, yes);
    side.Deliver(answer);
    EXPECT_EQ(answers, (std::vector<std::pair<std::int32_t, bool>>{{0, yes}}));
    EXPECT_EQ(side.Sent(61).size(), 1u) << "a confirmed module is not asked about again";
    const auto subscriptions = side.Sent(7);
    if (!yes) {
      EXPECT_TRUE(subscriptions.empty());
      continue;
    }
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].GetParamVectorOfInt(1).second, (std::vector<std::int32_t>{2, 3, 4}));
    // Each with its flags in common (the clipboard's are 3).
    EXPECT_EQ(subscriptions[0].GetParamVectorOfINT64(2).second, (std::vector<std::int64_t>{1, 1, 3}));
  }
}

// While a question for an item is waiting, asking again sends nothing and adds no second call. The
// stored question has to be gone before its callback runs: otherwise the one asked from inside the
// callback would be taken for a repeat and the second 61 would not go out.
TEST_F(RSModuleManagerClientTest, AStoredQuestionIsNotAskedAgainAndItsCallbackMayAskAnew) {
  PartnerSide side;
  int called = 0;
  const RSModuleManager_Client::ConfirmationCallback again = [&](std::int32_t item, bool) {
    ++called;
    // Called with no lock held: asking again from inside sends a new question.
    side.manager->AskForConfirmation(item, {});
  };
  // Without a session the question cannot go out, and it is not kept as waiting.
  side.manager->SetSession(nullptr);
  side.OnStrand([&] { side.manager->AskForConfirmation(0, again); });
  side.manager->SetSession(side.world.session);
  EXPECT_TRUE(side.Sent(61).empty());

  side.OnStrand([&] {
    side.manager->AskForConfirmation(0, again);
    side.manager->AskForConfirmation(0, again);
  });
  EXPECT_EQ(side.Sent(61).size(), 1u);
  EXPECT_EQ(side.world.session->GetPendingRequests(), std::vector<std::uint8_t>{61});

  // Parameter 2 is absent here: an answer without the yes or no still ends the question and runs
  // the callback.
  BCommand answer = Rs(62);
  answer.AddParamInt(1, 0);
  side.Deliver(answer);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(side.Sent(61).size(), 2u);
  // An answer for an item nobody asked about changes nothing.
  BCommand stray = Rs(62);
  stray.AddParamInt(1, 5);
  stray.AddParamBool(2, true);
  side.Deliver(stray);
  EXPECT_EQ(called, 1);
}

// ---- back to back with the device's session -------------------------------------------------

TEST_F(RSModuleManagerClientTest, BackToBackThePartnersManagerSubscribesAndStartsTheCommonModules) {
  // Commands go through the two connected sessions here. The opening is request 1, command 3, the
  // access controls and then 6; the subscription comes after it, when the device's session has
  // reached state 4 and the common modules are known.
  RemoteSupportNegotiationWorld world;
  world.MakePartnerSession(1);
  const auto send = [&](const BCommand& command) {
    world.OnPartnerStrand([&] { world.partnerSession->SendRSCommand(command, 14); });
  };
  BCommand request = Rs(1);
  request.AddParamInt(1, 2);
  request.AddParamUInt64(2, 0x10);
  send(request);
  EXPECT_EQ(world.partnerSession->GetNegotiatedFlags(), 0x12u);
  send(Lists(3, {{1, {-1}}}));
  world.OnPartnerStrand([&] { world.partnerSession->SendAccessControls(false); });
  ASSERT_TRUE(world.partnerSession->AreAccessControlsReceived());
  send(Rs(6));
  ASSERT_EQ(world.session->GetState(), 4u);

  RSModuleManager_Client::ModuleFlags common;
  for (const auto& [type, description] : world.partnerManager->GetCommonModules()) common[type] = description.ToFlags();
  EXPECT_EQ(common.size(), 10u);
  // The whole exchange, up to the start on both sides, must be finished when this returns, because
  // the run states are read straight afterwards.
  world.OnPartnerStrand([&] { world.partnerManager->SubscribeModules(common, {}); });

  const auto device = world.session->GetModuleManager();
  for (const auto& [type, flags] : common) {
    SCOPED_TRACE(type);
    ASSERT_NE(world.partnerManager->GetModule(type), nullptr);
    EXPECT_EQ(world.partnerManager->GetModule(type)->GetRunState(), kStarted);
    EXPECT_EQ(device->GetModule(type)->GetRunState(), kStarted);
  }
  std::vector<int> partnerSent;
  for (const auto& record : world.partnerSocket->Sent()) partnerSent.push_back(record.command.GetCommandType());
  // One confirmation covers the ten modules, while the questions about provided features go out
  // per module.
  EXPECT_EQ(std::count(partnerSent.begin(), partnerSent.end(), 9), 1);
  EXPECT_EQ(std::count(partnerSent.begin(), partnerSent.end(), 20), 5) << "one per module with provided features";
}

// ---- the registry ---------------------------------------------------------------------------

// A module whose stop is the test's.
class ProbeModule : public oxremotesupport::RSModule {
 public:
  ProbeModule(std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager, std::function<void()> onStop)
      : RSModule(3, 1, 0, std::move(manager)), m_onStop(std::move(onStop)) {}
  // Runs the test's code in the middle of the manager's shutdown, where it can look at the
  // registry.
  bool stop(const SessionPtr&) override {
    m_onStop();
    return true;
  }

 private:
  std::function<void()> m_onStop;
};

class ProbeFactory : public oxremotesupport::IRSModuleFactory {
 public:
  explicit ProbeFactory(std::function<void()> onStop) : m_onStop(std::move(onStop)) {}
  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t, std::uint32_t, std::uint32_t,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override {
    // Ignores the requested type and makes a type 3 module, so it fits a request for 3 and no
    // other.
    return std::make_shared<ProbeModule>(manager, m_onStop);
  }

 private:
  std::function<void()> m_onStop;
};

// Find just looks up; Get makes a missing manager and afterwards returns the same one. Remove
// takes the entry out first and stops the modules afterwards, so code that runs during a stop
// cannot get hold of a manager that is being taken down.
TEST_F(RSModuleManagerClientTest, TheRegistryFindsWithoutMakingAndRemovesBeforeStoppingTheModules) {
  constexpr std::int32_t kId = 4242;
  EXPECT_EQ(RSModuleManager_Client::FindInstanceForSession(kId), nullptr);
  EXPECT_EQ(RSModuleManager_Client::FindInstanceForSession(kId), nullptr) << "finding made none";
  const auto manager = RSModuleManager_Client::GetInstanceForSession(kId);
  EXPECT_EQ(RSModuleManager_Client::GetInstanceForSession(kId), manager);
  EXPECT_EQ(RSModuleManager_Client::FindInstanceForSession(kId), manager);

  manager->LoadSupportedModules(1);
  manager->ProcessCommand(std::make_shared<BCommand>(Lists(4, {{1, {3}}}, {{2, {1}}})), nullptr);
  bool stopped = false;
  // Starts as non-null, so the nullptr expected later can come from the lookup inside stop and
  // nowhere else.
  std::shared_ptr<RSModuleManager_Client> foundWhileStopping = manager;
  manager->TryCreateModule(3, std::make_shared<ProbeFactory>([&] {
    stopped = true;
    foundWhileStopping = RSModuleManager_Client::FindInstanceForSession(kId);
  }));
  const auto module = manager->GetModule(3);
  ASSERT_NE(module, nullptr);
  // The module has to be started, or the removal would have nothing to stop.
  module->setRunState(kInitialized, nullptr);
  module->setRunState(kStarted, nullptr);

  RSModuleManager_Client::RemoveInstanceForSession(kId);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(foundWhileStopping, nullptr) << "the manager left the registry before its modules were stopped";
  // The local pointer still owns the manager, so its emptied module list can be checked after the
  // removal.
  EXPECT_TRUE(manager->GetModules().empty());
  EXPECT_EQ(RSModuleManager_Client::FindInstanceForSession(kId), nullptr);
  RSModuleManager_Client::RemoveInstanceForSession(kId);  // an unknown ID is ignored
}

}  // namespace
}  // namespace oxtest::rs_module_manager_client_test
