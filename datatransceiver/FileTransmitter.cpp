/*
 * Sends selected files one after another on a single worker. TransmitFile stores the selection
 * under the mutex and wakes the worker; FileThread takes it, and RunTransmission opens and
 * positions the source before the base's send loop reads from it. A file that fails there goes to
 * Refuse instead, and the worker carries on with the next selection. The source has one current
 * file, so code that moves it has to put it back.
 */
#include "datatransceiver/FileTransmitter.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <limits>
#include <utility>

#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/files/IFileDataSource.h"

namespace oxdatatransceiver {

std::shared_ptr<FileTransmitter> FileTransmitter::Create(std::uint32_t transferId,
                                                         std::shared_ptr<IFileDataSource> source,
                                                         SourceRequestFunction request,
                                                         std::shared_ptr<TransferControl> control) {
  return TakeOwnership(new FileTransmitter(transferId, std::move(source), std::move(request), std::move(control)));
}

FileTransmitter::FileTransmitter(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source,
                                 SourceRequestFunction request, std::shared_ptr<TransferControl> control)
    : DataTransmitter(transferId, source, std::move(request), std::move(control)), m_fileSource(std::move(source)) {}

// Done here rather than left to the base: once this destructor has finished, virtual calls no
// longer reach the WakeForAbort override, and a worker waiting on m_fileEvent would not be woken.
FileTransmitter::~FileTransmitter() { Abort(false); }

void FileTransmitter::TransmitFile(std::uint32_t index, bool restart, std::uint64_t startOffset) {
  // A file whose data is not all read yet is cut short; one that is (its
  // worker may still be on its way back) ends by itself.
  PrepareTransmission();
  {
    // Index, restart flag and offset change under one lock, so the worker cannot pair a new index
    // with the previous file's offset.
    std::lock_guard lock(m_mutex);
    m_fileIndex = index;
    m_restart = restart;
    m_startOffset = startOffset;
    m_filePending = true;
    m_restartArmed = true;
    m_stopped = false;
  }
  // Set before a new worker starts: it replaces what an abort left there.
  m_fileEvent.Set(kFileReady, 1);
  StartWorker([this] { FileThread(); });
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"FileTransmitter::TransmitFile: %1%") % index, 70);
  }
}

std::uint32_t FileTransmitter::GetCurrentFileIndex() const {
  std::lock_guard lock(m_mutex);
  return m_fileIndex;
}

bool FileTransmitter::TakeRestartFlag() {
  {
    std::lock_guard lock(m_mutex);
    // The first call disarms the marker even when the source then reports no restart, so later
    // chunks get false. The source is asked after the mutex is released.
    if (!std::exchange(m_restartArmed, false)) return false;
  }
  return m_fileSource && m_fileSource->GetRestartFlag();
}

void FileTransmitter::WakeForAbort() {
  DataTransmitter::WakeForAbort();
  m_fileEvent.Set(kFileAbort, 1);
}

void FileTransmitter::FileThread() {
  oxhelper::LogThreadName(L"FileDataTransmitter");
  if (!m_fileSource) return;
  m_fileSource->ThreadStarted();
  InitSendAhead();
  // The selection decides, the event only wakes: a worker that starts finds
  // the file selected for it even when the event's state is an old one.
  while (!IsStopRequested()) {
    bool pending = false;
    {
      std::lock_guard lock(m_mutex);
      // Cleared before the run, so a file selected during it sets the flag again and is taken on
      // the next pass without waiting. The event may then still be set from that selection; the
      // wait returns once, finds nothing pending and waits again.
      pending = std::exchange(m_filePending, false);
    }
    if (pending) {
      RunTransmission();
      continue;
    }
    // Any state other than kFileReady, such as kFileAbort, ends the worker.
    if (m_fileEvent.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time)) != kFileReady) break;
  }
  m_fileSource->ThreadFinished();
}

