// The chat screen on the screens page: a person reads the partner's message,
// types a message into the field with the page's typing and sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/PngCodec.h"
#include "ui/chat/ChatCell.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/ui/chat/ChatScreenWorld.h"

namespace oxtest::chat_screen_page_test {

namespace {

using namespace oxplatform;

// Runs the chat screen in the test's own process and drives it through the page a browser shows.
// The fixture sets up a world with the screen pushed and the chat possible, and the tests then
// open the page and go on from there. Selectors are built from a view's own frame, so a view and
// its drawn element are matched by place. What the browser does reaches the screen through the
// main queue, which a test has to run before it reads the result. The second test sets the cells'
// texts against boxes measured in the page and pixels of a screenshot.
std::string Number(double value) {
  char text[32];
  // A whole number prints without a decimal part, so 320.0 gives 320, and the selector must match
  // the attribute's text exactly. The longest result, with sign, point and exponent, stays well
  // under 32 characters.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The page's selector of the element drawn at the view's place.
std::string At(const std::string& tag, View& view) {
  // The frame is read at the moment of the call, so a selector built before a layout change no
  // longer finds its element.
  const Rect at = view.convertRectToView(view.bounds(), nullptr);
  // A button at 10,20 of 40 by 40 gives button[data-frame="10,20,40,40"].
  return tag + "[data-frame=\"" + Number(at.x) + "," + Number(at.y) + "," + Number(at.width) + "," +
         Number(at.height) + "\"]";
}

// The boxes of what the page shows, in the page's pixels, once its
// stretched images are drawn: the bar, the stretched images, and for each
// title the part of its element's text the user sees (the text's box clipped
// to its element).
constexpr char kBoxes[] = R"JS(async (titles) => {
  const stretched = [...document.querySelectorAll('[data-image="stretched"]')];
  await Promise.all(stretched.map((e) => {
    const image = new Image();
    image.src = getComputedStyle(e).borderImageSource.replace(/^url\("?|"?\)$/g, "");
    return image.decode().catch(() => {});
  }));
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const box = (r) => ({ l: r.left, t: r.top, r: r.right, b: r.bottom });
  const seen = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const text = range.getBoundingClientRect();
    const own = element.getBoundingClientRect();
    return { l: Math.max(text.left, own.left), t: Math.max(text.top, own.top),
             r: Math.min(text.right, own.right), b: Math.min(text.bottom, own.bottom) };
  };
  const texts = {};
  for (const title of titles) {
    const element = [...document.querySelectorAll("[data-title]")].find((e) => e.dataset.title === title);
    if (element) texts[title] = seen(element);
  }
  return {
    bar: box(document.querySelector('[data-kind="bar"]').getBoundingClientRect()),
    bubbles: [...document.querySelectorAll('[data-image="stretched"]')].map((e) => box(e.getBoundingClientRect())),
    texts: texts,
    scale: window.devicePixelRatio,
  };
})JS";

// Four edges rather than an origin and a size, in the page's pixels as kBoxes returns them.
struct Box {
  double l = 0, t = 0, r = 0, b = 0;
  static Box Of(const Json::Value& value) {
    // A missing key reads as 0, so a caller checks first that the box is there.
    return {value["l"].asDouble(), value["t"].asDouble(), value["r"].asDouble(), value["b"].asDouble()};
  }
  bool Holds(const Box& inner) const {
    // Half a pixel of play on every side absorbs rounding: a box whose left edge is 10 holds a
    // text that starts at 9.6, but not one at 9.4.
    return inner.l >= l - 0.5 && inner.t >= t - 0.5 && inner.r <= r + 0.5 && inner.b <= b + 0.5;
  }
  std::string Print() const {
    return "(" + Number(l) + "," + Number(t) + ")-(" + Number(r) + "," + Number(b) + ")";
  }
};

class ChatScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    // A skip or fatal failure in the base returns only from the base's SetUp, so it has to be
    // asked for here before the world is built.
    if (IsSkipped() || HasFatalFailure()) return;
    world.SetUp();
    world.Push();
    ui.Pump();
    world.screen->setChatIsPossible(true);
    ui.Pump();
  }
  void TearDown() override {
    // The screen is null when SetUp stopped early; the world then changed nothing that has to be
    // put back.
    if (world.screen) world.TearDown();
    ScreenPageTest::TearDown();
  }
  ChatScreenWorld world;
};

}  // namespace

TEST_F(ChatScreenPageTest, APersonReadsThePartnerAndTypesAndSendsAMessage) {
  world.screen->ReceivedChatMessage(PlatformString::StringWithUtf8("Hello from the partner"),
                                    PlatformString::StringWithUtf8("Ann"));
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("textview", "Hello from the partner"));
  // The title is taken from the translation table, so the test follows the product's text.
  ASSERT_TRUE(WaitShown("bar", ChatScreenWorld::Tlc("IDS_KQ_CHAT")));

  const std::string field = "[data-kind=\"field\"][data-typing=\"true\"]";
  ASSERT_TRUE(browser->WaitFor(field));
  ASSERT_TRUE(browser->Type(field, "Hi Ann")) << browser->error();
  // The typed text arrives by way of the main queue, so the queue runs until the field holds all
  // of it; on a timeout the message shows how far it came.
  ASSERT_TRUE(RunMainQueueUntil([&] { return world.screen->messageTextField->text()->ToUtf8() == "Hi Ann"; },
                                std::chrono::seconds(20)))
      << world.screen->messageTextField->text()->ToUtf8();
  ui.Pump();
  // Built after the text arrived and the layout was pumped, so the frame is the current one. The
  // last part waits until the page draws the button enabled.
  const std::string send = At("button", *world.screen->messageTextField->rightActionButton()) + ":not([disabled])";
  ASSERT_TRUE(browser->WaitFor(send)) << browser->error();
  ASSERT_TRUE(browser->Click(send)) << browser->error();
  ASSERT_TRUE(RunMainQueueUntil([&] { return !world.chatWindow->sent.empty(); }, std::chrono::seconds(20)));
  // Comparing the whole list also proves that the message was sent once.
  EXPECT_EQ(world.chatWindow->sent, std::vector<std::wstring>{L"Hi Ann"});
  ASSERT_TRUE(WaitShown("textview", "Hi Ann"));
  Shot("chat");
}

