/*
 * Builds the list models and keeps their rows, flags and child models in step. Each static maker
 * creates the object first, then attaches what that kind of list needs (clipboard observation,
 * folder watcher, loading) and ends by setting the edit state. Rows are addressed by their index
 * in m_fileList; a row's kind decides which child model it opens, and the child shares the
 * clipboard and session. Folder changes and photo-library deliveries rewrite or extend m_fileList
 * and end in refresh.
 */
#include "ui/filetransfer/FTLocalFilesViewModel.h"

#include <mutex>
#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"
#include "ui/filetransfer/FTAssetFileLoader.h"
#include "ui/filetransfer/FTLocalClipboardViewModel.h"
#include "ui/filetransfer/FTLocalFilesLoader.h"
#include "ui/filetransfer/FTLocalFilesManipulator.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTRemoteFilesManipulator.h"
#include "ui/filetransfer/FTSession.h"

namespace oxgui {

namespace {

// Function-local statics are built at first use, so installing a maker during another source
// file's static initialisation works whatever the order.
std::mutex& DocumentMakerMutex() {
  static std::mutex mutex;
  return mutex;
}

FTLocalFilesViewModel::DocumentViewModelMaker& DocumentMaker() {
  static FTLocalFilesViewModel::DocumentViewModelMaker maker;
  return maker;
}

// Without a translation the text's identifier itself becomes the title, so the title is not left
// empty.
std::string LocalListText(const char* textId) {
  const oxplatform::PlatformStringRef text = oxhelper::TLC(textId);
  return text ? text->ToUtf8() : std::string(textId);
}

}  // namespace

void FTLocalFilesViewModel::setDocumentViewModelMaker(DocumentViewModelMaker maker) {
  std::lock_guard<std::mutex> lock(DocumentMakerMutex());
  DocumentMaker() = std::move(maker);
}

FTLocalFilesViewModel::FTLocalFilesViewModel(std::shared_ptr<FTElement> directory,
                                             std::shared_ptr<FTClipboard> clipboard, std::string folderName)
    : m_directory(std::move(directory)), m_folderName(std::move(folderName)), m_clipboard(std::move(clipboard)) {}

FTLocalFilesViewModel::~FTLocalFilesViewModel() {
  if (m_directoryWatcher) m_directoryWatcher->invalidate();
}

// The constructor is private, so make_shared cannot be used. The set-up steps also need an object
// already owned by a shared_ptr: inside the constructor weak_from_this would be empty and
// shared_from_this would throw.
std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::Make(std::shared_ptr<FTElement> directory,
                                                                   std::shared_ptr<FTClipboard> clipboard,
                                                                   std::string folderName) {
  return std::shared_ptr<FTLocalFilesViewModel>(
      new FTLocalFilesViewModel(std::move(directory), std::move(clipboard), std::move(folderName)));
}

std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::initWithRootPathAndClipboard(
    std::shared_ptr<FTClipboard> clipboard) {
  auto model = Make(FTElement::elementWithRootPath(), std::move(clipboard), LocalListText("IDS_FT_LOCAL_DEVICE"));
  model->observeClipboard();
  model->watchDirectory();
  // Must be set before loadFromRoot, which reads it to decide whether the photo-library row heads
  // the list.
  model->m_showAssets = true;
  model->loadFromRoot();
  model->finishSetUp();
  return model;
}

// This list has no clipboard and so no observation of one: showClipboard stays false, and
// downloadFilesWithInvalidTargetBlock returns without doing anything even when a session is set.
std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::initWithDocumentPath() {
  auto model = Make(FTElement::elementWithAppDocumentPath(), nullptr, LocalListText("IDS_FT_LOCAL_DEVICE"));
  model->watchDirectory();
  model->loadFromRoot();
  model->finishSetUp();
  return model;
}

std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::initWithPath(std::shared_ptr<FTElement> directory,
                                                                           std::shared_ptr<FTClipboard> clipboard) {
  // Read before the directory is moved into Make. A null directory, or one without an address,
  // gives an empty name, no watcher and an empty list.
  std::string name = directory && directory->url() ? directory->url()->lastPathComponent() : std::string();
  auto model = Make(std::move(directory), std::move(clipboard), std::move(name));
  model->observeClipboard();
  model->watchDirectory();
  if (model->m_directory && model->m_directory->url()) model->loadFromURL(*model->m_directory->url());
  model->finishSetUp();
  return model;
}

std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::initWithAssetRootAndClipboard(
    std::shared_ptr<FTClipboard> clipboard) {
  auto model = Make(FTElement::elementWithAssetsRoot(), std::move(clipboard), LocalListText("IDS_FT_ASSET_DIR_NAME"));
  model->observeClipboard();
  // No watcher is attached to the photo-library lists; their rows come through appendAndRefresh
  // when the library answers.
  model->loadAssetGroups();
  model->finishSetUp();
  return model;
}

std::shared_ptr<FTLocalFilesViewModel> FTLocalFilesViewModel::initWithAssetGroup(
    std::shared_ptr<FTElement> group, std::shared_ptr<FTClipboard> clipboard) {
  std::string name = group ? group->fileName() : std::string();
  // The name is copied, not moved, since it is needed again below as the key for loading the
  // album's photos.
  auto model = Make(std::move(group), std::move(clipboard), name);
  model->observeClipboard();
  model->loadAssetsOfGroup(name);
  model->finishSetUp();
  return model;
}

// Goes through setCanEdit rather than the field so that showActions is worked out as well. A list
// without a directory is not editable.
void FTLocalFilesViewModel::finishSetUp() {
  setCanEdit(m_directory && m_directory->isContentEditable());
}

void FTLocalFilesViewModel::observeClipboard() {
  std::weak_ptr<FTLocalFilesViewModel> weak = weak_from_this();
  // m_kvo is a member of the model, so a strong pointer in its block could keep the model from
  // ever being released.
  m_kvo.observe<FTClipboard>(m_clipboard, FTClipboard::kHasFilesKey, [weak](FTClipboard& clipboard) {
    if (const auto model = weak.lock()) model->setShowClipboard(clipboard.hasFiles());
  });
}

void FTLocalFilesViewModel::watchDirectory() {
  if (!m_directory || !m_directory->url()) return;
  m_directoryWatcher = DirectoryWatcher::watchFolderWithPath(
      m_directory->url()->path(), std::weak_ptr<DirectoryWatcherDelegate>(shared_from_this()));
}

// Adds to m_fileList instead of replacing it, so the list must be empty on entry; a second call
// without clearing would double the rows. With the photo library shown and a folder holding "a"
// and "b", row 0 is the library, 1 is "a" and 2 is "b".
void FTLocalFilesViewModel::loadFromRoot() {
  if (m_showAssets) m_fileList.push_back(FTElement::elementWithAssetsRoot());
  if (m_directory && m_directory->url()) {
    FTLocalFilesLoader loader(*m_directory->url());
    m_fileList.insert(m_fileList.end(), loader.fileList().begin(), loader.fileList().end());
  }
  refresh();
}

void FTLocalFilesViewModel::loadFromURL(const FTURL& url) {
  FTLocalFilesLoader loader(url);
  m_fileList = loader.fileList();
  refresh();
}

void FTLocalFilesViewModel::loadAssetGroups() {
  // The answer may come after the screen and its model are gone; it is then dropped.
  std::weak_ptr<FTLocalFilesViewModel> weak = weak_from_this();
  FTAssetFileLoader::loadAssetGroupListWithSuccessBlock(
      [weak](const std::vector<std::shared_ptr<FTElement>>& elements) {
        if (const auto model = weak.lock()) model->appendAndRefresh(elements);
      },
      {});
}

void FTLocalFilesViewModel::loadAssetsOfGroup(const std::string& groupName) {
  std::weak_ptr<FTLocalFilesViewModel> weak = weak_from_this();
  FTAssetFileLoader::loadAssetListForGroup(
      groupName,
      [weak](const std::vector<std::shared_ptr<FTElement>>& elements) {
        if (const auto model = weak.lock()) model->appendAndRefresh(elements);
      },
      {});
}

// Earlier rows stay in place, so indexes already handed out remain valid: 3 rows plus a delivery
// of 2 puts the new ones at 3 and 4.
void FTLocalFilesViewModel::appendAndRefresh(const std::vector<std::shared_ptr<FTElement>>& elements) {
  m_fileList.insert(m_fileList.end(), elements.begin(), elements.end());
  refresh();
}

void FTLocalFilesViewModel::refresh() {
  if (!m_refreshBlock) return;
  // The callback may register another one or release the model's screen.
  const RefreshBlock block = m_refreshBlock;
  // Keeps the model alive until the block returns, even if the block drops the last outside owner.
  const auto keep = weak_from_this().lock();
  block();
}

// The bounds check for the row methods: an index left over from a longer list yields null, which
// they turn into null, false or no action.
std::shared_ptr<FTElement> FTLocalFilesViewModel::elementAt(std::size_t index) const {
  return index < m_fileList.size() ? m_fileList[index] : nullptr;
}

std::shared_ptr<FTElementViewModel> FTLocalFilesViewModel::getElementAtIndex(std::size_t index) const {
  const auto element = elementAt(index);
  return element ? std::make_shared<FTElementViewModel>(element, m_clipboard) : nullptr;
}

bool FTLocalFilesViewModel::isItemEditableAtIndex(std::size_t index) const {
  const auto element = elementAt(index);
  return element && element->isEditable();
}

void FTLocalFilesViewModel::setSession(std::shared_ptr<FTSession> session) {
  m_session = std::move(session);
  // The flag is set before updateShowActions, which reads it. A null session clears it, and child
  // models made earlier keep the session they were given.
  m_hasSession = m_session != nullptr;
  updateShowActions();
}

// This call itself leaves m_session and hasSession as they are; they change through setSession.
void FTLocalFilesViewModel::closeSession() {
  if (m_session) m_session->closeSession();
}

std::shared_ptr<FTFileListViewModel> FTLocalFilesViewModel::getFilesListViewModelAtIndex(std::size_t index) {
  const auto element = elementAt(index);
  if (!element) return nullptr;
  std::shared_ptr<FTLocalFilesViewModel> next;
  switch (element->fileType()) {
    case FTElement::kFolder:
      next = initWithPath(element, m_clipboard);
      break;
    case FTElement::kAlbum:
      next = initWithAssetGroup(element, m_clipboard);
      break;
    case FTElement::kAssetsRoot:
      next = initWithAssetRootAndClipboard(m_clipboard);
      break;
    default:
      return nullptr;
  }
  // Using the setter also updates the child's showActions: for a list that cannot be edited,
  // canEdit false and hasSession true give true.
  next->setSession(m_session);
  return next;
}

std::shared_ptr<FTDocumentViewModel> FTLocalFilesViewModel::getDocumentViewModelAtIndex(std::size_t index) {
  const auto element = elementAt(index);
  if (!element) return nullptr;
  // The maker is copied under the lock and run after it is released, so one that calls
  // setDocumentViewModelMaker does not deadlock on the non-recursive mutex.
  DocumentViewModelMaker maker;
  {
    std::lock_guard<std::mutex> lock(DocumentMakerMutex());
    maker = DocumentMaker();
  }
  return maker ? maker(element, m_session) : nullptr;
}

std::shared_ptr<FTRenameFileViewModel> FTLocalFilesViewModel::getRenameViewModelAtIndex(std::size_t index) {
  const auto element = elementAt(index);
  if (!element || !element->url()) return nullptr;
  return std::make_shared<FTRenameFileViewModel>(std::make_shared<FTLocalFilesManipulator>(), *element->url());
}

std::shared_ptr<FTCreateFolderViewModel> FTLocalFilesViewModel::getCreateFolderViewModel() {
  // A new folder needs a parent address, so a list without one offers no model.
  if (!m_directory || !m_directory->url()) return nullptr;
  return std::make_shared<FTCreateFolderViewModel>(std::make_shared<FTLocalFilesManipulator>(),
                                                   *m_directory->url(), m_fileList);
}

std::shared_ptr<FTClipboardViewModel> FTLocalFilesViewModel::getClipboardViewModel() {
  return std::make_shared<FTLocalClipboardViewModel>(m_clipboard, m_session);
}

void FTLocalFilesViewModel::removeFileAtindex(std::size_t index) {
  const auto element = elementAt(index);
  // A row without an address is left alone. For the others m_fileList is not touched here, so the
  // row and its index stay until the folder is read again.
  if (!element || !element->url()) return;
  const FTURL url = *element->url();
  if (m_clipboard && m_clipboard->isFileInClipboard(url)) m_clipboard->removeFileFromClipboard(url);
  FTLocalFilesManipulator().requestRemoveItem(url, [](const FTError&) {});
}

void FTLocalFilesViewModel::downloadFilesWithInvalidTargetBlock(std::function<void()> invalidTargetBlock) {
  if (!m_session || !m_session->remoteFilesManipulator() || !m_clipboard) return;
  // A copy: the started block empties the clipboard.
  const std::vector<FTURL> items = m_clipboard->clipboardItems();
  // Held weakly, so a transfer still waiting to start does not prolong the clipboard's life.
  const std::weak_ptr<FTClipboard> clipboard = m_clipboard;
  m_session->remoteFilesManipulator()->transferFiles(
      items, m_directory,
      [clipboard] {
        if (const auto held = clipboard.lock()) held->resetClipboard();
      },
      invalidTargetBlock);
}

void FTLocalFilesViewModel::directoryDidChange(DirectoryWatcher&) {
  // Needed for the root branch, since loadFromRoot appends to what is there.
  m_fileList.clear();
  if (!m_directory || !m_directory->url()) {
    refresh();
    return;
  }
  // The device root needs loadFromRoot to get its photo-library row back; a plain folder read
  // would lose it. In a model with m_showAssets false both branches give the same rows.
  if (m_directory->url()->isEqual(FTPathHelper::getUserDataPath())) {
    loadFromRoot();
  } else {
    loadFromURL(*m_directory->url());
  }
}

// Announces each call, even when the value stays the same, unlike updateShowActions.
void FTLocalFilesViewModel::setShowClipboard(bool shown) {
  willChangeValueForKey(kShowClipboardKey);
  m_showClipboard = shown;
  didChangeValueForKey(kShowClipboardKey);
}

void FTLocalFilesViewModel::setCanEdit(bool canEdit) {
  m_canEdit = canEdit;
  updateShowActions();
}

void FTLocalFilesViewModel::updateShowActions() {
  // For an editable folder a session coming or going leaves this true and nothing is announced.
  // For one that is not editable, setting a session turns false into true and clearing it turns it
  // back, with one announcement each time.
  const bool shown = m_canEdit || m_hasSession;
  if (shown == m_showActions) return;
  willChangeValueForKey(kShowActionsKey);
  m_showActions = shown;
  didChangeValueForKey(kShowActionsKey);
}

}  // namespace oxgui
