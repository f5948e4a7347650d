/*
 * Pins the order in which a class handler passes a command on: filters by rising group number,
 * then observers by rising group number, then the handler's own HandleCommand. A filter that
 * returns true ends the run there. The slots and the recording handler append to one shared list,
 * which is compared as a whole. A slot is tied to a session and drops out once that session is
 * gone.
 */
#include "network/session/BCommandClassHandler.h"

#include "network/session/OXSessionInformation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::b_command_class_handler_test {
namespace {

class RecordingClassHandler : public oxnetwork::BCommandClassHandler {
 public:
  // The list is kept by reference, so it must outlive the handler.
  RecordingClassHandler(oxnetwork::OXSessionInformation& session, std::vector<std::string>& calls)
      : BCommandClassHandler(session), m_calls(calls) {}
  bool result = false;

 protected:
  bool HandleCommand(oxhelper::BCommand&) override {
    m_calls.push_back("own");
    return result;
  }

 private:
  std::vector<std::string>& m_calls;
};

struct Dispatch {
  const char* what;
  int consumingFilter;  // -1: none consumes
  bool ownResult;
  std::vector<std::string> calls;
  bool result;
};

// A consuming filter makes ProcessCommand return true whatever the own handler would say: with
// consumingFilter 2 the result is true although ownResult is false, and filter 3 is not reached.
// Otherwise the own handler's result is returned.
TEST(BCommandClassHandlerTest, FiltersInGroupOrderThenObserversThenTheOwnHandler) {
  const Dispatch cases[] = {
      {"no filter consumes", -1, true, {"filter 1", "filter 2", "filter 3", "observer 1", "observer 2", "own"}, true},
      {"the own handler declines", -1, false, {"filter 1", "filter 2", "filter 3", "observer 1", "observer 2", "own"},
       false},
      {"the second filter consumes", 2, false, {"filter 1", "filter 2"}, true},
  };
  for (const Dispatch& c : cases) {
    const auto session = oxnetwork::OXSessionInformation::Create();
    std::vector<std::string> calls;
    RecordingClassHandler handler(*session, calls);
    handler.result = c.ownResult;
    // Connected out of order: groups decide.
    for (int group : {3, 1, 2}) {
      handler.ConnectFilter(
          group,
          [&calls, group, &c](oxhelper::BCommand&) {
            calls.push_back("filter " + std::to_string(group));
            return group == c.consumingFilter;
          },
          session);
    }
    for (int group : {2, 1}) {
      handler.ConnectObserver(
          group, [&calls, group](oxhelper::BCommand&) { calls.push_back("observer " + std::to_string(group)); },
          session);
    }
    oxhelper::BCommand command(5);
    EXPECT_EQ(handler.ProcessCommand(command), c.result) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;

    // The shared run appends to the same list, so it must start empty to be compared with the same
    // expected order.
    calls.clear();
    handler.ProcessSharedCommand(std::make_shared<oxhelper::BCommand>(5));
    EXPECT_EQ(calls, c.calls) << c.what << " (shared)";
  }
}

TEST(BCommandClassHandlerTest, ASlotDiesWithTheSessionItTracks) {
  const auto owner = oxnetwork::OXSessionInformation::Create();
  std::vector<std::string> calls;
  RecordingClassHandler handler(*owner, calls);
  auto other = oxnetwork::OXSessionInformation::Create();
  handler.ConnectFilter(
      0,
      [&calls](oxhelper::BCommand&) {
        calls.push_back("other's filter");
        return true;
      },
      other);
  handler.ConnectObserver(0, [&calls](oxhelper::BCommand&) { calls.push_back("other's observer"); }, other);
  // This must be the last strong reference, so the handler may not hold one. If the filter
  // survived, it would consume the command and "own" would be missing.
  other.reset();

  oxhelper::BCommand command(5);
  handler.ProcessCommand(command);
  EXPECT_EQ(calls, std::vector<std::string>{"own"});
}

}  // namespace
}  // namespace oxtest::b_command_class_handler_test
