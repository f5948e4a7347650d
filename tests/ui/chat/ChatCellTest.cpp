// The geometry of the chat list's cells, for phones and tablets in both
// orientation classes. Fonts have fixed metrics: 14 points advance 7 a
// character (7.7 bold) on 16.8-point lines, 12 points 6 on 14.4-point lines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/DeviceProfile.h"
#include "platform/ui/Drawing.h"
#include "tests/support/UiDriver.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/EventCell.h"
#include "ui/chat/RSChatLocal.h"
#include "ui/widgets/UIColorKindquay.h"

namespace oxtest::chat_cell_test {

namespace {

using namespace oxplatform;
using oxgui::ChatCell;
using oxgui::EventCell;

PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }

::testing::AssertionResult Near(const Rect& actual, const Rect& expected) {
  // The four differences are added up and compared with a small tolerance, since sums such as 16.8
  // + 15.4 + 23 are not exact in floating point. A NaN in either rectangle fails the comparison
  // and so the test.
  const double d = std::fabs(actual.x - expected.x) + std::fabs(actual.y - expected.y) +
                   std::fabs(actual.width - expected.width) + std::fabs(actual.height - expected.height);
  if (d < 1e-6) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Describe(actual) << " is not " << Describe(expected);
}

// Cell widths depend on the device kind, so a test calls this before it lays out a cell. The other
// values come from the default profile, and the fixture's TearDown undoes the change.
void UseDevice(bool tablet) {
  DeviceProfile profile = DefaultDeviceProfile();
  profile.idiom = tablet ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
  SetDeviceProfile(profile);
}

class ChatCellTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetDeviceProfile(); }
  UiDriver driver;
};

// Supplies a type for the target and action parameters in a test where nothing is tapped; it is
// passed with a null target.
struct NoTarget {
  void Act(Control&) {}
};

constexpr auto kPortrait = InterfaceOrientation::Portrait;
constexpr auto kLandscape = InterfaceOrientation::LandscapeLeft;

}  // namespace

TEST_F(ChatCellTest, ABubbleTakesTheWidthLessTheMarginsAndTheCellSpaceOnItsSide) {
  struct Case {
    bool tablet;
    InterfaceOrientation orientation;
    int margin;
    int width;
    bool incoming;
    double x;
    double bubble;
  };
  // The bubble is the cell width less two margins and a space that depends on device and
  // orientation. Incoming bubbles start at the margin. Outgoing ones start further right by that
  // space, so for 320 points they run from 45 to 310 and end at the right margin.
  const Case cases[] = {
      {false, kPortrait, 10, 320, true, 10, 265},     // 320 - 20 - 35
      {false, kPortrait, 10, 320, false, 45, 265},    // outgoing: the cell space further right
      {false, kLandscape, 20, 568, true, 20, 453},    // 568 - 40 - 75
      {false, kLandscape, 20, 568, false, 95, 453},
      {true, kPortrait, 50, 768, false, 200, 518},    // 768 - 100 - 150
      {true, kLandscape, 110, 1024, true, 110, 514},  // 1024 - 220 - 290
      {false, InterfaceOrientation::PortraitUpsideDown, 10, 320, false, 45, 265},
  };
  for (const Case& c : cases) {
    UseDevice(c.tablet);
    ChatCell cell(S("Hello"), S("Oxbrindle 12:00"), c.incoming);
    cell.setMargin(c.margin, c.width, c.orientation);
    // Message 35 x 16.8, sender line 90 x (14.4 + 1): the bubble 16.8 + 15.4 + 23 high.
    const double h = 16.8 + 15.4 + 23;
    EXPECT_TRUE(Near(cell.customBackgroundView->frame(), {c.x, 0, c.bubble, h})) << c.width << " " << c.incoming;
    // The text is set 7 points in from both sides of the bubble, so a bubble of 265 leaves 251.
    // The cast keeps whole points.
    const double w = static_cast<int>(c.bubble - 14);
    EXPECT_TRUE(Near(cell.messageView->frame(), {c.x + 7, 7, w, 16.8}));
    EXPECT_EQ(cell.messageView->contentSize(), (Size{35, 16.8}));
    EXPECT_EQ(cell.messageView->textContainerInset(), (EdgeInsets{0, -5, 0, -5}));
    // The sender line ends 7 points before the bubble's right edge. In the first case that is 10 +
    // 265 - 90 - 7 = 178.
    EXPECT_TRUE(Near(cell.senderLabel->frame(), {c.x + c.bubble - 90 - 7, 16.8 + 1, 90, 15.4}));
    // The cell spans the full width given to setMargin and is 10 points higher than its bubble,
    // which leaves a gap before the next cell. Here that is 55.2 + 10 = 65.2.
    EXPECT_TRUE(Near(cell.frame(), {0, 0, static_cast<double>(c.width), h + 10}));
    // The static function must agree with the laid out bubble. Mind the order: it takes width
    // before margin, while setMargin takes margin before width.
    EXPECT_EQ(ChatCell::getBackgroundWidth(c.width, c.margin, c.orientation), c.bubble);
  }
}

