/*
 * Plays the user against the platform layer for tests: it finds alerts and buttons in the window
 * list, then taps, types, touches, rotates and renders. Touches, pans, keyboard changes, completed
 * rotations and background switches run the main queue until it is idle before they return. Taps,
 * text input and row actions do not pump here, so a test that depends on work they queue calls
 * Pump itself. The application and the window list are shared by the whole process; the
 * constructor resets the application, so two drivers must not overlap.
 */
#include "tests/support/UiDriver.h"

#include "platform/Screen.h"

#include "platform/MainQueue.h"
#include "platform/PlatformString.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <gtest/gtest.h>

#include <iostream>

namespace oxtest {
namespace {

using namespace oxplatform;

// Follows the chain of presented controllers to its end: a root that presents A, which presents B,
// gives B. A null root gives null, and a controller that names itself as presented ends the walk
// instead of looping forever.
std::shared_ptr<ViewController> TopController(const std::shared_ptr<ViewController>& root) {
  std::shared_ptr<ViewController> top = root;
  while (top) {
    auto presented = top->presentedViewController();
    if (!presented || presented == top) break;
    top = presented;
  }
  return top;
}

// A hidden view cuts off its whole subtree, even subviews that are not hidden themselves. Parents
// are visited before their subviews.
template <class Visit>
void ForEachVisibleView(const std::shared_ptr<View>& view, Visit& visit) {
  if (!view || view->isHidden()) return;
  visit(view);
  for (const auto& sub : view->subviews()) ForEachVisibleView(sub, visit);
}

std::string Utf8(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string(); }

}  // namespace

UiDriver::UiDriver() {
  AdoptMainThread();
  Application::Shared().ResetForTesting();
  View::clearRecordedAnimations();
}

UiDriver::~UiDriver() {
  // Printed at the end as well, because failures from the test's own assertions carry no window
  // dump.
  if (::testing::Test::HasFailure()) std::cout << "Window stack:\n" << DumpWindowStack();
  // The orientation belongs to the shared application, so a rotation would otherwise outlast this
  // driver.
  Application::Shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
}

size_t UiDriver::Pump() {
  size_t total = 0;
  // Layout can queue new work and work can call for new layout, so both alternate until a round
  // runs nothing. If the first round runs 3 tasks and its layout queues 1 more, the second runs 1,
  // the third 0, and the result is 4. The limit turns work that keeps requeuing itself into a test
  // failure.
  for (int round = 0; round < 1000; ++round) {
    const size_t ran = RunMainQueueUntilIdle();
    total += ran;
    for (const auto& window : Window::windows()) window->layoutIfNeeded();
    if (ran == 0) return total;
  }
  Fail("the main queue never became idle");
  return total;
}

std::string UiDriver::Dump() const { return DumpWindowStack(); }

// The result is false so that callers can report and return in one statement. The failure is not
// fatal: the test goes on unless it checks the result.
bool UiDriver::Fail(const std::string& what) const {
  ADD_FAILURE() << what << "\nWindow stack:\n" << DumpWindowStack();
  return false;
}

std::shared_ptr<AlertController> UiDriver::TopAlert() const {
  const auto windows = Window::windows();
  // Goes from the last window to the first, so the alert of the later window wins. Only the end of
  // each presentation chain counts.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->isHidden()) continue;
    if (auto alert = std::dynamic_pointer_cast<AlertController>(TopController((*it)->rootViewController()))) {
      return alert;
    }
  }
  return nullptr;
}

bool UiDriver::TapAlertAction(const std::string& title) {
  const auto alert = TopAlert();
  if (!alert) return Fail("no alert is shown to tap \"" + title + "\"");
  const auto action = alert->actionTitled(title);
  if (!action) return Fail("the alert has no action \"" + title + "\"");
  if (!alert->tapAction(action)) return Fail("the alert's action \"" + title + "\" cannot be tapped");
  return true;
}

// The title must match exactly, and the first match in window order wins; where titles repeat,
// pass the control itself to TapButton.
std::shared_ptr<Button> UiDriver::FindButton(const std::string& title) const {
  std::shared_ptr<Button> found;
  auto visit = [&](const std::shared_ptr<View>& view) {
    auto button = std::dynamic_pointer_cast<Button>(view);
    if (!found && button && Utf8(button->currentTitle()) == title) found = button;
  };
  for (const auto& window : Window::windows()) {
    ForEachVisibleView(window, visit);
    const auto top = TopController(window->rootViewController());
    // A presented controller's view need not hang below the window's own tree, so it is searched
    // separately. A view that is not loaded yet is left alone.
    if (top && top != window->rootViewController() && top->isViewLoaded()) ForEachVisibleView(top->view(), visit);
  }
  return found;
}

bool UiDriver::TapButton(Control& control) {
  if (!control.tap()) return Fail("the control " + control.describeForDump() + " does not take the tap");
  return true;
}

bool UiDriver::TapButton(const std::string& title) {
  const auto button = FindButton(title);
  if (!button) return Fail("no visible button \"" + title + "\"");
  return TapButton(*button);
}

bool UiDriver::TapBarItem(BarButtonItem& item) {
  if (!item.tap()) return Fail("the bar item " + item.describeForDump() + " does not take the tap");
  return true;
}

