#pragma once
// Data transceivers for the manager's tests, benchmark and fuzz target, on the
// real template: every call the manager makes is written to one journal
// shared by all of them, with the thread it came on; a hook per transceiver
// may block or call back. Their instances stand on a recording protocol.
// Header-only and free of the test framework.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/DataTransceiverBase.h"
#include "datatransceiver/DataTransceiverBaseInstance.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/DataTransceiverFactory.h"
#include "datatransceiver/IClassicalFileTransferTransceiver.h"
#include "datatransceiver/TransferParticipantOptions.h"

namespace oxtest::datatransceiver {

using oxdatatransceiver::DataTransceiverCommandsService;
using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::ParticipantMode;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

// One call a transceiver received.
struct Call {
  DataTransceiverType transceiver = DataTransceiverType::ClassicalFileTransfer;
  std::string what;
  std::shared_ptr<BCommand> command;
  ParticipantIdentifier participant;
  std::int32_t value = 0;
  // Whether it came on the transceiver's own commands service's worker.
  bool onService = false;
};

class Journal {
 public:
  // `keep`: whether to keep the calls (a benchmark only counts them).
  explicit Journal(bool keep = true) : m_keep(keep) {}

  void Add(Call call) {
    {
      std::lock_guard lock(m_mutex);
      ++m_count;
      if (m_keep) m_calls.push_back(std::move(call));
    }
    m_changed.notify_all();
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<Call> CallsOf(const std::string& what) const {
    std::vector<Call> found;
    for (Call& call : Calls()) {
      if (call.what == what) found.push_back(std::move(call));
    }
    return found;
  }
  std::size_t Count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  // True once `count` calls were made (false after a generous real-time bound).
  bool WaitForCount(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= count; });
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_count = 0;
  }

 private:
  const bool m_keep;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Call> m_calls;
  std::size_t m_count = 0;
};

// Options of wire kind 2.
class RecordingOptions : public oxdatatransceiver::TransferParticipantOptions {
 public:
  RecordingOptions(std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions, std::int32_t version)
      : TransferParticipantOptions(2, std::move(sessionOptions), version) {}
};

// An instance that writes its aborts into the journal, then hands them to its
// protocol when it has one.
class RecordingInstance : public oxdatatransceiver::DataTransceiverBaseInstance {
 public:
  RecordingInstance(DataTransceiverType type, std::shared_ptr<oxdatatransceiver::ITransferParticipantOptions> options,
                    Journal& journal, std::shared_ptr<oxdatatransceiver::ITransferProtocol> protocol = nullptr)
      : DataTransceiverBaseInstance(type, std::move(options), std::move(protocol)), m_journal(journal) {}
  bool Start() override { return true; }
  void AbortAllTransfers() override {
    m_journal.Add({GetType(), "instance abort", nullptr, GetParticipantIdentifier()});
    DataTransceiverBaseInstance::AbortAllTransfers();
  }

 private:
  Journal& m_journal;
};

template <class Interface>
class RecordingTransceiver
    : public oxdatatransceiver::DataTransceiverBase<RecordingInstance, RecordingOptions, Interface> {
 public:
  using Base = oxdatatransceiver::DataTransceiverBase<RecordingInstance, RecordingOptions, Interface>;
  // Called with each command before it is recorded, on the delivering thread.
  using Hook = std::function<void(const BCommand& command)>;

  RecordingTransceiver(DataTransceiverType type, std::shared_ptr<DataTransceiverCommandsService> service,
                       Journal& journal)
      : m_type(type), m_service(std::move(service)), m_journal(journal) {}
  ~RecordingTransceiver() override {
    if (m_onDestroyed) m_onDestroyed();
  }

  void SetHook(Hook hook) { m_hook = std::move(hook); }
  void SetOnDestroyed(std::function<void()> onDestroyed) { m_onDestroyed = std::move(onDestroyed); }
  const std::shared_ptr<DataTransceiverCommandsService>& GetService() const { return m_service; }
  std::vector<std::shared_ptr<oxdatatransceiver::TransferSessionOptions>> OptionsGiven() const {
    std::lock_guard lock(m_mutex);
    return m_optionsGiven;
  }

  void Start() override { Record("start", nullptr); }
  void SetTransferSessionOptions(const std::shared_ptr<oxdatatransceiver::TransferSessionOptions>& options) override {
    {
      std::lock_guard lock(m_mutex);
      m_optionsGiven.push_back(options);
    }
    Base::SetTransferSessionOptions(options);
  }
  void CreateParticipantInstance(const ParticipantIdentifier& participant,
                                 const oxclientbase::RCAccessControl&) override {
    Record("create instance", nullptr, participant);
    this->AddInstance(participant, std::make_shared<RecordingInstance>(m_type, this->GetParticipantOptions(participant),
                                                                       m_journal));
  }
  void RemoveParticipant(const ParticipantIdentifier& participant) override {
    Record("remove participant", nullptr, participant);
    Base::RemoveParticipant(participant);
  }
  void ProcessChunkCommand(const std::shared_ptr<BCommand>& command) override {
    if (command) {
      if (m_hook) m_hook(*command);
      Record("chunk", command, command->GetSourceParticipant());
    }
    Base::ProcessChunkCommand(command);
  }
  void ProcessLegacyCommand(const std::shared_ptr<BCommand>& command) override {
    if (m_hook) m_hook(*command);
    Record("legacy", command);
  }
  void AbortParticipantTransfers(const ParticipantIdentifier& participant) override {
    Record("abort participant", nullptr, participant);
    Base::AbortParticipantTransfers(participant);
  }

 protected:
  void Record(std::string what, std::shared_ptr<BCommand> command, const ParticipantIdentifier& participant = {},
              std::int32_t value = 0) {
    m_journal.Add({m_type, std::move(what), std::move(command), participant, value,
                   m_service && m_service->IsCurrentThread()});
  }

  const DataTransceiverType m_type;
  const std::shared_ptr<DataTransceiverCommandsService> m_service;
  Journal& m_journal;
  Hook m_hook;
  std::function<void()> m_onDestroyed;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<oxdatatransceiver::TransferSessionOptions>> m_optionsGiven;
};

