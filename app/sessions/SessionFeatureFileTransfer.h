#pragma once
// The file-transfer feature of a session: it owns the session's
// data-transceiver manager (made at construction by the maker given, none
// while the transfer engine is not built) and routes the partner's transfer
// commands, the partner's information and the session's participants to it.
// Without a manager every operation does nothing (the command test logs).
//
// Threads: the session's endpoint calls it on its strand, the base session
// (Stop) and the endpoint's creator (the access-control provider) from
// theirs; the provider has its own mutex, never held while it runs. The
// manager serialises its own work.

#include <memory>
#include <mutex>

#include "app/sessions/BaseSession.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"

namespace oxbasesession {

class SessionFeatureFileTransfer : public ISessionFeatureFileTransfer {
 public:
  // Empty when the connection parameters or the socket are empty.
  static std::shared_ptr<SessionFeatureFileTransfer> Create(std::shared_ptr<oxshared::CConnectParam> connectParam,
                                                            std::shared_ptr<oxshared::CGeneralSocket> socket,
                                                            AccessControlProvider provider,
                                                            const DataTransceiverManagerMaker& maker);

  SessionFeatureFileTransfer(std::shared_ptr<oxshared::CConnectParam> connectParam,
                             std::shared_ptr<oxshared::CGeneralSocket> socket, AccessControlProvider provider,
                             std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> manager);
  SessionFeatureFileTransfer(const SessionFeatureFileTransfer&) = delete;
  SessionFeatureFileTransfer& operator=(const SessionFeatureFileTransfer&) = delete;
  ~SessionFeatureFileTransfer() override;

  void SetAccessControlProvider(AccessControlProvider provider) override;
  void SetTransferParticipant(const oxhelper::ParticipantIdentifier& participant, bool add) override;
  // Nothing without parameters, for connection type 7 or without a manager.
  void CreateDataTransceivers(const std::vector<std::int32_t>& kinds, bool clientSide) override;
  // The data-transceiver types go to the manager's handling, types 200 and
  // above to its classical handling (role 1 client side, else 2).
  bool HandleIfDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command, bool clientSide) override;
  void SetAllTransferParticipants(bool add) override;
  void ReservedHook() override {}
  std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> GetDataTransceiverManager() const override {
    return m_dataTransceiverManager;
  }
  void Stop() override;
  // The manager takes the command; with the participants kept in step the
  // sender joins the transceivers of kinds 4, 3, 0, 1, 2 and 5.
  void HandlePartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                      const oxclientbase::RCAccessControl& accessControl) override;
  // With the participants kept in step, the manager takes their list.
  void UpdateTransferParticipants() override;
  void HandleEvent1024() override {}
  void StopTransfers() override;
  // With boolean parameter 1 (either value), the manager's classical
  // handling in role 0.
  void HandleTransferControl(const std::shared_ptr<oxhelper::BCommand>& command) override;
  boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) override;

  // The provider's profile, else type 0.
  oxclientbase::RCAccessControl GetCurrentAccessControl() const;

 private:
  const std::shared_ptr<oxshared::CConnectParam> m_connectParam;
  const std::shared_ptr<oxshared::CGeneralSocket> m_socket;
  mutable std::mutex m_providerMutex;
  AccessControlProvider m_accessControlProvider;  // under m_providerMutex
  const std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> m_dataTransceiverManager;
  ChangedSignal m_changedSignal;
};

}  // namespace oxbasesession
