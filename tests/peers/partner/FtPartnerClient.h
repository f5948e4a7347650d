#pragma once
// The full file-transfer partner: the product's client instance with the
// partner's own commands service and transfer engine, its commands sent on
// the partner's meeting transport (the partner's file stream), and the
// device's file-transfer commands (on its file and private streams, which
// the transport subscribes once the device opened them, unless the meeting
// delivers them unasked) (class 4: the engine's chunk
// command 63 to the engine, the classical ones to the instance) handed to it
// on the partner's commands service. The partner's user is a recording
// status handler that answers a question on an existing file with "write
// anew" (1), which keeps an equal prefix (the device checks its CRC-32) and
// writes a changed one anew.
//
// Threads: a thread of its own owns the transport while the client lives (it
// sends what the instance queued and takes the device's commands); the
// caller must not use the transport meanwhile. The device's other commands
// are kept (Others). The calls below are the caller's, one at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/peers/partner/RsMeetingTransport.h"

namespace oxdatatransceiver {
class DataTransceiverCommandsService;
class DataTransceiverInstanceClassicalFileTransferClient;
class ParticipantOptionsClassicalFileTransfer;
class TransferSessionOptions;
}  // namespace oxdatatransceiver

namespace oxtest::peers {

class FtPartnerSocket;
class FtPartnerSession;
class RecordingClientStatusHandler;

class FtPartnerClient {
 public:
  // Downloads are written below `downloadRoot` (the partner's documents
  // folder), by the device's directory part of each file.
  FtPartnerClient(RsMeetingTransport& transport, std::filesystem::path downloadRoot);
  FtPartnerClient(const FtPartnerClient&) = delete;
  FtPartnerClient& operator=(const FtPartnerClient&) = delete;
  // The instance goes (telling the device), then the thread.
  ~FtPartnerClient();

  // The session (200) and the root listing; false when the listing did not
  // come within `bound`.
  bool Start(std::chrono::milliseconds bound);
  // Sends the local file into the device's directory (below its shared
  // folder); false when the upload did not end within `bound` or ended with
  // the file skipped, refused or cancelled.
  bool Upload(const std::filesystem::path& file, const std::string& deviceDirectory, std::chrono::milliseconds bound);
  // Fetches the file of the device's directory into the download root; as
  // Upload.
  bool Download(const std::string& deviceDirectory, const std::string& name, std::chrono::milliseconds bound);

  // The status handler's record, a line a call.
  std::vector<std::string> Calls() const;
  // The device's file-transfer commands as "type@stream type", a run of
  // chunk commands as one.
  std::vector<std::string> Received() const;
  // The device's commands that were not the file transfer's.
  std::vector<oxhelper::BCommand> Others() const;
  // What went wrong last (the operation that did not end, the calls it made).
  const std::string& Failure() const { return failure_; }
  // Asked while a wait goes on: a text (the session ended) ends the wait at
  // once, and the operation fails with it.
  void SetStop(std::function<std::string()> stop) { stopAsk_ = std::move(stop); }

 private:
  void Pump();
  // Waits for the n-th end of a transfer operation of the direction (1 up, 2 down).
  bool AwaitEnd(std::int32_t direction, std::size_t count, std::chrono::milliseconds bound);
  // Waits for the handler's record to meet `condition`, at most `bound`,
  // asking the stop function between slices; false (and stopped_ set when
  // it said stop) when it did not.
  bool WaitForCalls(const std::function<bool(const std::vector<std::string>&)>& condition,
                    std::chrono::milliseconds bound);
  // "WHAT did not end", or "WHAT stopped: " with the reason the stop function gave.
  std::string Unfinished(const std::string& what) const;
  // Why the operation's file was not transferred, from the calls since
  // `from` (the device's error codes and texts, or the local error); empty
  // when none says it was not.
  std::string FailureSince(std::size_t from) const;

  RsMeetingTransport& transport_;
  const std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> service_;
  const std::shared_ptr<FtPartnerSession> session_;
  const std::shared_ptr<FtPartnerSocket> socket_;
  const std::shared_ptr<RecordingClientStatusHandler> handler_;
  std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions_;
  std::shared_ptr<oxdatatransceiver::ParticipantOptionsClassicalFileTransfer> options_;
  std::shared_ptr<oxdatatransceiver::DataTransceiverInstanceClassicalFileTransferClient> instance_;
  std::size_t ended_[3] = {0, 0, 0};
  std::string failure_;
  std::function<std::string()> stopAsk_;
  std::string stopped_;  // what the stop function said when it ended a wait

  mutable std::mutex mutex_;
  bool stop_ = false;  // under mutex_
  std::vector<oxhelper::BCommand> others_;  // under mutex_
  std::vector<std::string> received_;       // under mutex_
  std::thread pump_;
};

}  // namespace oxtest::peers
