// What the screens page shows of text views, web views, activity indicators
// and navigation bars, and the user's typing into fields and text views.
#include "platform/MainQueue.h"
#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScreenElements.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformWarnings.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::screen_typing_test {
namespace {

using namespace oxplatform;

PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }

// A screen with a field, an editable and a read-only text view, a web view
// and an activity indicator, pushed over a first screen.
class TypingScreen : public ViewController {
 public:
  // Builds the whole view tree before handing it to setView. The views are also kept in members so
  // that a test can change them directly and compare them with what the page describes.
  void loadView() override {
    auto root = std::make_shared<View>(Screen::mainScreen().bounds());
    root->setBackgroundColor(MakeColor(1, 1, 1, 1));
    field = std::make_shared<TextField>(Rect{20, 80, 200, 30});
    field->setPlaceholder(S("Name"));
    root->addSubview(field);
    notes = std::make_shared<TextView>(Rect{20, 120, 300, 60});
    notes->setText(S("Notes:"));
    root->addSubview(notes);
    shown = std::make_shared<TextView>(Rect{20, 190, 300, 60});
    shown->setText(S("read only"));
    shown->setEditable(false);
    root->addSubview(shown);
    web = std::make_shared<WebView>(Rect{20, 260, 300, 200});
    web->loadHTMLString(S("<html><script>function jumpToAnchor(a){}</script><pre>line 1 &lt;ok&gt;\nline 2</pre></html>"),
                        std::nullopt);
    root->addSubview(web);
    spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    spinner->startAnimating();
    root->addSubview(spinner);
    setView(root);
    // The array runs from the right edge inwards, so Trash ends up outermost. The fixed space sits
    // between the two buttons to show that it takes up room without being described as an item.
    navigationItem()->setRightBarButtonItems({BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Trash),
                                              BarButtonItem::itemWithSystemItem(BarButtonSystemItem::FixedSpace),
                                              BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Compose)});
  }
  std::shared_ptr<TextField> field;
  std::shared_ptr<TextView> notes;
  std::shared_ptr<TextView> shown;
  std::shared_ptr<WebView> web;
  std::shared_ptr<ActivityIndicatorView> spinner;
};

// Puts a TypingScreen on top of a navigation stack in a visible window. The first controller stays
// below it, which is what gives the bar its back button.
struct TypingWindow {
  TypingWindow() {
    first = std::make_shared<ViewController>();
    navigation = NavigationController::withRootViewController(first);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    screen = std::make_shared<TypingScreen>();
    // Pushed without animation, so that no transition is under way when a test captures the
    // screen.
    navigation->pushViewController(screen, false);
  }
  // Takes back makeKeyAndVisible before the members are released, so that the window does not stay
  // on show after its test.
  ~TypingWindow() { window->setHidden(true); }
  std::shared_ptr<ViewController> first;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
  std::shared_ptr<TypingScreen> screen;
};

// Text that does not parse is reported as a failure together with the text itself, but the test
// goes on with the value as it stands.
Json::Value Parse(const std::string& json) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(json, value)) << json;
  return value;
}

// Gives a copy of the first view of that kind, and an empty text matches whatever the view shows.
// Without a match the result is a null value, whose fields read as empty strings and zeros, so a
// test that needs the view has to check for it.
Json::Value OfKind(const Json::Value& description, const std::string& kind, const std::string& text = {}) {
  for (const auto& view : description["views"]) {
    if (view["kind"].asString() == kind && (text.empty() || view["text"].asString() == text)) return view;
  }
  return Json::Value();
}

}  // namespace

TEST(ScreenTypingTest, TheDescriptionShowsTextViewsWebPagesSpinnersAndTheBarsItems) {
  UiDriver ui;
  TypingWindow shown;
  ui.Pump();
  ScreenElements elements;
  const Json::Value description = Parse(elements.Capture().json);

  const Json::Value field = OfKind(description, "field");
  // The field holds no text yet, so its placeholder stands in for it in the description.
  EXPECT_EQ(field["text"].asString(), "Name");
  EXPECT_TRUE(field["typing"].asBool());
  const Json::Value notes = OfKind(description, "textview", "Notes:");
  EXPECT_TRUE(notes["typing"].asBool());
  EXPECT_EQ(notes["lines"].asInt(), 0);
  EXPECT_FALSE(OfKind(description, "textview", "read only").isMember("typing"));
  // The script's source is left out, the escaped brackets are decoded and the line break inside
  // the pre element is kept.
  EXPECT_EQ(OfKind(description, "web")["text"].asString(), "line 1 <ok>\nline 2");
  EXPECT_TRUE(OfKind(description, "activity")["animating"].asBool());

  // The right items from the right edge (a space between them shows
  // nothing), the back button at the left.
  const Json::Value trash = OfKind(description, "item", "Trash");
  const Json::Value compose = OfKind(description, "item", "Compose");
  ASSERT_FALSE(trash.isNull() || compose.isNull()) << description;
  // Compared strictly with Compose's right edge, because the fixed space must leave a gap between
  // the two.
  EXPECT_GT(trash["x"].asDouble(), compose["x"].asDouble() + compose["w"].asDouble());
  const Json::Value back = OfKind(description, "item", "Back");
  ASSERT_FALSE(back.isNull()) << description;
  // The id comes from this object's own Capture. Tapping Back pops the pushed screen, which leaves
  // the first controller on top.
  EXPECT_TRUE(elements.Tap(back["id"].asUInt64()));
  EXPECT_EQ(shown.navigation->topViewController(), shown.first);
}

