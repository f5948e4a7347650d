/*
 * Runs the chat screen: a list of message and event cells, an input field and an activity
 * indicator, which the nib builder at the end creates. Received texts, sent texts and events each
 * become a laid-out cell and go through AppendEntry, which keeps the entries, the action map, the
 * byte count and the table in step. Layout passes and keyboard changes share one frame calculation
 * that starts from the container left below the navigation bar. Keyboard changes are observed from
 * viewWillAppear until viewWillDisappear.
 */
#include "ui/chat/ChatViewController.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "platform/CharacterSet.h"
#include "platform/Clock.h"
#include "platform/Screen.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/EventCell.h"
#include "ui/log/OXBarButtonFactory.h"
#include "ui/screens/KQMainViewController.h"

namespace oxgui {
namespace {

using oxplatform::InterfaceOrientation;
using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

constexpr char kNib[] = "ChatView";
// The animation option that starts from what is on screen now.
constexpr unsigned kBeginFromCurrentState = 4;
// Tolerance within which a keyboard edge counts as being at the window's bottom.
constexpr double kEpsilon = 1.1920929e-7;

bool IsPortrait(InterfaceOrientation o) {
  return o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown;
}

bool IsEmpty(const PlatformStringRef& text) { return !text || text->Length() == 0; }

// A null first string counts as empty, so the result is a string in that case too.
PlatformStringRef Concat(const PlatformStringRef& a, const std::u16string& b) {
  return PlatformString::Make((a ? a->Utf16() : std::u16string()) + b);
}

}  // namespace

// The screen must be owned by a shared pointer, because its other methods hand out shared and weak
// pointers to it as target, delegate and observer.
std::shared_ptr<ChatViewController> ChatViewController::initWithChatWindow(
    std::weak_ptr<IRemoteSupportChatWindow> chatWindow) {
  return std::make_shared<ChatViewController>(std::move(chatWindow));
}

ChatViewController::ChatViewController(std::weak_ptr<IRemoteSupportChatWindow> chatWindow)
    : OXViewController(kNib),
      m_ChatWindowPtr(std::move(chatWindow)),
      m_DateFormatter(oxplatform::CopyCurrentLocale(), oxplatform::DateFormatterStyle::None,
                      oxplatform::DateFormatterStyle::Short),
      // One opaque pixel of red 5, green 100, blue 200.
      m_NavigationBarImage(oxplatform::Image::imageWithPixels(1, 1, {5, 100, 200, 255}, 0, 1, "ChatNavigationBar")) {
  setTitle(oxhelper::TLC("IDS_KQ_CHAT"));
}

// Covers a screen that goes without a last viewWillDisappear.
ChatViewController::~ChatViewController() { m_observations.RemoveAll(); }

std::shared_ptr<oxplatform::ViewController> ChatViewController::viewController() {
  return SharedAs<oxplatform::ViewController>();
}

// Null past the end, so a table that asks for a row no longer there gets no cell and a height of
// 0.
std::shared_ptr<oxplatform::TableViewCell> ChatViewController::entryAt(size_t row) const {
  return row < m_chatMessages.size() ? m_chatMessages[row].cell : nullptr;
}

// The time of day without a date, in the locale that was current when the screen was made.
PlatformStringRef ChatViewController::CurrentTime() const {
  return m_DateFormatter.StringFromAbsoluteTime(oxplatform::AbsoluteTimeGetCurrent());
}

// Gives the cell its frame, from which the table later takes the row height. It must therefore run
// before the cell is appended. The view's width is cut to whole points.
void ChatViewController::LayOut(oxplatform::TableViewCell& cell, InterfaceOrientation orientation) {
  const int margin = getMarginForOrientation(orientation);
  const int width = static_cast<int>(view()->frame().width);
  if (auto* chat = dynamic_cast<ChatCell*>(&cell)) chat->setMargin(margin, width, orientation);
  if (auto* event = dynamic_cast<EventCell*>(&cell)) event->setMargin(margin, width, orientation);
}

void ChatViewController::ReceivedChatMessage(const PlatformStringRef& text, const PlatformStringRef& partnerName) {
  if (IsEmpty(text)) return;
  PlatformStringRef shown = text;
  if (text->Length() > kMaxIncomingLength) {
    // The ellipsis comes on top of the limit, so a shortened text can reach kMaxIncomingLength + 1
    // units.
    shown = Concat(KQChatField::CutToLength(text, kMaxIncomingLength), u"\u2026");
  }
  DisplayChatMessage(shown, partnerName, true);
}

void ChatViewController::DisplayChatMessage(const PlatformStringRef& text, const PlatformStringRef& shownName,
                                            bool incoming) {
  PlatformStringRef name = shownName;
  // The default name is for incoming messages alone. OnSendButton passes an empty name, so the
  // user's own line shows just a space and the time.
  if (incoming && IsEmpty(name)) name = PlatformString::StringWithUtf8("Oxbrindle");
  const PlatformStringRef sender = Concat(Concat(name, u" "), CurrentTime()->Utf16());
  auto cell = std::make_shared<ChatCell>(text, sender, incoming);
  LayOut(*cell, interfaceOrientation());
  AppendEntry(Entry{cell, std::nullopt, Charge({&text, &sender})});
}

void ChatViewController::DisplayEvent(const PlatformStringRef& text, const PlatformStringRef& action, int type) {
  // The number ties the cell's button to its action string: it comes back as the sender's tag in
  // onEventActionPressed. It keeps rising and does not depend on the row, since rows shift when
  // old entries are dropped.
  const int number = m_nextActionNumber++;
  const PlatformStringRef actionString = action ? action : PlatformString::Make(u"");
  const PlatformStringRef time = CurrentTime();
  auto cell = EventCell::initWithEventMessage(text, time, type, actionString,
                                              SharedAs<ChatViewController>(), &ChatViewController::onEventActionPressed,
                                              number);
  LayOut(*cell, interfaceOrientation());
  m_ActionMap[number] = actionString;
  // The action string is kept twice: whole in the map, its last part in the cell.
  AppendEntry(Entry{cell, number, Charge({&text, &time, &actionString, &actionString})});
}

// Estimates what an entry costs in memory. Null strings add nothing, and a string kept twice is
// passed twice: texts of 20 and 5 units give kEntryBytes + 25 * kBytesPerUnit.
size_t ChatViewController::Charge(std::initializer_list<const PlatformStringRef*> texts) {
  size_t units = 0;
  for (const PlatformStringRef* text : texts) {
    if (*text) units += (*text)->Length();
  }
  return kEntryBytes + kBytesPerUnit * units;
}

// Adds the entry at the end, drops the oldest ones until the limits hold, and then reports both
// changes to the table as one update.
void ChatViewController::AppendEntry(Entry entry) {
  const std::shared_ptr<oxplatform::TableView> table = contentTableView;
  // The list reads its count before the model changes, so that the update
  // below is checked against it.
  if (table) table->numberOfRowsInSection(0);
  m_keptBytes += entry.bytes;
  m_chatMessages.push_back(std::move(entry));
  size_t dropped = 0;
  // The byte limit stops at one entry, so a new entry that exceeds it alone is still kept and
  // shown.
  while (m_chatMessages.size() > kMaxEntries || (m_keptBytes > kMaxKeptBytes && m_chatMessages.size() > 1)) {
    // A dropped event takes its action string along, so the map does not outgrow the list.
    if (const auto number = m_chatMessages.front().actionNumber) m_ActionMap.erase(*number);
    m_keptBytes -= m_chatMessages.front().bytes;
    m_chatMessages.pop_front();
    ++dropped;
  }
  if (dropped > 0) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"ChatViewController: %1% entries dropped") % dropped, 300);
    }
    // The remembered row follows its entry: after 3 drops row 12 becomes row 9, and row 2, which
    // was itself dropped, becomes row 0.
    if (m_lastVisibleObjectPath) {
      m_lastVisibleObjectPath->row = m_lastVisibleObjectPath->row >= dropped ? m_lastVisibleObjectPath->row - dropped : 0;
    }
  }
  // Without a table only the entries change; a table made later reads them through its data
  // source.
  if (!table) return;
  const oxplatform::IndexPath added{0, m_chatMessages.size() - 1};
  // In a batch update, deletions name rows as they were before it and insertions name rows as they
  // are after it. With 200 rows kept and one dropped, row 0 is deleted and row 199 inserted. The
  // row count must match the two together when the update ends.
  table->beginUpdates();
  if (dropped > 0) {
    std::vector<oxplatform::IndexPath> gone;
    for (size_t row = 0; row < dropped; ++row) gone.push_back({0, row});
    table->deleteRowsAtIndexPaths(gone, oxplatform::TableViewRowAnimation::Fade);
  }
  table->insertRowsAtIndexPaths({added}, oxplatform::TableViewRowAnimation::Fade);
  table->endUpdates();
  table->scrollToRowAtIndexPath(added, oxplatform::TableViewScrollPosition::Bottom, true);
}

