#pragma once
// The classical file transfer's data transceiver (type 0): per partner the
// options (version, serialization, command sender) and one instance, the
// serving or the client one, made by the per-mode maker; the entry of every
// classical command (type 200 and above), which it hands to the partner's
// instance, answering a serving-side command no instance takes with the
// session-refused error. A serving instance is made with the session's access
// control (every item Denied until the manager tells it): unless its
// file-transfer item is Allowed, the instance refuses the session and every
// request (error 2).
//
// Threads: the classical commands arrive on the commands service's worker,
// in order; the manager's other calls from the session's threads. The
// template's mutex and this class's own guard the maps and the fields;
// instances are called after both are released. The instance-count telling
// holds only its own mutex, so that the last count told is the last one.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "datatransceiver/DataTransceiverBase.h"
#include "datatransceiver/IClassicalFileTransferTransceiver.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

class DataTransceiverCommandsService;

class DataTransceiverClassicalFileTransfer
    : public DataTransceiverBase<DataTransceiverInstanceClassicalFileTransferBase,
                                 ParticipantOptionsClassicalFileTransfer, IClassicalFileTransferTransceiver> {
 public:
  using Instance = DataTransceiverInstanceClassicalFileTransferBase;
  // Makes the instance of a mode (client or serving) for the partner's
  // options; nothing for a mode that has none.
  using InstanceMaker = std::function<std::shared_ptr<Instance>(
      ParticipantMode mode, const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options,
      const std::shared_ptr<DataTransceiverCommandsService>& service)>;
  // The command type the session's access announcement has (class 2).
  static constexpr std::uint8_t kAccessAnnouncementType = 29;
  // Its 1-byte parameter: file transfer allowed (non-zero) or not.
  static constexpr std::uint8_t kAccessAnnouncementParam = 1;
  // The stream header's stream id of the session-refused reply.
  static constexpr std::uint32_t kRefusalStreamType = 2;

  // The product's maker: the serving instance for mode 2, the client
  // instance for mode 1 (its Start is its owner's to call, once).
  static InstanceMaker DefaultInstanceMaker();

  explicit DataTransceiverClassicalFileTransfer(std::shared_ptr<DataTransceiverCommandsService> service,
                                                InstanceMaker maker = DefaultInstanceMaker());
  ~DataTransceiverClassicalFileTransfer() override;

  // IDataTransceiverBase
  void CreateParticipantInstance(const ParticipantIdentifier& participant,
                                 const oxclientbase::RCAccessControl& accessControl) override;
  void ProcessLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  bool AddInstance(const ParticipantIdentifier& participant, std::shared_ptr<Instance> instance) override;
  bool RemoveInstance(const ParticipantIdentifier& participant) override;

  // IClassicalFileTransferTransceiver
  void ReceivedLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command, ParticipantMode mode) override;
  void SetStatusHandler(const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler) override;
  void SetSessionAccessControl(const oxclientbase::RCAccessControl& accessControl) override;
  void RefuseServerCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void Stop() override;

  void ReceivedLegacySessionCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  void ReceivedLegacyClientCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  void ReceivedLegacyServerCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  // The session-refused error for the command's operation, on the session's socket.
  void SendSessionStartFailedReply(const oxhelper::BCommand& command);

  bool IsFileTransferAllowed() const { return fileTransferAllowed_.load(); }

 private:
  void TellInstanceCount();
  oxclientbase::RCAccessControl SessionAccessControl() const;

  const std::shared_ptr<DataTransceiverCommandsService> service_;
  const InstanceMaker maker_;
  std::atomic<bool> fileTransferAllowed_{false};
  std::atomic<bool> stopped_{false};
  mutable std::mutex handlerMutex_;
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> statusHandler_;  // under handlerMutex_
  std::mutex countMutex_;  // orders the instance-count telling
  mutable std::mutex accessMutex_;
  oxclientbase::RCAccessControl sessionAccess_{oxclientbase::RCAccessControl::DenyAccess};  // under accessMutex_
};

}  // namespace oxdatatransceiver
