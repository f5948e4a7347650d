#pragma once
// Alerts and action sheets: a title, a message, actions (title, style,
// enabled, handler) and, for alerts, text fields set up by handlers. An
// action sheet is presented as a popover (popoverPresentationController
// gives its anchor). A user's tap on an action first dismisses the alert,
// then runs the action's handler; a disabled action cannot be tapped.
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };
// "default", "cancel", "destructive".
const char* AlertActionStyleName(AlertActionStyle style);

class AlertController;

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;

  AlertAction(PlatformStringRef title, AlertActionStyle style, Handler handler);
  ~AlertAction();
  static std::shared_ptr<AlertAction> actionWithTitle(PlatformStringRef title, AlertActionStyle style,
                                                      Handler handler);

  PlatformStringRef title() const;
  AlertActionStyle style() const;
  bool isEnabled() const;
  void setEnabled(bool enabled);

 private:
  friend class AlertController;
  PlatformStringRef title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};

class AlertController : public ViewController {
 public:
  AlertController(PlatformStringRef title, PlatformStringRef message, AlertControllerStyle style);
  static std::shared_ptr<AlertController> alertControllerWithTitle(PlatformStringRef title, PlatformStringRef message,
                                                                   AlertControllerStyle style);
  // Whether the system has the alert controller (true unless a test said
  // otherwise); callers ask before they use it.
  static bool isAvailable();
  static void SetAvailableForTesting(bool available);

  PlatformStringRef message() const;
  void setMessage(PlatformStringRef message);
  AlertControllerStyle preferredStyle() const;

  // A second action of the cancel style raises, as the platform does.
  void addAction(const std::shared_ptr<AlertAction>& action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const;
  std::shared_ptr<AlertAction> preferredAction() const;
  void setPreferredAction(std::shared_ptr<AlertAction> action);
  // The first action with the title (UTF-8); null when none.
  std::shared_ptr<AlertAction> actionTitled(const std::string& title) const;

  // Alerts only (an action sheet raises): a new text field, given to the
  // handler to set up.
  void addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& handler);
  const std::vector<std::shared_ptr<TextField>>& textFields() const;

  // A user's tap on the action: false when the action is not the alert's,
  // is disabled, or the alert is not presented. Else the alert is dismissed,
  // then the handler runs.
  bool tapAction(const std::shared_ptr<AlertAction>& action);

  void loadView() override;

  // "alert "title" "message" [OK (default)] [Cancel (cancel, disabled)]".
  std::string describeForDump() const;

 private:
  PlatformStringRef message_;
  AlertControllerStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::shared_ptr<AlertAction> preferred_;
  std::vector<std::shared_ptr<TextField>> textFields_;
};

}  // namespace oxplatform
