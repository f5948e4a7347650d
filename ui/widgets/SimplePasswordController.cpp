/*
 * Asks for a password in an alert with one secure text field and hands the answer to the caller's
 * blocks. Build wires the alert, its two actions and the field's events to the controller; show
 * and cancel then post to the main queue. While the user types, the field's events switch the OK
 * action on and off.
 */
#include "ui/widgets/SimplePasswordController.h"

#include <optional>
#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextField.h"
#include "ui/alerts/OXUniversalAlert.h"

namespace oxgui {

namespace {

// A null equals only another null, which also keeps the comparison below from dereferencing one.
bool SameText(const oxplatform::PlatformStringRef& a, const oxplatform::PlatformStringRef& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

std::shared_ptr<SimplePasswordController> SimplePasswordController::initWithTitle(
    const oxplatform::PlatformStringRef& title, const oxplatform::PlatformStringRef& info, SuccessBlock successBlock,
    CancelBlock cancelBlock) {
  auto controller = std::make_shared<SimplePasswordController>();
  // Building is a separate step because weak_from_this gives an empty pointer until a shared
  // pointer owns the controller, as in a constructor.
  controller->Build(title, info, std::move(successBlock), std::move(cancelBlock));
  return controller;
}

void SimplePasswordController::Build(const oxplatform::PlatformStringRef& title,
                                     const oxplatform::PlatformStringRef& info, SuccessBlock successBlock,
                                     CancelBlock cancelBlock) {
  alertController = OXUniversalAlert::initAlertWithTitle(title, info, kAlertStylePlain,
                                                         oxplatform::PlatformString::StringWithUtf8(""));
  // The controller holds the alert, so strong captures in the alert's handlers could keep both
  // alive for good. In return the blocks run only while the controller exists: whoever wants the
  // answer must keep it.
  const std::weak_ptr<SimplePasswordController> weakSelf = weak_from_this();
  okAction = alertController->actionWithTitle(
      oxhelper::TLC("IDS_OK"), kActionStyleDefault,
      [weakSelf, successBlock = std::move(successBlock)](const std::optional<oxplatform::PlatformStringRef>& text) {
        if (!weakSelf.lock() || !successBlock) return;
        successBlock(text && *text ? *text : oxplatform::PlatformString::StringWithUtf8(""));
      });
  alertController->actionWithTitle(
      oxhelper::TLC("IDS_CANCEL"), kActionStyleCancel,
      [weakSelf, cancelBlock = std::move(cancelBlock)](const std::optional<oxplatform::PlatformStringRef>&) {
        if (weakSelf.lock() && cancelBlock) cancelBlock();
      });
  alertController->addTextFieldWithConfigurationHandler([weakSelf](oxplatform::TextField& field) {
    field.setSecureTextEntry(true);
    const std::shared_ptr<SimplePasswordController> self = weakSelf.lock();
    if (!self) return;
    field.addTarget(self, &SimplePasswordController::textfieldDidChange, oxplatform::ControlEvent::kEditingChanged);
    field.addTarget(self, &SimplePasswordController::textFieldShouldBeginEditing,
                    oxplatform::ControlEvent::kEditingDidBegin);
  });
}

void SimplePasswordController::show() {
  // The task shares ownership, so the controller lives at least until the alert has been
  // presented.
  oxplatform::PostToMainQueue([self = shared_from_this()] { self->alertController->presentInAlertWindow(); });
}

void SimplePasswordController::cancel() {
  oxplatform::PostToMainQueue([self = shared_from_this()] { self->alertController->dismissAnimated(true); });
}

void SimplePasswordController::textfieldDidChange(oxplatform::TextField& field) {
  const std::shared_ptr<oxplatform::AlertAction> ok = okAction.lock();
  if (!ok) return;
  const oxplatform::PlatformStringRef text = field.text();
  // With a placeholder of "abc", the text "abc" turns OK off and "abcd" turns it on. Without a
  // placeholder, any text that isn't empty will do.
  ok->setEnabled(text && text->Length() != 0 && !SameText(text, passwordPlaceholder));
}

void SimplePasswordController::textFieldShouldBeginEditing(oxplatform::TextField& field) {
  // The first check matters: a null text and a null placeholder would count as the same.
  if (passwordPlaceholder && SameText(field.text(), passwordPlaceholder)) {
    field.setText(oxplatform::PlatformString::StringWithUtf8(""));
  }
  // Runs for the first edit only; otherwise, coming back to the field could wipe typed text that
  // happens to equal the placeholder.
  field.removeTarget(this, oxplatform::ControlEvent::kEditingDidBegin);
}

}  // namespace oxgui
