/*
 * Checks a web view that keeps its page as data and reports a load's start and finish to its
 * delegate later, from the main queue. A load changes the web view's state at once, but the
 * delegate hears of it when the driver pumps, and a newer load or a stop before that cancels the
 * report. Scripts are recorded, and a jump to an anchor takes effect if the page defines the
 * function for it. The last test checks the plain text drawn from a page's markup.
 */
#include "platform/ui/WebView.h"

#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::web_view_test {

using namespace oxplatform;

PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }

// Stores the page text as it is when the callback runs, so an entry shows which page was loaded at
// that time and not just that a call came.
class Recorder : public WebViewDelegate {
 public:
  void webViewDidStartLoad(WebView& view) override { calls.push_back("start " + view.pageText()); }
  void webViewDidFinishLoad(WebView& view) override { calls.push_back("finish " + view.pageText()); }
  std::vector<std::string> calls;
};

// The driver is declared first, so it is made before the web view and destroyed after it.
class WebViewTest : public ::testing::Test {
 protected:
  UiDriver driver;
  std::shared_ptr<WebView> web = std::make_shared<WebView>(Rect{0, 0, 320, 400});
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(WebViewTest, ALoadTellsTheDelegateOfItsStartAndFinishFromTheMainQueue) {
  web->setDelegate(recorder);
  web->loadHTMLString(S("<p>one</p>"), std::nullopt);
  EXPECT_TRUE(web->isLoading());
  EXPECT_TRUE(recorder->calls.empty());  // nothing during the call
  EXPECT_FALSE(web->baseURL());
  driver.Pump();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"start one", "finish one"}));
  EXPECT_FALSE(web->isLoading());
}

// Both loads happen before the pump, so an entry for "old" would mean that its report was still
// waiting in the queue.
TEST_F(WebViewTest, ANewLoadOrAStopDropsWhatAnEarlierLoadHasNotDelivered) {
  web->setDelegate(recorder);
  web->loadHTMLString(S("old"), std::nullopt);
  web->loadHTMLString(S("new"), std::nullopt);
  driver.Pump();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"start new", "finish new"}));

  recorder->calls.clear();
  web->loadHTMLString(S("stopped"), std::nullopt);
  web->stopLoading();
  driver.Pump();
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_FALSE(web->isLoading());

  // The delegate is held weakly; a web view that went is told nothing.
  web->loadHTMLString(S("gone"), std::nullopt);
  recorder.reset();
  web.reset();
  // There is nothing left to compare; the queued report has to cope with both the web view and the
  // delegate being gone.
  driver.Pump();
}

TEST_F(WebViewTest, ThePagesJumpFunctionMovesToTheAnchorAndScriptsAreRecorded) {
  // The page has to define jumpToAnchor itself: the same call further down, on a page without the
  // function, moves nothing.
  web->loadHTMLString(
      S("<script>function jumpToAnchor(nameAnchor){window.location.hash=nameAnchor;}</script><a name=\"End\"></a>"),
      std::nullopt);
  EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(S("jumpToAnchor('End')"))->ToUtf8(), "");
  EXPECT_EQ(web->anchor(), "End");
  web->stringByEvaluatingJavaScriptFromString(S("alert('x')"));
  EXPECT_EQ(web->anchor(), "End");
  EXPECT_EQ(web->evaluatedScripts(), (std::deque<std::string>{"jumpToAnchor('End')", "alert('x')"}));

  web->loadHTMLString(S("<p>no function here</p>"), std::nullopt);
  // A new page starts without an anchor, so "End" from the old page must not remain.
  EXPECT_EQ(web->anchor(), "");
  web->stringByEvaluatingJavaScriptFromString(S("jumpToAnchor('End')"));
  EXPECT_EQ(web->anchor(), "");

  for (int i = 0; i < 100; ++i) web->stringByEvaluatingJavaScriptFromString(S("s" + std::to_string(i)));
  // However many scripts were evaluated, the record stays at its limit, with the newest at the
  // back.
  ASSERT_EQ(web->evaluatedScripts().size(), WebView::kRecordedScripts);
  EXPECT_EQ(web->evaluatedScripts().back(), "s99");
}

// A request replaces the page (and a page the request); the scripts switch
// is recorded with each load.
TEST_F(WebViewTest, ARequestLoadsAnAddressAndEachLoadRecordsTheScriptsSwitch) {
  web->setDelegate(recorder);
  EXPECT_TRUE(web->scriptsEnabled());
  web->loadHTMLString(S("<p>page</p>"), URL::FileURLWithPath("/d/page.html"));
  EXPECT_TRUE(web->loadedWithScripts());
  web->setScriptsEnabled(false);
  // Comes before any pump, so it also cancels the report of the page loaded above; the recorder
  // later sees one start and one finish.
  web->loadRequest(URL::FileURLWithPath("/d/r.pdf"));
  ASSERT_TRUE(web->request());
  EXPECT_EQ(web->request()->absoluteString(), "file:///d/r.pdf");
  EXPECT_FALSE(web->html());
  EXPECT_FALSE(web->baseURL());
  EXPECT_FALSE(web->loadedWithScripts());
  EXPECT_EQ(web->pageText(), "");
  driver.Pump();
  // A request has no page text, hence nothing after the words.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"start ", "finish "}));

  web->loadHTMLString(S("<p>next</p>"), std::nullopt);
  EXPECT_FALSE(web->request());
  EXPECT_FALSE(web->loadedWithScripts());
  // The switch is read when a load begins. Turning it on leaves the current page marked as loaded
  // without scripts until another load.
  web->setScriptsEnabled(true);
  EXPECT_FALSE(web->loadedWithScripts());  // until the next load
  web->loadHTMLString(S("<p>last</p>"), std::nullopt);
  EXPECT_TRUE(web->loadedWithScripts());
}

// References are decoded once, so "&amp;lt;" becomes "&lt;" and not "<". Those that name no
// character stay as written: unknown names, 0, a surrogate such as xD800, and 1114112, one past
// the last code point. A "<" before a space is text, while an unclosed tag or script swallows the
// rest. A byte that is not UTF-8 becomes the replacement character.
TEST(WebPageTextTest, ThePageShowsItsTextWithoutMarkupOrScripts) {
  const struct {
    std::string html;
    std::string text;
  } cases[] = {
      {"<html><pre><head><script type=\"text/javascript\">function f(){return 1<2;}</script>"
       "<meta name=\"viewport\" content=\"initial-scale=0.5\"/></head><a name=\"Beginning\">a&lt;b\n"
       "<a name=\"EndOfPage\"></a></pre></html>",
       "a<b\n"},
      {"x &amp;lt; y &quot;q&quot; &apos;&#65;&#x42;&nbsp;", "x &lt; y \"q\" 'AB\xC2\xA0"},
      {"&unknown; &#0; &#xD800; &#1114112; & ;", "&unknown; &#0; &#xD800; &#1114112; & ;"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"<STYLE>p{}</STYLE>shown<SCRIPT>hidden", "shown"},
      {"cut <b", "cut "},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebPageText(c.html), c.text) << c.html;
}

}  // namespace oxtest::web_view_test
