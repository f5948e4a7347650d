/*
 * Builds alerts and action sheets on the platform's alert controller. In both cases a facade
 * forwards to an implementation object that owns the controller, and the controller's actions
 * refer back to that object weakly, so whoever raises an alert keeps the facade while it is up.
 * Actions are added first, then the controller is presented, and a tap or a dismissal ends it. An
 * alert gives up its controller at that point and ignores later calls. Alerts shown without a
 * screen of their own share one window, which is hidden when nothing is presented in it any more.
 */
#include "ui/alerts/OXUniversalAlert.h"

#include <utility>
#include <vector>

#include "core/runtime/Edition.h"
#include "platform/DeviceProfile.h"
#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/Drawing.h"
#include "ui/support/ViewControllerHierarchyHelper.h"

namespace oxgui {
namespace {

// A phone running this edition gets the alert window in all orientations, as a tablet does; see
// alertWindow.
constexpr std::uint32_t kAllOrientationsEdition = 28;

// Alerts know two looks only: style 2, destructive on a sheet, comes out as Default here.
oxplatform::AlertActionStyle AlertStyleOf(unsigned style) {
  return style == kActionStyleCancel ? oxplatform::AlertActionStyle::Cancel : oxplatform::AlertActionStyle::Default;
}

oxplatform::AlertActionStyle SheetStyleOf(unsigned style) {
  switch (style) {
    case kActionStyleCancel: return oxplatform::AlertActionStyle::Cancel;
    case kActionStyleDestructive: return oxplatform::AlertActionStyle::Destructive;
    default: return oxplatform::AlertActionStyle::Default;
  }
}

// Sets where the popover points and has to run before the controller is presented. All three
// values are written each time, so a null source clears an earlier anchor. A controller without a
// popover is left alone.
void Anchor(oxplatform::ViewController& controller, const std::shared_ptr<OXPopoverPresentationController>& from) {
  oxplatform::PopoverPresentationController* popover = controller.popoverPresentationController();
  if (!popover) return;
  popover->setBarButtonItem(from ? from->barButtonItem : nullptr);
  popover->setSourceView(from ? from->sourceView : nullptr);
  popover->setSourceRect(from ? from->sourceRect : oxplatform::Rect());
}

// Weak, so the window lives only as long as some alert holds it in alertControllerWindow; returned
// by reference so that alertWindow can store a new one.
std::weak_ptr<oxplatform::Window>& AlertWindowSlot() {
  static std::weak_ptr<oxplatform::Window> window;
  return window;
}

}  // namespace

// ---- the alert controller implementation -----------------------------------------

bool OXUniversalAlertImplAlertController::isSupported() { return oxplatform::AlertController::isAvailable(); }

// The caller must keep the result: the slot alone does not hold the window, and a new one would be
// gone at once. While an earlier alert still holds the window, later alerts get the same one and
// stack in it.
std::shared_ptr<oxplatform::Window> OXUniversalAlertImplAlertController::alertWindow() {
  std::shared_ptr<oxplatform::Window> window = AlertWindowSlot().lock();
  if (!window) {
    window = std::make_shared<oxplatform::Window>(oxplatform::Screen::mainScreen().bounds());
    window->setBackgroundColor(oxplatform::ClearColor());
    auto root = std::make_shared<AlertWindowRootViewController>();
    // Settled once, when the window is made: a phone with edition 27 gets portrait only, while a
    // phone with edition 28 or a tablet with any edition gets all orientations.
    const bool phone = oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Phone;
    root->allowedOrientations = phone && oxhelper::GetEdition() != kAllOrientationsEdition
                                    ? oxplatform::InterfaceOrientationMask::kPortrait
                                    : oxplatform::InterfaceOrientationMask::kAll;
    window->setRootViewController(root);
    // One level above normal windows, so the alert covers the application's own; the clear
    // background leaves them visible around it.
    window->setWindowLevel(oxplatform::Window::kNormalLevel + 1);
    AlertWindowSlot() = window;
  }
  // Needed for a reused window too, since an earlier alert's clean-up may have hidden it.
  window->setHidden(false);
  return window;
}

OXUniversalAlertImplAlertController::OXUniversalAlertImplAlertController(
    const oxplatform::PlatformStringRef& title, const oxplatform::PlatformStringRef& message, unsigned style,
    const oxplatform::PlatformStringRef& initialTextFieldEntry)
    : alertController(oxplatform::AlertController::alertControllerWithTitle(title, message,
                                                                            oxplatform::AlertControllerStyle::Alert)) {
  // Only styles 1 and 2 add a field, and ActionTapped later reads its text. The initial text is
  // captured by value, so the handler does not depend on the constructor's reference parameter.
  if (style == kAlertStyleSecureText) {
    alertController->addTextFieldWithConfigurationHandler([initialTextFieldEntry](oxplatform::TextField& field) {
      field.setSecureTextEntry(true);
      field.setText(initialTextFieldEntry);
    });
  } else if (style == kAlertStylePlainText) {
    alertController->addTextFieldWithConfigurationHandler(
        [initialTextFieldEntry](oxplatform::TextField& field) { field.setText(initialTextFieldEntry); });
  }
}

// The weak reference avoids a cycle from this object through its controller and action back to
// itself. It requires a shared owner, which initAlertWithTitle provides. If this object is gone
// when the tap comes, neither the block nor the dismiss block runs. Once the controller has been
// dropped, the action is still made and returned but belongs to no alert.
std::shared_ptr<oxplatform::AlertAction> OXUniversalAlertImplAlertController::actionWithTitle(
    const oxplatform::PlatformStringRef& title, unsigned style, AlertTextBlock block) {
  std::weak_ptr<OXUniversalAlertImplAlertController> weakSelf = weak_from_this();
  auto action = oxplatform::AlertAction::actionWithTitle(
      title, AlertStyleOf(style), [weakSelf, block = std::move(block)](oxplatform::AlertAction&) {
        if (const auto self = weakSelf.lock()) self->ActionTapped(block);
      });
  if (alertController) alertController->addAction(action);
  return action;
}

// Runs the action's block, then the dismiss block, then releases the window and the controller.
// The text is read first, while the controller is certain to be there.
void OXUniversalAlertImplAlertController::ActionTapped(const AlertTextBlock& block) {
  if (block) {
    std::optional<oxplatform::PlatformStringRef> text;
    if (alertController && !alertController->textFields().empty()) {
      text = alertController->textFields().front()->text();
    }
    block(text);
  }
  // Taken out of the member before the call, so it runs once even if the action's block has also
  // started a dismissal, whose completion looks at the same member.
  if (AlertDismissBlock dismiss = std::move(dismissBlock)) {
    dismissBlock = nullptr;
    dismiss();
  }
  dismissBlock = nullptr;
  hideAndRemoveAlertWindowIfNecessary();
  // Comes last because dropping the controller can free the action whose handler owns the block
  // passed in here. From now on dismissAnimated returns at once.
  alertController.reset();
}

void OXUniversalAlertImplAlertController::addTextFieldWithConfigurationHandler(
    const std::function<void(oxplatform::TextField&)>& handler) {
  if (alertController) alertController->addTextFieldWithConfigurationHandler(handler);
}

void OXUniversalAlertImplAlertController::presentInViewController(
    const std::shared_ptr<oxplatform::ViewController>& controller,
    const std::shared_ptr<OXPopoverPresentationController>& configuration, AlertDismissBlock didDismiss,
    bool animated) {
  // Replaces any earlier block, and is stored even when the check below finds nothing to present.
  dismissBlock = std::move(didDismiss);
  if (!alertController || !controller) return;
  Anchor(*alertController, configuration);
  controller->presentViewController(alertController, animated);
}

// Holding the window in the member keeps it alive while the alert is up. Presenting on the topmost
// controller puts this alert above one already shown there, as a controller can present only one
// other at a time. No dismiss block is taken on this path.
void OXUniversalAlertImplAlertController::presentInAlertWindow() {
  const std::shared_ptr<oxplatform::Window> window = alertWindow();
  alertControllerWindow = window;
  const auto top = ViewControllerHierarchyHelper::topMostViewControllerInWindow(window);
  if (top && alertController) top->presentViewController(alertController, true);
}

void OXUniversalAlertImplAlertController::dismissAnimated(bool) {
  if (!alertController) return;
  // Moved out first, so that a second call finds no controller and the completion runs for one
  // dismissal only.
  const std::shared_ptr<oxplatform::AlertController> controller = std::move(alertController);
  alertController.reset();
  // The completion keeps this object until it has run.
  auto self = shared_from_this();
  auto completion = [self] {
    if (AlertDismissBlock dismiss = std::move(self->dismissBlock)) {
      self->dismissBlock = nullptr;
      dismiss();
    }
    // Done in the completion because the window has to stay visible while the alert animates out.
    self->hideAndRemoveAlertWindowIfNecessary();
  };
  // Alerts stacked on this one stay: dismissing a presenting controller would
  // take them away instead of it, so this alert leaves from below them and
  // they go back where it stood.
  std::vector<std::shared_ptr<oxplatform::ViewController>> stacked;
  // Collected from the bottom up, and read before anything is dismissed, since dismissing undoes
  // these links. If the root presents this alert, which presents B, which presents C, the list is
  // B, C and the controller below is the root.
  for (auto above = controller->presentedViewController(); above; above = above->presentedViewController()) {
    stacked.push_back(above);
  }
  const std::shared_ptr<oxplatform::ViewController> below = controller->presentingViewController();
  if (stacked.empty() || !below) {
    controller->dismissViewControllerAnimated(true, std::move(completion));
    return;
  }
  below->dismissViewControllerAnimated(true, std::move(completion));
  std::shared_ptr<oxplatform::ViewController> on = below;
  // Continuing the example, the root presents B and then B presents C, without animation.
  for (const auto& above : stacked) {
    on->presentViewController(above, false);
    on = above;
  }
}

// The window is shared, so it is hidden only when its root presents nothing. This alert's hold is
// dropped in either case; when the last holder lets go, the window is destroyed and the next alert
// makes a new one. An alert presented on a given controller holds no window and returns at once.
void OXUniversalAlertImplAlertController::hideAndRemoveAlertWindowIfNecessary() {
  if (!alertControllerWindow) return;
  const auto root = alertControllerWindow->rootViewController();
  if (!root || !root->presentedViewController()) alertControllerWindow->setHidden(true);
  alertControllerWindow.reset();
}

// ---- the facade ------------------------------------------------------------------

std::shared_ptr<OXUniversalAlert> OXUniversalAlert::initAlertWithTitle(
    const oxplatform::PlatformStringRef& title, const oxplatform::PlatformStringRef& message, unsigned style,
    const oxplatform::PlatformStringRef& initialTextFieldEntry) {
  // Checked before anything is built, because the facade's methods use impl without testing it.
  // MessageBoxUIWrapper::DoShow catches this exception and reports the box as closed.
  if (!OXUniversalAlertImplAlertController::isSupported()) {
    throw oxplatform::PlatformException("NoAlertImplementationAvailable",
                                        "AlertController and AlertView not supported by this iOS Version");
  }
  return std::make_shared<OXUniversalAlert>(
      std::make_shared<OXUniversalAlertImplAlertController>(title, message, style, initialTextFieldEntry));
}

std::shared_ptr<OXUniversalAlert> OXUniversalAlert::initDefaultAlertWithTitle(
    const oxplatform::PlatformStringRef& title, const oxplatform::PlatformStringRef& message) {
  // The plain style adds no text field, so the null initial text is never used.
  return initAlertWithTitle(title, message, kAlertStylePlain, nullptr);
}

OXUniversalAlert::OXUniversalAlert(std::shared_ptr<OXUniversalAlertImpl> impl) : impl(std::move(impl)) {}

std::shared_ptr<oxplatform::AlertAction> OXUniversalAlert::actionWithTitle(const oxplatform::PlatformStringRef& title,
                                                                           unsigned style, AlertTextBlock block) {
  return impl->actionWithTitle(title, style, std::move(block));
}

void OXUniversalAlert::addTextFieldWithConfigurationHandler(const std::function<void(oxplatform::TextField&)>& handler) {
  impl->addTextFieldWithConfigurationHandler(handler);
}

void OXUniversalAlert::presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                                               const std::shared_ptr<OXPopoverPresentationController>& configuration,
                                               AlertDismissBlock didDismiss, bool animated) {
  impl->presentInViewController(controller, configuration, std::move(didDismiss), animated);
}

