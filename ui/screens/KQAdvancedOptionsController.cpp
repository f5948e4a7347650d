/*
 * Shows the options as a table of fixed cells in three sections and reacts to the UDP switch and
 * to taps on the rows that lead to other screens. The cells are built once when the view loads,
 * and the table callbacks look them up by section and row. A tap is told apart by the cell's tag
 * and starts a named segue; for the log file, the destination gets its file name on the way. The
 * registration functions at the end supply the nibs, scenes and segues this depends on.
 */
#include "ui/screens/KQAdvancedOptionsController.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/UserSettingsInstance.h"
#include "platform/Screen.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/screens/KQCopyrightViewController.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/widgets/OXBarButtonItem.h"
#include "ui/widgets/StringFormatters.h"
#include "ui/widgets/UINavigationBarInsets.h"

namespace oxgui {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxplatform::TableViewCell;
using oxplatform::TableViewCellAccessoryType;
using oxplatform::TableViewCellSelectionStyle;
using oxplatform::TableViewCellStyle;

constexpr char kStoryboard[] = "KQSettings";
constexpr char kOptionsScene[] = "KQMainSettingsStoryboardID";
constexpr char kCopyrightScene[] = "KQCopyrightViewController";
constexpr char kLogScene[] = "KQLogViewController";
constexpr char kShowCopyrights[] = "showCopyrights";
constexpr char kShowLogFile[] = "showLogFile";

// A tag marks what a cell stands for, so the tap handler keeps working when rows are moved or
// sections rearranged. The values must stay distinct and must not be -1, which the handler uses
// for no cell.
enum Tag : int { kVersionTag = 0, kIdTag = 1, kCopyrightTag = 2, kUdpTag = 3, kLogFilesTag = 4 };

// Settings deliver wide strings while labels take platform strings, so the text passes through
// UTF-8.
oxplatform::PlatformStringRef OptionText(const std::wstring& text) {
  return oxplatform::PlatformString::StringWithUtf8(oxhelper::WString2Utf8(text, true));
}

// The reuse identifier is left empty because the screen keeps its cells itself and does not
// recycle them through the table.
std::shared_ptr<TableViewCell> Cell(TableViewCellStyle style, const char* textId, Tag tag) {
  auto cell = std::make_shared<TableViewCell>(style, "");
  cell->textLabel()->setText(oxhelper::TLC(textId));
  cell->setTag(tag);
  return cell;
}

}  // namespace

KQAdvancedOptionsController::KQAdvancedOptionsController(std::shared_ptr<oxhelper::ISettings> settings,
                                                         std::string nibName)
    : OXViewController(std::move(nibName)), m_settings(std::move(settings)) {
  setTitle(oxhelper::TLC("IDS_KQ_OPTIONS"));
}

// Another owner may keep the table alive longer than the screen, so the table is told to forget
// it.
KQAdvancedOptionsController::~KQAdvancedOptionsController() {
  if (optionsTableView) {
    optionsTableView->setDelegate(nullptr);
    optionsTableView->setDataSource(nullptr);
  }
}

// Settings given to the constructor win over the GUI's user settings. The result can be null, and
// the callers here check for that.
std::shared_ptr<oxhelper::ISettings> KQAdvancedOptionsController::Settings() const {
  if (m_settings) return m_settings;
  return UserSettingsInstance.Get();
}

void KQAdvancedOptionsController::viewDidLoad() {
  OXViewController::viewDidLoad();
  const auto self = SharedAs<KQAdvancedOptionsController>();
  if (optionsTableView) {
    optionsTableView->setBackgroundColor(oxplatform::GroupTableViewBackgroundColor());
    optionsTableView->setBackgroundView(nullptr);
    optionsTableView->setSeparatorStyle(oxplatform::TableViewCellSeparatorStyle::SingleLine);
  }
  // The cells have to exist before the table gets its data source and reloads, or it would find
  // empty sections.
  initOptionCells();
  if (optionsTableView) {
    optionsTableView->setDataSource(self);
    optionsTableView->setDelegate(self);
    optionsTableView->reloadData();
  }
  // Style 1 makes no item: the bar keeps its standard back button.
  navigationItem()->setLeftBarButtonItem(
      OXBarButtonItem::initWithTitle(oxhelper::TLC("IDS_NAVIGATE_BACK"), 1, self, &KQAdvancedOptionsController::onBackButton));
}

void KQAdvancedOptionsController::viewWillLayoutSubviews() {
  if (optionsTableView) {
    // Worked out again at each layout pass, so the inset follows a rotation. It is needed because
    // the table starts at the very top of the screen, under the bars.
    optionsTableView->setContentInset(UINavigationBarInsets::getInsetsForNavigationAndStatusBar(interfaceOrientation()));
  }
}

