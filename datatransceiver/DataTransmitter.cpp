/*
 * Reads a data source in equal chunks on a worker thread and passes them on as requests, held back
 * by two limits: a window of unacknowledged chunks and a byte budget for chunks not yet carried.
 * Transmit resets the counters, clears the complete flag and starts the worker, which alternates
 * between waiting on the wake-up event and sending until a limit, the end of the data or a stop
 * halts it. Acknowledgements and budget releases set that event again. While a transmission lasts,
 * a chunk's charge is settled by its carriage and its acknowledgement, whichever comes second.
 * Budget calls and requests are made with m_mutex released.
 */
#include "datatransceiver/DataTransmitter.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <exception>
#include <system_error>
#include <utility>

#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/UncarriedBudget.h"
#include "datatransceiver/files/IDataSource.h"

namespace oxdatatransceiver {

std::shared_ptr<DataTransmitter> DataTransmitter::Create(std::uint32_t transferId, std::shared_ptr<IDataSource> source,
                                                         SourceRequestFunction request,
                                                         std::shared_ptr<TransferControl> control) {
  return TakeOwnership(new DataTransmitter(transferId, std::move(source), std::move(request), std::move(control)));
}

// The later initialisers read m_control, not the parameter, which is empty once moved from; this
// relies on m_control being declared before m_chunkSize, m_extendedDataAllowed and m_uncarried.
// Without a transfer control the transmitter falls back to the small chunk size, no extended data
// and a budget of its own of 16 << 20 = 16777216 bytes.
DataTransmitter::DataTransmitter(std::uint32_t transferId, std::shared_ptr<IDataSource> source,
                                 SourceRequestFunction request, std::shared_ptr<TransferControl> control)
    : m_transferId(transferId),
      m_source(std::move(source)),
      m_request(std::move(request)),
      m_control(std::move(control)),
      m_chunkSize(m_control ? m_control->GetChunkSize() : TransferControl::kSmallChunkSize),
      m_extendedDataAllowed(m_control && m_control->IsPackingAllowed()),
      m_uncarried(m_control && m_control->GetUncarriedBudget() ? m_control->GetUncarriedBudget()
                                                               : std::make_shared<UncarriedBudget>(kMostUncarriedBytes)) {}

// By now a subclass's part is already destroyed, so the virtual WakeForAbort that Abort calls
// resolves to this class's version.
DataTransmitter::~DataTransmitter() { Abort(false); }

void DataTransmitter::Release(DataTransmitter* transmitter) {
  bool workerRuns = false;
  {
    // The stop flag only reaches the worker in m_thread; one that an Abort let go is already
    // listed in m_workersLetGo. The object cannot vanish between the two locked sections, because
    // no worker destroys it before m_deleteWhenWorkersEnd is set.
    std::lock_guard lock(transmitter->m_mutex);
    workerRuns = transmitter->m_workersRunning != 0;
    if (workerRuns) transmitter->m_threadStopRequested = true;
  }
  if (workerRuns) {
    // Still alive: only the last of the workers destroys it, once told to.
    transmitter->WakeForAbort();
    std::lock_guard lock(transmitter->m_mutex);
    // Counted again, since the worker may have ended between the two locks. It would then have
    // found the delete flag unset, and the object has to be deleted here; deciding under one lock
    // hands the deletion to exactly one side.
    if (transmitter->m_workersRunning != 0) {
      transmitter->m_deleteWhenWorkersEnd = true;
      return;
    }
  }
  delete transmitter;
}

void DataTransmitter::StartWorker(std::function<void()> body) {
  std::thread ended;
  bool failed = false;
  {
    // The lock is held until m_thread is assigned. A body that returns at once therefore waits in
    // RunWorker, where it compares its id with m_thread, and cannot miss that it is the current
    // worker.
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() && !m_threadEnded) return;
    ended = std::move(m_thread);
    m_threadEnded = false;
    m_threadStopRequested = false;
    // Counted before the thread exists, so that Release never sees a started worker that is not
    // yet counted. The thread holds only a raw pointer, and this count is what keeps the object
    // alive for it.
    ++m_workersRunning;
    try {
      m_thread = std::thread([this, body = std::move(body)] { RunWorker(body); });
    } catch (const std::system_error& e) {
      --m_workersRunning;
      failed = true;
      oxhelper::LogException(L"DataTransmitter::StartWorker", e);
    }
  }
  // Its body has returned; what remains of it takes no time.
  if (ended.joinable()) ended.join();
  // No worker will report anything after a failed start, so the transfer learns of it through the
  // same abort request that a failed read issues.
  if (failed) {
    SourceRequest abort;
    abort.kind = SourceRequest::kAbort;
    IssueRequest(abort);
  }
}

