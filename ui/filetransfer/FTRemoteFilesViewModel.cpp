/*
 * Keeps the sorted list of one partner folder and hands out the models for its rows, dialogs and
 * clipboard bar. Make builds the model, subscribes to the clipboard and two notices, then asks the
 * session's manipulator for the listing. The answer returns as a notice, is matched to this folder
 * by path, turned into elements and passed to updateAndSortFileList, which stores them and runs
 * the refresh block. A new-folder notice ends in the same step. Calls by index go through
 * elementAt, so a row beyond the list yields null, false or no action.
 */
#include "ui/filetransfer/FTRemoteFilesViewModel.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "platform/PlatformString.h"
#include "platform/Utf8.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/filetransfer/FTNameOrder.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"
#include "ui/filetransfer/FTRemoteFilesManipulator.h"

namespace oxgui {

namespace {

namespace names = oxdatatransceiver::FileAttributeNames;

// ReadUtf8 moves p past each character it decodes, which is what ends the loop; the code point
// itself is not used. The check runs over the full size, so bad bytes after a NUL reject the text
// although PartnerText would cut there. Empty text passes.
bool IsPartnerUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint32_t cp = 0;
  while (p < end) {
    if (!oxplatform::ReadUtf8(p, end, cp)) return false;
  }
  return true;
}

// The partner's UTF-8 text as the platform's string gives it back (cut at
// a NUL); none for bytes that are no UTF-8.
std::optional<std::string> PartnerText(const std::string& bytes) {
  if (!IsPartnerUtf8(bytes)) return std::nullopt;
  const oxplatform::PlatformStringRef text = oxhelper::StringWithWString(oxhelper::Utf82WString(bytes, true));
  return text ? text->ToUtf8() : std::string();
}

// These would name the folder itself, its parent or nothing, and so cannot stand for an entry.
bool IsNoName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

std::string RemoteListText(const char* textId) {
  const oxplatform::PlatformStringRef text = oxhelper::TLC(textId);
  // Without a translation the text id itself is shown.
  return text ? text->ToUtf8() : std::string(textId);
}

}  // namespace

FTRemoteFilesViewModel::FTRemoteFilesViewModel(std::shared_ptr<FTElement> directory, std::shared_ptr<FTSession> session,
                                               std::shared_ptr<FTClipboard> clipboard, std::string folderName,
                                               bool canEdit)
    : m_directory(std::move(directory)),
      m_session(std::move(session)),
      m_clipboard(std::move(clipboard)),
      m_folderName(std::move(folderName)),
      m_canEdit(canEdit) {}

FTRemoteFilesViewModel::~FTRemoteFilesViewModel() = default;

std::shared_ptr<FTRemoteFilesViewModel> FTRemoteFilesViewModel::Make(std::shared_ptr<FTElement> directory,
                                                                     std::shared_ptr<FTSession> session,
                                                                     std::shared_ptr<FTClipboard> clipboard,
                                                                     std::string folderName, bool canEdit) {
  std::shared_ptr<FTRemoteFilesViewModel> model(new FTRemoteFilesViewModel(
      std::move(directory), std::move(session), std::move(clipboard), std::move(folderName), canEdit));
  // A weak handle exists only once a shared_ptr owns the model, so the subscriptions are made here
  // and not in the constructor. Weak captures keep the observers from prolonging the model's life.
  const std::weak_ptr<FTRemoteFilesViewModel> weak = model;
  model->m_kvo.observe<FTClipboard>(model->m_clipboard, FTClipboard::kHasFilesKey, [weak](FTClipboard& clipboard) {
    if (const auto self = weak.lock()) self->setShowClipboard(clipboard.hasFiles());
  });
  model->m_notices.Observe(kFTRecFolderNotification, [weak](const oxplatform::Notification& notification) {
    if (const auto self = weak.lock()) self->receivedFileListLoadedNotification(notification);
  });
  model->m_notices.Observe(kFTReceivedNewFolderNotification, [weak](const oxplatform::Notification& notification) {
    if (const auto self = weak.lock()) self->receivedNewFolderNotification(notification);
  });
  // Asked for last, when the model already listens for the folder notice; an answer that came
  // earlier would be missed.
  if (model->m_directory && model->m_directory->url()) model->loadFiles(*model->m_directory->url());
  return model;
}

std::shared_ptr<FTRemoteFilesViewModel> FTRemoteFilesViewModel::initRootWithSession(
    std::shared_ptr<FTSession> session, std::shared_ptr<FTClipboard> clipboard) {
  // The root list is created as not editable, unlike the folders made by initWithPath.
  return Make(FTElement::elementWithRemoteRootPath(), std::move(session), std::move(clipboard),
              RemoteListText("IDS_FT_STRING_REMOTEMACHINE"), false);
}

std::shared_ptr<FTRemoteFilesViewModel> FTRemoteFilesViewModel::initWithPath(std::shared_ptr<FTElement> directory,
                                                                             std::shared_ptr<FTSession> session,
                                                                             std::shared_ptr<FTClipboard> clipboard) {
  // Read before the call below moves directory away.
  std::string name = directory && directory->url() ? directory->url()->lastPathComponent() : std::string();
  return Make(std::move(directory), std::move(session), std::move(clipboard), std::move(name), true);
}

