/*
 * Lets a test follow a file transfer by the lines its callbacks leave. The overrides turn their
 * arguments into text for Add(), which appends the line under the lock and wakes WaitFor(). The
 * three questions go through Query(), which records them too and then either answers or keeps the
 * callback for TakeAnswer(). The reading methods take the same lock, so they may run on another
 * thread than the callbacks. The two public switches are not under it and should be set before
 * callbacks begin.
 */
#pragma once
// A client status handler that records every call as a line and answers
// its three questions (file access, file exists, transfer error) as
// scripted: at once with a set answer, or kept for the caller to answer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxtest::peers {

// The wording of the lines matters to callers: Has() compares whole lines, so a changed word or
// space makes a check miss. Several callbacks drop arguments, such as progress objects or
// directions, and those cannot be checked through the lines.
class RecordingClientStatusHandler : public oxdatatransceiver::IClassicalFileTransferStatusHandlerClient {
 public:
  using Answer = oxdatatransceiver::ClassicalFileTransferClientAnswer;
  using Resume = oxdatatransceiver::ClassicalFileTransferResumeType;

  // Answered inside the question's call when set.
  std::optional<Resume> answerAtOnce;
  // OnClientSessionClosed throws (a failing user interface).
  bool throwOnClose = false;

  // A copy made under the lock, so the caller can go through it while more calls arrive.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Matches the full line, arguments included: after "OnRequestRefused 3", asking for
  // "OnRequestRefused" gives false.
  bool Has(const std::string& call) const {
    std::lock_guard lock(mutex_);
    for (const std::string& line : calls_)
      if (line == call) return true;
    return false;
  }
  // Waits until the calls so far satisfy the condition (looked at again
  // after each call, under the handler's lock: the condition must not call
  // the handler); false when they did not within `bound`.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
               std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // The condition is tried before the first wait, so calls made earlier count, and once more
    // when the time is up; that last result is returned.
    return changed_.wait_for(lock, bound, [&] { return condition(calls_); });
  }
  // Removes the lines only. Recorded access errors, the last listing and a waiting answer stay.
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The last question's answer callback (empty when none waits).
  Answer TakeAnswer() {
    std::lock_guard lock(mutex_);
    // The move alone need not leave answer_ empty; setting it to null makes sure a second call
    // does not hand out the same callback.
    Answer answer = std::move(answer_);
    answer_ = nullptr;
    return answer;
  }
  // The system error of the last file of `path` that could not be opened
  // or created here (QueryFileAccessFailed); none when none failed.
  std::optional<std::int32_t> AccessErrorOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Goes from the newest entry back, so a repeated failure gives its latest code: with (a, 13),
    // (b, 2), (a, 5) recorded, a gives 5.
    for (auto it = accessErrors_.rbegin(); it != accessErrors_.rend(); ++it) {
      if (it->first == path) return it->second;
    }
    return std::nullopt;
  }
  // The last listing that arrived.
  std::shared_ptr<oxdatatransceiver::FileGroup> LastListing() const {
    // Shares the group with whoever delivered it; null before the first listing.
    std::lock_guard lock(mutex_);
    return listing_;
  }

  void OnDirectoryHandled(const std::shared_ptr<const oxdatatransceiver::File>&, const std::string& basePath,
                          bool createdHere) override {
    // "OnDirectoryHandled /x here" when it was created here, otherwise "OnDirectoryHandled /x"
    // with no ending.
    Add("OnDirectoryHandled " + basePath + (createdHere ? " here" : ""));
  }
  void OnFileExistsResolved(const std::string& path, std::int32_t kind) override {
    Add("OnFileExistsResolved " + path + " " + std::to_string(kind));
  }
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
    // Only a directory gets a last word; a file's line ends with the new path.
    Add("OnRenamed " + oldPath + " " + newPath + (isDirectory ? " directory" : ""));
  }
  void OnTransferOperationEnded(std::int32_t direction) override {
    Add("OnTransferOperationEnded " + std::to_string(direction));
  }
  // Leaves no line and wakes nobody, so WaitFor() cannot be used to wait for progress.
  void OnTransferProgress(const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&, bool) override {}
  void OnTransferStatus(std::int32_t, const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&,
                        std::int32_t) override {}

  void OnOperationRunningChanged(bool running) override {
    Add(std::string("OnOperationRunningChanged ") + (running ? "1" : "0"));
  }
  void OnEndSessionReceived(std::int32_t reason) override { Add("OnEndSessionReceived " + std::to_string(reason)); }
  void OnContentsReceived(const std::shared_ptr<oxdatatransceiver::FileGroup>& group) override {
    {
      // The listing is stored before the line, so whoever the line wakes finds it in
      // LastListing(). The block ends the lock before Add(), which takes the same mutex and would
      // otherwise deadlock.
      std::lock_guard lock(mutex_);
      listing_ = group;
    }
    // For example "OnContentsReceived /home 3"; a null group leaves the name with a trailing
    // space.
    Add("OnContentsReceived " + (group ? group->GetBasePath() + " " + std::to_string(group->GetFileCount()) : ""));
  }
  void OnDirectoryCreateResult(const std::string& path, std::uint32_t code) override {
    Add("OnDirectoryCreateResult " + path + " " + std::to_string(code));
  }
  void OnDeleteStarted() override { Add("OnDeleteStarted"); }
  void OnDeleteFinished() override { Add("OnDeleteFinished"); }
  void OnEntryDeleted(const std::string& path, bool isDirectory, std::uint32_t code) override {
    // "OnEntryDeleted /a directory 0" for a directory, "OnEntryDeleted /a 0" for a file, the
    // number being the code passed in.
    Add("OnEntryDeleted " + path + (isDirectory ? " directory " : " ") + std::to_string(code));
  }
  // The error code is not part of the line; it can be read only through AccessErrorOf(). It is
  // stored before the line is added, so a test woken by the line can already ask for it.
  void QueryFileAccessFailed(std::int32_t direction, const std::string& path, std::int32_t errorCode,
                             std::uint8_t partnerFlag, Answer answer) override {
    {
      std::lock_guard lock(mutex_);
      accessErrors_.emplace_back(path, errorCode);
    }
    Query("QueryFileAccessFailed " + std::to_string(direction) + " " + path + " " + std::to_string(partnerFlag),
          std::move(answer));
  }
  void QueryFileExists(const std::string& name, std::uint64_t partnerSize, std::uint64_t localSize,
                       const std::wstring&, const std::wstring&, const std::string& first, const std::string& second,
                       Answer answer) override {
    // The two wide texts are left out of the line; the sizes stand with the partner's first.
    Query("QueryFileExists " + name + " " + std::to_string(partnerSize) + " " + std::to_string(localSize) + " " +
              first + " " + second,
          std::move(answer));
  }
  void QueryTransferError(const std::string& name, const std::string& directory, std::int32_t type,
                          std::int32_t code, Answer answer) override {
    Query("QueryTransferError " + name + " " + directory + " " + std::to_string(type) + " " + std::to_string(code),
          std::move(answer));
  }
  void OnEmptyRootListing() override { Add("OnEmptyRootListing"); }
  void OnRenameFailed(const std::wstring& code) override { Add("OnRenameFailed " + oxhelper::WStringToString(code)); }
  void OnContentsFailed() override { Add("OnContentsFailed"); }
  void OnRequestInvalid() override { Add("OnRequestInvalid"); }
  void OnWalkFailed(const std::filesystem::path& path, int code) override {
    Add("OnWalkFailed " + path.string() + " " + std::to_string(code));
  }
  void OnTargetNotCreatable(const std::string& path, std::int32_t code) override {
    Add("OnTargetNotCreatable " + path + " " + std::to_string(code));
  }
  void OnClientSessionStarted() override { Add("OnClientSessionStarted"); }
  void OnClientSessionClosed() override {
    // Recorded before the throw, so the call can be seen even when it fails.
    Add("OnClientSessionClosed");
    if (throwOnClose) throw std::runtime_error("the user interface is gone");
  }

 private:
  void Add(const std::string& call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
  }
  // The line comes first, so the question is recorded before its answer has any effect.
  void Query(const std::string& call, Answer answer) {
    Add(call);
    if (answerAtOnce) {
      // Called without the lock: the answer may lead to further callbacks on this thread, and
      // their Add() needs the mutex.
      answer(*answerAtOnce);
      return;
    }
    std::lock_guard lock(mutex_);
    // Only one answer is kept; a later question replaces one that was not taken.
    answer_ = std::move(answer);
  }

  // Mutable, as the const reading methods lock and wait too.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  // In order of arrival, with repeated paths kept; AccessErrorOf() relies on that order.
  std::vector<std::pair<std::string, std::int32_t>> accessErrors_;
  Answer answer_;
  std::shared_ptr<oxdatatransceiver::FileGroup> listing_;
};

}  // namespace oxtest::peers
