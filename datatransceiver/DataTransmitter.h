#pragma once
// The worker that moves the data of one outgoing transfer: on a thread of its
// own it reads the data source chunk by chunk, hands every chunk and every
// end or failure to its transfer as a source request, and keeps the chunks
// that the partner has not acknowledged within the send-ahead window that
// the transfer control grants (at most window + 1). The transfer reports each
// acknowledgement back (Ack), which lets the thread send further chunks.
//
// Life: made by Create (or a subclass's factory through TakeOwnership) and
// always held by shared pointer. Transmit starts the worker; it runs until the
// data is sent, an abort wakes it, or it is asked to stop. The destructor
// aborts (not silently). A transmitter is never destroyed under its running
// worker: when its last owner lets go while the worker runs (also from within
// a request on the worker itself), the worker is asked to stop and destroys
// it when it has ended. A subclass whose worker runs code of its own ends that
// worker in its own destructor (Abort), before its fields go.
//
// Threads: the worker reads the source, issues requests and waits on the
// wake-up event; Ack and SetSendAheadPackages come from the transfer's
// command thread and the send-ahead control, Transmit, Abort and Cancel from
// the owner's threads (Abort also from within a request on the worker: it
// then lets the worker end by itself instead of joining it). m_mutex guards
// the window, counters, flags and the worker's bookkeeping; nothing is called
// under it, and the send-ahead control is called with it released.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/CEvent.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/ReadDataResult.h"

namespace oxdatatransceiver {

class IDataSource;
class TransferControl;
class UncarriedBudget;

// How a transmitter reaches its transfer: in practice a weak binding to the
// transfer's HandleSourceRequest.
using SourceRequestFunction = std::function<void(const SourceRequest&)>;

class DataTransmitter : public ISendAheadTarget {
 public:
  // The wake-up event's states.
  static constexpr std::int32_t kWakeGoOn = 1;
  static constexpr std::int32_t kWakeAbort = 4;
  // The bytes of chunks handed on and not yet carried past which no further
  // chunk is read: the budget of a transmitter whose transfer control
  // brings none of its session.
  static constexpr std::uint64_t kMostUncarriedBytes = std::uint64_t{16} << 20;

  static std::shared_ptr<DataTransmitter> Create(std::uint32_t transferId, std::shared_ptr<IDataSource> source,
                                                 SourceRequestFunction request,
                                                 std::shared_ptr<TransferControl> control);
  DataTransmitter(const DataTransmitter&) = delete;
  DataTransmitter& operator=(const DataTransmitter&) = delete;
  ~DataTransmitter() override;

  // "DataTransmitter:: Transmit: Start Transmission of <id>" (70); cuts short
  // an unfinished transmission silently, starts the worker unless one runs
  // and lets it send.
  void Transmit();
  // One chunk was acknowledged (never more than were sent); wakes the worker.
  void Ack();
  // Stops the transmission: ends the worker, marks the transmitter stopped
  // and unregisters it from the transfer control. Unless silent, a
  // transmitter that was not stopped yet logs "DataTransmitter:: Abort:
  // Aborting transfer, id <id>" (100) and issues an abort request (kind 5).
  void Abort(bool silent);
  // Marks the transmitter stopped, then aborts it silently.
  void Cancel();
  bool IsRunning() const;
  // Replaces the window (the chunks it may send beyond the first).
  void SetSendAheadPackages(std::uint32_t window) override;

 protected:
  DataTransmitter(std::uint32_t transferId, std::shared_ptr<IDataSource> source, SourceRequestFunction request,
                  std::shared_ptr<TransferControl> control);

  // Owns a transmitter made with new by Create or a subclass's factory:
  // stores the weak self pointer and defers the destruction to the worker
  // while one runs.
  template <class T>
  static std::shared_ptr<T> TakeOwnership(T* transmitter) {
    std::shared_ptr<T> owned(transmitter, [](T* raw) { Release(raw); });
    static_cast<DataTransmitter*>(transmitter)->m_weakSelf = owned;
    return owned;
  }

