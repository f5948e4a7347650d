#pragma once
// The file-transfer feature of a session, as the session's objects reach it:
// it owns the session's data-transceiver manager and routes the partner's
// transfer commands and the session's participant changes to it.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {
class IDataTransceiverManager;
}

namespace oxbasesession {

class ISessionFeatureFileTransfer {
 public:
  // The session's current access control.
  using AccessControlProvider = std::function<oxclientbase::RCAccessControl()>;
  using ChangedSignal = boost::signals2::signal<void()>;

  // The kinds of the data transceivers.
  static constexpr std::int32_t kKindFileTransfer = 4;

  virtual ~ISessionFeatureFileTransfer() = default;

  // An empty provider is ignored.
  virtual void SetAccessControlProvider(AccessControlProvider provider) = 0;
  // The file-transfer transceiver (kind 4) adds (add) or removes the participant.
  virtual void SetTransferParticipant(const oxhelper::ParticipantIdentifier& participant, bool add) = 0;
  virtual void CreateDataTransceivers(const std::vector<std::int32_t>& kinds, bool clientSide) = 0;
  // True when the command went to the manager.
  virtual bool HandleIfDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command, bool clientSide) = 0;
  virtual void SetAllTransferParticipants(bool add) = 0;
  virtual void ReservedHook() = 0;
  virtual std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> GetDataTransceiverManager() const = 0;
  // The manager shuts down.
  virtual void Stop() = 0;
  virtual void HandlePartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                              const oxclientbase::RCAccessControl& accessControl) = 0;
  virtual void UpdateTransferParticipants() = 0;
  virtual void HandleEvent1024() = 0;
  virtual void StopTransfers() = 0;
  virtual void HandleTransferControl(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) = 0;
};

}  // namespace oxbasesession