void FTRemoteFilesViewModel::loadFiles(const FTURL& url) {
  if (m_session && m_session->remoteFilesManipulator()) m_session->remoteFilesManipulator()->requestDirectoryContent(url);
}

const std::string& FTRemoteFilesViewModel::directoryPath() const {
  // The method returns a reference, so the fallback must outlive the call.
  static const std::string none;
  return m_directory && m_directory->url() ? m_directory->url()->path() : none;
}

std::shared_ptr<FTElement> FTRemoteFilesViewModel::elementAt(std::size_t index) const {
  // Rows come from the table and may be older than the list, so the index is checked here for all
  // callers.
  return index < m_fileList.size() ? m_fileList[index] : nullptr;
}

std::shared_ptr<FTElementViewModel> FTRemoteFilesViewModel::getElementAtIndex(std::size_t index) const {
  const auto element = elementAt(index);
  return element ? std::make_shared<FTElementViewModel>(element, m_clipboard) : nullptr;
}

bool FTRemoteFilesViewModel::isItemEditableAtIndex(std::size_t index) const {
  const auto element = elementAt(index);
  return element && element->isEditable();
}

void FTRemoteFilesViewModel::closeSession() {
  // Only marks on partner files are dropped, as they mean nothing without the session; marked
  // device files stay on the clipboard.
  if (m_clipboard && m_clipboard->mode() == FTClipboard::kModeRemote) m_clipboard->resetClipboard();
  if (m_session) m_session->closeSession();
}

std::shared_ptr<FTFileListViewModel> FTRemoteFilesViewModel::getFilesListViewModelAtIndex(std::size_t index) {
  const auto element = elementAt(index);
  // Each call makes a new model, and Make requests its listing at once, so calling this is more
  // than a lookup.
  return element ? initWithPath(element, m_session, m_clipboard) : nullptr;
}

std::shared_ptr<FTRenameFileViewModel> FTRemoteFilesViewModel::getRenameViewModelAtIndex(std::size_t index) {
  const auto element = elementAt(index);
  if (!element || !element->url() || !m_session) return nullptr;
  return std::make_shared<FTRenameFileViewModel>(m_session->remoteFilesManipulator(), *element->url());
}

std::shared_ptr<FTCreateFolderViewModel> FTRemoteFilesViewModel::getCreateFolderViewModel() {
  if (!m_directory || !m_directory->url() || !m_session) return nullptr;
  return std::make_shared<FTCreateFolderViewModel>(m_session->remoteFilesManipulator(), *m_directory->url(),
                                                   m_fileList);
}

std::shared_ptr<FTClipboardViewModel> FTRemoteFilesViewModel::getClipboardViewModel() {
  return std::make_shared<FTRemoteClipboardViewModel>(m_clipboard, m_session);
}

void FTRemoteFilesViewModel::removeFileAtindex(std::size_t index) {
  const auto element = elementAt(index);
  if (!element || !element->url()) return;
  const FTURL url = *element->url();
  // Unmarked first, so that a later transfer does not ask for an entry that is being removed. The
  // list itself is not changed here.
  if (m_clipboard && m_clipboard->isFileInClipboard(url)) m_clipboard->removeFileFromClipboard(url);
  if (m_session && m_session->remoteFilesManipulator()) {
    m_session->remoteFilesManipulator()->requestRemoveItem(url, [](const FTError&) {});
  }
}

void FTRemoteFilesViewModel::uploadFilesWithInvalidTargetBlock(std::function<void()> invalidTargetBlock) {
  if (!m_session || !m_session->remoteFilesManipulator() || !m_clipboard) return;
  // A copy: the started block empties the clipboard.
  const std::vector<FTURL> items = m_clipboard->clipboardItems();
  const std::weak_ptr<FTClipboard> clipboard = m_clipboard;
  // The clipboard is emptied only by the started block; when the target is refused the marked
  // items stay, ready for another folder.
  m_session->remoteFilesManipulator()->transferFiles(
      items, m_directory,
      [clipboard] {
        if (const auto held = clipboard.lock()) held->resetClipboard();
      },
      invalidTargetBlock);
}

std::string FTRemoteFilesViewModel::convertBackendPath(const std::string& path) {
  std::string converted = path;
  // "C:\Temp\New" becomes "C:/Temp/New". Replacing single bytes cannot split a character, since in
  // UTF-8 the backslash byte stands only for itself.
  std::replace(converted.begin(), converted.end(), '\\', '/');
  return converted;
}

void FTRemoteFilesViewModel::updateAndSortFileList(std::vector<std::shared_ptr<FTElement>> fileList) {
  // Sorted before it is stored, so the refresh block sees the finished order.
  FTNameOrder::sortByName(fileList);
  m_fileList = std::move(fileList);
  if (!m_refreshBlock) return;
  // The block may register another one or release the model's screen.
  const RefreshBlock block = m_refreshBlock;
  // Holds the model until the block returns, even if the block drops the last other reference.
  const auto keep = weak_from_this().lock();
  block();
}

