// Touches as the device delivers them through a window: the view a touch
// began on and the responder chain above it, controls tracking a touch,
// recognizers of the view and its superviews seeing the touches first (the
// pan's translation, touch counts and cancelling of the view's touches), and
// the anchor point a view's center names.
#include "tests/support/UiDriver.h"

#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::touches_test {

using namespace oxplatform;

namespace {

std::string PhaseName(const std::string& who, const char* phase) { return who + " " + phase; }

// A view that records its touches and, unless it forwards them, keeps them.
class RecordingView : public View {
 public:
  RecordingView(std::string name, Rect frame, std::vector<std::string>& log, bool forwards = false)
      : View(frame), name_(std::move(name)), log_(log), forwards_(forwards) {}
  void touchesBegan(const std::vector<Touch>& touches, const Event* event) override {
    Record("began", touches);
    if (forwards_) View::touchesBegan(touches, event);
  }
  void touchesMoved(const std::vector<Touch>& touches, const Event* event) override {
    Record("moved", touches);
    if (forwards_) View::touchesMoved(touches, event);
  }
  void touchesEnded(const std::vector<Touch>& touches, const Event* event) override {
    Record("ended", touches);
    if (forwards_) View::touchesEnded(touches, event);
  }
  void touchesCancelled(const std::vector<Touch>& touches, const Event* event) override {
    Record("cancelled", touches);
    if (forwards_) View::touchesCancelled(touches, event);
  }
  std::vector<Point> locations;

 private:
  void Record(const char* phase, const std::vector<Touch>& touches) {
    log_.push_back(PhaseName(name_, phase));
    for (const Touch& touch : touches) locations.push_back(TouchLocationInView(touch, this));
  }
  std::string name_;
  std::vector<std::string>& log_;
  bool forwards_;
};

class RecordingController : public ViewController {
 public:
  explicit RecordingController(std::vector<std::string>& log) : log_(log) {}
  void touchesEnded(const std::vector<Touch>&, const Event*) override { log_.push_back("controller ended"); }

 private:
  std::vector<std::string>& log_;
};

class TouchesTest : public ::testing::Test {
 protected:
  TouchesTest() {
    controller = std::make_shared<RecordingController>(log);
    window = std::make_shared<Window>(Rect{0, 0, 320, 480});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    driver.Pump();
    root = controller->view();
  }
  ~TouchesTest() override {
    window->setHidden(true);
    driver.Pump();
  }
  // A view of the name added to `parent`.
  std::shared_ptr<RecordingView> Add(View& parent, const std::string& name, Rect frame, bool forwards = false) {
    auto view = std::make_shared<RecordingView>(name, frame, log, forwards);
    parent.addSubview(view);
    return view;
  }
  // One touch of the finger at a point of the window.
  void Send(TouchPhase phase, Point inWindow, std::uint64_t finger = 1) {
    Event event;
    event.allTouches.push_back(Touch{finger, phase, inWindow, window});
    window->sendEvent(event);
  }

  UiDriver driver;
  std::vector<std::string> log;
  std::shared_ptr<RecordingController> controller;
  std::shared_ptr<Window> window;
  std::shared_ptr<View> root;
};

// A recognizer that records the touches handed to it and what its actions hear.
class RecordingRecognizer : public GestureRecognizer {
 public:
  void touchesBegan(const std::vector<Touch>&, const void*) override { seen.push_back("began"); }
  void touchesMoved(const std::vector<Touch>&, const void*) override { seen.push_back("moved"); }
  void touchesEnded(const std::vector<Touch>&, const void*) override { seen.push_back("ended"); }
  void touchesCancelled(const std::vector<Touch>&, const void*) override { seen.push_back("cancelled"); }
  std::vector<std::string> seen;
};

}  // namespace