// Swaps the input field for the spinning indicator and back. The flag is kept even while the
// controls do not exist yet, because viewDidLoad calls this again with it once they do.
void ChatViewController::setChatIsPossible(bool possible) {
  m_isChatPossible = possible;
  if (possible) {
    if (activityView) activityView->stopAnimating();
    if (messageTextField) {
      messageTextField->setHidden(false);
      if (UIDeviceDeviceType::isIPad()) messageTextField->becomeFirstResponder();
    }
  } else {
    if (activityView) activityView->startAnimating();
    if (messageTextField) messageTextField->setHidden(true);
  }
}

void ChatViewController::OnSendButton() {
  if (!messageTextField) return;
  const PlatformStringRef trimmed = oxplatform::StringByTrimmingCharactersInSet(
      *messageTextField->text(), *oxplatform::CharacterSet::whitespaceAndNewlineCharacterSet());
  // A text of nothing but spaces and line breaks ends up empty here; it is not sent, and the field
  // keeps it.
  if (trimmed->Length() == 0) return;
  DisplayChatMessage(trimmed, PlatformString::Make(u""), false);
  if (const auto window = ChatWindow()) window->SendChatMessage(oxhelper::WStringFrom(trimmed));
  messageTextField->setText(PlatformString::Make(u""));
}

