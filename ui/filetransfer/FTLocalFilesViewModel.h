#pragma once
// The model of one list of the device's files: the device root ("UserFiles"
// headed by the photo-library entry), the documents folder, a folder below
// either, the photo library's albums, or one album's photos.
//
// Local folders are read when the model is made (no refresh callback is
// registered yet then) and again whenever the folder watcher reports a
// change (the callback runs). Albums and photos arrive later from the photo
// library and are appended, each delivery followed by the callback; the
// library's callbacks hold the model weakly. "showClipboard" mirrors the
// clipboard's hasFiles; "showActions" is canEdit or hasSession and is
// announced only when it changes. The watcher goes with the model. Made
// through the static makers (the watcher holds the model weakly). Main
// thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/filetransfer/DirectoryWatcher.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTFileListViewModel.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTLocalFilesViewModel : public FTFileListViewModel,
                              public DirectoryWatcherDelegate,
                              public ILocalFilesViewModel,
                              public std::enable_shared_from_this<FTLocalFilesViewModel> {
 public:
  // Makes the document screen's model of a row with the list's session;
  // empty until the document viewer installs one.
  using DocumentViewModelMaker = std::function<std::shared_ptr<FTDocumentViewModel>(
      const std::shared_ptr<FTElement>& element, const std::shared_ptr<FTSession>& session)>;
  static void setDocumentViewModelMaker(DocumentViewModelMaker maker);

  static std::shared_ptr<FTLocalFilesViewModel> initWithRootPathAndClipboard(std::shared_ptr<FTClipboard> clipboard);
  static std::shared_ptr<FTLocalFilesViewModel> initWithDocumentPath();
  static std::shared_ptr<FTLocalFilesViewModel> initWithPath(std::shared_ptr<FTElement> directory,
                                                             std::shared_ptr<FTClipboard> clipboard);
  static std::shared_ptr<FTLocalFilesViewModel> initWithAssetRootAndClipboard(std::shared_ptr<FTClipboard> clipboard);
  static std::shared_ptr<FTLocalFilesViewModel> initWithAssetGroup(std::shared_ptr<FTElement> group,
                                                                   std::shared_ptr<FTClipboard> clipboard);
  ~FTLocalFilesViewModel() override;

  const std::shared_ptr<FTElement>& directory() const { return m_directory; }
  const std::vector<std::shared_ptr<FTElement>>& fileList() const { return m_fileList; }
  bool showAssets() const { return m_showAssets; }
  const std::shared_ptr<FTSession>& session() const { return m_session; }
  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  const DirectoryWatcher* directoryWatcher() const { return m_directoryWatcher.get(); }

  std::size_t getNumberOfFiles() const override { return m_fileList.size(); }
  std::shared_ptr<FTElementViewModel> getElementAtIndex(std::size_t index) const override;
  bool isItemEditableAtIndex(std::size_t index) const override;
  void registerForListRefresh(RefreshBlock refreshBlock) override { m_refreshBlock = std::move(refreshBlock); }

  bool showClipboard() const override { return m_showClipboard; }
  bool hasSession() const override { return m_hasSession; }
  bool canEdit() const override { return m_canEdit; }
  bool showActions() const override { return m_showActions; }
  std::string folderName() const override { return m_folderName; }

  void setSession(std::shared_ptr<FTSession> session) override;
  void closeSession() override;

  // Kind 0: the folder's list; 2: the album's; 5: the album list; else null.
  // The new model gets this one's clipboard and session.
  std::shared_ptr<FTFileListViewModel> getFilesListViewModelAtIndex(std::size_t index) override;
  std::shared_ptr<FTDocumentViewModel> getDocumentViewModelAtIndex(std::size_t index) override;
  std::shared_ptr<FTRenameFileViewModel> getRenameViewModelAtIndex(std::size_t index) override;
  std::shared_ptr<FTCreateFolderViewModel> getCreateFolderViewModel() override;
  std::shared_ptr<FTClipboardViewModel> getClipboardViewModel() override;
  // Takes the address out of the clipboard first, then removes the item
  // (a failure is ignored); the watcher brings the new list.
  void removeFileAtindex(std::size_t index) override;
  // The clipboard's partner entries into the shown folder, through the
  // session's partner-side manipulator; the clipboard is emptied once the
  // requests are sent. A folder that takes no download (the photo library)
  // calls the block; without a session nothing happens.
  void downloadFilesWithInvalidTargetBlock(std::function<void()> invalidTargetBlock);

  void directoryDidChange(DirectoryWatcher& watcher) override;

 private:
  FTLocalFilesViewModel(std::shared_ptr<FTElement> directory, std::shared_ptr<FTClipboard> clipboard,
                        std::string folderName);
  static std::shared_ptr<FTLocalFilesViewModel> Make(std::shared_ptr<FTElement> directory,
                                                     std::shared_ptr<FTClipboard> clipboard, std::string folderName);
  void observeClipboard();
  void watchDirectory();
  void loadFromRoot();
  void loadFromURL(const FTURL& url);
  void loadAssetGroups();
  void loadAssetsOfGroup(const std::string& groupName);
  void appendAndRefresh(const std::vector<std::shared_ptr<FTElement>>& elements);
  void refresh();
  void finishSetUp();
  void setShowClipboard(bool shown);
  void setCanEdit(bool canEdit);
  void updateShowActions();
  std::shared_ptr<FTElement> elementAt(std::size_t index) const;

  std::shared_ptr<FTElement> m_directory;
  std::vector<std::shared_ptr<FTElement>> m_fileList;
  std::string m_folderName;
  bool m_showAssets = false;
  bool m_showClipboard = false;
  bool m_canEdit = false;
  bool m_hasSession = false;
  bool m_showActions = false;
  std::shared_ptr<FTSession> m_session;
  std::shared_ptr<FTClipboard> m_clipboard;
  RefreshBlock m_refreshBlock;
  std::unique_ptr<DirectoryWatcher> m_directoryWatcher;
  // Last: its observations end before the members above go.
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