// Reads the settings once, so the version and the ID shown are those of the moment the view
// loaded. Without settings the version is blank, the ID is 0 and the switch is off.
void KQAdvancedOptionsController::initOptionCells() {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();

  auto version = Cell(TableViewCellStyle::Value1, "IDS_KQ_VERSION", kVersionTag);
  version->detailTextLabel()->setText(
      OptionText(settings ? settings->GetString(oxhelper::GlobalSettingsKeys::Version) : std::wstring()));
  // This row and the ID row only inform, so a tap does not highlight them.
  version->setSelectionStyle(TableViewCellSelectionStyle::None);

  auto id = Cell(TableViewCellStyle::Value1, "IDS_KQ_OX_ID", kIdTag);
  id->detailTextLabel()->setText(OptionText(std::to_wstring(settings ? settings->GetUInt(ck::ClientIdOfSession) : 0u)));
  id->setSelectionStyle(TableViewCellSelectionStyle::None);

  auto copyright = Cell(TableViewCellStyle::Value1, "IDS_OPT_COPYRIGHT", kCopyrightTag);
  copyright->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);

  auto udp = Cell(TableViewCellStyle::Default, "IDS_ADV_UDP", kUdpTag);
  udpSwitch = std::make_shared<oxplatform::Switch>();
  udpSwitch->setOn(settings && settings->GetBool(ck::useUDP));
  // Takes a shared pointer to the screen, which does not exist yet in the constructor; this is one
  // reason the cells are built when the view loads.
  udpSwitch->addTarget(SharedAs<KQAdvancedOptionsController>(), &KQAdvancedOptionsController::onUDPButton,
                       oxplatform::ControlEvent::kValueChanged);
  // The switch takes the accessory place at the row's end and handles its own touches; the row
  // itself has no action.
  udp->setAccessoryView(udpSwitch);
  udp->setSelectionStyle(TableViewCellSelectionStyle::None);

  auto logFiles = Cell(TableViewCellStyle::Value1, "IDS_KQ_LOGFILES", kLogFilesTag);
  logFiles->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);

  firstSectionCells = {version, id, copyright};
  secondSectionCells = {udp};
  thirdSectionCells = {logFiles};
}

void KQAdvancedOptionsController::onUDPButton() {
  const std::shared_ptr<oxhelper::ISettings> settings = Settings();
  if (!settings) return;
  // The stored value is flipped, whatever the switch shows.
  const bool use = !settings->GetBool(ck::useUDP);
  // Brings the switch in line with the value about to be stored. With true stored, use becomes
  // false, the switch goes off and false is written; a switch that had drifted from the setting is
  // corrected by this.
  if (udpSwitch) udpSwitch->setOn(use);
  settings->SetProperty(ck::useUDP, SettingsValue(use), false, oxhelper::ChangedByUser);
}

void KQAdvancedOptionsController::onBackButton() {
  if (const auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

void KQAdvancedOptionsController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void*) {
  if (segue.identifier() != kShowLogFile) return;
  if (const auto viewer = std::dynamic_pointer_cast<ILogFileViewer>(segue.destinationViewController())) {
    viewer->setFilename("logfile");
  }
}

// The pointer refers to a member of this screen and must not be kept beyond its life. Null stands
// for a section that does not exist, which the callers turn into no rows or no cell.
const std::vector<std::shared_ptr<TableViewCell>>* KQAdvancedOptionsController::Section(size_t section) const {
  switch (section) {
    case 0:
      return &firstSectionCells;
    case 1:
      return &secondSectionCells;
    case 2:
      return &thirdSectionCells;
    default:
      return nullptr;
  }
}

std::shared_ptr<TableViewCell> KQAdvancedOptionsController::CellAt(oxplatform::IndexPath indexPath) const {
  const auto* cells = Section(indexPath.section);
  // The row is checked against the size, so section 0, row 3 gives null instead of reading past
  // its three cells.
  return cells && indexPath.row < cells->size() ? (*cells)[indexPath.row] : nullptr;
}

size_t KQAdvancedOptionsController::tableViewNumberOfRowsInSection(oxplatform::TableView&, size_t section) {
  const auto* cells = Section(section);
  return cells ? cells->size() : 0;
}

std::shared_ptr<TableViewCell> KQAdvancedOptionsController::tableViewCellForRowAtIndexPath(
    oxplatform::TableView&, oxplatform::IndexPath indexPath) {
  return CellAt(indexPath);
}

double KQAdvancedOptionsController::tableViewHeightForRowAtIndexPath(oxplatform::TableView&,
                                                                      oxplatform::IndexPath indexPath) {
  const auto cell = CellAt(indexPath);
  // Uses the height the cell already has; a position without a cell takes no space.
  return cell ? cell->frame().height : 0;
}

// A segue that cannot be carried out leaves the user on this screen, and the log entry is the only
// trace of it. The entry has level 300 and is left out when the configured level is higher.
void KQAdvancedOptionsController::Perform(const std::string& segue) {
  if (performSegueWithIdentifier(segue, this)) return;
  if (oxhelper::GetLogLevel() > 300) return;
  oxhelper::LogFormatted(boost::wformat(L"KQAdvancedOptionsController: the segue %1% shows nothing") %
                             oxhelper::Utf82WString(segue, true),
                         300);
}

void KQAdvancedOptionsController::tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table,
                                                                   oxplatform::IndexPath indexPath) {
  // Keeps the screen while a segue replaces what is shown.
  const auto self = SharedAs<KQAdvancedOptionsController>();
  const auto cell = CellAt(indexPath);
  // No cell has the tag -1, so a tap outside the known rows starts nothing and merely clears the
  // selection.
  const int tag = cell ? cell->tag() : -1;
  if (tag == kLogFilesTag) Perform(kShowLogFile);
  if (tag == kCopyrightTag) Perform(kShowCopyrights);
  // Done without animation after the segue, so the row is not still highlighted when the user
  // comes back.
  table.deselectRowAtIndexPath(indexPath, false);
}

