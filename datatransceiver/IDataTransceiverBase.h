#pragma once
// One data transceiver of a session: it serves one kind of transfer for all
// participants, with one participant-options record and at most one instance
// per participant, and routes commands, queries and aborts to the instances.
// The session's manager drives it.

#include <cstdint>
#include <memory>
#include <set>

#include "authentication/records/RCAccessControl.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class IDataTransferStatusHandler;
class IFileTransferStatusHandler;
class TransferSessionOptions;

class IDataTransceiverBase {
 public:
  using ParticipantIdentifier = oxhelper::ParticipantIdentifier;
  using ParticipantSet = std::set<oxhelper::ParticipantIdentifier>;

  virtual ~IDataTransceiverBase() = default;

  // Called by the manager once the transceiver has its session options.
  virtual void Start() = 0;
  virtual void SetTransferSessionOptions(const std::shared_ptr<TransferSessionOptions>& options) = 0;
  // The participant's first command: its parameter 74 (4 bytes) is the
  // partner's version, 0 without.
  virtual void ParticipantJoined(const ParticipantIdentifier& participant,
                                 const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Makes the participant's options with the version unless it has some
  // (whose version then stays).
  virtual void UpdateParticipant(const ParticipantIdentifier& participant, std::int32_t version) = 0;
  // Participants with options that are not in the set leave; those in the
  // set with options get an instance.
  virtual void UpdateParticipants(const ParticipantSet& participants,
                                  const oxclientbase::RCAccessControl& accessControl) = 0;
  // Flag two of the participant's options: file transfer allowed.
  virtual void SetAccessControl(const ParticipantIdentifier& participant,
                                const oxclientbase::RCAccessControl& accessControl) = 0;
  virtual void CreateParticipantInstance(const ParticipantIdentifier& participant,
                                         const oxclientbase::RCAccessControl& accessControl) = 0;
  // The participant's transfers are aborted and its instance goes.
  virtual void RemoveParticipant(const ParticipantIdentifier& participant) = 0;
  // A chunk command for the instance of its sender (parameter 248).
  virtual void ProcessChunkCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Any other command of the transceiver's.
  virtual void ProcessLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual bool IsParticipantTransferRunning(const ParticipantIdentifier& participant) const = 0;
  virtual bool IsAnyTransferRunning() const = 0;
  virtual void AbortParticipantTransfers(const ParticipantIdentifier& participant) = 0;
  virtual void AbortAllTransfers() = 0;
  virtual bool HasInstance(const ParticipantIdentifier& participant) const = 0;
  virtual bool HasInstances() const = 0;
  // Handed to every participant's options made afterwards.
  virtual void SetDataTransferStatusHandler(const std::shared_ptr<IDataTransferStatusHandler>& handler) = 0;
  virtual void SetFileTransferStatusHandler(const std::shared_ptr<IFileTransferStatusHandler>& handler) = 0;
};

}  // namespace oxdatatransceiver