bool ChatViewController::textFieldShouldReturn(oxplatform::TextField&) {
  OnSendButton();
  // False keeps the field from its default handling of the return key.
  return false;
}

void ChatViewController::OnCloseButton() {
  hideKeyboard();
  auto sheet = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC("IDS_CLOSE_CONNECTION"), nullptr, oxplatform::AlertControllerStyle::ActionSheet);
  sheet->addAction(
      oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_CANCEL"), oxplatform::AlertActionStyle::Cancel, nullptr));
  // The action keeps the screen until it has run.
  const std::shared_ptr<ChatViewController> self = SharedAs<ChatViewController>();
  sheet->addAction(oxplatform::AlertAction::actionWithTitle(
      oxhelper::TLC("IDS_CLOSE"), oxplatform::AlertActionStyle::Destructive, [self](oxplatform::AlertAction&) {
        if (const auto window = self->ChatWindow()) window->CloseSession();
      }));
  // An action sheet shown as a popover needs an anchor, here the button that opened it. Where
  // there is no popover controller, nothing has to be set.
  if (oxplatform::PopoverPresentationController* popover = sheet->popoverPresentationController()) {
    popover->setBarButtonItem(navigationItem()->leftBarButtonItem());
  }
  presentViewController(sheet, true);
}

void ChatViewController::OnActionButton() {
  hideKeyboard();
  // The actions keep the screen until the sheet is gone.
  const std::shared_ptr<ChatViewController> self = SharedAs<ChatViewController>();
  const auto sheet = FilesAndOptionsSheet([self] { self->OpenFiles(); }, [self] { self->OpenOptions(); });
  if (oxplatform::PopoverPresentationController* popover = sheet->popoverPresentationController()) {
    popover->setBarButtonItem(navigationItem()->rightBarButtonItem());
  }
  presentViewController(sheet, true);
}

