#pragma once
// Recording doubles of what the clipboard's parts call: a transfer protocol,
// a clipboard controller and the platform parts of snapshots, data providers
// and the change listener. Each writes what it is told into a list of lines
// (one list may be shared by several doubles, to see their order).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpl.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardDataProvider.h"
#include "datatransceiver/clipboard/ClipboardSnapshotImpl.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxtest::datatransceiver::clipboard {

// Lines recorded from any thread.
class CallLog {
 public:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Records the calls the clipboard source, snapshot and sink make; a transfer
// is active while its id was given to SetActive. `onCall`, when set, runs inside
// every recorded call (to call back into the caller).
class RecordingProtocol : public oxdatatransceiver::ITransferProtocol {
 public:
  RecordingProtocol(std::string name, CallLog& log) : m_name(std::move(name)), m_log(log) {}

  bool Start(std::uint8_t, std::uint8_t, StartedCallback, RequestHandler, SendFunction) override { return true; }
  bool Reinit(std::uint8_t, std::uint8_t, StartedCallback, RequestHandler, SendFunction) override { return true; }
  void AbortTransfer(std::uint32_t) override {}
  void EndTransfer(std::uint32_t transferId, bool abort) override {
    Record("EndTransfer " + std::to_string(transferId) + (abort ? " abort" : " finish"));
  }
  void AbortAllTransfers() override {}
  void RejectTransfer(std::uint32_t transferId) override { Record("RejectTransfer " + std::to_string(transferId)); }
  void CloseTransfer(std::uint32_t) override {}
  bool IsAnyTransferActive() const override { return false; }
  bool IsTransferActive(std::uint32_t transferId) const override {
    const_cast<RecordingProtocol*>(this)->Record("IsTransferActive " + std::to_string(transferId));
    std::lock_guard lock(m_mutex);
    return m_active.contains(transferId);
  }
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void StartSendingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSource>, ReadyCallback) override {}
  void RegisterReceivingData(std::uint32_t, std::shared_ptr<oxdatatransceiver::IDataSink>) override {}
  void RegisterSendingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSource>, ReadyCallback,
                            SendFunction, ProgressCallback) override {}
  bool IsOutgoingFileTransfer(std::uint32_t) const override { return false; }
  void StartOutgoingItem(std::uint32_t, std::uint32_t, bool, std::uint64_t) override {}
  void CancelOutgoingItem(std::uint32_t, std::uint32_t) override {}
  void StopOutgoingTransfer(std::uint32_t, bool) override {}
  void RegisterReceivingFiles(std::uint32_t, std::shared_ptr<oxdatatransceiver::IFileDataSink>,
                              SendFunction) override {}
  bool IsIncomingFileTransfer(std::uint32_t) const override { return false; }
  void StartIncomingItem(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void CancelIncomingItem(std::uint32_t, std::uint32_t) override {}
  void StopIncomingTransfer(std::uint32_t, bool) override {}
  std::uint32_t GetStreamId() const override { return 1; }
  void RemoveInactiveTransfers() override { Record("RemoveInactiveTransfers"); }
  void ReservedOperation(std::uint32_t) override {}
  std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> GetCommandsService() const override {
    return nullptr;
  }
  void OnTransferRequest(std::uint32_t, std::uint32_t, std::uint32_t) override {}

  void SetActive(std::set<std::uint32_t> ids) {
    std::lock_guard lock(m_mutex);
    m_active = std::move(ids);
  }

  std::function<void(const std::string& call)> onCall;

 private:
  void Record(const std::string& call) {
    m_log.Add(m_name + " " + call);
    if (onCall) onCall(call);
  }

  const std::string m_name;
  CallLog& m_log;
  mutable std::mutex m_mutex;
  std::set<std::uint32_t> m_active;
};

// Counts the changes it is told about and records the contents handed to it.
class RecordingController : public oxdatatransceiver::IClipboardController {
 public:
  struct Available {
    std::uint32_t snapshotId;
    std::shared_ptr<oxdatatransceiver::ClipboardContent> content;
    bool ignore;
    oxhelper::ParticipantIdentifier origin;
  };