bool UiDriver::TypeText(TextField& field, const std::string& text) {
  const auto units = PlatformString::StringWithUtf8(text)->Utf16();
  bool allTaken = true;
  for (size_t i = 0; i < units.size(); ++i) {
    size_t length = 1;
    // A surrogate pair goes in as one keystroke, as half a character is not valid text. "a"
    // followed by an emoji is three units but two insertions, of lengths 1 and 2.
    if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) length = 2;
    // The insertion stands before the && so that later characters are still typed after one is
    // refused. A refusal only shows in the result; no test failure is recorded.
    allTaken = field.insertTextByUser(PlatformString::Make(units.substr(i, length))) && allTaken;
    i += length - 1;
  }
  return allTaken;
}

// The whole text arrives as a single insertion, unlike TypeText, so the field accepts or refuses
// it in one go.
bool UiDriver::PasteText(TextField& field, const std::string& text) {
  return field.insertTextByUser(PlatformString::StringWithUtf8(text));
}

bool UiDriver::PasteText(TextView& view, const std::string& text) {
  return view.insertTextByUser(PlatformString::StringWithUtf8(text));
}

bool UiDriver::TapView(View& view) {
  bool recognized = false;
  const auto recognizers = view.gestureRecognizers();
  // Every recognizer gets the tap, even after one has taken it; the call must stay left of the ||
  // for that.
  for (const auto& recognizer : recognizers) recognized = recognizer->recognizeTap() || recognized;
  if (!recognized) return Fail("no tap recognizer of " + view.describeForDump() + " takes the tap");
  return true;
}

// The point is in the view's coordinates, but the event goes to the window, which handles it like
// any other touch. True means that the event was sent, not that the view reacted.
bool UiDriver::SendTouch(View& view, TouchPhase phase, Point at, std::uint64_t finger) {
  const std::shared_ptr<Window> window = view.window();
  if (!window) return Fail(view.describeForDump() + " is in no window: no touch reaches it");
  Event event;
  event.allTouches.push_back(Touch{finger, phase, view.convertPointToWindow(at), window});
  window->sendEvent(event);
  Pump();
  return true;
}

bool UiDriver::TouchView(View& view, Point at) {
  return SendTouch(view, TouchPhase::Began, at) && SendTouch(view, TouchPhase::Ended, at);
}

bool UiDriver::Pan(View& view, Point from, Point to, int steps) {
  // The points are taken in the view's coordinates as they stand when the
  // pan starts, though the view may move with it.
  const std::shared_ptr<Window> window = view.window();
  if (!window) return Fail(view.describeForDump() + " is in no window: no touch reaches it");
  const Point start = view.convertPointToWindow(from);
  const Point end = view.convertPointToWindow(to);
  const auto send = [&](TouchPhase phase, Point inWindow) {
    Event event;
    event.allTouches.push_back(Touch{1, phase, inWindow, window});
    window->sendEvent(event);
    Pump();
  };
  send(TouchPhase::Began, start);
  // A step count below 1 still gives one move. From x = 0 to x = 100 in 4 steps, the moves land on
  // 25, 50, 75 and 100, so the last one is already at the end point when the finger lifts.
  const int moves = steps < 1 ? 1 : steps;
  for (int i = 1; i <= moves; ++i) {
    const double share = static_cast<double>(i) / moves;
    send(TouchPhase::Moved, {start.x + (end.x - start.x) * share, start.y + (end.y - start.y) * share});
  }
  send(TouchPhase::Ended, end);
  return true;
}

void UiDriver::ChangeKeyboardFrame(const KeyboardFrameChange& change) {
  change.Post();
  change.PostShowOrHide(oxplatform::Screen::mainScreen().bounds().height);
  Pump();
}

bool UiDriver::DeleteBackward(TextField& field) { return field.deleteBackwardByUser(); }

bool UiDriver::SelectRow(TableView& table, IndexPath indexPath) {
  if (!table.tapRowAtIndexPath(indexPath)) {
    return Fail("the table has no row " + std::to_string(indexPath.section) + "." + std::to_string(indexPath.row));
  }
  return true;
}

bool UiDriver::DeleteRow(TableView& table, IndexPath indexPath) {
  const std::string row = std::to_string(indexPath.section) + "." + std::to_string(indexPath.row);
  if (!table.swipeToDeleteRowAtIndexPath(indexPath)) return Fail("the table offers no delete on row " + row);
  return true;
}

bool UiDriver::ToggleSwitch(Switch& control) { return TapButton(control); }

// A refusal by the key window's top controller returns false without a test failure, so tests can
// check for it. The mask has one bit per orientation: value 3 is tested with 1 << 3 = 8. With no
// key window or no root controller, nobody is asked and the rotation goes ahead.
bool UiDriver::Rotate(InterfaceOrientation orientation) {
  const auto key = Window::keyWindow();
  if (const auto top = key ? TopController(key->rootViewController()) : nullptr) {
    const unsigned bit = 1u << static_cast<unsigned>(orientation);
    if (!top->shouldAutorotate() || (top->supportedInterfaceOrientations() & bit) == 0) return false;
  }
  // Set before the windows are told, so that they see the new orientation when they react.
  Application::Shared().setStatusBarOrientation(orientation);
  for (const auto& window : Window::windows()) window->screenDidChange();
  Pump();
  return true;
}

void UiDriver::EnterBackground() {
  Application::Shared().enterBackground();
  Pump();
}

void UiDriver::EnterForeground() {
  Application::Shared().becomeActive();
  Pump();
}

std::string UiDriver::Render(View& view) const {
  GraphicsContext* context = GraphicsContext::Create();
  view.renderInContext(*context);
  // The description is copied out before the context is released; the context is owned here and
  // needs that explicit release.
  std::string text = context->Describe();
  ContextRelease(context);
  return text;
}

}  // namespace oxtest
