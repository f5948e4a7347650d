#pragma once
// The data transceiver's common part, for an instance class (derived from
// IDataTransceiverBaseInstance) and a participant-options class (derived from
// TransferParticipantOptions and made from the session options and the
// partner's version). Derived transceivers give CreateParticipantInstance and
// ProcessLegacyCommand, and may extend AddInstance and RemoveInstance; the
// interface may be one derived from IDataTransceiverBase (the classical file
// transfer's).
//
// A partner names the participants its commands come from: the options are a
// table it can fill, so the table has a cap (kMaxParticipants); a participant
// past it is refused with "DataTransceiverBase::UpdateParticipant: %1%
// participants, %2% not added" (300).
//
// Threads: the manager's calls come from the session's threads and the
// command services' workers. One plain mutex guards the maps, the session
// options and the handlers; instances, options and protocols are collected
// under it and called after it is released, and instances leave the map under
// it but are released after it.

#include <boost/format.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/IDataTransceiverBase.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/IFileTransferStatusHandler.h"
#include "datatransceiver/TransferSessionOptions.h"

namespace oxdatatransceiver {

template <class Instance, class Options, class Interface = IDataTransceiverBase>
class DataTransceiverBase : public Interface {
 public:
  using ParticipantIdentifier = oxhelper::ParticipantIdentifier;
  using ParticipantSet = typename Interface::ParticipantSet;
  // The parameter of a participant's first command that holds its version.
  static constexpr std::uint8_t kParamPartnerVersion = 74;
  // The most participants with options.
  static constexpr std::size_t kMaxParticipants = 1024;

  DataTransceiverBase() = default;
  DataTransceiverBase(const DataTransceiverBase&) = delete;
  DataTransceiverBase& operator=(const DataTransceiverBase&) = delete;
  // Every participant with an instance leaves, in ascending order, as this
  // class removes participants.
  ~DataTransceiverBase() override {
    for (const ParticipantIdentifier& participant : InstanceParticipants()) {
      DataTransceiverBase::AbortParticipantTransfers(participant);
      DataTransceiverBase::RemoveInstance(participant);
    }
  }

  void Start() override {}

  void SetTransferSessionOptions(const std::shared_ptr<TransferSessionOptions>& options) override {
    std::shared_ptr<TransferSessionOptions> previous = options;
    std::lock_guard lock(m_mutex);
    m_sessionOptions.swap(previous);
  }

  void ParticipantJoined(const ParticipantIdentifier& participant,
                         const std::shared_ptr<oxhelper::BCommand>& command) override {
    const auto [found, version] =
        command ? command->GetParamInt(kParamPartnerVersion) : std::pair<std::uint32_t, std::int32_t>{0, 0};
    this->UpdateParticipant(participant, found == 4 ? version : 0);
  }

  void UpdateParticipant(const ParticipantIdentifier& participant, std::int32_t version) override {
    std::shared_ptr<TransferSessionOptions> sessionOptions;
    std::shared_ptr<IDataTransferStatusHandler> dataHandler;
    std::shared_ptr<IFileTransferStatusHandler> fileHandler;
    std::shared_ptr<Options> options;
    {
      std::lock_guard lock(m_mutex);
      const auto existing = m_participantOptions.find(participant);
      if (existing != m_participantOptions.end()) {
        options = existing->second;
      } else if (m_participantOptions.size() < kMaxParticipants) {
        sessionOptions = m_sessionOptions;
        dataHandler = m_dataStatusHandler;
        fileHandler = m_fileStatusHandler;
      } else {
        LogTableFull(participant);
        return;
      }
    }
    if (!options) {
      // Made outside the lock; a record another thread made meanwhile wins.
      std::shared_ptr<Options> made = this->CreateParticipantOptions(sessionOptions, version);
      if (!made) return;
      made->SetDataTransferStatusHandler(dataHandler);
      made->SetFileTransferStatusHandler(fileHandler);
      std::lock_guard lock(m_mutex);
      const auto existing = m_participantOptions.find(participant);
      if (existing != m_participantOptions.end()) {
        options = existing->second;
      } else if (m_participantOptions.size() < kMaxParticipants) {
        options = m_participantOptions.emplace(participant, std::move(made)).first->second;
      } else {
        LogTableFull(participant);
        return;
      }
    }
    options->SetParticipantIdentifier(participant);
  }

  void UpdateParticipants(const ParticipantSet& participants,
                          const oxclientbase::RCAccessControl& accessControl) override {
    std::vector<std::shared_ptr<Options>> leaving;
    std::vector<ParticipantIdentifier> staying;
    {
      std::lock_guard lock(m_mutex);
      for (auto entry = m_participantOptions.begin(); entry != m_participantOptions.end();) {
        const ParticipantIdentifier participant =
            entry->second ? entry->second->GetParticipantIdentifier() : ParticipantIdentifier();
        if (participant.IsValid() && participants.count(participant) == 0) {
          leaving.push_back(std::move(entry->second));
          entry = m_participantOptions.erase(entry);
        } else {
          ++entry;
        }
      }
      for (const ParticipantIdentifier& participant : participants) {
        if (m_participantOptions.count(participant) != 0) staying.push_back(participant);
      }
    }
    for (const std::shared_ptr<Options>& options : leaving) this->RemoveParticipant(options->GetParticipantIdentifier());
    for (const ParticipantIdentifier& participant : staying) this->CreateParticipantInstance(participant, accessControl);
  }

