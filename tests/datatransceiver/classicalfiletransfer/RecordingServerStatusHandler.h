/*
 * Turns each notification into one text line and each query into a line plus a callback that is
 * either run at once or kept. All lines go through Add, so their order in the list is the order in
 * which the calls took the lock. Queries go through Query, which chooses between the two ways of
 * answering by looking at answerAtOnce. One mutex guards the lines and the kept callback, so a
 * test may read them while another thread is still reporting.
 */
#pragma once
// A serving-side status handler that records every call as a line, and
// answers queries as the test says: kept for later (the default), or
// answered inside the call.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"

namespace oxtest {

class RecordingServerStatusHandler : public oxdatatransceiver::IClassicalFileTransferStatusHandlerServer {
 public:
  using Answer = oxdatatransceiver::ClassicalFileTransferServerAnswer;

  // Answered inside the query call when set.
  std::optional<std::int32_t> answerAtOnce;

  // Returns a copy made under the lock, so the caller can compare it while further calls are being
  // added.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Drops the lines only; a kept answer callback survives and can still be taken.
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The last query's answer callback (empty when none waits).
  Answer TakeAnswer() {
    std::lock_guard lock(mutex_);
    Answer answer = std::move(answer_);
    // A moved-from callback is not guaranteed to be empty, so it is cleared explicitly. Without
    // this a second TakeAnswer could return something that looks callable.
    answer_ = nullptr;
    return answer;
  }

  void OnDirectoryHandled(const std::shared_ptr<const oxdatatransceiver::File>&, const std::string& basePath,
                          bool createdHere) override {
    // The optional last word appears only when the flag is true: base path "/a" gives
    // "OnDirectoryHandled /a here" or just "OnDirectoryHandled /a". Tests match the exact text, so
    // a change of spacing or wording here breaks them.
    Add("OnDirectoryHandled " + basePath + (createdHere ? " here" : ""));
  }
  void OnFileExistsResolved(const std::string& path, std::int32_t kind) override {
    Add("OnFileExistsResolved " + path + " " + std::to_string(kind));
  }
  // Only the name is recorded; a test cannot tell from the line which file or reason was given.
  void OnTransferAborted(const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&, const std::string&,
                         const std::string&, std::int32_t) override {
    Add("OnTransferAborted");
  }
  void OnFileWrittenFromStart(const std::string& path, std::int32_t) override { Add("OnFileWrittenFromStart " + path); }
  void OnFileResumed(const std::string& path, std::int32_t) override { Add("OnFileResumed " + path); }
  void OnFileCompleted(const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&, const std::string&,
                       const std::string&, std::int32_t) override {
    Add("OnFileCompleted");
  }
  void OnRequestRefused(std::int32_t refused) override { Add("OnRequestRefused " + std::to_string(refused)); }
  void OnTransferStarted(std::int32_t) override { Add("OnTransferStarted"); }
  void OnRenamed(const std::string& oldPath, const std::string& newPath, bool isDirectory) override {
    Add("OnRenamed " + oldPath + " " + newPath + (isDirectory ? " directory" : ""));
  }
  void OnTransferOperationEnded(std::int32_t direction) override {
    Add("OnTransferOperationEnded " + std::to_string(direction));
  }
  void OnTransferProgress(const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&, bool) override {
    Add("OnTransferProgress");
  }
  void OnTransferStatus(std::int32_t type, const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&,
                        std::int32_t) override {
    Add("OnTransferStatus " + std::to_string(type));
  }
  // The list of paths is ignored and only the single path enters the line, as in the other two
  // queries that take a list.
  void QueryIncomingTransfer(const std::vector<std::string>&, const std::string& path, Answer answer) override {
    Query("QueryIncomingTransfer " + path, std::move(answer));
  }
  void QueryOutgoingTransfer(const std::vector<std::string>&, const std::string& path, Answer answer) override {
    Query("QueryOutgoingTransfer " + path, std::move(answer));
  }
  void QueryDelete(const std::vector<std::string>&, const std::string& path, Answer answer) override {
    Query("QueryDelete " + path, std::move(answer));
  }
  void QueryRename(const std::string& oldPath, const std::string& newPath, Answer answer) override {
    Query("QueryRename " + oldPath + " " + newPath, std::move(answer));
  }
  void QueryCreateDirectory(const std::string& path, Answer answer) override {
    Query("QueryCreateDirectory " + path, std::move(answer));
  }
  void OnReset() override { Add("OnReset"); }
  void OnFileDeleted(const std::string& path, bool isDirectory) override {
    Add("OnFileDeleted " + path + (isDirectory ? " directory" : ""));
  }
  void OnFileDeleteFailed(const std::string& path) override { Add("OnFileDeleteFailed " + path); }
  void OnOutgoingTransferPathInvalid(const std::string& path) override { Add("OnOutgoingTransferPathInvalid " + path); }
  void OnSessionStarted(const oxhelper::ParticipantIdentifier&) override { Add("OnSessionStarted"); }
  void OnSessionEnded() override { Add("OnSessionEnded"); }
  void OnSessionAccepted(const std::wstring& name) override {
    // Lines are narrow strings, so wide names are converted to UTF-8 first.
    Add("OnSessionAccepted " + oxhelper::WString2Utf8(name, true));
  }
  void OnSessionDenied(const std::wstring& name) override {
    Add("OnSessionDenied " + oxhelper::WString2Utf8(name, true));
  }
  void OnGetContentsFailed(std::int32_t errorType, const std::string& path) override {
    Add("OnGetContentsFailed " + std::to_string(errorType) + " " + path);
  }
  void OnGetContentsSent(const std::string& path) override { Add("OnGetContentsSent " + path); }
  void OnIncomingTransferAnswer(const std::string& path) override { Add("OnIncomingTransferAnswer " + path); }

 private:
  void Add(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Records the query before answering, so lines caused by the answer follow the query's own line.
  // The answer runs with the mutex free, because it may call back into this handler and Add would
  // then lock the same non-recursive mutex again.
  void Query(const std::string& call, Answer answer) {
    Add(call);
    if (answerAtOnce) {
      answer(*answerAtOnce);
      return;
    }
    std::lock_guard lock(mutex_);
    // Only one callback is kept: a second query before TakeAnswer replaces the first, whose answer
    // is then never given through this handler.
    answer_ = std::move(answer);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  Answer answer_;
};

}  // namespace oxtest
