#pragma once
// The one way code outside a particular screen raises an alert or an action
// sheet: buttons (actions) with blocks, an optional text field, and two ways
// of presenting: on a given controller, or in the application's own alert
// window that floats above everything, so that an alert can be shown without
// knowing which screen is on top. Only the platform alert controller is
// supported; without it an alert cannot be made (an exception) and an action
// sheet does nothing. Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include "platform/Geometry.h"
#include "platform/PlatformString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace oxgui {

// Alert styles: 0 plain; 1 one secure text field holding the initial text;
// 2 one plain text field holding it. Other values are plain.
enum : unsigned { kAlertStylePlain = 0, kAlertStyleSecureText = 1, kAlertStylePlainText = 2 };
// Action styles: 1 cancel; on action sheets 2 destructive; else default.
enum : unsigned { kActionStyleDefault = 0, kActionStyleCancel = 1, kActionStyleDestructive = 2 };

// Where a popover-style presentation points on a tablet.
struct OXPopoverPresentationController {
  std::shared_ptr<oxplatform::BarButtonItem> barButtonItem;
  std::shared_ptr<oxplatform::View> sourceView;
  oxplatform::Rect sourceRect;
};

// An alert action's block: the text of the alert's first text field, none
// when the alert has no field.
using AlertTextBlock = std::function<void(const std::optional<oxplatform::PlatformStringRef>& text)>;
using AlertDismissBlock = std::function<void()>;

// The root of the alert window: it allows the orientations it was given.
class AlertWindowRootViewController : public oxplatform::ViewController {
 public:
  unsigned allowedOrientations = oxplatform::InterfaceOrientationMask::kPortrait;
  unsigned supportedInterfaceOrientations() const override { return allowedOrientations; }
};

class OXUniversalAlertImpl {
 public:
  virtual ~OXUniversalAlertImpl() = default;
  virtual void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                                       const std::shared_ptr<OXPopoverPresentationController>& configuration,
                                       AlertDismissBlock didDismiss, bool animated) = 0;
  virtual void presentInAlertWindow() = 0;
  virtual std::shared_ptr<oxplatform::AlertAction> actionWithTitle(const oxplatform::PlatformStringRef& title,
                                                                   unsigned style, AlertTextBlock block) = 0;
  virtual void addTextFieldWithConfigurationHandler(const std::function<void(oxplatform::TextField&)>& handler) = 0;
  virtual void dismissAnimated(bool animated) = 0;
};

class OXUniversalAlertImplAlertController : public OXUniversalAlertImpl,
                                            public std::enable_shared_from_this<OXUniversalAlertImplAlertController> {
 public:
  static bool isSupported();
  // The process-wide alert window, held weakly here: made when none is alive,
  // shown either way.
  static std::shared_ptr<oxplatform::Window> alertWindow();

  OXUniversalAlertImplAlertController(const oxplatform::PlatformStringRef& title,
                                      const oxplatform::PlatformStringRef& message, unsigned style,
                                      const oxplatform::PlatformStringRef& initialTextFieldEntry);

  void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                               const std::shared_ptr<OXPopoverPresentationController>& configuration,
                               AlertDismissBlock didDismiss, bool animated) override;
  void presentInAlertWindow() override;
  std::shared_ptr<oxplatform::AlertAction> actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                                                           AlertTextBlock block) override;
  void addTextFieldWithConfigurationHandler(const std::function<void(oxplatform::TextField&)>& handler) override;
  // Always animated.
  void dismissAnimated(bool animated) override;
  // Hides the alert window when it presents nothing any more; lets it go.
  void hideAndRemoveAlertWindowIfNecessary();

  std::shared_ptr<oxplatform::AlertController> alertController;
  AlertDismissBlock dismissBlock;
  std::shared_ptr<oxplatform::Window> alertControllerWindow;

 private:
  void ActionTapped(const AlertTextBlock& block);
};

class OXUniversalAlert {
 public:
  // Raise "NoAlertImplementationAvailable" when the system has no alert controller.
  static std::shared_ptr<OXUniversalAlert> initAlertWithTitle(const oxplatform::PlatformStringRef& title,
                                                              const oxplatform::PlatformStringRef& message,
                                                              unsigned style,
                                                              const oxplatform::PlatformStringRef& initialTextFieldEntry);
  static std::shared_ptr<OXUniversalAlert> initDefaultAlertWithTitle(const oxplatform::PlatformStringRef& title,
                                                                     const oxplatform::PlatformStringRef& message);

  explicit OXUniversalAlert(std::shared_ptr<OXUniversalAlertImpl> impl);

  std::shared_ptr<oxplatform::AlertAction> actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                                                           AlertTextBlock block);
  void addTextFieldWithConfigurationHandler(const std::function<void(oxplatform::TextField&)>& handler);
  void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                               const std::shared_ptr<OXPopoverPresentationController>& configuration,
                               AlertDismissBlock didDismiss, bool animated);
  void presentInAlertWindow();
  void dismissAnimated(bool animated);

  const std::shared_ptr<OXUniversalAlertImpl> impl;
};

// ---- action sheets -------------------------------------------------------------

class UniversalAlertImplBase : public std::enable_shared_from_this<UniversalAlertImplBase> {
 public:
  static bool isSupported() { return false; }
  UniversalAlertImplBase() = default;
  virtual ~UniversalAlertImplBase() = default;
  virtual void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                                       const std::shared_ptr<OXPopoverPresentationController>& configuration,
                                       AlertDismissBlock didDismiss, bool animated);
  virtual void actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                               std::function<void()> block) {}
  virtual void dismissAnimated(bool animated) {}

  AlertDismissBlock didDismissBlock;
};

class UniversalAlertImplAlertController : public UniversalAlertImplBase {
 public:
  static bool isSupported();
  explicit UniversalAlertImplAlertController(const oxplatform::PlatformStringRef& title);

  void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                               const std::shared_ptr<OXPopoverPresentationController>& configuration,
                               AlertDismissBlock didDismiss, bool animated) override;
  void actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style,
                       std::function<void()> block) override;
  void dismissAnimated(bool animated) override;

  std::shared_ptr<oxplatform::AlertController> alertController;
};

class UniversalAlertImplFactory {
 public:
  // None when the system has no alert controller.
  static std::shared_ptr<UniversalAlertImplBase> createUniversalActionSheetImplWithTitle(
      const oxplatform::PlatformStringRef& title);
};

class OXUniversalActionSheet {
 public:
  explicit OXUniversalActionSheet(const oxplatform::PlatformStringRef& title);

  void actionWithTitle(const oxplatform::PlatformStringRef& title, unsigned style, std::function<void()> block);
  void presentInViewController(const std::shared_ptr<oxplatform::ViewController>& controller,
                               const std::shared_ptr<OXPopoverPresentationController>& configuration,
                               AlertDismissBlock didDismiss, bool animated);
  void dismissAnimated(bool animated);

  // None when unsupported: every message then does nothing.
  const std::shared_ptr<UniversalAlertImplBase> impl;
};

}  // namespace oxgui