TEST_F(TouchesTest, ATouchGoesToTheViewItBeganOnAndUpTheChainToItsController) {
  auto outer = Add(*root, "outer", Rect{20, 40, 200, 200}, /*forwards=*/true);
  auto inner = Add(*outer, "inner", Rect{10, 10, 50, 50});
  auto hidden = Add(*outer, "hidden", Rect{100, 100, 50, 50});
  hidden->setHidden(true);

  // Began on the inner view: every phase goes there, wherever the finger is.
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Began, {5, 6}));
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Moved, {150, 150}));
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Ended, {150, 150}));
  EXPECT_EQ(log, (std::vector<std::string>{"inner began", "inner moved", "inner ended"}));
  EXPECT_EQ(inner->locations, (std::vector<Point>{{5, 6}, {150, 150}, {150, 150}}));

  // On the outer view (the hidden one takes no touch): it forwards them up
  // to the root view and its controller.
  log.clear();
  ASSERT_TRUE(driver.TouchView(*outer, {110, 110}));
  EXPECT_EQ(log, (std::vector<std::string>{"outer began", "outer ended", "controller ended"}));
  EXPECT_EQ(outer->locations.back(), (Point{110, 110}));

  // A touch outside the window goes nowhere; so does an event of another type.
  log.clear();
  Send(TouchPhase::Began, {-5, -5}, 2);
  Send(TouchPhase::Ended, {-5, -5}, 2);
  Event motion;
  motion.type = EventType::Motion;
  motion.allTouches.push_back(Touch{3, TouchPhase::Began, {30, 50}, window});
  window->sendEvent(motion);
  EXPECT_TRUE(log.empty());

  // A scrolled view takes the location with its offset.
  auto scroll = std::make_shared<ScrollView>(Rect{0, 300, 320, 100});
  root->addSubview(scroll);
  scroll->setContentSize({320, 1000});
  scroll->setContentOffset({0, 400});
  auto far = Add(*scroll, "far", Rect{0, 420, 320, 40});
  ASSERT_TRUE(driver.TouchView(*far, {7, 8}));
  EXPECT_EQ(far->locations.front(), (Point{7, 8}));
  EXPECT_EQ(far->convertPointToWindow({7, 8}), (Point{7, 328}));
}

TEST_F(TouchesTest, AControlTracksItsTouchAndACancelledTrackingEndsInNoTap) {
  auto button = std::make_shared<Button>(ButtonType::Custom, Rect{100, 100, 60, 40});
  root->addSubview(button);
  std::vector<std::string> events;
  const std::pair<unsigned, const char*> kinds[] = {{ControlEvent::kTouchDown, "down"},
                                                    {ControlEvent::kTouchUpInside, "up inside"},
                                                    {ControlEvent::kTouchUpOutside, "up outside"},
                                                    {ControlEvent::kTouchCancel, "cancel"}};
  for (const auto& [event, name] : kinds) {
    button->addAction([&events, name = std::string(name)](Control&) { events.push_back(name); }, event);
  }

  struct Case {
    const char* what;
    bool enabled;
    Point end;
    bool cancelTracking;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"a touch that ends inside", true, {30, 20}, false, {"down", "up inside"}},
      {"a touch that ends outside", true, {90, 20}, false, {"down", "up outside"}},
      {"tracking cancelled on the way", true, {30, 20}, true, {"down", "cancel"}},
      {"a disabled control", false, {30, 20}, false, {}},
  };
  for (const Case& c : cases) {
    events.clear();
    log.clear();
    button->setEnabled(c.enabled);
    ASSERT_TRUE(driver.SendTouch(*button, TouchPhase::Began, {10, 10}));
    EXPECT_EQ(button->isTracking(), c.enabled) << c.what;
    EXPECT_EQ(button->isHighlighted(), c.enabled) << c.what;
    ASSERT_TRUE(driver.SendTouch(*button, TouchPhase::Moved, c.end));
    EXPECT_EQ(button->isHighlighted(), c.enabled && c.end.x < 60) << c.what;
    if (c.cancelTracking) button->cancelTrackingWithEvent(nullptr);
    ASSERT_TRUE(driver.SendTouch(*button, TouchPhase::Ended, c.end));
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_FALSE(button->isTracking()) << c.what;
    EXPECT_FALSE(button->isHighlighted()) << c.what;
    EXPECT_TRUE(log.empty()) << c.what;  // a control keeps its touches
  }
  button->setEnabled(true);
  events.clear();
  ASSERT_TRUE(driver.SendTouch(*button, TouchPhase::Began, {10, 10}));
  ASSERT_TRUE(driver.SendTouch(*button, TouchPhase::Cancelled, {10, 10}));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
}

