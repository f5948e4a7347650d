#pragma once
// What the status handlers of a participant's options were told, in order,
// from any thread: the file-transfer handler's events with the transfer and
// the progress's current file, and a data-transfer handler of the test's own
// with the progress's state and bytes at each event. Tests wait for the
// events they check (bounded, so that a fault fails instead of hanging).
// A transfer's worker may still report after the log's owner is gone (it
// keeps its transfer, and so the handlers, while it reports): every writer
// holds the entries' storage, so a late note lands in storage that lives
// on. Header-only and free of the test framework.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/IFileTransferStatusHandler.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxtest::datatransceiver {

using oxdatatransceiver::TransferStatusEvent;

struct StatusEntry {
  TransferStatusEvent event = TransferStatusEvent::Started;
  std::uint32_t transferId = 0;
  // The file progress's current file (-1 before the first); for data
  // transfers the progress's state.
  std::int32_t fileIndex = -1;
  std::int32_t state = 0;
  oxdatatransceiver::DataSize bytes = 0;
};

class StatusLog {
 public:
  using Entries = std::vector<StatusEntry>;
  // Notes one entry; holds the log's storage.
  using Writer = std::function<void(const StatusEntry&)>;

  StatusLog() = default;
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;
  ~StatusLog() {
    for (boost::signals2::connection& connection : m_connections) connection.disconnect();
  }

  void Listen(oxdatatransceiver::IFileTransferStatusHandler& handler) {
    m_connections.push_back(handler.ConnectStatusSlot(
        [write = GetWriter()](TransferStatusEvent event,
                              const std::shared_ptr<oxdatatransceiver::FileTransferProgress>& progress,
                              const oxhelper::ParticipantIdentifier&) {
          StatusEntry entry;
          entry.event = event;
          if (progress) {
            entry.transferId = progress->GetTransferId();
            entry.fileIndex = progress->GetCurrentFileIndex();
          }
          write(entry);
        }));
  }
  void Add(const StatusEntry& entry) { m_store->Add(entry); }
  Writer GetWriter() const {
    return [store = m_store](const StatusEntry& entry) { store->Add(entry); };
  }

  Entries Get() const {
    std::lock_guard lock(m_store->mutex);
    return m_store->entries;
  }
  std::vector<TransferStatusEvent> Events() const {
    std::vector<TransferStatusEvent> events;
    for (const StatusEntry& entry : Get()) events.push_back(entry.event);
    return events;
  }
  std::size_t Count(TransferStatusEvent event) const {
    const Entries entries = Get();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [event](const StatusEntry& entry) { return entry.event == event; }));
  }
  // Waits until the entries satisfy the condition; false after a minute.
  bool WaitFor(const std::function<bool(const Entries&)>& condition) const {
    std::unique_lock lock(m_store->mutex);
    return m_store->changed.wait_for(lock, std::chrono::minutes(1), [&] { return condition(m_store->entries); });
  }
  bool WaitForCount(TransferStatusEvent event, std::size_t count) const {
    return WaitFor([event, count](const Entries& entries) {
      return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [event](const StatusEntry& entry) {
               return entry.event == event;
             })) >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(m_store->mutex);
    m_store->entries.clear();
  }

 private:
  struct Store {
    std::mutex mutex;
    std::condition_variable changed;
    Entries entries;

    void Add(const StatusEntry& entry) {
      {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
      }
      changed.notify_all();
    }
  };

  const std::shared_ptr<Store> m_store = std::make_shared<Store>();
  std::vector<boost::signals2::connection> m_connections;
};

// A data-transfer status handler that notes each event in a log, with the
// progress's state and bytes as they are when the event comes; it holds the
// log's storage, not the log.
class RecordingDataStatusHandler : public oxdatatransceiver::IDataTransferStatusHandler {
 public:
  explicit RecordingDataStatusHandler(const StatusLog& log) : m_write(log.GetWriter()) {}
  void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<oxdatatransceiver::DataTransferProgress>& progress,
                    const oxhelper::ParticipantIdentifier&) override {
    StatusEntry entry;
    entry.event = event;
    if (progress) {
      entry.transferId = progress->GetTransferId();
      entry.state = progress->GetState();
      entry.bytes = progress->GetTransferredBytes();
    }
    m_write(entry);
    m_signal(event, progress, {});
  }
  boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type& slot) override {
    return m_signal.connect(slot);
  }

 private:
  const StatusLog::Writer m_write;
  StatusSignal m_signal;
};

}  // namespace oxtest::datatransceiver
