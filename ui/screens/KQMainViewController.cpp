/*
 * Shows the session's ID and a coloured status line, and leads to the local files, the options and
 * the log. Notifications about changed settings drive the display: each one makes the screen read
 * the settings again rather than carry a value. The action button builds a sheet whose handlers
 * open the files or the options. The view model of the file list and the log viewer come from two
 * makers held for the whole process, which must be set before those screens are opened. The
 * storyboard and nib registered at the end build the view and set the outlets that the other
 * methods use.
 */
#include "ui/screens/KQMainViewController.h"

#include <boost/format.hpp>

#include <cwctype>
#include <mutex>
#include <utility>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/DeviceDescription.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "platform/DeviceProfile.h"
#include "platform/Screen.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/widgets/StringFormatters.h"

namespace oxgui {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxshared::SettingsChangeNotifier;

// Guards both makers below. They are copied out under the lock and called after it is released, so
// a maker may itself get or set a maker without a deadlock.
std::mutex g_makersMutex;
KQMainViewController::LocalFilesViewModelMaker g_filesViewModelMaker;
KQMainViewController::LogViewControllerMaker g_logViewControllerMaker;

oxplatform::PlatformStringRef Text(const std::wstring& text) {
  return oxplatform::PlatformString::StringWithUtf8(oxhelper::WString2Utf8(text, true));
}

// The whole text is a decimal number (an optional sign, then digits).
bool ParseStatusKind(const std::wstring& text, long long& kind) {
  // The digits begin after a sign, if there is one. A lone sign leaves no digits and fails like an
  // empty text.
  std::size_t at = text.empty() || (text[0] != L'-' && text[0] != L'+') ? 0 : 1;
  // At most 18 digits are taken, leading zeros included. The largest such number is below the
  // limit of long long (about 9.2e18), so the sum below can't overflow.
  if (at >= text.size() || text.size() - at > 18) return false;
  long long value = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + (text[i] - L'0');
  }
  // kind is written only on success; a failed parse leaves the caller's value alone. "-12" gives
  // -12, "+7" gives 7, and "1a" fails.
  kind = text[0] == L'-' ? -value : value;
  return true;
}

}  // namespace

void KQMainViewController::SetLocalFilesViewModelMaker(LocalFilesViewModelMaker maker) {
  std::lock_guard lock(g_makersMutex);
  g_filesViewModelMaker = std::move(maker);
}

KQMainViewController::LocalFilesViewModelMaker KQMainViewController::GetLocalFilesViewModelMaker() {
  std::lock_guard lock(g_makersMutex);
  return g_filesViewModelMaker;
}

void KQMainViewController::GiveLocalFilesViewModel(const std::shared_ptr<oxplatform::ViewController>& list) {
  const LocalFilesViewModelMaker maker = GetLocalFilesViewModelMaker();
  // A list that takes no view model, or a process with no maker set, leaves the list as it is. The
  // cast finds the receiver, so the list's own class needn't be known here.
  if (auto receiver = std::dynamic_pointer_cast<ILocalFilesViewModelReceiver>(list); receiver && maker) {
    receiver->setViewModel(maker(GetDocumentsDirectory()));
  }
}

void KQMainViewController::SetLogViewControllerMaker(LogViewControllerMaker maker) {
  std::lock_guard lock(g_makersMutex);
  g_logViewControllerMaker = std::move(maker);
}

KQMainViewController::LogViewControllerMaker KQMainViewController::GetLogViewControllerMaker() {
  std::lock_guard lock(g_makersMutex);
  return g_logViewControllerMaker;
}

KQMainViewController::KQMainViewController(std::shared_ptr<oxhelper::ISettings> settings, std::string nibName)
    : OXViewController(std::move(nibName)), m_settings(std::move(settings)) {}

KQMainViewController::~KQMainViewController() = default;

std::shared_ptr<oxhelper::ISettings> KQMainViewController::Settings() const {
  // Settings given to the constructor win. Otherwise the shared instance is asked for at each
  // call, and the callers allow for a null result.
  if (m_settings) return m_settings;
  return UserSettingsInstance.Get();
}

void KQMainViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  // The observers hold the screen weakly: m_observations belongs to the screen, so a strong
  // pointer in a handler could keep the screen alive through its own member.
  const std::weak_ptr<KQMainViewController> weak = SharedAs<KQMainViewController>();
  m_observations.Observe(SettingsChangeNotifier::kIdDidUpdateNotification, [weak](const oxplatform::Notification&) {
    if (const auto self = weak.lock()) self->UpdateID();
  });
  m_observations.Observe(SettingsChangeNotifier::kIsLoggedInNotification, [weak](const oxplatform::Notification&) {
    if (const auto self = weak.lock()) self->UpdateIsLoggedIn();
  });
  // Must exist before the first UpdateStatusText, which skips the colour without it.
  m_ImagesForStates = std::make_shared<OXStatusColorForState>();
  UpdateStatusText();
  m_observations.Observe(SettingsChangeNotifier::kStatusCodeChangedNotification,
                         [weak](const oxplatform::Notification&) {
                           if (const auto self = weak.lock()) self->UpdateStatusText();
                         });
  UpdateID();

  const oxplatform::ImageRef actions = oxplatform::Image::imageNamed("navbar-icon-actions.png");
  navigationItem()->setRightBarButtonItem(OXBarButtonItem::initWithBarButtonItemWithImage(
      actions, actions, SharedAs<KQMainViewController>(), &KQMainViewController::OnActionButton));
  initButtonBelowLabelInternal();
  if (m_IDLabel) m_IDLabel->setIdString(oxplatform::PlatformString::StringWithUtf8("-"));
  // The bar is hidden here, so the button made below is the one the user can reach. The item set
  // on the bar above stays as the second choice for the sheet's anchor.
  if (const auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);

  const std::shared_ptr<oxplatform::View> root = view();
  // The container touches the right edge: a root 320 wide puts it at x = 260. The flexible left
  // and bottom margins keep it in the top right corner when the root is resized.
  m_OptionsButton = std::make_shared<OXBarButtonItemContainer>(oxplatform::Rect{root->frame().width - 60, 30, 60, 30});
  auto action = oxplatform::BarButtonItem::itemWithSystemItem(oxplatform::BarButtonSystemItem::Action);
  action->setTarget(SharedAs<KQMainViewController>(), &KQMainViewController::OnActionButton);
  action->setTintColor(oxplatform::WhiteColor());
  m_OptionsButton->setItems({action});
  m_OptionsButton->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleLeftMargin |
                                       oxplatform::AutoresizingMask::kFlexibleBottomMargin);
  m_OptionsButton->setBackgroundColor(oxplatform::ClearColor());
  root->addSubview(m_OptionsButton);
}