  void SetAccessControl(const ParticipantIdentifier& participant,
                        const oxclientbase::RCAccessControl& accessControl) override {
    if (const std::shared_ptr<Options> options = this->GetParticipantOptions(participant)) {
      options->SetFlagTwo(accessControl.GetFileTransfer() == oxclientbase::RCAccessControl::Allowed);
    }
  }

  void RemoveParticipant(const ParticipantIdentifier& participant) override {
    this->AbortParticipantTransfers(participant);
    this->RemoveInstance(participant);
  }

  void ProcessChunkCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    if (!command) return;
    if (const std::shared_ptr<Instance> instance = this->GetInstance(command->GetSourceParticipant())) {
      instance->ProcessCommand(command);
    }
  }

  bool IsParticipantTransferRunning(const ParticipantIdentifier& participant) const override {
    const std::shared_ptr<Instance> instance = this->GetInstance(participant);
    return instance && instance->IsAnyTransferActive();
  }

  bool IsAnyTransferRunning() const override {
    for (const ParticipantIdentifier& participant : InstanceParticipants()) {
      if (this->IsParticipantTransferRunning(participant)) return true;
    }
    return false;
  }

  void AbortParticipantTransfers(const ParticipantIdentifier& participant) override {
    if (const std::shared_ptr<Instance> instance = this->GetInstance(participant)) instance->AbortAllTransfers();
  }

  void AbortAllTransfers() override {
    for (const ParticipantIdentifier& participant : InstanceParticipants()) this->AbortParticipantTransfers(participant);
  }

  bool HasInstance(const ParticipantIdentifier& participant) const override {
    std::lock_guard lock(m_mutex);
    return m_instances.count(participant) != 0;
  }

  bool HasInstances() const override {
    std::lock_guard lock(m_mutex);
    return !m_instances.empty();
  }

  void SetDataTransferStatusHandler(const std::shared_ptr<IDataTransferStatusHandler>& handler) override {
    std::shared_ptr<IDataTransferStatusHandler> previous = handler;
    std::lock_guard lock(m_mutex);
    m_dataStatusHandler.swap(previous);
  }

  void SetFileTransferStatusHandler(const std::shared_ptr<IFileTransferStatusHandler>& handler) override {
    std::shared_ptr<IFileTransferStatusHandler> previous = handler;
    std::lock_guard lock(m_mutex);
    m_fileStatusHandler.swap(previous);
  }

  virtual std::shared_ptr<Options> CreateParticipantOptions(const std::shared_ptr<TransferSessionOptions>& sessionOptions,
                                                            std::int32_t partnerVersion) {
    return std::make_shared<Options>(sessionOptions, partnerVersion);
  }

  std::shared_ptr<Options> GetParticipantOptions(const ParticipantIdentifier& participant) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_participantOptions.find(participant);
    return found == m_participantOptions.end() ? nullptr : found->second;
  }

  std::shared_ptr<Instance> GetInstance(const ParticipantIdentifier& participant) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_instances.find(participant);
    return found == m_instances.end() ? nullptr : found->second;
  }

  // Stores the instance unless the participant has one (false: the old one stays).
  virtual bool AddInstance(const ParticipantIdentifier& participant, std::shared_ptr<Instance> instance) {
    std::lock_guard lock(m_mutex);
    return m_instances.emplace(participant, std::move(instance)).second;
  }

  // Takes the participant's instance out; false when it had none. The
  // instance is released after the lock.
  virtual bool RemoveInstance(const ParticipantIdentifier& participant) {
    std::shared_ptr<Instance> removed;
    std::lock_guard lock(m_mutex);
    const auto found = m_instances.find(participant);
    if (found == m_instances.end()) return false;
    removed = std::move(found->second);
    m_instances.erase(found);
    return true;
  }

 protected:
  std::shared_ptr<TransferSessionOptions> GetTransferSessionOptions() const {
    std::lock_guard lock(m_mutex);
    return m_sessionOptions;
  }

  // The instances now held, in participant order (to be called after the lock).
  std::vector<std::shared_ptr<Instance>> GetInstances() const {
    std::vector<std::shared_ptr<Instance>> instances;
    std::lock_guard lock(m_mutex);
    instances.reserve(m_instances.size());
    for (const auto& entry : m_instances) instances.push_back(entry.second);
    return instances;
  }

 private:
  static void LogTableFull(const ParticipantIdentifier& participant) {
    if (oxhelper::GetLogLevel() > 300) return;
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverBase::UpdateParticipant: %1% participants, %2% not added") %
                               kMaxParticipants % participant.ToString(),
                           300);
  }

  std::vector<ParticipantIdentifier> InstanceParticipants() const {
    std::vector<ParticipantIdentifier> participants;
    std::lock_guard lock(m_mutex);
    participants.reserve(m_instances.size());
    for (const auto& entry : m_instances) participants.push_back(entry.first);
    return participants;
  }

  mutable std::mutex m_mutex;
  std::map<ParticipantIdentifier, std::shared_ptr<Instance>> m_instances;  // under m_mutex
  std::shared_ptr<TransferSessionOptions> m_sessionOptions;                // under m_mutex
  std::map<ParticipantIdentifier, std::shared_ptr<Options>> m_participantOptions;  // under m_mutex
  std::shared_ptr<IDataTransferStatusHandler> m_dataStatusHandler;         // under m_mutex
  std::shared_ptr<IFileTransferStatusHandler> m_fileStatusHandler;         // under m_mutex
};

}  // namespace oxdatatransceiver