  // Registers with the transfer control and takes the window it grants.
  virtual void InitSendAhead();
  virtual void WakeForAbort();
  // Cuts short a transmission that is not complete (silently), then resets
  // the counters.
  virtual void PrepareTransmission();
  virtual void ResumeTransmission();
  // The send loop; true when the data was completely sent, false when it was
  // stopped or a read was refused or failed.
  virtual bool RunTransmission();
  virtual void ResetCounters();
  // Sends chunks while the window allows and the data lasts.
  virtual void SendChunks();
  // Turns one read into source requests.
  virtual void HandleDataChunkResult(ReadDataResult result, const ByteArrayPtr& buffer, ChunkSize read,
                                     ChunkSize chunkSize);
  // Fills the extended data of a last chunk that holds `used` bytes; nothing here.
  virtual void AddExtendedData(ChunkSize used, std::vector<oxhelper::ByteArrayTuple>& list);

  // Starts `body` on a new worker thread unless a worker runs (one that has
  // ended is joined first). The body runs with `this` alive.
  void StartWorker(std::function<void()> body);
  // On the worker: true once it has been asked to stop (by Abort, or because
  // the transmitter's last owner let go). Elsewhere: true.
  bool IsStopRequested() const;
  void IssueRequest(const SourceRequest& request) const;

  const std::uint32_t m_transferId;
  const std::shared_ptr<IDataSource> m_source;
  const SourceRequestFunction m_request;
  const std::shared_ptr<TransferControl> m_control;
  const ChunkSize m_chunkSize;
  const bool m_extendedDataAllowed;
  // The session's chunks handed on and not carried yet (this transmitter's
  // own when the transfer control brings none): a chunk is read only when
  // its size fits.
  const std::shared_ptr<UncarriedBudget> m_uncarried;

  mutable std::mutex m_mutex;
  // Every field below is guarded by m_mutex (m_stopped is also read without it).
  std::uint32_t m_window = 0;
  // Counts the windows the send-ahead control set, so that a registration
  // does not overwrite a promotion that came first.
  std::uint32_t m_windowUpdates = 0;
  std::uint32_t m_chunksSent = 0;
  std::uint32_t m_chunksAcknowledged = 0;
  std::uint64_t m_bytesSent = 0;
  // Woken by the uncarried budget's releases once the budget stopped a read.
  std::shared_ptr<const std::function<void()>> m_budgetWake;
  // The chunks of the current transmission charged to the budget, oldest
  // first: each is given back once it was carried and acknowledged both (on
  // the legacy channel, which tells nothing of its carrier, the partner's
  // acknowledgement is what shows it left). When the transmission ends, what
  // was carried goes back at once; what was not, with its carriage.
  struct ChargedChunk {
    std::uint64_t serial = 0;
    std::uint64_t bytes = 0;
    bool carried = false;
    bool acknowledged = false;
  };
  std::deque<ChargedChunk> m_charged;
  std::uint64_t m_nextSerial = 0;
  std::atomic<bool> m_stopped{true};
  bool m_complete = true;
  // A read of the current transmission was refused or failed: it reads no
  // more (its data was not all sent), until the next transmission.
  bool m_readEnded = false;

  // Auto-resetting; kWakeGoOn or kWakeAbort.
  oxhelper::CEvent m_wakeUp{true};
  std::weak_ptr<DataTransmitter> m_weakSelf;

 private:
  // The deleter of every transmitter.
  static void Release(DataTransmitter* transmitter);
  // The thread's function: the body, then the destruction when the last
  // owner let go meanwhile.
  void RunWorker(const std::function<void()>& body);
  // Has the worker woken by the budget's next release (once registered).
  void WatchBudget();
  // The chunk's carriage was released: true when the transmitter gives its
  // bytes back (now or at its acknowledgement), false when the chunk is no
  // longer its own (the carriage gives them back).
  bool ChunkCarried(std::uint64_t serial);
  // The transmission ended: the carried chunks' bytes go back; under m_mutex,
  // the bytes to release after it.
  std::uint64_t EndChargesLocked();
  // The worker of a plain transmitter.
  void TransmitterThread();

  // Every field below is guarded by m_mutex.
  std::thread m_thread;
  // m_thread's body has returned.
  bool m_threadEnded = false;
  // m_thread was asked to stop while it stays (the last owner let go).
  bool m_threadStopRequested = false;
  // Workers whose RunWorker has not finished (m_thread's, and one that an
  // Abort on it let go).
  unsigned m_workersRunning = 0;
  bool m_deleteWhenWorkersEnd = false;
  // Workers that an Abort let go of (joined or left to end) while they ran.
  std::vector<std::thread::id> m_workersLetGo;
};

}  // namespace oxdatatransceiver
