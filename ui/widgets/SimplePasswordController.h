#pragma once
// A password prompt: an alert in the application's alert window with one
// secure text field, "IDS_OK" and "IDS_CANCEL". OK reports the entered text
// to the success block, Cancel calls the cancel block; the alert holds the
// controller only weakly, so neither block runs once the caller has released
// the controller.
//
// The caller may put a text into the field in place of a stored password
// (passwordPlaceholder): OK is enabled only for a text that is not empty and
// not that placeholder, and the field showing the placeholder is cleared
// when the user begins editing it the first time (later edits keep it).
//
// Threads: show and cancel from any thread (they hand the work to the main
// queue and return at once); everything else on the main thread. Made by
// initWithTitle (owned by a shared pointer).

#include <functional>
#include <memory>

#include "platform/PlatformString.h"

namespace oxplatform {
class AlertAction;
class TextField;
}  // namespace oxplatform

namespace oxgui {

class OXUniversalAlert;

class SimplePasswordController : public std::enable_shared_from_this<SimplePasswordController> {
 public:
  using SuccessBlock = std::function<void(const oxplatform::PlatformStringRef& password)>;
  using CancelBlock = std::function<void()>;

  // Builds the prompt: the alert (style 0, an empty initial text), "IDS_OK"
  // (enabled), "IDS_CANCEL" and the secure text field with this controller
  // as the target of its editing events.
  static std::shared_ptr<SimplePasswordController> initWithTitle(const oxplatform::PlatformStringRef& title,
                                                                 const oxplatform::PlatformStringRef& info,
                                                                 SuccessBlock successBlock, CancelBlock cancelBlock);

  // On the main queue: presents the prompt in the alert window.
  void show();
  // On the main queue: dismisses the prompt (animated); neither block runs.
  void cancel();

  // Editing changed: OK is enabled exactly for a text neither empty nor the placeholder.
  void textfieldDidChange(oxplatform::TextField& field);
  // Editing did begin (the first time only): a field showing the placeholder is cleared.
  void textFieldShouldBeginEditing(oxplatform::TextField& field);

  std::shared_ptr<OXUniversalAlert> alertController;
  oxplatform::PlatformStringRef passwordPlaceholder;
  std::weak_ptr<oxplatform::AlertAction> okAction;

  // Use initWithTitle.
  SimplePasswordController() = default;

 private:
  void Build(const oxplatform::PlatformStringRef& title, const oxplatform::PlatformStringRef& info,
             SuccessBlock successBlock, CancelBlock cancelBlock);
};

}  // namespace oxgui
