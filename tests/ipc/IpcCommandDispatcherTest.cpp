/*
 * Checks how a dispatcher picks handlers for a command type, and how a default handler registers
 * itself with an endpoint. Scripted handlers append their names to a shared list, so a test
 * registers handlers, dispatches a command and compares the list with the expected order. Handlers
 * are kept alive by the tests, not by the dispatcher, which is how expiry is provoked. A threaded
 * case mixes registration, dispatch and expiry, and the last case replaces the endpoint with a
 * recording one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/IpcCommandDispatcher.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ipc_command_dispatcher_test {

using oxinterprocessbase::DefaultIpcCommandHandler;
using oxinterprocessbase::IIpcCommandEndpoint;
using oxinterprocessbase::IpcCommandDispatcher;
using oxinterprocessbase::IpcCommandHandlerBase;
using oxinterprocessbase::IpcCommandHandlerHandle;
using oxinterprocessbase::IpcCommandRegistrations;

namespace {

// A handler that records its calls and answers as told.
class ScriptedHandler : public IpcCommandHandlerBase {
 public:
  ScriptedHandler(std::string name, std::vector<std::string>& calls, bool answer = true)
      : m_name(std::move(name)), m_calls(calls), m_answer(answer) {}
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    // The name is recorded before onCall runs, so a callback that looks at the list already finds
    // its own call there.
    m_calls.push_back(m_name);
    if (onCall) onCall(command);
    return m_answer;
  }
  // Replaces whatever the caller passed in; the result is empty unless a test fills
  // m_registrations.
  void GetCommandRegistrations(IpcCommandRegistrations& registrations) const override { registrations = m_registrations; }

  IpcCommandRegistrations m_registrations;
  std::function<void(const std::shared_ptr<oxhelper::BCommand>&)> onCall;

 private:
  std::string m_name;
  // Held by reference, so handlers sharing one list show their relative order; the list must
  // outlive every call.
  std::vector<std::string>& m_calls;
  bool m_answer;
};

// The endpoint's registration entry over one dispatcher per class.
class DispatchingEndpoint : public IIpcCommandEndpoint {
 public:
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& types,
                                      const IpcCommandHandlerHandle& handle) override {
    // Recorded before the dispatcher lookup, so a class without a dispatcher still shows up.
    // Repeated calls for one class and priority merge their types.
    registered[commandClass][handle.priority].insert(types.begin(), types.end());
    auto it = dispatchers.find(commandClass);
    if (it != dispatchers.end()) it->second->RegisterHandler(types, handle);
  }
  std::map<std::uint8_t, std::shared_ptr<IpcCommandDispatcher>> dispatchers;
  IpcCommandRegistrations registered;
};

std::shared_ptr<oxhelper::BCommand> Command(std::uint8_t type) {
  return std::make_shared<oxhelper::BCommand>(type, 1, std::shared_ptr<const oxhelper::BCommand>());
}

class IpcCommandDispatcherTest : public ::testing::Test {
 protected:
  // The caller has to keep the returned pointer: once it is dropped the handler expires, although
  // its registration remains until a dispatch finds it dead.
  std::shared_ptr<ScriptedHandler> Add(const std::string& name, int priority, bool answer,
                                       std::set<std::uint8_t> types = {7}) {
    auto handler = std::make_shared<ScriptedHandler>(name, calls, answer);
    dispatcher.RegisterHandler(types, IpcCommandHandlerHandle{priority, handler});
    return handler;
  }

  IpcCommandDispatcher dispatcher;
  std::vector<std::string> calls;
};

TEST_F(IpcCommandDispatcherTest, TheLowestPriorityLevelRunsUntilOneHandles) {
  struct Case {
    bool firstAnswers;
    std::vector<std::string> expected;
  };
  // With p1a answering true, level 1 still runs completely and p4 at level 4 is not reached. With
  // false, nobody on level 1 handles the command, so p4 follows.
  for (const Case& c : {Case{true, {"p1a", "p1b"}}, Case{false, {"p1a", "p1b", "p4"}}}) {
    SCOPED_TRACE(c.firstAnswers);
    IpcCommandDispatcher local;
    calls.clear();
    auto p4 = std::make_shared<ScriptedHandler>("p4", calls, true);
    auto p1a = std::make_shared<ScriptedHandler>("p1a", calls, c.firstAnswers);
    auto p1b = std::make_shared<ScriptedHandler>("p1b", calls, false);
    local.RegisterHandler({7}, {4, p4});
    // p1b is registered first but must not be skipped when p1a handles.
    local.RegisterHandler({7}, {1, p1b});
    local.RegisterHandler({7}, {1, p1a});
    EXPECT_TRUE(local.DispatchCommandInternal(Command(7)));
    std::vector<std::string> sorted = calls;
    // Only the two level 1 names are sorted, because their order within the level is left open; p4
    // must still come last.
    std::sort(sorted.begin(), sorted.begin() + 2);
    EXPECT_EQ(sorted, c.expected);
  }
}

TEST_F(IpcCommandDispatcherTest, ReturnsWhetherALiveHandlerRanNotWhetherItHandled) {
  EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(7))) << "no entry for the type";
  auto declining = Add("declining", 2, false);
  // The handler answers false, yet the result is true because it was alive and ran. Type 8 below
  // has no entry, so the result is false.
  EXPECT_TRUE(dispatcher.DispatchCommandInternal(Command(7)));
  EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(8)));
}

TEST_F(IpcCommandDispatcherTest, AHandlerIsRegisteredOncePerTypeWhateverThePriority) {
  oxtest::LogCapture logs;
  auto first = Add("first", 1, false, {7});
  auto other = Add("other", 2, false, {7});
  // Between its two registrations lies another handler's: still recognised.
  dispatcher.RegisterHandler({7, 9}, {3, first});
  // Type 7 is refused although the priority differs (3 instead of 1), while type 9 from the same
  // call is new and goes in.
  EXPECT_TRUE(logs.Contains(
      L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: 7 was already registered", 300));
  EXPECT_FALSE(logs.Contains(L"CommandType: 9 was already registered"));
  dispatcher.DispatchCommandInternal(Command(7));
  // Both handlers answer false, so the dispatch passes through every level; an accepted duplicate
  // would show as a second "first" at the end.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "other"}));
  calls.clear();
  dispatcher.DispatchCommandInternal(Command(9));
  EXPECT_EQ(calls, (std::vector<std::string>{"first"})) << "the new type of the refused call is kept";
}

TEST_F(IpcCommandDispatcherTest, ExpiredHandlersAreLoggedOnceAndRemoved) {
  oxtest::LogCapture logs;
  // The returned pointers are dropped at once, so both handlers are dead before the first
  // dispatch.
  Add("gone1", 1, true);
  Add("gone2", 2, true);
  EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(7)));
  int lines = 0;
  for (const auto& [level, text] : logs.Lines()) {
    // Each exact match adds 1. Two are expected, one per dead handler, so a dead handler on level
    // 1 does not end the search before level 2.
    lines += text == L"IpcCommandDispatcher::DispatchCommandInternal: Command 7 handler is null, command will be ignored";
  }
  EXPECT_EQ(lines, 2);
  logs.Clear();
  EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(7)));
  EXPECT_FALSE(logs.Contains(L"handler is null")) << "removed at the first dispatch";
}

TEST_F(IpcCommandDispatcherTest, ARegistrationDuringADispatchTakesEffectWithTheNextCommand) {
  auto late = std::make_shared<ScriptedHandler>("late", calls, true);
  auto registering = Add("registering", 1, false);
  // The handler answers false, so the running dispatch would go on to level 2 and call "late" if
  // it saw the new entry. Registering from inside a handler also requires that the dispatcher can
  // be re-entered on the same thread.
  registering->onCall = [&](const std::shared_ptr<oxhelper::BCommand>&) {
    // The list is cleared between the dispatches, so this holds again the second time; that
    // repeated registration is a duplicate, and "late" still runs only once.
    if (calls.size() == 1) dispatcher.RegisterHandler({7}, {2, late});
  };
  dispatcher.DispatchCommandInternal(Command(7));
  EXPECT_EQ(calls, (std::vector<std::string>{"registering"}));
  calls.clear();
  dispatcher.DispatchCommandInternal(Command(7));
  EXPECT_EQ(calls, (std::vector<std::string>{"registering", "late"}));
}

TEST(IpcCommandDispatcherRace, ConcurrentDispatchesRemoveExpiredHandlersSafely) {
  IpcCommandDispatcher dispatcher;
  std::vector<std::string> ignored;
  std::atomic<int> liveCalls{0};
  class Counting : public IpcCommandHandlerBase {
   public:
    explicit Counting(std::atomic<int>& calls) : m_calls(calls) {}
    bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>&) override {
      m_calls.fetch_add(1);
      // Declining lets every dispatch run on through the levels to the keeper at priority 9.
      return false;
    }
    void GetCommandRegistrations(IpcCommandRegistrations&) const override {}
    std::atomic<int>& m_calls;
  };
  auto keeper = std::make_shared<Counting>(liveCalls);
  dispatcher.RegisterHandler({7}, {9, keeper});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop changes it; the rest is captured by reference
    // and stays valid until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        {
          auto transient = std::make_shared<Counting>(liveCalls);
          dispatcher.RegisterHandler({7}, {t, transient});
          dispatcher.DispatchCommandInternal(Command(7));
        }
        // The transient's owner is gone here, so this dispatch can meet its expired entry while
        // other threads register and dispatch.
        dispatcher.DispatchCommandInternal(Command(7));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every transient handler has expired; the next dispatch reaches only the keeper.
  dispatcher.DispatchCommandInternal(Command(7));
  // Reset after the clearing dispatch, so the count covers just the final one: exactly 1, from the
  // keeper.
  liveCalls = 0;
  EXPECT_TRUE(dispatcher.DispatchCommandInternal(Command(7)));
  EXPECT_EQ(liveCalls.load(), 1);
}

TEST(IpcCommandHandlerRegistration, DefaultHandlerListsAndTheMissingEndpoint) {
  auto endpoint = std::make_shared<DispatchingEndpoint>();
  auto classOne = std::make_shared<IpcCommandDispatcher>();
  // Set before Create, which registers the handler right away; class 2 gets no dispatcher and is
  // only recorded.
  endpoint->dispatchers[1] = classOne;
  const auto handler = DefaultIpcCommandHandler::Create(endpoint);

  IpcCommandRegistrations expected;
  expected[1][4] = {7, 8, 14, 16, 18, 19, 25, 32, 39, 42, 54, 57, 73};
  expected[2][4] = {5, 9, 14, 15, 18, 25, 28, 29};
  EXPECT_EQ(endpoint->registered, expected);
  // Type 39 is in the class 1 list at priority 4, and 40 is not, so only the first finds a
  // handler.
  EXPECT_TRUE(classOne->DispatchCommandInternal(Command(39)));
  EXPECT_FALSE(classOne->DispatchCommandInternal(Command(40)));

  oxtest::LogCapture logs;
  handler->RegisterForCommands(handler, nullptr);
  EXPECT_TRUE(logs.Contains(L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized", 300));
  logs.Clear();
  // An expired handler with a valid endpoint ends in the same message as a null endpoint.
  handler->RegisterForCommands(std::weak_ptr<IpcCommandHandlerBase>(), endpoint);
  EXPECT_TRUE(logs.Contains(L"IPC was not initalized"));
}

}  // namespace

}  // namespace oxtest::ipc_command_dispatcher_test