TEST_F(ChatCellTest, AMessageCellWrapsItsTextAndKeepsItsLook) {
  UseDevice(false);
  // 100 characters: 700 points in a text width of 251, three lines.
  ChatCell cell(S(std::string(100, 'x')), S(" 12:00"), false);
  cell.setMargin(10, 320, kPortrait);
  // At 7 points a character, 35 fit into 251, so 100 characters need three lines. Wrapped text
  // reports the full 251 as its width, unlike "Hello" above, which reports its own 35.
  EXPECT_EQ(cell.getMessageSizeForWidth(251), (Size{251, 16.8 * 3}));
  EXPECT_TRUE(Near(cell.customBackgroundView->frame(), {45, 0, 265, 16.8 * 3 + 15.4 + 23}));
  // The outgoing sender line starts with a blank; it sits right-aligned in the bubble.
  EXPECT_EQ(cell.senderLabel->text()->ToUtf8(), " 12:00");
  // Six characters of 6 points make 36, so the line starts at 45 + 265 - 36 - 7 = 267. The leading
  // blank counts towards the width.
  EXPECT_TRUE(Near(cell.senderLabel->frame(), {45 + 265 - 36 - 7, 16.8 * 3 + 1, 36, 15.4}));
  EXPECT_EQ(cell.senderLabel->textAlignment(), TextAlignment::Right);
  EXPECT_EQ(cell.messageView->font()->pointSize(), 14);
  EXPECT_EQ(cell.messageView->dataDetectorTypes(), DataDetectorTypes::kPhoneNumber | DataDetectorTypes::kLink);
  EXPECT_FALSE(cell.messageView->isEditable());
  EXPECT_FALSE(cell.messageView->isScrollEnabled());
  // The image names run against the direction: an outgoing bubble uses chat_remote.png and an
  // incoming one chat_local.png. The caps differ as well, 5 and 40 on the left.
  EXPECT_EQ(cell.customBackgroundView->image()->name(), "chat_remote.png");
  EXPECT_EQ(cell.customBackgroundView->image()->leftCapWidth(), 5);
  EXPECT_EQ(cell.subviews().front(), cell.customBackgroundView);  // behind the others
  EXPECT_EQ(cell.reuseIdentifier(), "");

  ChatCell incoming(S("x"), S(""), true);
  EXPECT_EQ(incoming.customBackgroundView->image()->name(), "chat_local.png");
  EXPECT_EQ(incoming.customBackgroundView->image()->leftCapWidth(), 40);
  EXPECT_EQ(incoming.customBackgroundView->image()->topCapHeight(), 5);
  incoming.setMargin(10, 320, kPortrait);
  EXPECT_TRUE(Near(incoming.senderLabel->frame(), {10 + 265 - 0 - 7, 16.8 + 1, 0, 1}));  // no sender line: 0 x 1
  ChatCell empty(S(""), S("a"), true);
  // Empty text measures zero in both directions, not one line high.
  EXPECT_EQ(empty.getMessageSizeForWidth(200), (Size{}));
}

TEST_F(ChatCellTest, EventCellsLayOutTheirIconTextAndTimeByTheirStyle) {
  UseDevice(false);
  struct Case {
    int type;
    const char* icon;
    int style;
    Rect iconFrame;
    Rect message;
    Rect action;
    Rect time;
    Rect bubble;
    double height;
  };
  // Phone portrait, margin 10, width 320: bubble 265; icons 24 x 24; time
  // "12:00" 30 x 14.4.
  const Case cases[] = {
      // "Screenshot taken" 123.2 x 16.8 within 222; u = 12 + 2, grown by 11.8 for the time.
      {1, "eventIconScreenshot.png", 1, {17, 13.8, 24, 24}, {46, 17.8, 123.2, 16.8}, {}, {238, 35.6, 30, 14.4},
       {10, 0, 265, 64.6}, 74},
      {2, "eventIconNudge.png", 1, {17, 13.8, 24, 24}, {46, 17.8, 123.2, 16.8}, {}, {238, 35.6, 30, 14.4},
       {10, 0, 265, 64.6}, 74},
      {4, "eventIconUser.png", 1, {17, 13.8, 24, 24}, {46, 17.8, 123.2, 16.8}, {}, {238, 35.6, 30, 14.4},
       {10, 0, 265, 64.6}, 74},
      // A file: text and name on a line each (33.6), u = 16.8 + 2 grown by 15.4.
      {3, "eventIconFT.png", 2, {17, 22.2, 24, 24}, {46, 18.2, 222, 16.8}, {46, 35, 222, 16.8}, {238, 52.8, 30, 14.4},
       {10, 0, 265, 81.4}, 91},
      // Plain: the text alone, white, at m + 10.
      {0, nullptr, 0, {}, {20, 0.4, 123.2, 16.8}, {}, {}, {}, 27},
  };
  for (const Case& c : cases) {
    // The path and the tag are passed for each type, but the checks below look for them on the
    // file event, type 3.
    auto cell = EventCell::initWithEventMessage(S("Screenshot taken"), S("12:00"), c.type,
                                                S("/home/u/Documents/report.pdf"), std::shared_ptr<NoTarget>(),
                                                &NoTarget::Act, 5);
    cell->setMargin(10, 320, kPortrait);
    EXPECT_EQ(cell->style, c.style) << c.type;
    if (c.icon) {
      EXPECT_EQ(cell->iconView->image()->name(), c.icon);
      EXPECT_EQ(cell->imageSize, (Size{24, 24}));
      EXPECT_TRUE(Near(cell->iconView->frame(), c.iconFrame)) << c.type;
      EXPECT_TRUE(Near(cell->senderLabel->frame(), c.time)) << c.type;
      EXPECT_TRUE(Near(cell->backgroundView->frame(), c.bubble)) << c.type;
      EXPECT_EQ(cell->subviews().front(), cell->backgroundView);
      // Colours are compared by value through the pointers, so the label need not hold the same
      // object.
      EXPECT_EQ(*cell->messageLabel->textColor(), *oxgui::UIColorKindquay::KQGrayColor());
    } else {
      EXPECT_FALSE(cell->iconView);
      EXPECT_EQ(*cell->messageLabel->textColor(), *WhiteColor());
    }
    if (c.type == 3) {
      EXPECT_TRUE(Near(cell->actionLabel->frame(), c.action));
      // The label shows the last part of the path, not the whole of it.
      EXPECT_EQ(cell->actionLabel->text()->ToUtf8(), "report.pdf");
      EXPECT_EQ(cell->backgroundView->tag(), 5);
    }
    EXPECT_TRUE(Near(cell->messageLabel->frame(), c.message)) << c.type;
    // The height is compared exactly and is a whole number: a bubble of 64.6 gives 74 and one of
    // 81.4 gives 91, its whole points plus 10.
    EXPECT_EQ(cell->frame().height, c.height) << c.type;
  }
}