void KQMainViewController::viewWillAppear(bool animated) {
  OXViewController::viewWillAppear(animated);
  // Needed on each return to this screen, because viewWillDisappear brings the bar back for the
  // screen that follows.
  if (const auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
}

void KQMainViewController::viewWillDisappear(bool animated) {
  OXViewController::viewWillDisappear(animated);
  if (const auto navigation = navigationController()) navigation->setNavigationBarHidden(false, true);
}

void KQMainViewController::UpdateID() {
  // The settings are read on the main thread, so the last hand-over shows the
  // newest values whatever thread changed them.
  const std::weak_ptr<KQMainViewController> weak = SharedAs<KQMainViewController>();
  // The block may run after the screen is gone; the weak pointer then gives null and nothing is
  // drawn.
  oxshared::InvokeOnMainThread([weak] {
    if (const auto self = weak.lock()) self->updateIDLabelInternal();
  });
}

// The text of the ID depends on the login state too, so a login or logout needs the same redraw.
void KQMainViewController::UpdateIsLoggedIn() { UpdateID(); }

// The ID is shown only while the client is logged in and the network is available; in all other
// cases, null settings included, the text is "-".
std::wstring KQMainViewController::IDTextFor(const oxhelper::ISettings* settings) {
  std::wstring text = L"-";
  if (settings && settings->GetBool(ck::Is_Logged_In) && settings->GetBool(ck::NetworkAvail)) {
    text = std::to_wstring(settings->GetUInt(ck::ClientIdOfSession));
  }
  // Groups of three are counted from the left, so the last may be shorter. The step is 4 because
  // each inserted space takes a place: "1234567" gets spaces at 3 and 7 and becomes "123 456 7".
  // "-" is too short to change.
  for (std::size_t at = 3; at < text.size(); at += 4) text.insert(at, 1, L' ');
  return text;
}

void KQMainViewController::updateIDLabelInternal() {
  if (!m_IDLabel) return;
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  m_IDLabel->setIdString(Text(IDTextFor(settings.get())));
}

// The setting is a list: the first entry is the number that picks the colour, the second, if
// present, is the text to show.
void KQMainViewController::UpdateStatusText() {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  if (!settings) return;
  const std::vector<std::wstring> status = settings->GetStringVector(oxshared::UserSettingsKeys::CGSComplexStatus);
  // An empty list keeps the colour and text shown last, as does a first entry that isn't a number.
  if (status.empty()) return;
  long long kind = 0;
  if (!ParseStatusKind(status[0], kind)) {
    oxhelper::LogText(L"KQMainViewController cannot parse status type", 200);
    return;
  }
  if (m_StatusView && m_ImagesForStates) m_StatusView->setBackgroundColor(m_ImagesForStates->getColorForState(kind));
  // A list with one entry changes the colour and leaves the old text standing.
  if (status.size() >= 2 && m_StatusTextLabel) m_StatusTextLabel->setText(Text(status[1]));
}

void KQMainViewController::OnActionButton() {
  // The handlers keep the screen until the sheet is gone.
  const std::shared_ptr<KQMainViewController> self = SharedAs<KQMainViewController>();
  const auto sheet = FilesAndOptionsSheet([self] { self->OpenFiles(); }, [self] { self->OpenOptions(); });
  // Where the sheet is shown as a popover it needs an anchor. The button in the view is preferred,
  // since the navigation bar and its item are hidden on this screen.
  if (oxplatform::PopoverPresentationController* popover = sheet->popoverPresentationController()) {
    if (m_OptionsButton && !m_OptionsButton->items().empty()) {
      popover->setBarButtonItem(m_OptionsButton->items().front());
    } else {
      popover->setBarButtonItem(navigationItem()->rightBarButtonItem());
    }
  }
  presentViewController(sheet, true);
}

void KQMainViewController::LogUnknownName(const std::string& name) const {
  // Tested before the message is built, so that a level above 300 costs no formatting.
  if (oxhelper::GetLogLevel() > 300) return;
  oxhelper::LogFormatted(boost::wformat(L"KQMainViewController: no storyboard, nib or segue named %1%") %
                             oxhelper::Utf82WString(name, true),
                         300);
}

void KQMainViewController::OpenFiles() {
  static constexpr char kStoryboard[] = "FTLocalFileList";
  const std::shared_ptr<oxplatform::Storyboard> storyboard = oxplatform::Storyboard::storyboardWithName(kStoryboard);
  const std::shared_ptr<oxplatform::ViewController> list =
      storyboard ? storyboard->instantiateInitialViewController() : nullptr;
  const auto navigation = navigationController();
  // A missing storyboard, a storyboard without an initial scene and a missing navigation
  // controller all end here with the same log line, and the screen stays as it is.
  if (!list || !navigation) {
    LogUnknownName(kStoryboard);
    return;
  }
  // The list has its view model before it is pushed, so it doesn't come on screen without one.
  GiveLocalFilesViewModel(list);
  navigation->pushViewController(list, true);
}

void KQMainViewController::OpenOptions() {
  // The segue is the one that RegisterMainViewStoryboard adds from this screen to the scene of the
  // options. A false result means it couldn't be performed and is only logged.
  if (!performSegueWithIdentifier("showOptions", this)) LogUnknownName("showOptions");
}

void KQMainViewController::OpenLogfile() {
  // The name depends on the device: on a tablet "LogView" becomes "LogView_iPad".
  const std::string nib = StringFormatters::extendStringWithDeviceIdentifier("LogView");
  const LogViewControllerMaker maker = GetLogViewControllerMaker();
  // The maker is called only for a registered nib. An unknown nib and an unset maker both give
  // null and are logged below.
  const std::shared_ptr<oxplatform::ViewController> log = oxplatform::Nib::exists(nib) && maker ? maker(nib) : nullptr;
  const auto navigation = navigationController();
  if (!log || !navigation) {
    LogUnknownName(nib);
    return;
  }
  // The file is named before the push. A controller that isn't an ILogFileViewer is still pushed,
  // but gets no name.
  if (auto viewer = std::dynamic_pointer_cast<ILogFileViewer>(log)) viewer->setFilename("logfile");
  navigation->pushViewController(log, true);
}

void KQMainViewController::OnSendID() { ButtonBelowLabelPressed(); }

void KQMainViewController::ButtonBelowLabelPressed() {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  // The bare digits go into the message, without the spaces that the label puts between the
  // groups. With no settings the ID is 0.
  const std::wstring id = std::to_wstring(settings ? settings->GetUInt(ck::ClientIdOfSession) : 0u);
  std::wstring text = oxhelper::LoadLocalizedString(std::string_view("IDS_SEND_ID_MESSAGE"));
  try {
    // The format comes from the translations, and boost throws if its placeholders don't fit the
    // one argument. The assignment then doesn't happen, so the unformatted text is shared instead
    // of ending the action.
    text = (boost::wformat(text) % id).str();
  } catch (const std::exception& e) {
    oxhelper::LogException(L"KQMainViewController::ButtonBelowLabelPressed", e);
  }
  auto share = std::make_shared<oxplatform::ActivityViewController>(
      std::vector<oxplatform::Object>{oxplatform::Object(oxhelper::WString2Utf8(text, true))});
  if (oxplatform::PopoverPresentationController* popover = share->popoverPresentationController()) {
    popover->setSourceView(view());
    // The popover points at the button that was pressed. Without that outlet it gets an empty
    // rectangle of the root view.
    popover->setSourceRect(m_SendIDButton ? m_SendIDButton->frame() : oxplatform::Rect{});
  }
  presentViewController(share, true);
}

void KQMainViewController::initButtonBelowLabelInternal() {
  if (!m_SendIDButton) return;
  const UIDeviceOSVersion::Version version =
      UIDeviceOSVersion::ParseSystemVersion(oxplatform::GetDeviceProfile().systemVersion);
  // Both conditions must hold to hide the button: system 5.1 without mail hides it, while 5.1 with
  // mail or 6.0 without keeps it.
  if (!oxplatform::GetDeviceProfile().canSendMail && UIDeviceOSVersion::Compare(version, 6, 0) < 0) {
    m_SendIDButton->setHidden(true);
    return;
  }
  if (const auto image = oxplatform::Image::imageNamed("grayButton.png")) {
    m_SendIDButton->setBackgroundImage(image->stretchableImageWithLeftCapWidth(5, 5),
                                       oxplatform::ControlState::kNormal);
  }
  // Runs with or without the image, and replaces the size that the nib gave the button by one that
  // fits its content.
  m_SendIDButton->sizeToFit();
}

void KQMainViewController::mailComposeControllerDidFinish() {
  if (const auto navigation = navigationController()) navigation->dismissViewControllerAnimated(true);
}

std::shared_ptr<oxplatform::AlertController> FilesAndOptionsSheet(std::function<void()> openFiles,
                                                                   std::function<void()> openOptions) {
  auto sheet = oxplatform::AlertController::alertControllerWithTitle(nullptr, nullptr,
                                                                     oxplatform::AlertControllerStyle::ActionSheet);
  sheet->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_CANCEL"),
                                                            oxplatform::AlertActionStyle::Cancel, nullptr));
  // Asked each time a sheet is built, so the entry for the files comes and goes with the
  // documents. Without them openFiles is dropped uncalled.
  if (HasDocuments()) {
    sheet->addAction(oxplatform::AlertAction::actionWithTitle(
        oxhelper::TLC("IDS_KQ_FILES"), oxplatform::AlertActionStyle::Default,
        [openFiles = std::move(openFiles)](oxplatform::AlertAction&) { openFiles(); }));
  }
  sheet->addAction(oxplatform::AlertAction::actionWithTitle(
      oxhelper::TLC("IDS_KQ_OPTIONS"), oxplatform::AlertActionStyle::Default,
      [openOptions = std::move(openOptions)](oxplatform::AlertAction&) { openOptions(); }));
  return sheet;
}