void DataTransmitter::RunWorker(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    oxhelper::LogException(L"DataTransmitter: worker", e);
  } catch (...) {
    oxhelper::LogText(L"DataTransmitter: worker: unknown exception", 300);
  }
  bool destroy = false;
  {
    std::lock_guard lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    // After an Abort has moved the thread out, m_thread is empty or already a newer worker; the id
    // check keeps an old worker from marking that one as ended.
    if (m_thread.get_id() == self) m_threadEnded = true;
    // The system may give a finished thread's id to a later one, and an entry left behind would
    // make that new worker look as if it had been told to stop.
    m_workersLetGo.erase(std::remove(m_workersLetGo.begin(), m_workersLetGo.end(), self), m_workersLetGo.end());
    --m_workersRunning;
    destroy = m_deleteWhenWorkersEnd && m_workersRunning == 0;
  }
  // The last owner let go while this worker ran; nothing of the transmitter
  // is touched after this.
  if (destroy) delete this;
}

// A worker moved out of m_thread is recognised by its id in m_workersLetGo. Its stop request thus
// survives StartWorker clearing m_threadStopRequested for a successor.
bool DataTransmitter::IsStopRequested() const {
  std::lock_guard lock(m_mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (m_thread.joinable() && m_thread.get_id() == self) return m_threadStopRequested;
  return std::find(m_workersLetGo.begin(), m_workersLetGo.end(), self) != m_workersLetGo.end();
}

void DataTransmitter::IssueRequest(const SourceRequest& request) const {
  if (m_request) m_request(request);
}

void DataTransmitter::Transmit() {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransmitter:: Transmit: Start Transmission of %1%") % m_transferId, 70);
  }
  PrepareTransmission();
  // Resumed before the worker starts, so that a new worker finds the
  // transmission under way rather than the reset's complete flag.
  ResumeTransmission();
  StartWorker([this] { TransmitterThread(); });
}

void DataTransmitter::TransmitterThread() {
  oxhelper::LogThreadName(L"DataTransmitter");
  if (!m_source) return;
  m_source->ThreadStarted();
  // Registration happens once per worker, before its first wait, so the granted window is in place
  // when the first chunk is read.
  InitSendAhead();
  RunTransmission();
  m_source->ThreadFinished();
}

void DataTransmitter::WatchBudget() {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(m_mutex);
    if (!m_budgetWake) {
      // The wake function is built once and handed to the budget again at later stops. It holds
      // the transmitter weakly: a budget shared by the session must not keep a finished
      // transmitter alive.
      m_budgetWake = std::make_shared<const std::function<void()>>([weak = m_weakSelf]() {
        if (const std::shared_ptr<DataTransmitter> self = weak.lock()) self->m_wakeUp.Set(kWakeGoOn, 1);
      });
    }
    wake = m_budgetWake;
  }
  m_uncarried->Watch(wake);
}

// Carriage and acknowledgement can come in either order and from different threads. The first of
// them only sets its flag; the second finds the other flag set, removes the entry under the lock
// and releases the bytes, so they go back once.
bool DataTransmitter::ChunkCarried(std::uint64_t serial) {
  std::uint64_t release = 0;
  {
    std::lock_guard lock(m_mutex);
    const auto chunk = std::find_if(m_charged.begin(), m_charged.end(),
                                    [serial](const ChargedChunk& c) { return c.serial == serial; });
    if (chunk == m_charged.end()) return false;
    chunk->carried = true;
    if (chunk->acknowledged) {
      release = chunk->bytes;
      m_charged.erase(chunk);
    }
  }
  if (release != 0) m_uncarried->Release(release);
  return true;
}