std::shared_ptr<FTElement> FTRemoteFilesViewModel::elementForName(const std::string& name, std::uint32_t fileType,
                                                                  std::uint64_t size) const {
  if (name == "//" || IsNoName(name) || !m_directory || !m_directory->url()) return nullptr;
  auto element = FTElement::elementWithRemotePath(m_directory->url()->URLByAppendingPathComponent(name), fileType,
                                                  size);
  // A name containing separators, such as "a/..", passes the first test, so the last component of
  // the finished element is tested as well.
  return IsNoName(element->fileName()) ? nullptr : element;
}

void FTRemoteFilesViewModel::receivedFileListLoadedNotification(const oxplatform::Notification& notification) {
  const auto found = notification.userInfo.find(kFTRecFolderKey);
  if (found == notification.userInfo.end()) return;
  const auto box = found->second.AsObject<SharedPointerContainer>();
  const auto group = box ? box->sharedPointerAs<oxdatatransceiver::FileGroup>() : nullptr;
  if (!group) return;
  // A base path that is no text belongs to no list (not to the root's).
  const std::optional<std::string> basePath = PartnerText(group->GetBasePath());
  // Models of different folders observe the same notice, and the base path decides whose listing
  // it is. It goes through a remote URL first, to be compared in the form directoryPath gives.
  if (!basePath || FTURL::remoteURLWithPath(*basePath).path() != directoryPath()) return;

  std::vector<std::shared_ptr<FTElement>> elements;
  elements.reserve(group->GetFiles().size());
  // Counted here and logged once after the loop, so a folder full of such names writes a single
  // line.
  std::size_t undecodable = 0;
  for (const std::shared_ptr<oxdatatransceiver::File>& file : group->GetFiles()) {
    if (!file) continue;
    const std::optional<std::string> text = PartnerText(file->GetPath());
    if (!text) {
      ++undecodable;
      continue;
    }
    const oxdatatransceiver::FileAttributes& attributes = file->GetAttributes();
    std::uint32_t fileType = FTElement::kFile;
    std::uint64_t size = file->GetSize();
    // Folders of each kind are listed with size 0, whatever size the partner sent. The
    // special-folder mark is tested before the root value, so an entry carrying both becomes a
    // special folder, not a drive.
    if (attributes.Contains(names::kDirectory)) {
      size = 0;
      if (attributes.Contains(names::kWindowsSpecialDir)) {
        fileType = FTElement::kSpecialFolder;
      } else if (attributes.Value(names::kDirectory) == names::kDirectoryRoot) {
        fileType = FTElement::kDrive;
      } else {
        fileType = FTElement::kFolder;
      }
    }
    // Null here means a name that cannot be an entry, such as "."; it is left out without being
    // counted.
    if (auto element = elementForName(convertBackendPath(*text), fileType, size)) {
      elements.push_back(std::move(element));
    }
  }
  if (undecodable > 0) {
    oxhelper::LogFormatted(boost::wformat(L"FTRemoteFilesViewModel: left out %1% names that are not UTF-8 in %2%") %
                               undecodable % oxhelper::StringToWString(directoryPath()),
                           300);
  }
  // Replaces the whole list, also with an empty one, so entries gone on the partner's side
  // disappear.
  updateAndSortFileList(std::move(elements));
}

void FTRemoteFilesViewModel::receivedNewFolderNotification(const oxplatform::Notification& notification) {
  const auto found = notification.userInfo.find(kFTReceivedNewFolderNotificationKey);
  if (found == notification.userInfo.end() || !found->second.AsString()) return;
  const std::string path = convertBackendPath(*found->second.AsString());
  // Only the list of the parent folder takes the new entry: "C:/Temp/New" has the parent
  // "C:/Temp", so a list of "C:/" or of the new folder itself ignores the notice.
  if (FTURL::remoteURLWithPath(FTRemoteFilesManipulator::parentPath(path)).path() != directoryPath()) return;
  const FTURL url = FTURL::remoteURLWithPath(path);
  if (IsNoName(url.lastPathComponent())) return;
  // A folder already listed stays as it is.
  const bool listed = std::any_of(m_fileList.begin(), m_fileList.end(), [&](const std::shared_ptr<FTElement>& element) {
    return element && element->url() && *element->url() == url;
  });
  if (listed) return;
  // Works on a copy and lets updateAndSortFileList put it in place, so the new folder lands at its
  // sorted position and the refresh block runs as for a full listing.
  std::vector<std::shared_ptr<FTElement>> fileList = m_fileList;
  fileList.push_back(FTElement::elementWithRemotePath(url, FTElement::kFolder, 0));
  updateAndSortFileList(std::move(fileList));
}

void FTRemoteFilesViewModel::setShowClipboard(bool shown) {
  // The two calls must enclose the write for observers of the key to see the change. They are sent
  // even when the value stays the same.
  willChangeValueForKey(kShowClipboardKey);
  m_showClipboard = shown;
  didChangeValueForKey(kShowClipboardKey);
}

}  // namespace oxgui