void ChatViewController::OnBackButton() { dismissViewControllerAnimated(true); }

void ChatViewController::LogUnknownName(const std::string& name) const {
  // The message has level 300, so it is formatted only when the log level is 300 or lower.
  if (oxhelper::GetLogLevel() > 300) return;
  oxhelper::LogFormatted(boost::wformat(L"ChatViewController: no storyboard, nib or segue named %1%") %
                             oxhelper::Utf82WString(name, true),
                         300);
}

// Pushes the first screen of the named storyboard. When the storyboard, its first screen or the
// navigation controller is absent, it logs the name, returns false and does not call prepare.
bool ChatViewController::PushStoryboard(
    const std::string& name, const std::function<void(const std::shared_ptr<oxplatform::ViewController>&)>& prepare) {
  const std::shared_ptr<oxplatform::Storyboard> storyboard = oxplatform::Storyboard::storyboardWithName(name);
  const std::shared_ptr<oxplatform::ViewController> controller =
      storyboard ? storyboard->instantiateInitialViewController() : nullptr;
  const auto navigation = navigationController();
  if (!controller || !navigation) {
    LogUnknownName(name);
    return false;
  }
  // Runs before the push, so that the new screen has its data by the time it is shown.
  if (prepare) prepare(controller);
  navigation->pushViewController(controller, true);
  return true;
}

void ChatViewController::onEventActionPressed(oxplatform::Control& sender) {
  const auto it = m_ActionMap.find(sender.tag());
  // A button whose entry has been dropped from the list finds no action, and the press is ignored.
  if (it == m_ActionMap.end()) return;
  // The action string is the received file's own path; it is handed on as
  // it stands (a name with "#" or "?" names that file, not a shorter one).
  const std::string path = it->second ? it->second->ToUtf8() : std::string();
  // Capturing the path by reference holds because PushStoryboard calls prepare before it returns.
  // A screen that is no IDocumentFileReceiver is still pushed, just without the path.
  PushStoryboard("FTDocument", [&path](const std::shared_ptr<oxplatform::ViewController>& document) {
    if (auto receiver = std::dynamic_pointer_cast<IDocumentFileReceiver>(document)) receiver->setFileUrl(path);
  });
}

void ChatViewController::OpenFiles() {
  PushStoryboard("FTLocalFileList", &KQMainViewController::GiveLocalFilesViewModel);
}

void ChatViewController::OpenOptions() { PushStoryboard("KQSettings", nullptr); }

void ChatViewController::hideKeyboard() {
  if (messageTextField && messageTextField->isFirstResponder()) messageTextField->resignFirstResponder();
}

void ChatViewController::touchesEnded(const std::vector<oxplatform::Touch>&, const oxplatform::Event*) {
  hideKeyboard();
}

void ChatViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  const std::shared_ptr<ChatViewController> self = SharedAs<ChatViewController>();
  if (contentTableView) {
    auto tap = std::make_shared<oxplatform::TapGestureRecognizer>();
    tap->addTarget(self, &ChatViewController::hideKeyboard);
    // The tap hides the keyboard and still reaches the rows, so controls inside them keep working.
    tap->setCancelsTouchesInView(false);
    contentTableView->addGestureRecognizer(tap);
  }
  if (messageTextField) {
    messageTextField->setPlaceholder(oxhelper::TLC("IDS_KQ_CHAT_PLACEHOLDER"));
    messageTextField->setRightViewMode(oxplatform::TextFieldViewMode::Always);
    messageTextField->addTargetForRightActionButton(self, &ChatViewController::OnSendButton,
                                                    oxplatform::ControlEvent::kTouchUpInside);
  }
  initNavigationBar();
  setChatIsPossible(m_isChatPossible);
}

