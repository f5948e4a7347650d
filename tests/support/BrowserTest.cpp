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

// Every opening starts a document of its own, whatever the last one left in
// its window: also at the same address, and where only the fragment differs
// (which a navigation alone would take as a move within the old document).
TEST(BrowserTest, AnOpenedAddressStartsADocumentOfItsOwn) {
  std::string error;
  Browser* browser = Browser::Shared(error);
  if (!browser) OX_END_WITHOUT_BROWSER(error);
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"another address", "data:text/html,<p>one</p>", "data:text/html,<p>two</p>"},
      {"the same address", "data:text/html,<p>one</p>", "data:text/html,<p>one</p>"},
      {"another fragment", "data:text/html,<p>one</p>#a", "data:text/html,<p>one</p>#b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser->Open(c.first);
    ASSERT_TRUE(browser->Call(BrowserTestEvaluate("window.left = 'behind'; true")).ok) << browser->error();
    browser->Open(c.second);
    const Browser::Reply left = browser->Call(BrowserTestEvaluate("typeof window.left"));
    ASSERT_TRUE(left.ok) << left.error;
    EXPECT_EQ(left.value.asString(), "undefined");
  }
  browser->Open("about:blank");
}

}  // namespace
}  // namespace oxtest