// Example: with entries of 64 bytes carried, 64 not carried and 36 carried, 100 is returned. The
// middle entry is dropped as well, so when its carriage is released later ChunkCarried no longer
// finds the serial and the carriage gives back the 64 itself.
std::uint64_t DataTransmitter::EndChargesLocked() {
  std::uint64_t release = 0;
  for (const ChargedChunk& chunk : m_charged) release += chunk.carried ? chunk.bytes : 0;
  m_charged.clear();
  return release;
}

void DataTransmitter::Ack() {
  bool last = false;
  std::uint64_t release = 0;
  {
    std::lock_guard lock(m_mutex);
    // A surplus acknowledgement must not count: with 3 sent and 4 acknowledged the unsigned
    // difference would be 4294967295, which exceeds any smaller window and would stop the sending.
    if (m_chunksAcknowledged < m_chunksSent) {
      ++m_chunksAcknowledged;
      last = m_chunksAcknowledged == m_chunksSent && m_complete;
      // The oldest chunk not acknowledged yet.
      const auto chunk = std::find_if(m_charged.begin(), m_charged.end(),
                                      [](const ChargedChunk& c) { return !c.acknowledged; });
      if (chunk != m_charged.end()) {
        chunk->acknowledged = true;
        if (chunk->carried) {
          release = chunk->bytes;
          m_charged.erase(chunk);
        }
      }
    }
  }
  if (release != 0) m_uncarried->Release(release);
  m_wakeUp.Set(kWakeGoOn, 1);
  if (last && oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"DataTransmitter::Ack: Last package acknowledged, data complete, transmission: %1%") %
            m_transferId,
        70);
  }
}

void DataTransmitter::Abort(bool silent) {
  bool wasStopped = false;
  std::thread worker;
  {
    std::lock_guard lock(m_mutex);
    wasStopped = m_stopped.load();
    // Taking the thread out under the lock leaves just one caller to join or detach it, even when
    // two aborts overlap. The flags below are cleared because they describe m_thread, which is now
    // empty.
    worker = std::move(m_thread);
    // From now on the worker sees that it is asked to stop.
    if (worker.joinable() && !m_threadEnded) m_workersLetGo.push_back(worker.get_id());
    m_threadEnded = false;
    m_threadStopRequested = false;
  }
  // Joined with m_mutex released, since the worker needs it to see the stop and to finish
  // RunWorker. On the worker itself a join would wait for its own end, so it is detached and
  // leaves its loops at the next stop check.
  if (worker.joinable()) {
    WakeForAbort();
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  std::uint64_t release = 0;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    // Charges end only after the join, so that a worker still busy with a chunk cannot add an
    // entry behind this clearing.
    release = EndChargesLocked();
  }
  if (release != 0) m_uncarried->Release(release);
  // The state was read before m_stopped was set, so repeating Abort on a stopped transmitter
  // neither logs nor issues a second abort request.
  if (!silent && !wasStopped) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"DataTransmitter:: Abort: Aborting transfer, id %1%") % m_transferId, 100);
    }
    SourceRequest abort;
    abort.kind = SourceRequest::kAbort;
    IssueRequest(abort);
  }
  if (m_control) m_control->UnregisterTransmission(m_transferId, m_weakSelf);
}

void DataTransmitter::Cancel() {
  {
    std::lock_guard lock(m_mutex);
    // Set before Abort, which may block in the join: IsRunning turns false at once, and an Abort
    // that starts meanwhile finds the transmitter stopped and issues no request.
    m_stopped = true;
  }
  Abort(true);
}

bool DataTransmitter::IsRunning() const { return !m_stopped.load(); }

void DataTransmitter::SetSendAheadPackages(std::uint32_t window) {
  {
    std::lock_guard lock(m_mutex);
    m_window = window;
    ++m_windowUpdates;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"DataTransmitter::SetSendAheadPackages: [%1%] Updating send ahead to %2% chunks of size %3%") %
            m_transferId % window % m_chunkSize,
        70);
  }
}