bool FileTransmitter::RunTransmission() {
  if (!m_fileSource) return false;
  std::uint32_t index = 0;
  bool restart = false;
  std::uint64_t offset = 0;
  {
    std::lock_guard lock(m_mutex);
    index = m_fileIndex;
    restart = m_restart;
    offset = m_startOffset;
    // TransmitFile may change the selection while this file is being sent; AddExtendedData needs
    // the file that is really running, so it is kept separately.
    m_runningIndex = index;
    m_runningRestart = restart;
  }
  // An index past what the source's index takes selects no file.
  const std::int32_t selected =
      index <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(index)
                                                                                     : -1;
  m_fileSource->SetCurrentFile(selected, restart);
  const bool opened = m_fileSource->Open();
  bool positioned = false;
  if (opened) {
    positioned = m_fileSource->Seek(offset);
    // For a restart the second result replaces the first: if Seek(5000) fails but SeekToBegin
    // succeeds, the file is sent; if SeekToBegin fails, it is refused even after a good Seek.
    if (restart) positioned = m_fileSource->SeekToBegin();
  }
  if (!positioned) {
    Refuse(index, opened, offset);
    return false;
  }
  ResumeTransmission();
  return DataTransmitter::RunTransmission();
}

void FileTransmitter::Refuse(std::uint32_t index, bool opened, std::uint64_t offset) {
  {
    std::lock_guard lock(m_mutex);
    m_complete = true;
  }
  if (oxhelper::GetLogLevel() <= 300) {
    if (opened) {
      oxhelper::LogFormatted(
          boost::wformat(L"FileTransmitter::RunTransmission: [%1%] file %2% cannot be read from offset %3%, refused") %
              m_transferId % index % offset,
          300);
    } else {
      oxhelper::LogFormatted(
          boost::wformat(L"FileTransmitter::RunTransmission: [%1%] file %2% cannot be opened, refused") % m_transferId %
              index,
          300);
    }
  }
  SourceRequest refused;
  refused.kind = SourceRequest::kReadRefused;
  IssueRequest(refused);
  // The send loop is not entered for a refused file, so the source is told here that the
  // transmission is over.
  m_fileSource->TransmissionEnded();
}

void FileTransmitter::AddExtendedData(ChunkSize used, std::vector<oxhelper::ByteArrayTuple>& list) {
  if (!m_fileSource || !m_extendedDataAllowed || !m_fileSource->SupportsMultipleFilesPerChunk()) return;
  std::uint32_t current = 0;
  bool restart = false;
  {
    std::lock_guard lock(m_mutex);
    current = m_runningIndex;
    restart = m_runningRestart;
  }
  const std::uint32_t count = m_fileSource->GetFileCount();
  const std::uint32_t key = m_fileSource->GetDataKey();
  std::uint64_t filled = used;
  // Counted in 64 bits so that adding 1 to the largest 32-bit index cannot wrap to 0; the upper
  // limit keeps the cast to a signed index valid.
  for (std::uint64_t i = std::uint64_t{current} + 1;
       i < count && i <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()); ++i) {
    m_fileSource->SetCurrentFile(static_cast<std::int32_t>(i), false);
    if (!m_fileSource->Open()) break;
    const DataSize size = m_fileSource->GetCurrentFileSize();
    // Packing stops at the first file that does not fit, so the packed files directly follow the
    // current one without gaps. The total stays below the chunk size: with a chunk size of 1000
    // and 700 bytes used, a file of 287 bytes fits (700 + 287 + 12 = 999), one of 288 does not.
    // Testing the size alone first keeps huge values out of the sum.
    if (size > m_chunkSize || filled + size + ExtendedDataRecord::kOverhead >= m_chunkSize) break;
    ExtendedDataRecord record;
    record.key = key;
    record.itemIndex = static_cast<std::uint32_t>(i);
    // An empty file is not read but still gets its record.
    if (size != 0) {
      const ByteArrayPtr buffer{static_cast<ChunkSize>(size),
                                oxhelper::AllocateByteBuffer(static_cast<std::size_t>(size))};
      ChunkSize read = 0;
      // A failed read drops only this record, which is not in the list yet; those packed before it
      // stay.
      if (m_fileSource->ReadDataChunk(buffer, static_cast<ChunkSize>(size), read) != ReadDataResult::kRead ||
          read > size) {
        break;
      }
      record.content = {read, buffer.second};
    }
    list.push_back(record.Write());
    filled += ExtendedDataRecord::kOverhead + record.content.first;
  }
  // The loop has moved the source to other files with restart off. The running file and its own
  // flag are put back, since TakeRestartFlag relies on the source's flag.
  m_fileSource->SetCurrentFile(static_cast<std::int32_t>(current), restart);
  m_fileSource->Open();
}

}  // namespace oxdatatransceiver
