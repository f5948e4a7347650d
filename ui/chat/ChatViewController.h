#pragma once
// The chat screen of a remote-support session: a list of the messages (the
// partner's at the left, the user's at the right) and of the session's
// events (a received file opens from its line), a message field with its
// send button at the bottom, a close button that ends the connection and an
// actions button that leads to the local files and the options. The chat
// window made it and calls it on the main thread; the screen calls the
// window (held weakly) to send a message and to close the session.
//
// The list is bounded: an incoming message is shown up to 10,000 UTF-16
// units (a surrogate pair across the limit is left out whole) followed by
// "…", and the list keeps the newest 500 entries, and of those only as many
// as fit into 4 MiB together: each entry is charged what its cell keeps, a
// fixed 6 KiB for its views and 4 bytes for each UTF-16 unit of its texts
// (short messages fill the count; a partner that sends long ones fills the
// bytes with fewer; the newest entry always stays). Older ones leave it with
// one line per trim, "ChatViewController: %1% entries dropped" (300), their
// action strings leave the action map (action numbers only grow, so a tag
// is never reused), and a remembered row moves with the trim (a trimmed one
// becomes the first).
//
// Layout: the list above the field, below the navigation bar while the bar
// is opaque; the field's row is 40 points high and follows the keyboard's
// top edge; the cells are laid out for the
// orientation the interface reports at each layout pass.
//
// The screens behind it are reached by name: the storyboards
// "FTLocalFileList" (its initial controller takes a local files view model,
// ILocalFilesViewModelReceiver), "KQSettings" and "FTDocument" (its initial
// controller takes the file, IDocumentFileReceiver). A name nobody
// registered logs "ChatViewController: no storyboard, nib or segue named %1%"
// (300) and pushes nothing.

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/services/IChatScreen.h"
#include "gui/services/IRemoteSupportChatWindow.h"
#include "platform/DateFormatter.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Touch.h"
#include "ui/chat/KQChatField.h"
#include "ui/screens/IDocumentFileReceiver.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class ChatViewController : public OXViewController,
                           public IChatScreen,
                           public oxplatform::TableViewDataSource,
                           public oxplatform::TableViewDelegate,
                           public oxplatform::TextFieldDelegate {
 public:
  static constexpr size_t kMaxEntries = 500;
  static constexpr size_t kMaxIncomingLength = 10000;
  static constexpr size_t kMaxKeptBytes = size_t{4} << 20;
  static constexpr size_t kEntryBytes = 6 * 1024;
  static constexpr size_t kBytesPerUnit = 4;

  // The screen of the chat window, its view from the nib "ChatView".
  static std::shared_ptr<ChatViewController> initWithChatWindow(std::weak_ptr<IRemoteSupportChatWindow> chatWindow);
  explicit ChatViewController(std::weak_ptr<IRemoteSupportChatWindow> chatWindow);
  ~ChatViewController() override;

  // Outlets, set by the nib.
  std::shared_ptr<oxplatform::TableView> contentTableView;
  std::shared_ptr<KQChatField> messageTextField;
  std::shared_ptr<oxplatform::ActivityIndicatorView> activityView;

  // IChatScreen.
  void ReceivedChatMessage(const oxplatform::PlatformStringRef& text,
                           const oxplatform::PlatformStringRef& partnerName) override;
  void DisplayEvent(const oxplatform::PlatformStringRef& text, const oxplatform::PlatformStringRef& action,
                    int type) override;
  void setChatIsPossible(bool possible) override;
  std::shared_ptr<oxplatform::ViewController> viewController() override;

  void DisplayChatMessage(const oxplatform::PlatformStringRef& text, const oxplatform::PlatformStringRef& shownName,
                          bool incoming);

  // What the screen holds.
  size_t entryCount() const { return m_chatMessages.size(); }
  // What the entries are charged together (see above).
  size_t keptBytes() const { return m_keptBytes; }
  std::shared_ptr<oxplatform::TableViewCell> entryAt(size_t row) const;
  const std::map<int, oxplatform::PlatformStringRef>& actionMap() const { return m_ActionMap; }
  const std::optional<oxplatform::IndexPath>& lastVisibleObjectPath() const { return m_lastVisibleObjectPath; }
  bool isChatPossible() const { return m_isChatPossible; }
  bool hasAppeared() const { return m_viewDidAppear; }
  const oxplatform::ImageRef& navigationBarImage() const { return m_NavigationBarImage; }

  // Actions.
  void OnSendButton();
  void OnCloseButton();
  void OnActionButton();
  void OnBackButton();
  void onEventActionPressed(oxplatform::Control& sender);
  void OpenFiles();
  void OpenOptions();
  // A tap on the list and any touch that ends on the screen's view (one its
  // subviews do not take) hide the keyboard.
  void hideKeyboard();
  void touchesEnded(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  int preferredStatusBarStyle() const override { return 1; }
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return 30; }

  // The list.
  size_t numberOfSectionsInTableView(oxplatform::TableView&) override { return 1; }
  size_t tableViewNumberOfRowsInSection(oxplatform::TableView&, size_t section) override;
  std::shared_ptr<oxplatform::TableViewCell> tableViewCellForRowAtIndexPath(oxplatform::TableView&,
                                                                            oxplatform::IndexPath indexPath) override;
  double tableViewHeightForRowAtIndexPath(oxplatform::TableView&, oxplatform::IndexPath indexPath) override;
  // The return key sends.
  bool textFieldShouldReturn(oxplatform::TextField&) override;

  // Layout.
  void initNavigationBar();
  static double getInputSectionHeight() { return 40; }
  static oxplatform::EdgeInsets getContentEdgeInsetsForOrientation(oxplatform::InterfaceOrientation orientation);
  // 10 (tablet 50) in portrait, 20 (tablet 110) in landscape, 0 otherwise.
  static int getMarginForOrientation(oxplatform::InterfaceOrientation orientation);
  struct Frames {
    oxplatform::Rect contentTableView;
    // None for an orientation that is neither portrait nor landscape.
    std::optional<oxplatform::Rect> input;
  };
  // The list at the container's top, the field below it.
  static Frames changeFramesThroughContainerFrameChange(oxplatform::Rect container,
                                                         oxplatform::InterfaceOrientation orientation);
  // What an opaque navigation bar (the screen makes it opaque while it shows)
  // covers of the view's top: the view's content is laid out below it, as
  // the platform lays a view out below an opaque bar; a translucent bar is
  // left to the list's top content inset. 0 without a shown bar.
  double TopBarInset();
  // The container less what the bar covers.
  oxplatform::Rect BelowTheBar(oxplatform::Rect container);
  void updateControlsAnimated(bool animated, oxplatform::InterfaceOrientation orientation);
  void updatesChatCellsToInterfaceOrientation(oxplatform::InterfaceOrientation orientation);
  void OnKeyboardVisibilityChange(const oxplatform::Notification& notification);
  void ResizeContentTableView(oxplatform::Rect frame, int animationCurve, double animationDuration);

 private:
  struct Entry {
    std::shared_ptr<oxplatform::TableViewCell> cell;
    std::optional<int> actionNumber;  // an event's
    size_t bytes = 0;                 // what it is charged
  };
  // An entry's charge: the fixed part and its texts' units.
  static size_t Charge(std::initializer_list<const oxplatform::PlatformStringRef*> texts);

  std::shared_ptr<IRemoteSupportChatWindow> ChatWindow() const { return m_ChatWindowPtr.lock(); }
  // Appends the entry, trims the list to its bound, shows the new row.
  void AppendEntry(Entry entry);
  oxplatform::PlatformStringRef CurrentTime() const;
  void LayOut(oxplatform::TableViewCell& cell, oxplatform::InterfaceOrientation orientation);
  void LogUnknownName(const std::string& name) const;
  // The initial controller of the storyboard pushed, after `prepare`; false (logged) when there is none.
  bool PushStoryboard(const std::string& name,
                      const std::function<void(const std::shared_ptr<oxplatform::ViewController>&)>& prepare);

  std::deque<Entry> m_chatMessages;
  size_t m_keptBytes = 0;
  std::weak_ptr<IRemoteSupportChatWindow> m_ChatWindowPtr;
  std::map<int, oxplatform::PlatformStringRef> m_ActionMap;
  int m_nextActionNumber = 0;
  oxplatform::DateFormatter m_DateFormatter;
  std::optional<oxplatform::IndexPath> m_lastVisibleObjectPath;
  bool m_isChatPossible = false;
  oxplatform::ImageRef m_NavigationBarImage;
  bool m_viewDidAppear = false;
  oxplatform::ObservationGroup m_observations;
};

// Registers the nib "ChatView": the list, the message field and the
// activity indicator, with the screen as the list's data source and
// delegate and as the field's delegate.
void RegisterChatViewNib();

}  // namespace oxgui