using RecordingClipboard = RecordingTransceiver<oxdatatransceiver::IDataTransceiverBase>;

class RecordingClassical : public RecordingTransceiver<oxdatatransceiver::IClassicalFileTransferTransceiver> {
 public:
  RecordingClassical(std::shared_ptr<DataTransceiverCommandsService> service, Journal& journal)
      : RecordingTransceiver(DataTransceiverType::ClassicalFileTransfer, std::move(service), journal) {}

  void SetOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }
  int Stops() const { return m_stops.load(); }

  void ReceivedLegacyCommand(const std::shared_ptr<BCommand>& command, ParticipantMode mode) override {
    if (m_hook) m_hook(*command);
    Record("classical", command, command->GetSourceParticipant(), static_cast<std::int32_t>(mode));
  }
  void SetStatusHandler(
      const std::shared_ptr<oxdatatransceiver::IClassicalFileTransferStatusHandlerServer>& handler) override {
    Record("status handler", nullptr, {}, handler ? 1 : 0);
  }
  // Kept, not journalled: the gate tells it with every change.
  void SetSessionAccessControl(const oxclientbase::RCAccessControl& accessControl) override {
    m_fileTransferAccess.store(accessControl.GetFileTransfer());
  }
  std::int32_t FileTransferAccess() const { return m_fileTransferAccess.load(); }
  void RefuseServerCommand(const std::shared_ptr<BCommand>& command) override {
    Record("refused", command, command->GetSourceParticipant());
  }
  void Stop() override {
    ++m_stops;
    Record("stop", nullptr);
    if (m_onStop) m_onStop();
  }

 private:
  std::function<void()> m_onStop;
  std::atomic<int> m_stops{0};
  std::atomic<std::int32_t> m_fileTransferAccess{-1};
};

// The manager's factory over recording transceivers: each one made is kept
// weakly (the manager owns it) and configured by `configure` first.
class RecordingFactory {
 public:
  explicit RecordingFactory(Journal& journal) : m_journal(journal) {}

  oxdatatransceiver::DataTransceiverFactory Make() {
    oxdatatransceiver::DataTransceiverFactory factory;
    factory.classicalFileTransfer = [this](const std::shared_ptr<DataTransceiverCommandsService>& service) {
      auto made = std::make_shared<RecordingClassical>(service, m_journal);
      if (configureClassical) configureClassical(*made);
      std::lock_guard lock(m_mutex);
      m_classical = made;
      return made;
    };
    factory.clipboard = [this](const std::shared_ptr<DataTransceiverCommandsService>& service) {
      auto made = std::make_shared<RecordingClipboard>(DataTransceiverType::Clipboard, service, m_journal);
      std::lock_guard lock(m_mutex);
      m_clipboard = made;
      return made;
    };
    // Asked for; the handler itself is not built here.
    factory.serverGuiHandler = [this](std::int32_t sessionId) {
      ++m_handlersAsked;
      m_handlerSession = sessionId;
      return std::shared_ptr<oxdatatransceiver::IClassicalFileTransferStatusHandlerServer>();
    };
    return factory;
  }

  std::shared_ptr<RecordingClassical> Classical() const {
    std::lock_guard lock(m_mutex);
    return m_classical.lock();
  }
  std::shared_ptr<RecordingClipboard> Clipboard() const {
    std::lock_guard lock(m_mutex);
    return m_clipboard.lock();
  }

  int HandlersAsked() const { return m_handlersAsked.load(); }
  // The session the handler was last asked for.
  std::int32_t HandlerSession() const { return m_handlerSession.load(); }

  std::function<void(RecordingClassical&)> configureClassical;

 private:
  Journal& m_journal;
  mutable std::mutex m_mutex;
  std::weak_ptr<RecordingClassical> m_classical;
  std::weak_ptr<RecordingClipboard> m_clipboard;
  std::atomic<int> m_handlersAsked{0};
  std::atomic<std::int32_t> m_handlerSession{0};
};

// Waits until everything queued on the service so far has run (false after a
// generous real-time bound, or when the service runs nothing).
inline bool Drain(const std::shared_ptr<DataTransceiverCommandsService>& service) {
  if (!service) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  service->Post([done] { done->set_value(); });
  return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace oxtest::datatransceiver