void OXUniversalAlert::presentInAlertWindow() { impl->presentInAlertWindow(); }

void OXUniversalAlert::dismissAnimated(bool animated) { impl->dismissAnimated(animated); }

// ---- action sheets -------------------------------------------------------------------

void UniversalAlertImplBase::presentInViewController(const std::shared_ptr<oxplatform::ViewController>&,
                                                     const std::shared_ptr<OXPopoverPresentationController>&,
                                                     AlertDismissBlock didDismiss, bool) {
  // Only stores the block; the derived class calls this first and then does the presenting.
  didDismissBlock = std::move(didDismiss);
}

bool UniversalAlertImplAlertController::isSupported() { return oxplatform::AlertController::isAvailable(); }

UniversalAlertImplAlertController::UniversalAlertImplAlertController(const oxplatform::PlatformStringRef& title)
    : alertController(oxplatform::AlertController::alertControllerWithTitle(
          title, nullptr, oxplatform::AlertControllerStyle::ActionSheet)) {}

void UniversalAlertImplAlertController::actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                                                        std::function<void()> block) {
  // After dismissAnimated has dropped the controller, further actions are ignored.
  if (!alertController) return;
  // The actions reach the sheet's dismiss block through the sheet held
  // weakly: the sheet owns its controller, which owns the actions.
  std::weak_ptr<UniversalAlertImplBase> weakSelf = weak_from_this();
  alertController->addAction(oxplatform::AlertAction::actionWithTitle(
      title, SheetStyleOf(style), [weakSelf, block = std::move(block)](oxplatform::AlertAction&) {
        // Held by the action itself, so it runs even when the sheet object is already gone; only
        // the dismiss block needs the sheet.
        if (block) block();
        if (const auto self = weakSelf.lock(); self && self->didDismissBlock) {
          // The local copy stays valid if the block replaces the sheet's member or releases the
          // sheet while it runs. Unlike on an alert, the member stays set after a tap.
          AlertDismissBlock dismiss = self->didDismissBlock;
          dismiss();
        }
      }));
}

