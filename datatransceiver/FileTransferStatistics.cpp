/*
 * Times one sending and turns its outcome into a single usage event. The start time is the gate:
 * StartClock sets it only when it is empty, and ReportResult sends nothing without it and clears
 * it. Of two results that compete for one start, only the first is therefore reported.
 */
#include "datatransceiver/FileTransferStatistics.h"

#include <boost/format.hpp>
#include <utility>

#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/ClientStatisticsEventSender.h"

namespace oxdatatransceiver {

namespace {

oxstatisticsevents::Filetransfer MakeTemplate(DataTransceiverType type) {
  oxstatisticsevents::Filetransfer message;
  const auto kind = static_cast<int>(type);
  // The numeric value of the type is reused as the event's kind; a type without a matching kind
  // leaves the field unset.
  if (oxstatisticsevents::Filetransfer::TransferKind_IsValid(kind)) {
    message.set_transferkind(static_cast<oxstatisticsevents::Filetransfer::TransferKind>(kind));
  }
  return message;
}

std::uint64_t NowNanoseconds() { return oxplatform::GetClock()->BootTimeNanoseconds(); }

}  // namespace

FileTransferStatistics::FileTransferStatistics(DataTransceiverType type)
    : m_template(MakeTemplate(type)), m_message(m_template) {}

void FileTransferStatistics::StartClock() {
  const std::uint64_t now = NowNanoseconds();
  std::lock_guard lock(m_mutex);
  if (!m_startNanoseconds) m_startNanoseconds = now;
}

void FileTransferStatistics::SetFileSize(std::uint64_t size) {
  std::lock_guard lock(m_mutex);
  // Presence decides, not the value: a first size of 0 also stays until a report resets the
  // message.
  if (!m_message.has_firstfilesize()) m_message.set_firstfilesize(size);
}

bool FileTransferStatistics::IsClockRunning() const {
  std::lock_guard lock(m_mutex);
  return m_startNanoseconds.has_value();
}

void FileTransferStatistics::ReportResult(std::int32_t result) {
  if (!oxstatisticsevents::Filetransfer::Result_IsValid(result)) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"FileTransferStatistics::ReportResult: unknown result %1%") % result, 300);
    }
    return;
  }
  const std::uint64_t now = NowNanoseconds();
  oxstatisticsevents::Filetransfer message;
  {
    std::lock_guard lock(m_mutex);
    if (!m_startNanoseconds) return;
    // The clock never goes back; a start read after `now` on another
    // thread counts as no time.
    const std::uint64_t elapsed = now > *m_startNanoseconds ? now - *m_startNanoseconds : 0;
    m_message.set_result(static_cast<oxstatisticsevents::Filetransfer::Result>(result));
    // Whole milliseconds, rounded down: 1,999,999 ns are reported as 1.
    m_message.set_durationms(elapsed / 1000 / 1000);
    // Taken in the same locked step as the clock reset, so another thread finds either the old
    // record or a fresh one, never a mix.
    message = std::exchange(m_message, m_template);
    m_startNanoseconds.reset();
  }
  oxclientbase::ClientStatisticsEventSender().FillCoreData(*message.mutable_coredata());
  oxclientbase::kEventDtFtFile.Send(message);
}

}  // namespace oxdatatransceiver
