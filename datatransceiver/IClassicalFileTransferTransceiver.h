#pragma once
// The classical file transfer's data transceiver (type 0) as the manager
// drives it: a data transceiver that also takes the classical commands
// (type 200 and above), the server side's user-interface handler and a stop.

#include <memory>

#include "authentication/records/RCAccessControl.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/IDataTransceiverBase.h"

namespace oxdatatransceiver {

class IClassicalFileTransferStatusHandlerServer;

class IClassicalFileTransferTransceiver : public IDataTransceiverBase {
 public:
  // A classical command for the side given (None: the session's own
  // transfer control), on the classical commands service's worker.
  virtual void ReceivedLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command, ParticipantMode mode) = 0;
  // The session's access control: the serving instances are made with it
  // (and those made already take it); one whose file-transfer item is not
  // Allowed refuses the partner's session and requests (error 2). Until
  // told: every item Denied.
  virtual void SetSessionAccessControl(const oxclientbase::RCAccessControl& accessControl) = 0;
  // A serving-side command that no instance may take: a request is answered
  // with the session-refused error, an end of session is not.
  virtual void RefuseServerCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // The handler the server side's instances report to and ask.
  virtual void SetStatusHandler(const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler) = 0;
  // The transceiver leaves the manager (or the manager's services stop):
  // whatever waits for a stream or an answer ends now. Called once, with no
  // lock of the manager held.
  virtual void Stop() = 0;
};

}  // namespace oxdatatransceiver