void UniversalAlertImplAlertController::presentInViewController(
    const std::shared_ptr<oxplatform::ViewController>& controller,
    const std::shared_ptr<OXPopoverPresentationController>& configuration, AlertDismissBlock didDismiss,
    bool animated) {
  UniversalAlertImplBase::presentInViewController(controller, configuration, std::move(didDismiss), animated);
  if (!alertController || !controller) return;
  // The anchor has to be in place before presenting, when a sheet shown as a popover looks for the
  // place to point at.
  Anchor(*alertController, configuration);
  controller->presentViewController(alertController, animated, [] {});
}

// Does not run didDismissBlock: on a sheet only a tapped action does. The controller is dropped,
// so the sheet cannot be presented again.
void UniversalAlertImplAlertController::dismissAnimated(bool) {
  if (!alertController) return;
  alertController->dismissViewControllerAnimated(true, [] {});
  alertController.reset();
}

// Made through make_shared because actionWithTitle needs a shared owner for its weak reference.
std::shared_ptr<UniversalAlertImplBase> UniversalAlertImplFactory::createUniversalActionSheetImplWithTitle(
    const oxplatform::PlatformStringRef& title) {
  if (!UniversalAlertImplAlertController::isSupported()) return nullptr;
  return std::make_shared<UniversalAlertImplAlertController>(title);
}

OXUniversalActionSheet::OXUniversalActionSheet(const oxplatform::PlatformStringRef& title)
    : impl(UniversalAlertImplFactory::createUniversalActionSheetImplWithTitle(title)) {}

void OXUniversalActionSheet::actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                                             std::function<void()> block) {
  if (impl) impl->actionWithTitle(title, style, std::move(block));
}

void OXUniversalActionSheet::presentInViewController(
    const std::shared_ptr<oxplatform::ViewController>& controller,
    const std::shared_ptr<OXPopoverPresentationController>& configuration, AlertDismissBlock didDismiss,
    bool animated) {
  // Without an implementation the dismiss block is neither kept nor called, so a caller cannot
  // count on it to learn that no sheet appeared.
  if (impl) impl->presentInViewController(controller, configuration, std::move(didDismiss), animated);
}

void OXUniversalActionSheet::dismissAnimated(bool animated) {
  if (impl) impl->dismissAnimated(animated);
}

}  // namespace oxgui