void ChatViewController::initNavigationBar() {
  const std::shared_ptr<ChatViewController> self = SharedAs<ChatViewController>();
  navigationItem()->setLeftBarButtonItem(
      OXBarButtonFactory::standardBarButtonWithType(2, "close.png", self, &ChatViewController::OnCloseButton));
  navigationItem()->setRightBarButtonItem(OXBarButtonFactory::standardBarButtonWithType(
      0, "navbar-icon-actions.png", self, &ChatViewController::OnActionButton));
}

void ChatViewController::viewWillAppear(bool animated) {
  if (const auto navigation = navigationController()) {
    navigation->setNavigationBarHidden(false, animated);
    const std::shared_ptr<oxplatform::NavigationBar> bar = navigation->navigationBar();
    // The same one-pixel image serves as background and shadow, so the bar's lower edge shows no
    // line of another colour.
    bar->setBackgroundImage(m_NavigationBarImage);
    bar->setShadowImage(m_NavigationBarImage);
    // This choice decides how the list clears the bar: TopBarInset counts an opaque bar and
    // shortens the container, while updateControlsAnimated gives the list a top inset under a
    // translucent one.
    bar->setTranslucent(false);
    bar->setTintColor(oxplatform::WhiteColor());
    bar->setTitleTextAttributes(oxplatform::TextAttributes{nullptr, oxplatform::WhiteColor(), oxplatform::TextAlignment::Left});
    bar->setBarStyle(oxplatform::BarStyle::BlackTranslucent);
    // The opaque bar moves the list and the field below it.
    view()->setNeedsLayout();
  }
  // The handler is kept by this screen's own m_observations, so a shared pointer in it would keep
  // the screen alive through its own member.
  const std::weak_ptr<ChatViewController> weak = SharedAs<ChatViewController>();
  m_observations.Observe(oxplatform::kKeyboardWillChangeFrameNotification,
                         [weak](const oxplatform::Notification& notification) {
                           if (const auto self = weak.lock()) self->OnKeyboardVisibilityChange(notification);
                         });
}

void ChatViewController::viewDidAppear(bool) {
  m_viewDidAppear = true;
  // Returns without animation to the row that was last visible when the screen went away. The
  // check against the count guards against a row that no longer exists.
  if (m_lastVisibleObjectPath && contentTableView && m_lastVisibleObjectPath->row < m_chatMessages.size()) {
    contentTableView->scrollToRowAtIndexPath(*m_lastVisibleObjectPath, oxplatform::TableViewScrollPosition::Bottom,
                                             false);
  }
  // The position serves one appearance; the next viewWillDisappear records a new one.
  m_lastVisibleObjectPath.reset();
}

void ChatViewController::viewWillDisappear(bool) {
  // The bar belongs to the whole navigation stack, so what is set on it here shows on the next
  // screen as well.
  if (const auto navigation = navigationController()) {
    const std::shared_ptr<oxplatform::NavigationBar> bar = navigation->navigationBar();
    bar->setBackgroundImage(nullptr);
    bar->setTranslucent(true);
    bar->setTintColor(nullptr);
    bar->setTitleTextAttributes(oxplatform::TextAttributes{nullptr, oxplatform::BlackColor(), oxplatform::TextAlignment::Left});
    bar->setBarStyle(oxplatform::BarStyle::Default);
  }
  if (contentTableView) {
    // Recorded while the table still shows its rows. AppendEntry shifts the position if entries
    // are dropped in the meantime, and viewDidAppear scrolls back to it.
    const std::vector<oxplatform::IndexPath> visible = contentTableView->indexPathsForVisibleRows();
    if (!visible.empty()) m_lastVisibleObjectPath = visible.back();
  }
  if (messageTextField) {
    messageTextField->resignFirstResponder();
    messageTextField->closeErrorAlertView();
  }
  // Comes after the field gives up focus, so a keyboard change posted during that call still
  // reaches the handler.
  m_observations.RemoveAll();
}

void ChatViewController::viewDidDisappear(bool) { m_viewDidAppear = false; }

size_t ChatViewController::tableViewNumberOfRowsInSection(oxplatform::TableView&, size_t section) {
  return section == 0 ? m_chatMessages.size() : 0;
}