// The control may set a window while the registration is still returning. Example: the count is 0
// and the grant is 0, then SetSendAheadPackages(8) runs before the second lock; the count is now
// 1, so 8 stays. Without a transfer control the window is 0, which means one chunk at a time.
void DataTransmitter::InitSendAhead() {
  std::uint32_t updates = 0;
  {
    std::lock_guard lock(m_mutex);
    updates = m_windowUpdates;
  }
  const std::uint32_t granted = m_control ? m_control->RegisterTransmission(m_transferId, m_weakSelf) : 0;
  std::uint32_t window = granted;
  {
    std::lock_guard lock(m_mutex);
    // A promotion that came between the registration and now stands.
    if (m_windowUpdates == updates) m_window = granted;
    window = m_window;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"DataTransmitter::InitSendAhead: [%1%] Using %2% send ahead chunks of size %3%") %
            m_transferId % window % m_chunkSize,
        70);
  }
}

void DataTransmitter::WakeForAbort() { m_wakeUp.Set(kWakeAbort, 1); }

void DataTransmitter::PrepareTransmission() {
  bool complete = false;
  {
    std::lock_guard lock(m_mutex);
    complete = m_complete;
  }
  // The flag starts out true, so a first Transmit aborts nothing. A transmission whose read was
  // refused or failed is still not complete and is cut short here.
  if (!complete) Abort(true);
  ResetCounters();
}

void DataTransmitter::ResumeTransmission() {
  {
    std::lock_guard lock(m_mutex);
    m_complete = false;
    m_stopped = false;
  }
  m_wakeUp.Set(kWakeGoOn, 1);
}

// Completion is tested before the wait, so the loop ends once the last chunk has been issued,
// without waiting for its acknowledgement; a result of true says nothing about what the partner
// has received. The source hears TransmissionEnded on each way out of the loop.
bool DataTransmitter::RunTransmission() {
  if (!m_source) return false;
  bool sent = false;
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_complete) {
        sent = true;
        break;
      }
      if (m_readEnded) break;
    }
    if (m_wakeUp.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time)) != kWakeGoOn ||
        IsStopRequested()) {
      break;
    }
    SendChunks();
  }
  m_source->TransmissionEnded();
  return sent;
}

void DataTransmitter::ResetCounters() {
  std::uint64_t release = 0;
  {
    std::lock_guard lock(m_mutex);
    // Complete is the resting state, which ResumeTransmission clears. m_nextSerial is deliberately
    // not reset: a late carriage from the previous transmission could otherwise match a new chunk
    // with the same serial.
    m_complete = true;
    m_readEnded = false;
    m_chunksSent = 0;
    m_chunksAcknowledged = 0;
    m_bytesSent = 0;
    release = EndChargesLocked();
  }
  if (release != 0) m_uncarried->Release(release);
}

// With a window of 2, the differences 0, 1 and 2 allow a read and 3 does not, so up to three
// chunks are under way. Returning leaves the worker waiting in RunTransmission until an
// acknowledgement, a budget release or an abort wakes it.
void DataTransmitter::SendChunks() {
  if (!m_source) return;
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      // The window is looked at before every read, also the first of a
      // wake-up: one that comes late (its acknowledgement already used)
      // sends nothing beyond window + 1.
      if (m_complete || m_readEnded || m_chunksSent - m_chunksAcknowledged > m_window) return;
    }
    if (IsStopRequested()) return;
    // The chunk's room in the session's budget, taken before the read; a
    // carriage released later (of any transfer of the session) wakes the
    // worker. Looked at again once watched, so that no release goes unseen.
    if (!m_uncarried->Reserve(m_chunkSize)) {
      WatchBudget();
      if (!m_uncarried->Reserve(m_chunkSize)) return;
    }
    const ByteArrayPtr buffer{m_chunkSize, oxhelper::AllocateByteBuffer(m_chunkSize)};
    ChunkSize read = 0;
    ReadDataResult result = m_source->ReadDataChunk(buffer, m_chunkSize, read);
    // A count above the chunk size would make the subtraction below wrap and charge more than was
    // reserved, so such a read is turned into a failure and the whole reservation goes back.
    if (result == ReadDataResult::kRead && read > m_chunkSize) {
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogFormatted(
            boost::wformat(L"DataTransmitter::SendChunks: [%1%] source read %2% bytes for a chunk of %3%") %
                m_transferId % read % m_chunkSize,
            300);
      }
      result = ReadDataResult::kFailed;
      read = 0;
    }
    // Only what was read stays charged, until its carriage is released.
    const ChunkSize unused = result == ReadDataResult::kRead ? m_chunkSize - read : m_chunkSize;
    // Example with chunks of 64 bytes and 100 bytes of data: the first read fills its chunk and
    // gives nothing back, the second reads 36 and gives back 28.
    if (unused != 0) m_uncarried->Release(unused);
    HandleDataChunkResult(result, buffer, read, m_chunkSize);
    if (result != ReadDataResult::kRead || read != m_chunkSize) return;
  }
}

