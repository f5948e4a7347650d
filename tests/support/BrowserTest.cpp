#include "tests/support/Browser.h"

#include "tests/support/BrowserMissing.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>

namespace oxtest {
namespace {

Json::Value BrowserTestEvaluate(const std::string& script) {
  Json::Value command;
  command["cmd"] = "evaluate";
  command["script"] = script;
  return command;
}

// A command the caller stops waiting for still gets its answer from the
// driver, later: the next command must get its own answer, not that one.
TEST(BrowserTest, ALateAnswerOfACommandGivenUpOnIsNotTakenForTheNextOne) {
  std::string error;
  Browser* browser = Browser::Shared(error);
  if (!browser) OX_END_WITHOUT_BROWSER(error);
  browser->Open("about:blank");
  const Browser::Reply slow = browser->Call(
      BrowserTestEvaluate("new Promise((done) => setTimeout(() => done('late'), 300))"), std::chrono::milliseconds(1));
  EXPECT_FALSE(slow.ok);
  const Browser::Reply next = browser->Call(BrowserTestEvaluate("6 * 7"));
  ASSERT_TRUE(next.ok) << next.error;
  ASSERT_TRUE(next.value.isInt()) << next.value.toStyledString();
  EXPECT_EQ(next.value.asInt(), 42);
}

}  // namespace
}  // namespace oxtest