// Each entry owns its cell, and the table gets that same cell every time instead of one from a
// reuse queue.
std::shared_ptr<oxplatform::TableViewCell> ChatViewController::tableViewCellForRowAtIndexPath(
    oxplatform::TableView&, oxplatform::IndexPath indexPath) {
  return entryAt(indexPath.row);
}

// The height is the one LayOut last gave the cell, so cells must be laid out again before the
// table reloads for a new width or orientation.
double ChatViewController::tableViewHeightForRowAtIndexPath(oxplatform::TableView&, oxplatform::IndexPath indexPath) {
  const auto cell = entryAt(indexPath.row);
  return cell ? cell->frame().height : 0;
}

oxplatform::EdgeInsets ChatViewController::getContentEdgeInsetsForOrientation(InterfaceOrientation orientation) {
  // The 10 points at the bottom are taken off the list's height in
  // changeFramesThroughContainerFrameChange. An orientation that is neither portrait nor landscape
  // gets no insets.
  if (IsPortrait(orientation) || oxplatform::IsLandscape(orientation)) return {0, 0, 10, 0};
  return {};
}

int ChatViewController::getMarginForOrientation(InterfaceOrientation orientation) {
  const bool tablet = UIDeviceDeviceType::isIPad();
  if (IsPortrait(orientation)) return tablet ? 50 : 10;
  if (oxplatform::IsLandscape(orientation)) return tablet ? 110 : 20;
  return 0;
}

// Measures how far an opaque bar reaches over the top of the view, with both rectangles in window
// coordinates. A bar ending at 64 over a view that starts at 0 gives 64; if the view itself starts
// at 64 the result is 0, so the room is not taken twice.
double ChatViewController::TopBarInset() {
  const auto navigation = navigationController();
  if (!navigation || navigation->isNavigationBarHidden() || !isViewLoaded()) return 0;
  const std::shared_ptr<oxplatform::NavigationBar> bar = navigation->navigationBar();
  if (!bar || bar->isHidden() || bar->isTranslucent()) return 0;
  const oxplatform::Rect barAt = bar->convertRectToView(bar->bounds(), nullptr);
  const oxplatform::Rect viewAt = view()->convertRectToView(view()->bounds(), nullptr);
  return std::max(0.0, barAt.maxY() - viewAt.y);
}

oxplatform::Rect ChatViewController::BelowTheBar(oxplatform::Rect container) {
  // The cut is limited to the container's height: under a bar of 64, a container 40 high ends with
  // height 0 instead of -24.
  const double top = std::min(TopBarInset(), std::max(0.0, container.height));
  container.y += top;
  container.height -= top;
  return container;
}

ChatViewController::Frames ChatViewController::changeFramesThroughContainerFrameChange(
    oxplatform::Rect container, InterfaceOrientation orientation) {
  const oxplatform::EdgeInsets insets = getContentEdgeInsetsForOrientation(orientation);
  const double w = container.width;
  const double h = container.height;
  // The input frame stays unset for an orientation that is neither portrait nor landscape; the
  // layout and keyboard methods then leave the field where it is.
  Frames frames;
  // With s for the input section's height, a container {0, 64, 320, 504} in portrait gives a list
  // 494 - s high that ends at 558 - s.
  frames.contentTableView = {0, container.y, w, h - getInputSectionHeight() - insets.bottom};
  // The field follows 5 points below the list. In the same example it runs from 563 - s to 563,
  // which leaves 5 points above the container's bottom at 568.
  const double y = frames.contentTableView.maxY() + 5;
  const double sides = 2 * (insets.left + insets.right);
  // On a tablet the field has a fixed position and width across. On a phone it follows the
  // container: a width of 320 in portrait gives 320 - 0 - 20 = 300, starting at 10.
  if (UIDeviceDeviceType::isIPad()) {
    if (IsPortrait(orientation)) frames.input = oxplatform::Rect{200, y, 518, getInputSectionHeight()};
    if (oxplatform::IsLandscape(orientation)) frames.input = oxplatform::Rect{400, y, 515, getInputSectionHeight()};
  } else {
    if (IsPortrait(orientation)) frames.input = oxplatform::Rect{10, y, w - sides - 20, getInputSectionHeight()};
    if (oxplatform::IsLandscape(orientation)) frames.input = oxplatform::Rect{20, y, w - sides - 40, getInputSectionHeight()};
  }
  return frames;
}