void DataTransmitter::HandleDataChunkResult(ReadDataResult result, const ByteArrayPtr& buffer, ChunkSize read,
                                            ChunkSize chunkSize) {
  SourceRequest request;
  switch (result) {
    case ReadDataResult::kRead: {
      // A short read marks the end of the data. When the size is an exact multiple of the chunk
      // size, the end shows only in a further read of 0 bytes, which goes out as an empty last
      // chunk.
      const bool last = read < chunkSize;
      std::uint32_t chunks = 0;
      std::uint64_t bytes = 0;
      std::uint64_t serial = 0;
      {
        // Counters, charge and complete flag are updated before the request is issued, because the
        // acknowledgement or the carriage may arrive on another thread before IssueRequest
        // returns. Ack would ignore a chunk not yet counted, and its place in the window would
        // stay taken.
        std::lock_guard lock(m_mutex);
        ++m_chunksSent;
        m_bytesSent += read;
        serial = ++m_nextSerial;
        m_charged.push_back({serial, read, false, false});
        if (last) m_complete = true;
        chunks = m_chunksSent;
        bytes = m_bytesSent;
      }
      request.kind = SourceRequest::kChunk;
      request.data = {read, buffer.second};
      // The budget outlives the transmitter: a chunk carried after its
      // transmission ended still gives its bytes back.
      request.carriage = std::make_shared<ChunkCarriage>([weak = m_weakSelf, budget = m_uncarried, serial, read]() {
        const std::shared_ptr<DataTransmitter> self = weak.lock();
        if (!self || !self->ChunkCarried(serial)) budget->Release(read);
      });
      if (last) AddExtendedData(read, request.extendedData);
      IssueRequest(request);
      // An abort from within the chunk's request ends the item here.
      if (!last || IsStopRequested()) return;
      SourceRequest end;
      end.kind = SourceRequest::kEndOfData;
      IssueRequest(end);
      if (oxhelper::GetLogLevel() <= 70) {
        oxhelper::LogFormatted(boost::wformat(L"DataTransmitter::HandleDataChunkResult: Last package sent, data "
                                              L"complete, transmission: %1%. Total chunks: %2%, total bytes: %3%") %
                                   m_transferId % chunks % bytes,
                               70);
      }
      return;
    }
    case ReadDataResult::kRefused:
    case ReadDataResult::kFailed: {
      // The item ends here (refused) or the transfer does (failed): no later
      // wake-up, an acknowledgement of an earlier chunk among them, reads on.
      {
        std::lock_guard lock(m_mutex);
        m_readEnded = true;
      }
      // A refusal and a failure differ only in the request sent; in both cases m_readEnded ends
      // RunTransmission with false.
      request.kind = result == ReadDataResult::kRefused ? SourceRequest::kReadRefused : SourceRequest::kAbort;
      IssueRequest(request);
      return;
    }
  }
}

void DataTransmitter::AddExtendedData(ChunkSize /*used*/, std::vector<oxhelper::ByteArrayTuple>& /*list*/) {}

}  // namespace oxdatatransceiver