void RegisterMainViewStoryboard() {
  // This one name serves the nib, the scene and the start of the segue, and they must agree. It is
  // static, so the lambdas can use it without a capture after this function has returned.
  static constexpr char kScene[] = "KQMainViewController";
  oxplatform::Nib::registerNib(kScene, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
    auto* screen = dynamic_cast<KQMainViewController*>(&owner);
    // The builder fills the outlets of this one class, so any other owner gets no view.
    if (!screen) return nullptr;
    const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
    const double width = bounds.width;
    auto root = std::make_shared<oxplatform::View>(bounds);
    root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                              oxplatform::AutoresizingMask::kFlexibleHeight);

    screen->m_HintLabel = std::make_shared<RSNoteLabel>(oxplatform::Rect{20, 80, width - 40, 90});
    screen->m_HintLabel->setText(oxplatform::PlatformString::StringWithUtf8("IDS_KQ_MAIN_HINT"));
    screen->m_HintLabel->setNumberOfLines(0);
    screen->m_IDLabel = std::make_shared<RSIDLabel>(oxplatform::Rect{20, 190, width - 40, 50});
    screen->m_SendIDButton =
        std::make_shared<oxplatform::Button>(oxplatform::ButtonType::Custom, oxplatform::Rect{20, 250, width - 40, 40});
    screen->m_SendIDButton->setTitle(oxplatform::PlatformString::StringWithUtf8("IDS_KQ_SEND_ID"),
                                     oxplatform::ControlState::kNormal);
    // shared_from_this needs a screen already held by a shared pointer, as the scene below makes
    // it; a view can't be built for one on the stack.
    screen->m_SendIDButton->addTarget(std::static_pointer_cast<KQMainViewController>(screen->shared_from_this()),
                                      &KQMainViewController::OnSendID, oxplatform::ControlEvent::kTouchUpInside);
    // The log viewer's entry, a control with the action OpenLogfile.
    auto logButton =
        std::make_shared<oxplatform::Button>(oxplatform::ButtonType::System, oxplatform::Rect{20, 300, width - 40, 40});
    logButton->setTitle(oxplatform::PlatformString::StringWithUtf8("IDS_KQ_LOGFILES"), oxplatform::ControlState::kNormal);
    logButton->addTarget(std::static_pointer_cast<KQMainViewController>(screen->shared_from_this()),
                         &KQMainViewController::OpenLogfile, oxplatform::ControlEvent::kTouchUpInside);
    // On a screen 320 by 568 the container starts at 20, 488 and is 280 wide, which leaves 50
    // below it. The flexible top margin keeps that distance when the height changes.
    screen->m_StatusContentContainer =
        std::make_shared<oxplatform::View>(oxplatform::Rect{20, bounds.height - 80, width - 40, 30});
    screen->m_StatusContentContainer->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleTopMargin |
                                                          oxplatform::AutoresizingMask::kFlexibleWidth);
    screen->m_StatusView = std::make_shared<oxplatform::View>(oxplatform::Rect{0, 10, 10, 10});
    // The text starts right of the 10 by 10 status mark and ends at the container's edge: 20 +
    // (width - 60) is the container's width - 40.
    screen->m_StatusTextLabel = std::make_shared<oxplatform::Label>(oxplatform::Rect{20, 0, width - 60, 30});
    screen->m_StatusContentContainer->addSubview(screen->m_StatusView);
    screen->m_StatusContentContainer->addSubview(screen->m_StatusTextLabel);
    for (const std::shared_ptr<oxplatform::View>& view :
         std::vector<std::shared_ptr<oxplatform::View>>{screen->m_HintLabel, screen->m_IDLabel, screen->m_SendIDButton,
                                                        logButton, screen->m_StatusContentContainer}) {
      root->addSubview(view);
    }
    return root;
  });
  auto storyboard = std::make_shared<oxplatform::Storyboard>("MainView");
  // Null settings make the screen use the shared user settings.
  storyboard->addScene(kScene, [] { return std::make_shared<KQMainViewController>(nullptr, kScene); });
  // The options screen, from the storyboard of the settings.
  static constexpr char kSettings[] = "KQSettings";
  // The lookup sits inside the maker and runs when the scene is made, so "KQSettings" may be
  // registered after this storyboard. If it isn't there by then, the scene is null.
  storyboard->addScene(kSettings, []() -> std::shared_ptr<oxplatform::ViewController> {
    const std::shared_ptr<oxplatform::Storyboard> settings = oxplatform::Storyboard::storyboardWithName(kSettings);
    return settings ? settings->instantiateInitialViewController() : nullptr;
  });
  storyboard->addSegue(kScene, "showOptions", kSettings, oxplatform::SegueKind::Show);
  storyboard->setInitialScene(kScene);
  oxplatform::Storyboard::registerStoryboard(storyboard);
}

}  // namespace oxgui