void ChatViewController::updateControlsAnimated(bool animated, InterfaceOrientation orientation) {
  if (!contentTableView) return;
  // Read before the frames change, because a new list height changes which rows are visible. The
  // last of them is then scrolled back to the list's lower edge.
  const std::vector<oxplatform::IndexPath> visible = contentTableView->indexPathsForVisibleRows();
  const Frames frames = changeFramesThroughContainerFrameChange(BelowTheBar(view()->bounds()), orientation);
  const auto update = [&] {
    if (messageTextField && frames.input) messageTextField->setFrame(*frames.input);
    if (activityView && frames.input) activityView->setCenter({frames.input->midX(), frames.input->midY()});
    contentTableView->setFrame(frames.contentTableView);
    if (!visible.empty() && visible.back().row < m_chatMessages.size()) {
      contentTableView->scrollToRowAtIndexPath(visible.back(), oxplatform::TableViewScrollPosition::Bottom, false);
    }
    const auto navigation = navigationController();
    // A translucent bar takes nothing off the container, so the list starts behind it and its
    // content is pushed down instead. A tablet adds 20 to the bar's height, so a bar of 44 gives
    // 64; a phone uses fixed values.
    if (navigation && navigation->navigationBar()->isTranslucent()) {
      oxplatform::EdgeInsets inset = contentTableView->contentInset();
      if (UIDeviceDeviceType::isIPad()) {
        inset.top = navigation->navigationBar()->frame().height + 20;
      } else {
        inset.top = IsPortrait(orientation) ? 64 : 52;
      }
      contentTableView->setContentInset(inset);
    }
  };
  if (animated) {
    oxplatform::View::animateWithDuration(0.4, 0, kBeginFromCurrentState, update, nullptr);
  } else {
    update();
  }
  contentTableView->reloadData();
}

void ChatViewController::updatesChatCellsToInterfaceOrientation(InterfaceOrientation orientation) {
  for (const Entry& entry : m_chatMessages) LayOut(*entry.cell, orientation);
}

void ChatViewController::viewWillLayoutSubviews() {
  // The toolkit reports the orientation the interface has now, also in the
  // layout pass of a rotation: the cells and the controls follow it.
  const InterfaceOrientation orientation = interfaceOrientation();
  // The cells come first: updating the controls ends in reloadData, which makes the table ask for
  // the heights set here.
  updatesChatCellsToInterfaceOrientation(orientation);
  updateControlsAnimated(false, orientation);
}

void ChatViewController::OnKeyboardVisibilityChange(const oxplatform::Notification& notification) {
  const std::optional<oxplatform::KeyboardFrameChange> change =
      oxplatform::KeyboardFrameChange::FromUserInfo(notification.userInfo);
  // A notification without usable keyboard frames is ignored, and so is one that comes before the
  // list exists.
  if (!change || !contentTableView) return;
  const std::vector<oxplatform::IndexPath> visible = contentTableView->indexPathsForVisibleRows();
  oxplatform::Rect container = view()->bounds();
  const std::shared_ptr<oxplatform::Window> window = view()->window();
  const double windowHeight = window ? window->frame().height : oxplatform::Screen::mainScreen().bounds().height;
  // The keyboard's top edge, less the part of the window that lies outside the view, is the height
  // left. In a window of 568 with a view of 504, a keyboard top at 352 leaves 352 - 64 = 288. A
  // hidden keyboard has its top at 568 and gives back the full 504.
  container.height = change->end.y - (windowHeight - container.height);
  const Frames frames = changeFramesThroughContainerFrameChange(BelowTheBar(container), interfaceOrientation());
  // The frames and rows are captured by value, so the update does not depend on this call's local
  // variables.
  const auto update = [this, frames, visible] {
    contentTableView->setFrame(frames.contentTableView);
    if (messageTextField && frames.input) messageTextField->setFrame(*frames.input);
    if (!visible.empty() && visible.back().row < m_chatMessages.size()) {
      contentTableView->scrollToRowAtIndexPath(visible.back(), oxplatform::TableViewScrollPosition::Bottom, false);
    }
  };
  // A keyboard that comes up from the bottom or goes back down is followed with an animation of
  // the same duration. A change between two raised positions, such as a new keyboard height, is
  // applied at once.
  const bool fromOrToBottom = std::fabs(change->end.y - windowHeight) < kEpsilon ||
                              std::fabs(change->begin.y - windowHeight) < kEpsilon;
  if (fromOrToBottom) {
    oxplatform::View::animateWithDuration(change->duration, 0, static_cast<unsigned>(change->curve), update, nullptr);
  } else {
    update();
  }
}

