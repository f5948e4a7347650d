#pragma once
// What a session's file-transfer feature needs of the session's
// data-transceiver manager: the owner of the session's data transceivers
// (file transfer, clipboard and the others, each of a numbered kind), which
// takes the partner's transfer commands and follows the session's
// participants. The manager serialises its own work; every operation may be
// called from any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {
class CConnectParam;
class CGeneralSocket;
class ICommonParticipantManager;
}  // namespace oxshared

namespace oxdatatransceiver {

// The command types of the data transceivers (class 4).
inline bool IsDataTransceiverCommandType(std::uint8_t commandType) {
  switch (commandType) {
    case 11:
    case 61:
    case 62:
    case 63:
    case 66:
    case 88:
    case 92:
      return true;
    default:
      return false;
  }
}

// The classical file-transfer commands are those of type 200 and above.
inline bool IsClassicalFileTransferCommandType(std::uint8_t commandType) { return commandType >= 200; }

class IDataTransceiverManager {
 public:
  // Roles of CreateDataTransceivers and of the classical handling: 0 the
  // session's transfer control, 1 the client side, 2 the server side.
  static constexpr std::int32_t kRoleTransferControl = 0;
  static constexpr std::int32_t kRoleClient = 1;
  static constexpr std::int32_t kRoleServer = 2;

  virtual ~IDataTransceiverManager() = default;

  // Makes the data transceivers of the given kinds.
  virtual void CreateDataTransceivers(std::int32_t role,
                                      const std::shared_ptr<oxshared::ICommonParticipantManager>& participantManager,
                                      const std::shared_ptr<oxhelper::ISettings>& settings,
                                      const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                                      const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                                      const std::vector<std::int32_t>& kinds) = 0;
  // A command of one of the data-transceiver types.
  virtual void ReceivedDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // A classical file-transfer command (type 200 and above) in the given role.
  virtual void ReceivedClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                                    std::int32_t role) = 0;
  // The gate of the partner's features: the kinds of transceiver the
  // session's modules allow, and the session's access control. Until told,
  // no kind is allowed. A kind not allowed takes no command and no
  // participant; a kind that leaves the set loses its participants (their
  // transfers end). The classical file transfer's serving instances are made
  // with the access control.
  virtual void SetAllowedTransceivers(const std::vector<std::int32_t>& kinds,
                                      const oxclientbase::RCAccessControl& accessControl) = 0;
  // A classical command that came by no road the gate allowed: a request is
  // answered with the session-refused error (error 2), none is served.
  virtual void RefuseClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // The partner's information command.
  virtual void ReceivedPartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Adds the participant with its access control to the transceivers of
  // the kinds, in the order given.
  virtual void AddParticipant(const oxhelper::ParticipantIdentifier& participant,
                              const oxclientbase::RCAccessControl& accessControl,
                              const std::vector<std::int32_t>& kinds) = 0;
  // Every transceiver takes the list, without this side's own participant,
  // with the access control.
  virtual void SetParticipants(const std::vector<oxhelper::ParticipantIdentifier>& participants,
                               const oxclientbase::RCAccessControl& accessControl) = 0;
  // Adds (add) or removes one participant on the transceiver of the kind.
  virtual void SetParticipant(std::int32_t kind, const oxhelper::ParticipantIdentifier& participant, bool add,
                              const oxclientbase::RCAccessControl& accessControl) = 0;
  // Every transceiver takes the participant's new access control.
  virtual void UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                              const oxclientbase::RCAccessControl& accessControl) = 0;
  // Passes the participant and a mode value to the notification operation of
  // every transceiver.
  virtual void Notify(const oxhelper::ParticipantIdentifier& participant, std::int32_t mode) = 0;
  // Every transceiver stops its transfers.
  virtual void StopTransfers() = 0;
  // Removes the transceivers and releases the command service.
  virtual void Shutdown() = 0;
};

}  // namespace oxdatatransceiver