TEST(ScreenTypingTest, TypingGoesIntoTheFieldOrTextViewTheUserSawAsAPaste) {
  UiDriver ui;
  PlatformWarnings warnings;
  TypingWindow shown;
  ui.Pump();
  ScreenElements elements;
  const Json::Value description = Parse(elements.Capture().json);
  // One capture supplies the ids for the whole test. They go on naming the same views while the
  // text, the enabled state and the tree change below.
  const std::uint64_t field = OfKind(description, "field")["id"].asUInt64();
  const std::uint64_t notes = OfKind(description, "textview", "Notes:")["id"].asUInt64();
  const std::uint64_t readOnly = OfKind(description, "textview", "read only")["id"].asUInt64();
  const std::uint64_t web = OfKind(description, "web")["id"].asUInt64();

  // Two pastes follow each other: the second is added after "Ada " and does not replace it. The
  // placeholder never becomes part of the text.
  EXPECT_TRUE(elements.Type(field, "Ada "));
  EXPECT_TRUE(elements.Type(field, "L\xC3\xB6we"));
  EXPECT_EQ(shown.screen->field->text()->ToUtf8(), "Ada L\xC3\xB6we");
  EXPECT_TRUE(elements.Type(notes, " more"));
  EXPECT_EQ(shown.screen->notes->text()->ToUtf8(), "Notes: more");

  EXPECT_FALSE(elements.Type(readOnly, "x"));
  EXPECT_FALSE(elements.Type(web, "x"));
  // One warning for the read-only view and one for the web view. The disabled field and the
  // removed field below add one each, which makes four.
  EXPECT_EQ(warnings.Count("takes no typing"), 2u);
  shown.screen->field->setEnabled(false);
  EXPECT_FALSE(elements.Type(field, "x"));
  shown.screen->field->setEnabled(true);
  // Enabled again first, so that being out of the tree is the one reason left for the refusal.
  shown.screen->field->removeFromSuperview();
  EXPECT_FALSE(elements.Type(field, "x"));
  EXPECT_EQ(warnings.Count("takes no typing"), 4u);
  EXPECT_EQ(shown.screen->field->text()->ToUtf8(), "Ada L\xC3\xB6we");
}

class ScreenTypingPageTest : public ScreenPageTest {};

TEST_F(ScreenTypingPageTest, APersonTypesIntoAFieldOnThePageAndReadsTheWebPage) {
  // The window is set up before the page is opened, so the page has the screen to show from the
  // start.
  TypingWindow shown;
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(browser->WaitText("[data-kind=\"web\"]", "line 1 <ok>\nline 2")) << browser->error();
  // Waits until the page marks the field as open to typing before the browser types into it.
  ASSERT_TRUE(browser->WaitFor("[data-kind=\"field\"][data-typing=\"true\"]"));
  ASSERT_TRUE(browser->Type("[data-kind=\"field\"]", "Ada")) << browser->error();
  // The browser's text reaches the field through the main queue, so the test has to keep that
  // queue running while it waits. The 20 seconds are a limit, not a delay.
  ASSERT_TRUE(RunMainQueueUntil([&] { return shown.screen->field->text()->ToUtf8() == "Ada"; },
                                std::chrono::seconds(20)))
      << shown.screen->field->text()->ToUtf8();
  // Checks the way back as well: the page must now show what the field holds.
  ASSERT_TRUE(WaitShown("field", "Ada"));
  // There are two text views, so the kind alone would not settle which one is meant. The text
  // shown picks out the editable one.
  ASSERT_TRUE(browser->Type(ElementShowing("textview", "Notes:"), " ok"));
  ASSERT_TRUE(RunMainQueueUntil([&] { return shown.screen->notes->text()->ToUtf8() == "Notes: ok"; },
                                std::chrono::seconds(20)));
  Shot("typing");
}

}  // namespace oxtest::screen_typing_test
