/*
 * Builds alerts and action sheets out of actions and text fields, and plays a user's tap on one of
 * the actions. A controller is filled through addAction and addTextFieldWithConfigurationHandler
 * and then presented; tapAction accepts only an enabled action from its own list while there is a
 * presenter. The tap dismisses the controller before the action's handler runs. Text fields may
 * come before or after the view is loaded: loadView attaches the ones already there, and later
 * ones are attached as they are added.
 */
#include "platform/ui/AlertController.h"

#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/UiChanges.h"

#include <algorithm>
#include <atomic>

namespace oxplatform {

const char* AlertActionStyleName(AlertActionStyle style) {
  switch (style) {
    case AlertActionStyle::Cancel:
      return "cancel";
    case AlertActionStyle::Destructive:
      return "destructive";
    // Covers Default and also a value outside the enum, so the result is never null.
    default:
      return "default";
  }
}

namespace {

// A null text reads as the empty string, so a missing title or message can be compared and dumped
// like the others.
std::string Utf8(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string(); }

// Shared by the whole process: a test that sets it to false has to set it back for the code that
// runs after it.
std::atomic<bool> g_alertControllerAvailable{true};

}  // namespace

bool AlertController::isAvailable() { return g_alertControllerAvailable.load(); }

void AlertController::SetAvailableForTesting(bool available) { g_alertControllerAvailable.store(available); }

AlertAction::AlertAction(PlatformStringRef title, AlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {
  OX_MAIN_THREAD_ONLY();
}

AlertAction::~AlertAction() { OX_MAIN_THREAD_DESTRUCTION(); }

std::shared_ptr<AlertAction> AlertAction::actionWithTitle(PlatformStringRef title, AlertActionStyle style,
                                                          Handler handler) {
  return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

PlatformStringRef AlertAction::title() const {
  OX_MAIN_THREAD_ONLY();
  return title_;
}

AlertActionStyle AlertAction::style() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

bool AlertAction::isEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return enabled_;
}

void AlertAction::setEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  enabled_ = enabled;
  NoteUiChange();
}

AlertController::AlertController(PlatformStringRef title, PlatformStringRef message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
  setModalPresentationStyle(style == AlertControllerStyle::ActionSheet ? ModalPresentationStyle::Popover
                                                                       : ModalPresentationStyle::Custom);
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(PlatformStringRef title,
                                                                           PlatformStringRef message,
                                                                           AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

PlatformStringRef AlertController::message() const {
  OX_MAIN_THREAD_ONLY();
  return message_;
}

void AlertController::setMessage(PlatformStringRef message) {
  OX_MAIN_THREAD_ONLY();
  message_ = std::move(message);
  NoteUiChange();
}

AlertControllerStyle AlertController::preferredStyle() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

void AlertController::addAction(const std::shared_ptr<AlertAction>& action) {
  OX_MAIN_THREAD_ONLY();
  if (!action) return;
  // The list is searched only when the new action is itself of the cancel style. The throw comes
  // before push_back, so a refused action leaves the list as it was.
  if (action->style() == AlertActionStyle::Cancel &&
      std::any_of(actions_.begin(), actions_.end(),
                  [](const auto& a) { return a->style() == AlertActionStyle::Cancel; })) {
    throw PlatformException(kInvalidArgumentException, "an alert controller takes one action of the cancel style");
  }
  actions_.push_back(action);
}

const std::vector<std::shared_ptr<AlertAction>>& AlertController::actions() const {
  OX_MAIN_THREAD_ONLY();
  return actions_;
}

std::shared_ptr<AlertAction> AlertController::preferredAction() const {
  OX_MAIN_THREAD_ONLY();
  return preferred_;
}

void AlertController::setPreferredAction(std::shared_ptr<AlertAction> action) {
  OX_MAIN_THREAD_ONLY();
  preferred_ = std::move(action);
}

std::shared_ptr<AlertAction> AlertController::actionTitled(const std::string& title) const {
  OX_MAIN_THREAD_ONLY();
  // Goes in the order of adding, so of two actions titled "OK" the earlier one is returned. An
  // empty title also finds an action whose title is null.
  for (const auto& action : actions_) {
    if (Utf8(action->title()) == title) return action;
  }
  return nullptr;
}

void AlertController::addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& handler) {
  OX_MAIN_THREAD_ONLY();
  if (style_ != AlertControllerStyle::Alert) {
    throw PlatformException(kInvalidArgumentException, "text fields can only be added to an alert");
  }
  auto field = std::make_shared<TextField>(Rect{16, 0, 238, 24});
  textFields_.push_back(field);
  // Before the view is loaded the field only waits in textFields_ for loadView; without this line
  // a field added later would stay out of the view.
  if (isViewLoaded()) view()->addSubview(field);
  // Runs last, when the field is already listed and, if the view is loaded, attached. An empty
  // handler leaves the field as built.
  if (handler) handler(*field);
}

const std::vector<std::shared_ptr<TextField>>& AlertController::textFields() const {
  OX_MAIN_THREAD_ONLY();
  return textFields_;
}

bool AlertController::tapAction(const std::shared_ptr<AlertAction>& action) {
  OX_MAIN_THREAD_ONLY();
  if (!action || !action->enabled_) return false;
  // Compares pointers, not titles: another action with the same title is not taken for this one.
  if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
  if (!presentingViewController()) return false;
  // Both copies are needed: dismissal may release the alert, and the caller's reference may point
  // into actions_, which would go with it.
  const std::shared_ptr<AlertController> keep = SharedAs<AlertController>();
  const std::shared_ptr<AlertAction> tapped = action;
  dismissViewControllerAnimated(true);
  if (const AlertAction::Handler handler = tapped->handler_) handler(*tapped);
  return true;
}

void AlertController::loadView() {
  OX_MAIN_THREAD_ONLY();
  auto root = std::make_shared<View>(Screen::mainScreen().bounds());
  root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  AdoptView(root);
  for (const auto& field : textFields_) root->addSubview(field);
}

std::string AlertController::describeForDump() const {
  OX_MAIN_THREAD_ONLY();
  // Null texts show as empty quotes: a sheet with no title and the message "Pick" starts as action
  // sheet "" "Pick". Text fields and the preferred action are left out.
  std::string line = std::string(style_ == AlertControllerStyle::Alert ? "alert" : "action sheet") + " \"" +
                     Utf8(title()) + "\" \"" + Utf8(message_) + "\"";
  for (const auto& action : actions_) {
    line += " [" + Utf8(action->title()) + " (" + AlertActionStyleName(action->style()) +
            (action->enabled_ ? "" : ", disabled") + ")]";
  }
  return line;
}

}  // namespace oxplatform
