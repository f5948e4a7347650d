#pragma once
// The model of one list of the partner's files: the partner's root (its
// drives and special folders) or one partner folder. It asks for the
// folder's listing when it is made and takes, of every listing that arrives
// ("FTRecFolderV2"), the one whose base path is its folder's path (compared
// as it comes, "\" not converted); that listing replaces the rows as a
// whole. A folder the partner reports as made ("FTReceivedNewFolderNotification",
// "\" read as "/") is added when its parent is this folder and its address
// is not listed yet.
//
// A listed entry's name ("\" read as "/") is appended to the folder's
// address; an entry whose name is "//", "", "." or "..", or whose address's
// last component is "", "." or "..", is left out (such a name would address
// another folder in later requests). Kind: with the attribute "Directory" a
// special folder (also "Windows:SpecialDir"), a drive ("Directory:Root") or
// a folder, size 0; else a file with its size. Rows are sorted by name,
// letter case aside, ties in the listing's order.
//
// Removing a row takes its address out of the clipboard and asks the
// partner; the row stays until the next listing. "showClipboard" follows
// the clipboard's hasFiles. Made through the static makers, which register
// on the default notification centre (removed when the model goes). Main
// thread: the notices must be posted there.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTFileListViewModel.h"
#include "ui/filetransfer/FTSession.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTRemoteFilesViewModel : public FTFileListViewModel,
                               public std::enable_shared_from_this<FTRemoteFilesViewModel> {
 public:
  // The partner's root list, titled with "IDS_FT_STRING_REMOTEMACHINE".
  static std::shared_ptr<FTRemoteFilesViewModel> initRootWithSession(std::shared_ptr<FTSession> session,
                                                                     std::shared_ptr<FTClipboard> clipboard);
  // The list of a partner folder, titled with its last path component.
  static std::shared_ptr<FTRemoteFilesViewModel> initWithPath(std::shared_ptr<FTElement> directory,
                                                              std::shared_ptr<FTSession> session,
                                                              std::shared_ptr<FTClipboard> clipboard);
  ~FTRemoteFilesViewModel() override;

  const std::shared_ptr<FTElement>& directory() const { return m_directory; }
  const std::vector<std::shared_ptr<FTElement>>& fileList() const { return m_fileList; }
  const std::shared_ptr<FTSession>& session() const { return m_session; }
  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }

  // Asks the session's manipulator for the folder's listing.
  void loadFiles(const FTURL& url);

  std::size_t getNumberOfFiles() const override { return m_fileList.size(); }
  std::shared_ptr<FTElementViewModel> getElementAtIndex(std::size_t index) const override;
  // False past the end; else the row's isEditable (folders and files).
  bool isItemEditableAtIndex(std::size_t index) const override;
  void registerForListRefresh(RefreshBlock refreshBlock) override { m_refreshBlock = std::move(refreshBlock); }

  bool showClipboard() const override { return m_showClipboard; }
  bool hasSession() const override { return true; }
  bool canEdit() const override { return m_canEdit; }
  bool showActions() const override { return true; }
  std::string folderName() const override { return m_folderName; }

  void setSession(std::shared_ptr<FTSession> session) override { m_session = std::move(session); }
  // Empties the clipboard when it holds the partner's addresses, then asks
  // the session to close.
  void closeSession() override;

  // The row's folder list, with the same session and clipboard.
  std::shared_ptr<FTFileListViewModel> getFilesListViewModelAtIndex(std::size_t index) override;
  // None: the partner's files are not opened here.
  std::shared_ptr<FTDocumentViewModel> getDocumentViewModelAtIndex(std::size_t) override { return nullptr; }
  std::shared_ptr<FTRenameFileViewModel> getRenameViewModelAtIndex(std::size_t index) override;
  std::shared_ptr<FTCreateFolderViewModel> getCreateFolderViewModel() override;
  std::shared_ptr<FTClipboardViewModel> getClipboardViewModel() override;
  void removeFileAtindex(std::size_t index) override;
  // The clipboard's items into this folder; the started block empties the
  // clipboard, the given block is called for a folder that takes no upload.
  void uploadFilesWithInvalidTargetBlock(std::function<void()> invalidTargetBlock);

  // Every "\" as "/".
  static std::string convertBackendPath(const std::string& path);
  // Sorts the rows (stable), keeps them and calls the refresh block.
  void updateAndSortFileList(std::vector<std::shared_ptr<FTElement>> fileList);
  void receivedFileListLoadedNotification(const oxplatform::Notification& notification);
  void receivedNewFolderNotification(const oxplatform::Notification& notification);

 private:
  FTRemoteFilesViewModel(std::shared_ptr<FTElement> directory, std::shared_ptr<FTSession> session,
                         std::shared_ptr<FTClipboard> clipboard, std::string folderName, bool canEdit);
  static std::shared_ptr<FTRemoteFilesViewModel> Make(std::shared_ptr<FTElement> directory,
                                                      std::shared_ptr<FTSession> session,
                                                      std::shared_ptr<FTClipboard> clipboard, std::string folderName,
                                                      bool canEdit);
  void setShowClipboard(bool shown);
  std::shared_ptr<FTElement> elementAt(std::size_t index) const;
  // The element of a name of the listing; null for a name left out.
  std::shared_ptr<FTElement> elementForName(const std::string& name, std::uint32_t fileType,
                                            std::uint64_t size) const;
  const std::string& directoryPath() const;

  std::shared_ptr<FTElement> m_directory;
  std::vector<std::shared_ptr<FTElement>> m_fileList;
  RefreshBlock m_refreshBlock;
  std::shared_ptr<FTSession> m_session;
  std::shared_ptr<FTClipboard> m_clipboard;
  std::string m_folderName;
  bool m_canEdit = false;
  bool m_showClipboard = false;
  // Last: the notices and observations end before the members above go.
  oxplatform::ObservationGroup m_notices;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
