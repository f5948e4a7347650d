/*
 * Shows a session code in the main screen's layout by overriding the badge text, the button's
 * action and the way the options open. The badge text is worked out from the settings and the
 * stored identifier, then handed to the main queue. Going to the background schedules a reminder
 * under this screen's own identifier, and the destructor cancels by the same identifier. The view
 * is built in code by a factory that also fills the base class's outlets, so it must be registered
 * before a screen loads its view from either nib name.
 */
#include "ui/screens/KQServiceSessionViewController.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/DeviceDescription.h"
#include "core/settings/ISettings.h"
#include "gui/session/IServiceSessionScreenOwner.h"
#include "platform/Application.h"
#include "platform/MainQueue.h"
#include "platform/Screen.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/screens/RSIDLabelServiceSession.h"
#include "ui/widgets/RSNoteLabel.h"

namespace oxgui {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;

constexpr char kNib[] = "KQServiceSession";
constexpr char kNibIPad[] = "KQServiceSession_iPad";
constexpr char kSettingsStoryboard[] = "KQSettings";
constexpr char kSettingsScene[] = "KQMainSettingsStoryboardID";
constexpr double kPhoneFontSize = 18;

// The counter is atomic and shared by the whole process, so two screens get different identifiers
// (ending in 1, then 2) and the destructor of one leaves the other's reminders alone.
std::string NextNotificationIdentifier() {
  static std::atomic<unsigned> next{1};
  return "KQServiceSession.waitingForPartner." + std::to_string(next++);
}

}  // namespace

KQServiceSessionViewController::KQServiceSessionViewController(std::string nibName,
                                                               std::shared_ptr<oxhelper::ISettings> settings)
    : KQMainViewController(std::move(settings), std::move(nibName)),
      m_notificationIdentifier(NextNotificationIdentifier()) {}

// The observation ends first, so that nothing schedules a reminder after the cancel. One cancel is
// enough because the identifier is const and each reminder of this screen carries it.
KQServiceSessionViewController::~KQServiceSessionViewController() {
  m_backgroundObservation.RemoveAll();
  oxplatform::Application::Shared().cancelLocalNotification(m_notificationIdentifier);
}

void KQServiceSessionViewController::viewDidLoad() {
  KQMainViewController::viewDidLoad();
  // A strong pointer in the handler would keep the screen alive through its own member, and the
  // destructor that ends the observation would not run.
  const std::weak_ptr<KQServiceSessionViewController> weak = SharedAs<KQServiceSessionViewController>();
  m_backgroundObservation.Observe(oxplatform::kApplicationDidEnterBackgroundNotification,
                                  [weak](const oxplatform::Notification&) {
                                    if (const auto self = weak.lock()) self->triggerWaitingInBackgroundNotification();
                                  });
}

// Null settings count as logged out. Both flags must be true: logged in with NetworkAvail false
// still gives "-".
std::wstring KQServiceSessionViewController::CodeTextFor(const oxhelper::ISettings* settings,
                                                         const oxhelper::GenericSessionIdentifier& identifier) {
  if (settings && settings->GetBool(ck::Is_Logged_In) && settings->GetBool(ck::NetworkAvail)) {
    return identifier.ToString();
  }
  return L"-";
}

// The identifier is read at each call, so a code set later appears with the next update.
void KQServiceSessionViewController::updateIDLabelInternal() {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  const oxplatform::PlatformStringRef text = oxhelper::StringWithWString(CodeTextFor(settings.get(), m_identifier));
  if (!m_IDLabel) return;
  // One size serves both caption and ID, replacing the label's default of 20, which a tablet
  // keeps.
  if (!UIDeviceDeviceType::isIPad()) m_IDLabel->setFontSizeOfLabel(kPhoneFontSize, kPhoneFontSize);
  // The text is fixed at this point and the label is held weakly: if the label has gone when the
  // task runs, nothing is set.
  oxplatform::PostToMainQueue([label = std::weak_ptr<RSIDLabel>(m_IDLabel), text] {
    if (const auto badge = label.lock()) badge->setIdString(text);
  });
}

// Without an owner the press does nothing.
void KQServiceSessionViewController::ButtonBelowLabelPressed() {
  if (const auto owner = IServiceSessionScreenOwner::GetInstance()) owner->closeKQServiceSessionViewController();
}

