/*
 * Checks the base module manager: which module types a session's access controls permit, which
 * module receives a command, who hears of state changes, and what Reset leaves behind. Many tests
 * build a RemoteSupportSessionWorld, whose manager, session and scripted factory work together,
 * and whose test modules record their calls for comparison. Modules are brought to a run state
 * before commands are dispatched, since dispatch selects by that state. In the access values, 0
 * allows, 1 asks for confirmation and 2 denies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/runtime/Logging.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_manager_base_test {

using oxclientbase::RCAccessControl;
using oxremotesupport::RSModuleManager_Base;

namespace {

constexpr std::uint32_t kStarted = oxremotesupport::RunState_Started;
constexpr std::uint32_t kInitialized = oxremotesupport::RunState_Initialized;

// A custom profile with the three items that govern module types.
RCAccessControl Profile(std::int32_t fileTransfer, std::int32_t remoteControl, std::int32_t viewDesktop) {
  // The type must be Custom for the three items to count: under FullAccess the same values are
  // ignored, as the access cases below show.
  RCAccessControl profile(RCAccessControl::Custom);
  profile.SetFileTransfer(fileTransfer);
  profile.SetRemoteControl(remoteControl);
  profile.SetAllowPartnerViewDesktop(viewDesktop);
  return profile;
}

RemoteSupportSessionWorld::Options Supported(TestModuleManager::ModuleDescriptions supported) {
  RemoteSupportSessionWorld::Options options;
  options.supported = std::move(supported);
  return options;
}

// Writes one entry per call, such as "a 3:8" for type 3 and state 8, into a vector that several
// listeners can share, so one comparison checks both who was told and in which order. The vector
// is held by reference and must outlive the listener.
class Listener : public oxremotesupport::IModuleStateListener {
 public:
  explicit Listener(std::string name, std::vector<std::string>& calls) : m_name(std::move(name)), m_calls(calls) {}
  void OnModuleStateChanged(std::int32_t type, std::uint32_t state, void*) override {
    m_calls.push_back(m_name + " " + std::to_string(type) + ":" + std::to_string(state));
    if (onCall) onCall();
  }
  std::function<void()> onCall;

 private:
  std::string m_name;
  std::vector<std::string>& m_calls;
};

// Class 12 leads to the modules' remote support handler and class 4 to their stream command
// handler. The scripted module accepts type 48 in the first and type 6 in the second, so type 6
// sent with class 12 reaches the module and is turned down there.
TEST(RSModuleManagerBaseTest, CommandsGoToTheHandlerOfTheirClass) {
  RemoteSupportSessionWorld world(Supported({{12, {1, 0}}}));
  world.factory->scripts[12].rsTypes = {48};
  world.factory->scripts[12].streamCommandTypes = {6};
  world.Running();
  ASSERT_NE(world.Module(12, kStarted), nullptr);
  const auto command = [](std::uint8_t type, std::uint8_t commandClass) {
    auto made = std::make_shared<oxhelper::BCommand>(type);
    made->SetCommandClass(commandClass);
    return made;
  };
  EXPECT_TRUE(world.manager->ProcessCommand(command(48, 12), world.session));
  EXPECT_TRUE(world.manager->ProcessCommand(command(6, 4), world.session));
  EXPECT_FALSE(world.manager->ProcessCommand(command(6, 12), world.session));
  LogCapture log;
  EXPECT_FALSE(world.manager->ProcessCommand(command(48, 6), world.session));
  EXPECT_TRUE(
      log.Contains(L"RSModuleManager_Base::ProcessCommand. Received Command with unknown CommandClass: 6", 300));
  // The refused type 6 of class 12 is still the last recorded call, so the later command with
  // class 6 was not offered to the module.
  EXPECT_EQ(world.manager->Module(12)->Calls().back(), "rs 6");
}

// A FullAccess profile answers 0 at once. Otherwise the subclass may give an access directly or
// name an item, and other types follow the built-in items: type 2 reads file transfer, type 1
// reads remote control, or view desktop once flag 8 is negotiated. With Profile(0, 2, 0), type 1
// therefore gives 2 without the flag and 0 with it. Type 3 has no item and gives 0 even under
// Profile(2, 2, 2).
TEST(RSModuleManagerBaseTest, ModuleAccessFollowsTheItemThatGovernsTheType) {
  struct Case {
    const char* name;
    RCAccessControl profile;
    std::uint64_t flags;
    std::int32_t type;
    std::int32_t access;
  };
  // Items at 2 beneath a FullAccess type: the expected 0 for types 1, 2 and 16 shows that the type
  // wins over the items and over the subclass's 2 for type 16.
  RCAccessControl fullTypeStrictItems = Profile(2, 2, 2);
  fullTypeStrictItems.SetAccessControlType(RCAccessControl::FullAccess);
  const Case cases[] = {
      {"type 0 allows every type, file transfer", fullTypeStrictItems, 0, 2, 0},
      {"type 0 allows every type, screen", fullTypeStrictItems, 8, 1, 0},
      {"type 0 before the subclass's judgement", fullTypeStrictItems, 0, 16, 0},
      {"file transfer", Profile(1, 2, 0), 0, 2, 1},
      {"screen by remote control", Profile(0, 2, 0), 0, 1, 2},
      {"screen by view desktop with flag 8", Profile(0, 2, 0), 8, 1, 0},
      {"screen by view desktop, confirmation", Profile(0, 0, 1), 8 | 2, 1, 1},
      {"a type without item", Profile(2, 2, 2), 0, 3, 0},
      {"the subclass's judgement", Profile(0, 0, 0), 0, 16, 2},
      {"the subclass's item 6", Profile(2, 2, 1), 0, 5, 1},
      {"the subclass's item 9 is denied", Profile(0, 0, 0), 0, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteSupportSessionWorld world;
    world.manager->specialAccess = {{16, 2}};
    world.manager->specialItems = {{5, 6}, {11, 9}};
    world.session->SetLocalAccessControls(c.profile);
    world.session->SetNegotiatedFlags(c.flags);
    EXPECT_EQ(world.manager->GetModuleAccess(c.type), c.access);
  }
}

// Without a session there is no profile to judge by, so the answer must be the strict one. Even
// type 3, which has no item and is allowed within a session, is denied.
TEST(RSModuleManagerBaseTest, WithoutASessionNoModuleIsAllowed) {
  TestModuleManager manager(7, {});
  LogCapture log;
  EXPECT_EQ(manager.GetModuleAccess(3), RCAccessControl::Denied);
  EXPECT_TRUE(log.Contains(L"RSModuleManager_Base::GetModuleAccess: no session, module 3 denied", 300));
}

// ApplyAccessControls blocks supported types whose access is not 0 and has the factory create the
// common types that are allowed. Under Profile(2, 1, 0) without flags, type 1 reads remote control
// 1 and type 2 file transfer 2, so both are blocked, and type 3 is created. Type 2 is blocked
// there although it is not common; yet with no common types at all nothing is blocked, even under
// Profile(2, 2, 2).
TEST(RSModuleManagerBaseTest, AccessControlsBlockForbiddenTypesAndCreateThePermittedCommonOnes) {
  struct Case {
    const char* name;
    RCAccessControl profile;
    std::uint64_t flags;
    std::set<std::int32_t> common;
    std::set<std::int32_t> blocked;
    std::set<std::int32_t> created;
  };
  const Case cases[] = {
      {"nothing subscribed", Profile(2, 2, 2), 0, {}, {}, {}},
      {"confirmation and denial block", Profile(2, 1, 0), 0, {1, 3}, {1, 2}, {3}},
      {"flag 8 judges the screen by view desktop", Profile(2, 1, 0), 8, {1, 3}, {2}, {1, 3}},
      // Nothing on the device asks the user: a module that needs confirmation
      // is withheld with flag 8 as well.
      {"flag 8 withholds a screen that needs confirmation", Profile(0, 0, 1), 8, {1, 2}, {1}, {2}},
      {"flag 8 withholds a file transfer that needs confirmation", Profile(1, 0, 0), 8, {1, 2, 3}, {2}, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteSupportSessionWorld world(Supported({{1, {3, 0}}, {2, {1, 0}}, {3, {1, 0}}, {4, {3, 0}}}));
    world.session->SetLocalAccessControls(c.profile);
    world.session->SetNegotiatedFlags(c.flags);
    for (std::int32_t type : c.common) world.manager->AddCommonModule(type, {1, 0});
    world.OnStrand([&] { world.manager->ApplyAccessControls(world.factory); });
    EXPECT_EQ(world.manager->GetBlockedModules(), c.blocked);
    std::set<std::int32_t> created;
    for (const auto& [type, module] : world.manager->GetModules()) created.insert(type);
    EXPECT_EQ(created, c.created);
    for (std::int32_t type : c.blocked) EXPECT_TRUE(world.manager->IsModuleBlocked(type));
  }
}

TEST(RSModuleManagerBaseTest, ABlockedTypeStaysBlockedUnderALaterPermissiveProfile) {
  RemoteSupportSessionWorld world(Supported({{2, {1, 0}}, {3, {1, 0}}}));
  world.session->SetLocalAccessControls(Profile(2, 0, 0));
  world.manager->AddCommonModule(2, {1, 0});
  world.manager->AddCommonModule(3, {1, 0});
  world.OnStrand([&] { world.manager->ApplyAccessControls(world.factory); });
  world.session->SetLocalAccessControls(Profile(0, 0, 0));
  // From here on the factory refuses type 3, so the module found at the end has to be the one from
  // the first pass.
  world.factory->refused = {3};
  world.OnStrand([&] { world.manager->ApplyAccessControls(world.factory); });
  EXPECT_TRUE(world.manager->IsModuleBlocked(2));
  EXPECT_EQ(world.manager->GetModule(2), nullptr);
  // Made once, the first time; the factory is not asked again for a type that has its module.
  ASSERT_EQ(world.factory->Requests().size(), 1u);
  EXPECT_EQ(world.factory->Requests()[0].type, 3);
  EXPECT_NE(world.manager->GetModule(3), nullptr);
}

TEST(RSModuleManagerBaseTest, TheFactoryReceivesTheTwoWordsOfTheCommonFlags) {
  // The low 32 bits become the first word and the high 32 bits the second: 0x500000003 splits into
  // 3 and 5.
  RemoteSupportSessionWorld world(Supported({{4, RSModuleManager_Base::ModuleDescription::FromFlags(0x500000003ull)}}));
  world.manager->AddCommonModule(4, RSModuleManager_Base::ModuleDescription::FromFlags(0x500000003ull));
  world.OnStrand([&] { world.manager->ApplyAccessControls(world.factory); });
  ASSERT_EQ(world.factory->Requests().size(), 1u);
  EXPECT_EQ(world.factory->Requests()[0].flagsA, 3u);
  EXPECT_EQ(world.factory->Requests()[0].flagsB, 5u);
  const auto module = world.manager->Module(4);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetModuleManager(), world.manager);
  EXPECT_EQ(module->GetSupportedFlagsB(), 5u);
}

// The mask selects modules by run state, and those are tried by ascending type until one returns
// true. Module 3 is initialised, 4 and 5 are started: the started mask stops at 4 and leaves 5
// untouched, and the mask of both states stops at 3 because its type is the lowest.
TEST(RSModuleManagerBaseTest, DispatchOffersToModulesInTheMaskInTypeOrderUpToTheFirstThatHandles) {
  RemoteSupportSessionWorld world(Supported({{3, {1, 0}}, {4, {3, 0}}, {5, {3, 0}}}));
  for (std::int32_t type : {3, 4, 5}) {
    world.factory->scripts[type].rsTypes = {48};
    world.factory->scripts[type].streamCommandTypes = {6};
  }
  world.Running();
  const auto initialised = world.Module(3, kInitialized);
  const auto first = world.Module(4, kStarted);
  const auto second = world.Module(5, kStarted);
  struct Case {
    const char* name;
    bool stream;
    std::uint32_t mask;
    bool handled;
    std::vector<std::int32_t> offered;
  };
  const Case cases[] = {
      {"started", false, kStarted, true, {4}},
      {"started, stream", true, kStarted, true, {4}},
      {"initialised", false, kInitialized, true, {3}},
      {"both", false, kInitialized | kStarted, true, {3}},
      {"no module in the mask", false, oxremotesupport::RunState_Disabled, false, {}},
      {"no module in the mask, stream", true, oxremotesupport::RunState_Stopped, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& module : {initialised, first, second}) module->ClearCalls();
    auto command = std::make_shared<oxhelper::BCommand>(c.stream ? 6 : 48);
    const bool handled = c.stream ? world.manager->DispatchStreamCommandToModules(command, world.session, c.mask)
                                  : world.manager->DispatchCommandToModules(command, world.session, c.mask);
    EXPECT_EQ(handled, c.handled);
    std::vector<std::int32_t> offered;
    for (const auto& module : {initialised, first, second}) {
      if (!module->Calls().empty()) offered.push_back(module->GetModuleType());
    }
    EXPECT_EQ(offered, c.offered);
  }
  // A command that nobody handles is offered to every module in the mask.
  for (const auto& module : {initialised, first, second}) module->ClearCalls();
  EXPECT_FALSE(world.manager->DispatchCommandToModules(std::make_shared<oxhelper::BCommand>(49), world.session,
                                                       kInitialized | kStarted));
  EXPECT_EQ(first->Calls(), std::vector<std::string>{"rs 49"});
  EXPECT_EQ(second->Calls(), std::vector<std::string>{"rs 49"});
}

// A module whose command handler uses the manager from another thread: it
// would wait for ever if the manager held its lock while calling it.
class ManagerUsingModule : public oxremotesupport::RSModule {
 public:
  using RSModule::RSModule;
  // The join keeps this call open until the manager has answered the other thread, and makes the
  // write to seen visible to the test. A call on the same thread would prove less, since a
  // recursive lock would let it through.
  bool ProcessCommand(const CommandPtr&, const SessionPtr&) override {
    std::thread other([this] { seen = GetModuleManager()->GetModules().size(); });
    other.join();
    return true;
  }
  std::size_t seen = 0;
};

TEST(RSModuleManagerBaseTest, ModulesAreCalledWithoutTheManagersLock) {
  RemoteSupportSessionWorld world;
  auto module = std::make_shared<ManagerUsingModule>(9, 1, 0, world.manager);
  world.manager->InsertModule(9, module);
  // A second module for a taken type is refused and the first one stays, which is why the handler
  // later counts one module.
  EXPECT_FALSE(world.manager->InsertModule(9, std::make_shared<ManagerUsingModule>(9, 1, 0, world.manager)));
  world.OnStrand([&] {
    module->setRunState(kInitialized, world.session);
    module->setRunState(kStarted, world.session);
  });
  EXPECT_TRUE(
      world.manager->DispatchCommandToModules(std::make_shared<oxhelper::BCommand>(48), world.session, kStarted));
  EXPECT_EQ(module->seen, 1u);
}

// Listeners are told in the order they were added and once per registration, so b, added twice, is
// told twice. The manager does not keep them alive: the caller has to hold the shared pointer for
// as long as it wants to be told.
TEST(RSModuleManagerBaseTest, ListenersAreToldInOrderAndExpiredOnesAreDropped) {
  TestModuleManager manager(7, {});
  std::vector<std::string> calls;
  auto a = std::make_shared<Listener>("a", calls);
  auto b = std::make_shared<Listener>("b", calls);
  auto gone = std::make_shared<Listener>("gone", calls);
  manager.AddModuleStateListener(a);
  manager.AddModuleStateListener(gone);
  manager.AddModuleStateListener(b);
  manager.AddModuleStateListener(b);
  // Drops the last owner while the listener is still registered, so its entry must be skipped
  // without a call.
  gone.reset();
  manager.NotifyModuleStateChanged(3, 8, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"a 3:8", "b 3:8", "b 3:8"}));

  // Removed while a notification runs (from another thread, so that a held
  // lock would show as a wait): b still receives that one, not the next.
  calls.clear();
  // a comes first in the list, so b is removed before its turn. Both of its calls still arrive
  // because the running notification works on the listeners it started with; one removal takes out
  // both registrations for the next.
  a->onCall = [&] { std::thread([&] { manager.RemoveModuleStateListener(b); }).join(); };
  manager.NotifyModuleStateChanged(3, 16, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"a 3:16", "b 3:16", "b 3:16"}));
  a->onCall = nullptr;
  calls.clear();
  manager.NotifyModuleStateChanged(4, 2, nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"a 4:2"});
}

// Reset stops started modules while the listeners are still registered, so their change to Stopped
// is heard, and it drops modules, session and listeners. A module that is merely initialised gets
// no stop call and keeps its state.
TEST(RSModuleManagerBaseTest, ResetStopsTheStartedModulesAndForgetsModulesSessionAndListeners) {
  RemoteSupportSessionWorld world(Supported({{3, {1, 0}}, {4, {3, 0}}}));
  world.Running();
  const auto started = world.Module(3, kStarted);
  const auto initialised = world.Module(4, kInitialized);
  std::vector<std::string> calls;
  auto listener = std::make_shared<Listener>("l", calls);
  world.manager->AddModuleStateListener(listener);
  started->ClearCalls();
  initialised->ClearCalls();
  world.OnStrand([&] { world.manager->Reset(); });
  EXPECT_EQ(started->Calls(), (std::vector<std::string>{"stop", "onStopped"}));
  EXPECT_EQ(started->GetRunState(), oxremotesupport::RunState_Stopped);
  EXPECT_TRUE(initialised->Calls().empty());
  EXPECT_EQ(initialised->GetRunState(), kInitialized);
  EXPECT_EQ(calls, std::vector<std::string>{"l 3:16"});
  EXPECT_TRUE(world.manager->GetModules().empty());
  EXPECT_EQ(world.manager->GetSession(), nullptr);
  EXPECT_EQ(started->GetSession(), nullptr);
  calls.clear();
  // The test still owns the listener, so the silence comes from the emptied list and not from an
  // expired pointer.
  world.manager->NotifyModuleStateChanged(3, 8, nullptr);
  EXPECT_TRUE(calls.empty());
}

// The module manager is the gate of the session's data transceivers: what it
// tells follows the started modules (the file-transfer module allows the
// classical file transfer, 0, the clipboard module the clipboard, 4; other
// modules nothing), with the session's profile, and Reset tells that nothing
// is allowed.
TEST(RSModuleManagerBaseTest, TheTransceiverGateHearsWhatTheStartedModulesAllow) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int32_t, std::uint32_t>> modules;
    std::vector<std::int32_t> allowed;
  };
  const Case cases[] = {
      {"none started", {{2, kInitialized}, {4, kInitialized}}, {}},
      {"file transfer", {{2, kStarted}, {3, kStarted}}, {0}},
      {"clipboard", {{4, kStarted}, {2, kInitialized}}, {4}},
      {"both", {{2, kStarted}, {4, kStarted}}, {0, 4}},
      {"chat only", {{3, kStarted}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteSupportSessionWorld world(Supported({{2, {1, 0}}, {3, {1, 0}}, {4, {3, 0}}}));
    world.session->SetLocalAccessControls(RCAccessControl(RCAccessControl::FullAccess));
    world.Running();
    std::vector<std::vector<std::int32_t>> told;
    std::vector<std::int32_t> profiles;
    // Setting the gate reports at once, before a module has started, so the receiver knows from
    // the beginning that nothing is allowed. A later report carries the complete list, which is
    // why the checks look at the last one.
    world.manager->SetTransceiverGate([&](const std::vector<std::int32_t>& kinds, const RCAccessControl& profile) {
      told.push_back(kinds);
      profiles.push_back(profile.GetAccessControlType());
    });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told.back().empty());
    for (const auto& [type, state] : c.modules) ASSERT_NE(world.Module(type, state), nullptr);
    EXPECT_EQ(told.back(), c.allowed);
    EXPECT_EQ(world.manager->GetAllowedTransceivers(), c.allowed);
    EXPECT_EQ(profiles.back(), RCAccessControl::FullAccess);
    world.OnStrand([&] { world.manager->Reset(); });
    EXPECT_TRUE(told.back().empty());
  }
}

}  // namespace
}  // namespace oxtest::rs_module_manager_base_test