TEST_F(TouchesTest, APanBeginsWithTheFirstMoveAndItsTranslationStartsAgainWhenSet) {
  auto outer = Add(*root, "outer", Rect{0, 0, 300, 300});
  auto inner = Add(*outer, "inner", Rect{50, 50, 100, 100});
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->setCancelsTouchesInView(false);
  outer->addGestureRecognizer(pan);  // on the superview: it sees the inner view's touches
  EXPECT_EQ(pan->view(), outer);
  struct Heard {
    GestureRecognizerState state;
    Point translation;
    Point location;
  };
  std::vector<Heard> heard;
  bool resetTranslation = false;
  pan->addAction([&](GestureRecognizer& g) {
    auto& p = static_cast<PanGestureRecognizer&>(g);
    heard.push_back({p.state(), p.translationInView(outer.get()), p.locationInView(inner.get())});
    if (resetTranslation) p.setTranslation({}, outer.get());
  });

  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Began, {10, 10}));
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
  EXPECT_EQ(pan->numberOfTouches(), 1u);
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Moved, {15, 12}));
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Moved, {25, 30}));
  resetTranslation = true;
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Moved, {30, 30}));
  ASSERT_TRUE(driver.SendTouch(*inner, TouchPhase::Ended, {31, 29}));
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].state, GestureRecognizerState::Began);
  EXPECT_EQ(heard[0].translation, (Point{5, 2}));
  EXPECT_EQ(heard[0].location, (Point{15, 12}));
  EXPECT_EQ(heard[1].state, GestureRecognizerState::Changed);
  EXPECT_EQ(heard[1].translation, (Point{15, 20}));
  EXPECT_EQ(heard[2].translation, (Point{20, 20}));  // then set back to zero
  EXPECT_EQ(heard[3].state, GestureRecognizerState::Ended);
  EXPECT_EQ(heard[3].translation, (Point{1, -1}));  // since it was set
  // Not cancelling: the view had every touch.
  EXPECT_EQ(log, (std::vector<std::string>{"inner began", "inner moved", "inner moved", "inner moved", "inner ended"}));
  // Reset once its touches ended: a new gesture starts from possible.
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
  EXPECT_EQ(pan->numberOfTouches(), 0u);
  EXPECT_EQ(pan->translationInView(nullptr), (Point{}));

  // A touch that lifts without a move is no pan; neither is a disabled
  // recognizer's.
  heard.clear();
  ASSERT_TRUE(driver.TouchView(*inner, {10, 10}));
  pan->setEnabled(false);
  ASSERT_TRUE(driver.Pan(*inner, {10, 10}, {40, 40}, 3));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
}

TEST_F(TouchesTest, APanTakesItsNumberOfTouchesAndCancelsTheViewsTouchesWhenItBegins) {
  auto view = Add(*root, "view", Rect{0, 0, 300, 300});
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->setMaximumNumberOfTouches(1);
  view->addGestureRecognizer(pan);
  std::vector<GestureRecognizerState> told;
  pan->addAction([&told](GestureRecognizer& g) { told.push_back(g.state()); });

  // Cancelling (the default): the view had the beginning, then a cancel and
  // nothing more.
  ASSERT_TRUE(driver.Pan(*view, {10, 10}, {40, 40}, 3));
  EXPECT_EQ(told, (std::vector<GestureRecognizerState>{GestureRecognizerState::Began, GestureRecognizerState::Changed,
                                                       GestureRecognizerState::Changed, GestureRecognizerState::Ended}));
  EXPECT_EQ(log, (std::vector<std::string>{"view began", "view cancelled"}));

  // Two fingers where one at most pans: it fails, and the view has them all.
  told.clear();
  log.clear();
  Send(TouchPhase::Began, {10, 10}, 1);
  Send(TouchPhase::Began, {50, 10}, 2);
  EXPECT_EQ(pan->state(), GestureRecognizerState::Failed);
  Send(TouchPhase::Moved, {20, 20}, 1);
  Send(TouchPhase::Ended, {20, 20}, 1);
  EXPECT_EQ(pan->numberOfTouches(), 1u);  // failed, but it follows the other until it ends
  Send(TouchPhase::Ended, {50, 10}, 2);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"view began", "view began", "view moved", "view ended", "view ended"}));
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);

  // Two fingers at least: one moving alone pans nothing, the second one
  // begins it, and it ends when one lifts.
  pan->setMaximumNumberOfTouches(2);
  pan->setMinimumNumberOfTouches(2);
  pan->setCancelsTouchesInView(false);
  Send(TouchPhase::Began, {10, 10}, 1);
  Send(TouchPhase::Moved, {20, 10}, 1);
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
  Send(TouchPhase::Began, {40, 10}, 2);
  Send(TouchPhase::Moved, {30, 20}, 1);
  EXPECT_EQ(pan->state(), GestureRecognizerState::Began);
  EXPECT_EQ(pan->translationInView(nullptr), (Point{5, 5}));  // the middle moved from (30, 10) to (35, 15)
  Send(TouchPhase::Ended, {30, 20}, 1);
  EXPECT_EQ(told.back(), GestureRecognizerState::Ended);
  Send(TouchPhase::Cancelled, {40, 10}, 2);
  EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
}