  void Init() override {}
  void Shutdown() override {}
  void StartSynchronizeClipboard(std::weak_ptr<oxdatatransceiver::IClipboardOperationHandler>) override {}
  void StopSynchronizeClipboard(const oxhelper::ParticipantIdentifier&) override {}
  void NotifyClipboardChanged() override { ++changes; }
  void ClipboardDataAvailable(std::uint32_t snapshotId, std::shared_ptr<oxdatatransceiver::ClipboardContent> content,
                              bool ignore, const oxhelper::ParticipantIdentifier& origin) override {
    std::lock_guard lock(m_mutex);
    m_available.push_back({snapshotId, std::move(content), ignore, origin});
  }
  void AddOwnSnapshotId(std::uint32_t) override {}
  bool IsOwnSnapshotId(std::uint32_t) override { return false; }
  void ReceivedLegacyClipboardText(const std::wstring&) override {}
  boost::signals2::connection ConnectClipboardSentSignal(const oxhelper::ParticipantIdentifier&,
                                                         ClipboardSentSlot) override {
    return {};
  }

  std::vector<Available> TakeAvailable() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_available, {});
  }

  std::atomic<int> changes{0};

 private:
  std::mutex m_mutex;
  std::vector<Available> m_available;
};

// A snapshot's platform part: Init answers `initResult` and replaces the id
// with `replacementId` when that is not 0; GetProvidedOrigin answers with
// `providedOrigin` when it is not the null identifier; Create is the base's.
class RecordingSnapshotPlatform : public oxdatatransceiver::ClipboardSnapshotImpl {
 public:
  explicit RecordingSnapshotPlatform(CallLog& log) : m_log(log) {}

  bool Init(std::uint32_t& snapshotId) override {
    m_log.Add("Init " + std::to_string(snapshotId));
    if (replacementId != 0) snapshotId = replacementId;
    return initResult;
  }
  bool GetProvidedOrigin(std::uint32_t snapshotId, oxhelper::ParticipantIdentifier& origin) override {
    m_log.Add("GetProvidedOrigin " + std::to_string(snapshotId));
    if (providedOrigin == oxhelper::ParticipantIdentifier()) return false;
    origin = providedOrigin;
    return true;
  }
  void ProvideData(std::uint32_t snapshotId, std::uint32_t format, std::uint32_t index,
                   const std::weak_ptr<oxdatatransceiver::ClipboardSnapshot>& snapshot) override {
    m_log.Add("ProvideData " + std::to_string(snapshotId) + " " + std::to_string(format) + " " +
              std::to_string(index));
    if (onProvideData) onProvideData(snapshot);
  }
  void Shutdown(std::uint32_t snapshotId) override { m_log.Add("Shutdown " + std::to_string(snapshotId)); }

  bool initResult = true;
  std::uint32_t replacementId = 0;
  oxhelper::ParticipantIdentifier providedOrigin;
  std::function<void(const std::weak_ptr<oxdatatransceiver::ClipboardSnapshot>&)> onProvideData;

 private:
  CallLog& m_log;
};

// A data provider's platform part, named by the order in which it was made;
// finished once `finished` is set.
class RecordingProviderPlatform : public oxdatatransceiver::ClipboardDataProviderImpl {
 public:
  RecordingProviderPlatform(std::string name, CallLog& log) : m_name(std::move(name)), m_log(log) {}

  void ProvideClipboardData(const std::weak_ptr<oxdatatransceiver::ClipboardSink>& sink,
                            const std::shared_ptr<oxdatatransceiver::ClipboardContent>& content) override {
    m_log.Add(m_name + " ProvideClipboardData " + std::to_string(content->GetSnapshotId()) +
              (sink.expired() ? " without sink" : ""));
  }
  void StopActiveProviding(bool reset) override {
    m_log.Add(m_name + " StopActiveProviding " + (reset ? "reset" : "keep"));
  }
  void Shutdown() override { m_log.Add(m_name + " Shutdown"); }
  bool IsFinished() override { return finished; }

  std::atomic<bool> finished{false};

 private:
  const std::string m_name;
  CallLog& m_log;
};

// A change listener's platform part that records Start and Stop.
class RecordingListenerPlatform : public oxdatatransceiver::ClipboardChangeListenerImpl {
 public:
  explicit RecordingListenerPlatform(CallLog& log) : m_log(log) {}
  void Start() override { m_log.Add("Start"); }
  void Stop() override { m_log.Add("Stop"); }
  std::shared_ptr<oxdatatransceiver::ClipboardChangeListener> Owner() const { return GetOwner(); }

 private:
  CallLog& m_log;
};

}  // namespace oxtest::datatransceiver::clipboard