TEST_F(ChatCellTest, AFileEventsBubbleIsAButtonThatCarriesItsTagAndATypeAboveFourIsEmpty) {
  UseDevice(false);
  // Records the tag of the sender, which is how a screen with several file events can tell which
  // bubble was tapped.
  struct Screen {
    void Pressed(Control& sender) { tags.push_back(sender.tag()); }
    std::vector<int> tags;
  };
  auto screen = std::make_shared<Screen>();
  auto file = EventCell::initWithEventMessage(S("File received"), S("12:00"), 3, S("/a/b/c.txt"), screen,
                                              &Screen::Pressed, 7);
  // The background is declared as a general view; for a file event it must really be a button, and
  // the test stops here if it is not.
  auto button = std::dynamic_pointer_cast<Button>(file->backgroundView);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->backgroundImageForState(ControlState::kNormal)->name(), "chat_local");
  ASSERT_TRUE(driver.TapButton(*button));
  EXPECT_EQ(screen->tags, std::vector<int>{7});
  // The local pointer is the only strong owner, so this destroys the screen while the button still
  // has its target registered.
  screen.reset();  // held weakly: a tap after the screen went does nothing
  EXPECT_TRUE(button->tap());

  // Values on both sides of the known range. Layout must still work without a label, icon or
  // bubble, which leaves just the 10 points that follow a bubble.
  for (const int type : {5, 9, -1}) {
    auto empty = EventCell::initWithEventMessage(S("text"), type);
    EXPECT_TRUE(empty->subviews().size() == 1u) << type;  // the content view only
    EXPECT_FALSE(empty->messageLabel);
    empty->setMargin(10, 320, kPortrait);
    EXPECT_EQ(empty->frame().height, 10);
  }
  // The short form: no time, no action, tag -1.
  auto plain = EventCell::initWithEventMessage(S("Session started"), 0);
  EXPECT_EQ(plain->style, 0);
  // The short form passes no time, so no label is made for one; code that reads senderLabel has to
  // allow for null.
  EXPECT_FALSE(plain->senderLabel);
}

TEST_F(ChatCellTest, TheBubbleLabelDrawsItsBubbleUnderItsTextInsideIt) {
  auto label = std::make_shared<oxgui::RSChatLocal>(Rect{0, 0, 200, 80});
  label->setText(S("from an interface file"));
  ASSERT_TRUE(label->bgImage());
  EXPECT_EQ(label->bgImage()->name(), "chat_local.png");
  EXPECT_EQ(label->bgImage()->leftCapWidth(), 40);
  EXPECT_EQ(label->bgImage()->topCapHeight(), 5);
  // The drawing comes back as text in the order it was drawn, so a smaller offset means drawn
  // earlier and therefore underneath.
  const std::string drawn = driver.Render(*label);
  const size_t image = drawn.find("image \"chat_local.png\" (0, 0, 200, 80)");
  // The text is inset by 10 at the left and top, 5 at the right and 25 at the bottom: 200 - 15 =
  // 185 and 80 - 35 = 45.
  const size_t text = drawn.find("text \"from an interface file\" (10, 10, 185, 45)");
  // Both must be found before the offsets are compared: npos is the largest value, so a missing
  // text would pass the last check.
  EXPECT_NE(image, std::string::npos) << drawn;
  EXPECT_NE(text, std::string::npos) << drawn;
  EXPECT_LT(image, text);
}

}  // namespace oxtest::chat_cell_test
