#pragma once
// The usage-statistics record of a sending file transfer: the "Filetransfer"
// event with the transceiver's type, the size of the first file whose
// sending started, how long the sending took and how it ended (1 completed,
// 2 aborted, 3 cancelled). The sender starts the clock and gives the file's
// size when a file begins; a result reports once and resets the record, so
// that a file begun afterwards is reported on its own.
//
// The clock is the platform's monotonic one (oxplatform::GetClock): tests
// install a manual clock.
//
// Threads: any (the sender's owner, its command thread and its
// transmitter's thread). m_mutex guards the message and the start time; the
// report is handed to the statistics service after it is released.

#include <cstdint>
#include <mutex>
#include <optional>

#include "datatransceiver/DataTransceiverType.h"
#include "statistics/Filetransfer.pb.h"

namespace oxdatatransceiver {

class FileTransferStatistics {
 public:
  // The results a sender reports.
  static constexpr std::int32_t kResultCompleted = 1;
  static constexpr std::int32_t kResultAborted = 2;
  static constexpr std::int32_t kResultCancelled = 3;

  explicit FileTransferStatistics(DataTransceiverType type);
  FileTransferStatistics(const FileTransferStatistics&) = delete;
  FileTransferStatistics& operator=(const FileTransferStatistics&) = delete;

  // Starts the clock with the current time unless it runs.
  void StartClock();
  // Stores the size unless one is stored.
  void SetFileSize(std::uint64_t size);
  // Nothing while the clock is not running. Otherwise the result and the
  // time since the start in whole milliseconds go into the message with the
  // client's core data, the message is sent as the "Filetransfer" event, and
  // the record starts afresh (clock stopped, no size). A result outside 1 to
  // 3 is logged and reported as nothing.
  void ReportResult(std::int32_t result);

  // Whether the clock runs; for tests and logs.
  bool IsClockRunning() const;

 private:
  // What the constructor made: a report restores the message from it.
  const oxstatisticsevents::Filetransfer m_template;
  mutable std::mutex m_mutex;
  oxstatisticsevents::Filetransfer m_message;    // under m_mutex
  std::optional<std::uint64_t> m_startNanoseconds;  // under m_mutex
};

}  // namespace oxdatatransceiver
