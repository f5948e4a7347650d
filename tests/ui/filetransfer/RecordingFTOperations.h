#pragma once
// An operations object that records every message the screens send, with its
// arguments, in order, as one line each:
//   requestDirWithPath:isInitialRequest: /a 0
//   remoteRenameFrom:to: b.txt c.txt
//   downloadFiles: [/a/x, /a/y]
// and posts the two notifications of the operations side on the main queue,
// as the real side does (they arrive when the main queue runs). Main thread.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTOperations.h"

namespace oxtest {

class RecordingFTOperations : public oxgui::FTOperations {
 public:
  void requestDirWithPath(const std::string& path, bool isInitialRequest) override {
    Record("requestDirWithPath:isInitialRequest: " + path + (isInitialRequest ? " 1" : " 0"));
  }
  void remoteCreateDirWithName(const std::string& name) override { Record("remoteCreateDirWithName: " + name); }
  void remoteDelete(const std::string& name) override { Record("remoteDelete: " + name); }
  void remoteRenameFrom(const std::string& oldName, const std::string& newName) override {
    Record("remoteRenameFrom:to: " + oldName + " " + newName);
  }
  void setLocalPath(const std::string& path) override { Record("setLocalPath: " + path); }
  void setRemotePath(const std::string& path) override { Record("setRemotePath: " + path); }
  void downloadFiles(const std::vector<std::string>& paths) override { Record("downloadFiles: " + List(paths)); }
  void uploadFiles(const std::vector<std::string>& paths) override { Record("uploadFiles: " + List(paths)); }
  void cancelFiletransfer() override { Record("cancelFiletransfer"); }
  void closeSession() override { Record("closeSession"); }

  const std::vector<std::string>& messages() const { return messages_; }
  // The messages so far, forgotten.
  std::vector<std::string> Take() { return std::exchange(messages_, {}); }

  // Posts "FTRecFolderV2" with the value (a shared-pointer box of a listing)
  // under "FTRecFolderKeyV2"; a nil value posts the notice without the key.
  static void PostFolderListing(oxplatform::Object box) {
    oxplatform::UserInfo userInfo;
    if (!box.IsNil()) userInfo[oxgui::kFTRecFolderKey] = std::move(box);
    Post(oxgui::kFTRecFolderNotification, std::move(userInfo));
  }
  // Posts "FTReceivedNewFolderNotification" with the partner path.
  static void PostNewFolder(const std::string& partnerPath) {
    oxplatform::UserInfo userInfo;
    userInfo[oxgui::kFTReceivedNewFolderNotificationKey] = oxplatform::Object(partnerPath);
    Post(oxgui::kFTReceivedNewFolderNotification, std::move(userInfo));
  }

 private:
  static void Post(const char* name, oxplatform::UserInfo userInfo) {
    oxplatform::PostToMainQueue([name, userInfo = std::move(userInfo)] {
      oxplatform::NotificationCenter::DefaultCenter().PostNotification(name, nullptr, userInfo);
    });
  }
  static std::string List(const std::vector<std::string>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + paths[i];
    return text + "]";
  }
  void Record(std::string message) { messages_.push_back(std::move(message)); }

  std::vector<std::string> messages_;
};

}  // namespace oxtest
