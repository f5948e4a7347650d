#pragma once
// Registers the file-transfer screens' storyboards:
// - "FTLocalFileList": the device-side list (initial scene) with its segues
//   "showFolder", "showAssetGroups", "showUserTempFolder" (a next list),
//   "showFile" (the document screen) and "embedClipboard" (the clipboard
//   bar, nib "FTClipboardView"), and the device-side navigation stack
//   "FTLocalFilesNavigationController" over that list, which presents the
//   session screen "FTSessionContainerViewController" ("showSession"); the
//   session screen embeds that stack ("embedLocalFiles") and a navigation
//   stack over the partner's list "FTRemoteFileListViewController"
//   ("embedRemoteFiles"), and presents "FTProgressViewController"
//   ("showProgress"); the partner's list opens the next partner list
//   ("showFolder") and embeds the clipboard bar ("embedClipboard");
// - "FTDocument": the document screen (initial scene);
// and installs the lists' maker of the document screen's model.
// Main thread.
namespace oxgui {

void RegisterFileTransferStoryboards();

}  // namespace oxgui