// A nib carries no segues, so the scene is fetched by its identifier and pushed instead of being
// shown through one.
void KQServiceSessionViewController::OpenOptions() {
  const std::shared_ptr<oxplatform::Storyboard> storyboard =
      oxplatform::Storyboard::storyboardWithName(kSettingsStoryboard);
  const std::shared_ptr<oxplatform::ViewController> options =
      storyboard ? storyboard->instantiateViewControllerWithIdentifier(kSettingsScene) : nullptr;
  const auto navigation = navigationController();
  // A missing storyboard, a missing scene and a screen outside a navigation controller all end
  // here, logged under the storyboard's name.
  if (!options || !navigation) {
    LogUnknownName(kSettingsStoryboard);
    return;
  }
  navigation->pushViewController(options, true);
}

// Without a session manager no partner counts as joined, so the reminder is scheduled.
void KQServiceSessionViewController::triggerWaitingInBackgroundNotification() {
  if (m_sessionManager && m_sessionManager->HasIncomingSession(oxsessionmanagement::SessionState::Running)) return;
  oxplatform::LocalNotification notification;
  const oxplatform::PlatformStringRef body = oxhelper::TLC("IDS_SERVICE_CASE_WAITING_FOR_PARTNER");
  notification.alertBody = body ? body->ToUtf8() : std::string();
  notification.identifier = m_notificationIdentifier;
  oxplatform::Application::Shared().scheduleLocalNotification(notification);
}

void RegisterServiceSessionNibs() {
  const oxplatform::Nib::Factory layout = [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
    // The factory accepts any controller as owner; one of another class gets no view and no
    // outlets.
    auto* screen = dynamic_cast<KQServiceSessionViewController*>(&owner);
    if (!screen) return nullptr;
    // The screen must already be owned by a shared_ptr here, as shared_from_this requires.
    const std::shared_ptr<KQServiceSessionViewController> self =
        std::static_pointer_cast<KQServiceSessionViewController>(screen->shared_from_this());
    const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
    const double width = bounds.width;
    auto root = std::make_shared<oxplatform::View>(bounds);
    root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                              oxplatform::AutoresizingMask::kFlexibleHeight);
    screen->m_HintLabel = std::make_shared<RSNoteLabel>(oxplatform::Rect{20, 80, width - 40, 90});
    screen->m_HintLabel->setText(oxplatform::PlatformString::StringWithUtf8("IDS_KQ_MAIN_HINT"));
    // Zero lifts the line limit, so a long hint wraps.
    screen->m_HintLabel->setNumberOfLines(0);
    screen->m_IDLabel = std::make_shared<RSIDLabelServiceSession>(oxplatform::Rect{20, 190, width - 40, 50});
    // The button below the badge leaves the screen.
    screen->m_SendIDButton =
        std::make_shared<oxplatform::Button>(oxplatform::ButtonType::Custom, oxplatform::Rect{20, 250, width - 40, 40});
    screen->m_SendIDButton->setTitle(oxplatform::PlatformString::StringWithUtf8("IDS_CLOSE"),
                                     oxplatform::ControlState::kNormal);
    screen->m_SendIDButton->addTarget(std::static_pointer_cast<KQMainViewController>(self),
                                      &KQMainViewController::OnSendID, oxplatform::ControlEvent::kTouchUpInside);
    screen->m_StatusContentContainer =
        std::make_shared<oxplatform::View>(oxplatform::Rect{20, bounds.height - 80, width - 40, 30});
    // The strip starts 80 points above the bottom and is 30 high; the flexible top margin keeps
    // the remaining gap of 50 when the view is resized.
    screen->m_StatusContentContainer->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleTopMargin |
                                                          oxplatform::AutoresizingMask::kFlexibleWidth);
    screen->m_StatusView = std::make_shared<oxplatform::View>(oxplatform::Rect{0, 10, 10, 10});
    // Coordinates are relative to the container. On a screen 320 wide the container is 280 wide
    // and the text spans 20 to 280, ending at its right edge.
    screen->m_StatusTextLabel = std::make_shared<oxplatform::Label>(oxplatform::Rect{20, 0, width - 60, 30});
    screen->m_StatusContentContainer->addSubview(screen->m_StatusView);
    screen->m_StatusContentContainer->addSubview(screen->m_StatusTextLabel);
    for (const std::shared_ptr<oxplatform::View>& view : std::vector<std::shared_ptr<oxplatform::View>>{
             screen->m_HintLabel, screen->m_IDLabel, screen->m_SendIDButton, screen->m_StatusContentContainer}) {
      root->addSubview(view);
    }
    return root;
  };
  oxplatform::Nib::registerNib(kNib, layout);
  oxplatform::Nib::registerNib(kNibIPad, layout);
}

}  // namespace oxgui