// The partner's message and the user's: each text with its sender line and
// time lies inside its own bubble, and the bubbles below the navigation bar;
// the screenshot shows each bubble drawn behind its text (not the list's
// blue).
TEST_F(ChatScreenPageTest, EachMessageLiesInItsBubbleBelowTheBar) {
  world.screen->ReceivedChatMessage(PlatformString::StringWithUtf8("Hello from the partner"),
                                    PlatformString::StringWithUtf8("Ann"));
  world.screen->DisplayChatMessage(PlatformString::StringWithUtf8("Hi Ann"), PlatformString::StringWithUtf8(""), false);
  ui.Pump();
  ASSERT_EQ(world.screen->entryCount(), 2u);
  std::vector<std::pair<std::string, std::string>> messages;  // text, sender line
  Json::Value titles(Json::arrayValue);
  for (size_t row = 0; row < world.screen->entryCount(); ++row) {
    // A row may hold another kind of cell, for which the cast gives null.
    const auto* cell = dynamic_cast<oxgui::ChatCell*>(world.screen->entryAt(row).get());
    ASSERT_TRUE(cell);
    // The sender line contains the time, so it is read from the cell and not spelled out here.
    messages.emplace_back(cell->messageView->text()->ToUtf8(), cell->senderLabel->text()->ToUtf8());
    titles.append(messages.back().first);
    // The titles become the keys of the texts kBoxes returns, so they must differ; the two sender
    // lines do, as one starts with the name.
    titles.append(messages.back().second);
  }
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("textview", "Hi Ann"));
  ASSERT_TRUE(browser->WaitFor("[data-image=\"stretched\"]")) << browser->error();
  Json::StreamWriterBuilder writer;
  // Without indentation the titles come out as one line, which serves as the argument in the
  // script below.
  writer["indentation"] = "";
  const Json::Value boxes = browser->Evaluate(std::string("(") + kBoxes + ")(" + Json::writeString(writer, titles) + ")");
  ASSERT_TRUE(boxes.isObject()) << browser->error();
  const Box bar = Box::Of(boxes["bar"]);
  const std::filesystem::path shot = Shot("bubbles");
  std::ifstream file(shot, std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  PngCodec::Pixels pixels;
  std::string error;
  ASSERT_TRUE(PngCodec::Decode(png.data(), png.size(), PngCodec::kMaxSide, pixels, error)) << error;
  // Boxes are in the page's pixels, the screenshot in the device's: at a ratio of 2 the place 100
  // is pixel 200. A ratio that is absent or 0 counts as 1.
  const double scale = boxes["scale"].asDouble() > 0 ? boxes["scale"].asDouble() : 1;

  for (const auto& [text, sender] : messages) {
    SCOPED_TRACE(text);
    // kBoxes leaves out a title it finds no element for, and its box would read as all zeros.
    ASSERT_TRUE(boxes["texts"].isMember(text) && boxes["texts"].isMember(sender));
    const Box shown = Box::Of(boxes["texts"][text]);
    const Box line = Box::Of(boxes["texts"][sender]);
    EXPECT_GE(shown.t, bar.b) << shown.Print() << " under the bar " << bar.Print();
    const Box* holder = nullptr;
    std::vector<Box> bubbles;
    // The vector is filled before a pointer into it is taken, since growing it could move the
    // boxes.
    for (const Json::Value& bubble : boxes["bubbles"]) bubbles.push_back(Box::Of(bubble));
    for (const Box& bubble : bubbles) {
      if (bubble.Holds(shown)) holder = &bubble;
    }
    ASSERT_TRUE(holder) << "no bubble holds the text at " << shown.Print();
    EXPECT_TRUE(holder->Holds(line)) << "the sender line " << line.Print() << " outside its bubble " << holder->Print();
    EXPECT_GE(holder->t, bar.b);
    // The bubble is drawn over its whole box: in its middle, below the text.
    const auto x = static_cast<std::uint32_t>((holder->l + holder->r) / 2 * scale);
    // Eight of the page's pixels above the bubble's bottom edge, scaled to the screenshot.
    const auto y = static_cast<std::uint32_t>((holder->b - 8) * scale);
    ASSERT_LT(x, pixels.width);
    ASSERT_LT(y, pixels.height);
    // Four bytes a pixel, red first: in a picture 640 wide, x 285 and y 100 give (100 * 640 + 285)
    // * 4 = 257140. The checks above keep the index inside the picture.
    const std::uint8_t red = pixels.rgba[(static_cast<size_t>(y) * pixels.width + x) * 4];
    EXPECT_GT(red, 150) << "the list's blue at (" << x << "," << y << ") inside the bubble " << holder->Print();
  }
}

}  // namespace oxtest::chat_screen_page_test