// Sets up what the options screen needs to be made and to lead on: two nibs first, then the
// storyboard whose scenes use them. The storyboard is registered last, when its scenes and segues
// are complete.
void RegisterSettingsStoryboard() {
  oxplatform::Nib::registerNib(
      KQAdvancedOptionsController::kNibName, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
        auto* screen = dynamic_cast<KQAdvancedOptionsController*>(&owner);
        // A nib builder can be called with any controller as owner; one of another class gets no
        // view.
        if (!screen) return nullptr;
        const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
        auto root = std::make_shared<oxplatform::View>(bounds);
        root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                  oxplatform::AutoresizingMask::kFlexibleHeight);
        // Covers the whole screen, bars included; the content inset set during layout moves the
        // rows clear of them.
        screen->optionsTableView = std::make_shared<oxplatform::TableView>(
            oxplatform::Rect{0, 0, bounds.width, bounds.height}, oxplatform::TableViewStyle::Grouped);
        screen->optionsTableView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                                      oxplatform::AutoresizingMask::kFlexibleHeight);
        root->addSubview(screen->optionsTableView);
        return root;
      });
  oxplatform::Nib::registerNib(
      KQCopyrightViewController::kNibName, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
        auto* screen = dynamic_cast<KQCopyrightViewController*>(&owner);
        if (!screen) return nullptr;
        const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
        auto root = std::make_shared<oxplatform::View>(bounds);
        root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                  oxplatform::AutoresizingMask::kFlexibleHeight);
        root->setBackgroundColor(oxplatform::WhiteColor());
        // Leaves the top 64 points free instead of using an inset. A screen of 320 by 568 gives a
        // web view 504 high.
        screen->m_WebView = std::make_shared<oxplatform::WebView>(oxplatform::Rect{0, 64, bounds.width, bounds.height - 64});
        screen->m_WebView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                               oxplatform::AutoresizingMask::kFlexibleHeight);
        root->addSubview(screen->m_WebView);
        return root;
      });

  auto storyboard = std::make_shared<oxplatform::Storyboard>(kStoryboard);
  storyboard->addScene(kOptionsScene, [] { return std::make_shared<KQAdvancedOptionsController>(); });
  storyboard->addScene(kCopyrightScene, [] { return std::make_shared<KQCopyrightViewController>(); });
  // The log viewer lies above the screens: the main screen's maker makes it.
  storyboard->addScene(kLogScene, []() -> std::shared_ptr<oxplatform::ViewController> {
    const std::string nib = StringFormatters::extendStringWithDeviceIdentifier("LogView");
    // Asked for when the scene is made, not at registration, so the maker may be set later than
    // this function runs.
    const KQMainViewController::LogViewControllerMaker maker = KQMainViewController::GetLogViewControllerMaker();
    // Both the maker and the nib for this kind of device must be there; otherwise the scene yields
    // no controller.
    return maker && oxplatform::Nib::exists(nib) ? maker(nib) : nullptr;
  });
  // The identifiers are the same constants the tap handler passes on, so a segue renamed here is
  // renamed there too.
  storyboard->addSegue(kOptionsScene, kShowCopyrights, kCopyrightScene, oxplatform::SegueKind::Show);
  storyboard->addSegue(kOptionsScene, kShowLogFile, kLogScene, oxplatform::SegueKind::Show);
  storyboard->setInitialScene(kOptionsScene);
  oxplatform::Storyboard::registerStoryboard(storyboard);
}

// Undoes the registration in reverse: the storyboard goes first, so that it does not offer scenes
// whose nibs are already gone. The log viewer's nibs are registered elsewhere and stay.
void UnregisterSettingsStoryboard() {
  oxplatform::Storyboard::unregisterStoryboard(kStoryboard);
  oxplatform::Nib::unregisterNib(KQAdvancedOptionsController::kNibName);
  oxplatform::Nib::unregisterNib(KQCopyrightViewController::kNibName);
}

}  // namespace oxgui
