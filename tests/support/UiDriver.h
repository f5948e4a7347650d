#pragma once
// Drives the view-model toolkit the way a user would, for tests: the test's
// thread is the main thread, the main queue is pumped until idle (with a
// layout pass of every window between rounds), and alert actions, buttons,
// bar items, fields, rows and switches are tapped or typed into. Each action
// returns false and fails the test (with the window stack) when the thing to
// act on is missing or refuses. A test that fails prints the window stack
// when its driver goes.
#include "platform/Application.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>
#include <string>

namespace oxtest {

class UiDriver {
 public:
  // Adopts the calling thread as the main thread; the application is active,
  // in portrait, with nothing recorded.
  UiDriver();
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Runs the main queue until nothing is ready, laying every window out
  // between rounds; returns how many blocks ran. Never waits for a timer.
  size_t Pump();
  std::string Dump() const;

  // The alert (or action sheet) presented last, over every window; null
  // when none is shown.
  std::shared_ptr<oxplatform::AlertController> TopAlert() const;
  bool TapAlertAction(const std::string& title);
  // The first visible button whose current title is the text.
  std::shared_ptr<oxplatform::Button> FindButton(const std::string& title) const;
  bool TapButton(oxplatform::Control& control);
  bool TapButton(const std::string& title);
  bool TapBarItem(oxplatform::BarButtonItem& item);
  // Types the text character by character at the selection; false when the
  // field refused a character (a refusal is the field's answer, not a fault).
  bool TypeText(oxplatform::TextField& field, const std::string& text);
  // Pastes the text as one edit at the selection (what the screens page's
  // typing does too).
  bool PasteText(oxplatform::TextField& field, const std::string& text);
  bool PasteText(oxplatform::TextView& view, const std::string& text);
  bool DeleteBackward(oxplatform::TextField& field);
  bool SelectRow(oxplatform::TableView& table, oxplatform::IndexPath indexPath);
  // A delete swipe on the row and a tap on its delete button; refused (false,
  // failing the test) for a row that offers no delete or that is missing.
  bool DeleteRow(oxplatform::TableView& table, oxplatform::IndexPath indexPath);
  bool ToggleSwitch(oxplatform::Switch& control);
  // A tap on the view that its tap recognizers see.
  bool TapView(oxplatform::View& view);
  // A finger's touch as the device delivers it (Window::sendEvent), at a
  // point in the view's coordinates, through the window the view is in; then
  // the main queue runs. False when the view is in no window.
  bool SendTouch(oxplatform::View& view, oxplatform::TouchPhase phase, oxplatform::Point at,
                 std::uint64_t finger = 1);
  // A finger down and up at the point.
  bool TouchView(oxplatform::View& view, oxplatform::Point at);
  // A finger down at `from`, moved to `to` in `steps` equal moves, and up
  // there.
  bool Pan(oxplatform::View& view, oxplatform::Point from, oxplatform::Point to, int steps = 1);
  // The keyboard changes its frame as the device announces it (the
  // will-change-frame notification on the default centre, then will-show
  // when it ends on screen, else will-hide), then the main queue runs.
  void ChangeKeyboardFrame(const oxplatform::KeyboardFrameChange& change);
  // Turns the interface, as the device does when the key window's top
  // controller allows the orientation (false otherwise): the status bar,
  // then every window follows the screen.
  bool Rotate(oxplatform::InterfaceOrientation orientation);
  void EnterBackground();
  void EnterForeground();
  // What a render pass of the view draws, one operation a line.
  std::string Render(oxplatform::View& view) const;

 private:
  bool Fail(const std::string& what) const;
};

}  // namespace oxtest