// Moves the list alone; the input field and the indicator stay where they are.
void ChatViewController::ResizeContentTableView(oxplatform::Rect frame, int animationCurve, double animationDuration) {
  if (!contentTableView) return;
  oxplatform::View::animateWithDuration(animationDuration, 0, kBeginFromCurrentState | static_cast<unsigned>(animationCurve),
                                        [&] { contentTableView->setFrame(frame); }, nullptr);
}

// Registers the builder of the screen's view under the name that the constructor passes to its
// base class, so it has to run before a chat screen loads its view. The builder fills in the three
// controls that other methods check for null, and makes the screen the list's data source and
// delegate and the field's delegate.
void RegisterChatViewNib() {
  oxplatform::Nib::registerNib(kNib, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
    auto* screen = dynamic_cast<ChatViewController*>(&owner);
    // An owner of another class has none of these controls, so it gets no view.
    if (!screen) return nullptr;
    const std::shared_ptr<ChatViewController> shared =
        std::static_pointer_cast<ChatViewController>(screen->shared_from_this());
    const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
    auto root = std::make_shared<oxplatform::View>(bounds);
    root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                              oxplatform::AutoresizingMask::kFlexibleHeight);
    root->setBackgroundColor(oxplatform::ColorWithRGB255(20, 165, 250, 1));
    // These are first frames for the whole screen in portrait, without regard to the bar;
    // viewWillLayoutSubviews replaces them with those for the real bounds and orientation.
    const ChatViewController::Frames frames =
        ChatViewController::changeFramesThroughContainerFrameChange(bounds, InterfaceOrientation::Portrait);
    screen->contentTableView = std::make_shared<oxplatform::TableView>(frames.contentTableView);
    screen->contentTableView->setSeparatorStyle(oxplatform::TableViewCellSeparatorStyle::None);
    // Lets the root view's colour show between the bubbles.
    screen->contentTableView->setBackgroundColor(oxplatform::ClearColor());
    screen->contentTableView->setDataSource(shared);
    screen->contentTableView->setDelegate(shared);
    root->addSubview(screen->contentTableView);
    screen->messageTextField = KQChatField::initWithCoder(frames.input.value_or(oxplatform::Rect{}));
    screen->messageTextField->setDelegate(shared);
    root->addSubview(screen->messageTextField);
    screen->activityView = std::make_shared<oxplatform::ActivityIndicatorView>(oxplatform::ActivityIndicatorViewStyle::White);
    const oxplatform::Rect input = screen->messageTextField->frame();
    screen->activityView->setCenter({input.midX(), input.midY()});
    // With these margins flexible, the indicator stays centred across and keeps its distance from
    // the bottom when the root view is resized.
    screen->activityView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleTopMargin |
                                              oxplatform::AutoresizingMask::kFlexibleLeftMargin |
                                              oxplatform::AutoresizingMask::kFlexibleRightMargin);
    root->addSubview(screen->activityView);
    return root;
  });
}

}  // namespace oxgui