TEST_F(TouchesTest, ARecognizerThatEndedAtOnceWaitsForItsReset) {
  auto view = Add(*root, "view", Rect{0, 0, 100, 100});
  auto recognizer = std::make_shared<RecordingRecognizer>();
  view->addGestureRecognizer(recognizer);
  // Ends on its first touch (as a touch-down recognizer does) and cancels
  // nothing of the view.
  recognizer->setCancelsTouchesInView(false);
  recognizer->addAction([](GestureRecognizer&) {});
  ASSERT_TRUE(driver.SendTouch(*view, TouchPhase::Began, {5, 5}));
  recognizer->setState(GestureRecognizerState::Ended);
  ASSERT_TRUE(driver.SendTouch(*view, TouchPhase::Moved, {6, 6}));
  ASSERT_TRUE(driver.SendTouch(*view, TouchPhase::Ended, {6, 6}));
  EXPECT_EQ(recognizer->seen, (std::vector<std::string>{"began"}));  // given nothing once ended
  EXPECT_EQ(recognizer->state(), GestureRecognizerState::Possible);
  EXPECT_EQ(log, (std::vector<std::string>{"view began", "view moved", "view ended"}));
  ASSERT_TRUE(driver.TouchView(*view, {5, 5}));
  EXPECT_EQ(recognizer->seen, (std::vector<std::string>{"began", "began", "ended"}));

  // A finger that begins again without its end: the old touch is cancelled
  // first, and the recognizer starts over once the new one ends.
  recognizer->seen.clear();
  log.clear();
  Send(TouchPhase::Began, {5, 5});
  Send(TouchPhase::Began, {7, 7});
  Send(TouchPhase::Ended, {7, 7});
  EXPECT_EQ(log, (std::vector<std::string>{"view began", "view cancelled", "view began", "view ended"}));
  EXPECT_EQ(recognizer->seen, (std::vector<std::string>{"began", "cancelled", "began", "ended"}));
  EXPECT_EQ(recognizer->numberOfTouches(), 0u);

  // Removed, it sees the view's touches no more.
  view->removeGestureRecognizer(std::shared_ptr<GestureRecognizer>(recognizer));
  EXPECT_EQ(recognizer->view(), nullptr);
  ASSERT_TRUE(driver.TouchView(*view, {5, 5}));
  EXPECT_EQ(recognizer->seen.size(), 4u);
}

TEST_F(TouchesTest, TheCenterNamesTheAnchorPointAndMovingTheAnchorLeavesTheFrame) {
  auto view = std::make_shared<View>(Rect{100, 50, 40, 20});
  EXPECT_EQ(view->layer().anchorPoint(), (Point{0.5, 0.5}));
  EXPECT_EQ(view->center(), (Point{120, 60}));
  view->layer().setAnchorPoint({0.25, 1});
  EXPECT_EQ(view->frame(), (Rect{100, 50, 40, 20}));
  EXPECT_EQ(view->center(), (Point{110, 70}));
  view->setCenter({10, 20});
  EXPECT_EQ(view->frame(), (Rect{0, 0, 40, 20}));
  view->setBounds(Rect{0, 0, 80, 40});  // grows about the anchor
  EXPECT_EQ(view->frame(), (Rect{-10, -20, 80, 40}));
}

}  // namespace oxtest::touches_test
