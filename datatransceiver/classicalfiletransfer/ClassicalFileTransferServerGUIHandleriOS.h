#pragma once
// The device's status handler of the serving file transfer: of everything
// the transfers report it shows two things, each as a line in the session's
// chat window (hub event 1045): a file sent to the partner, and a file
// received from it, which is also shown as a local notification. Each line
// names the session (the chat window of another session does not show it). Everything
// else is accepted and ignored. The device never asks its user about single
// requests: a query (reached only for a partner whose record asks each
// time) is refused at once, so that no request waits for an answer that
// never comes.
//
// Threads: any; it keeps no state of its own. The hub and the notification
// service do their own locking and hand-over to the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"

namespace oxshared {
class CEventHub;
class IPlatformNotifications;
}  // namespace oxshared

namespace oxdatatransceiver {

class ClassicalFileTransferServerGUIHandleriOS : public IClassicalFileTransferStatusHandlerServer {
 public:
  // The status event of a transfer whose current file is complete.
  static constexpr std::int32_t kStatusFileDone = 8;
  // Message kinds of the chat line.
  static constexpr std::int32_t kKindFileSent = 0;
  static constexpr std::int32_t kKindFileReceived = 3;
  // What a query answers.
  static constexpr ClassicalFileTransferServerQueryResponse kRefused = 0;

  // Each left empty is the process's own (the hub, the notification service,
  // the localized texts).
  struct Collaborators {
    std::function<std::shared_ptr<oxshared::CEventHub>()> hub;
    std::function<std::shared_ptr<oxshared::IPlatformNotifications>()> notifications;
    std::function<std::wstring(const std::wstring& textId)> localized;
    // The session whose transfers these are.
    std::int32_t sessionId = 0;
  };

  explicit ClassicalFileTransferServerGUIHandleriOS(Collaborators collaborators);

  // The last element of a file's name as a path: the text after the last
  // "/", the whole name without one, "." for a name that ends in "/".
  static std::string LastNameElement(const std::string& name);

  void OnDirectoryHandled(const std::shared_ptr<const File>&, const std::string&, bool) override {}
  void OnFileExistsResolved(const std::string&, std::int32_t) override {}
  void OnTransferAborted(const std::shared_ptr<FileTransferProgress>&, const std::string&, const std::string&,
                         std::int32_t) override {}
  void OnFileWrittenFromStart(const std::string&, std::int32_t) override {}
  void OnFileResumed(const std::string&, std::int32_t) override {}
  // A file sent to the partner: "<IDS_FILE_HAS_BEEN_SENT> <name>" as kind 0
  // with its path. Only for a sending transfer: a received file's line is
  // the other report's.
  void OnFileCompleted(const std::shared_ptr<FileTransferProgress>& progress, const std::string& sourceDirectory,
                       const std::string& targetDirectory, std::int32_t transferKind) override;
  void OnRequestRefused(std::int32_t) override {}
  void OnTransferStarted(std::int32_t) override {}
  void OnRenamed(const std::string&, const std::string&, bool) override {}
  void OnTransferOperationEnded(std::int32_t) override {}
  void OnTransferProgress(const std::shared_ptr<FileTransferProgress>&, bool) override {}
  // Status 8 of a receiving transfer: "<IDS_FILE_RECEIVED>" as kind 3 with
  // the path, and the notification "<text> <name>".
  void OnTransferStatus(std::int32_t statusType, const std::shared_ptr<FileTransferProgress>& progress,
                        std::int32_t extra) override;

  void QueryIncomingTransfer(const std::vector<std::string>&, const std::string&,
                             ClassicalFileTransferServerAnswer answer) override;
  void QueryOutgoingTransfer(const std::vector<std::string>&, const std::string&,
                             ClassicalFileTransferServerAnswer answer) override;
  void QueryDelete(const std::vector<std::string>&, const std::string&,
                   ClassicalFileTransferServerAnswer answer) override;
  void QueryRename(const std::string&, const std::string&, ClassicalFileTransferServerAnswer answer) override;
  void QueryCreateDirectory(const std::string&, ClassicalFileTransferServerAnswer answer) override;
  void OnReset() override {}
  void OnFileDeleted(const std::string&, bool) override {}
  void OnFileDeleteFailed(const std::string&) override {}
  void OnOutgoingTransferPathInvalid(const std::string&) override {}
  void OnSessionStarted(const oxhelper::ParticipantIdentifier&) override {}
  void OnSessionEnded() override {}
  void OnSessionAccepted(const std::wstring&) override {}
  void OnSessionDenied(const std::wstring&) override {}
  void OnGetContentsFailed(std::int32_t, const std::string&) override {}
  void OnGetContentsSent(const std::string&) override {}
  void OnIncomingTransferAnswer(const std::string&) override {}

 private:
  void FireMessage(std::int32_t kind, const std::wstring& text, const std::string& path) const;
  std::wstring Localized(const wchar_t* textId) const;

  const Collaborators m_collaborators;
};

}  // namespace oxdatatransceiver
