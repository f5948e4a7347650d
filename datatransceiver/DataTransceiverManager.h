#pragma once
// The data-transceiver manager of one session: it keeps the session's data
// transceivers (at most one per type; this one makes the classical file
// transfer, type 0, and the clipboard, type 4, through its factory), the
// transfer options they share, and two command services on whose workers
// every incoming transceiver command runs: "Handle incoming ClassicalFT
// commands" for the classical file transfer, "Handle incoming
// DataTransceiver commands" for the others. It decides which transceiver a
// command belongs to and posts it to that transceiver's service. It is also
// the transfers' view of the session (whether the partner takes meeting
// commands, the session's participant manager), over the session's
// connection parameters, held weakly.
//
// Lifecycle: CreateDataTransceivers starts the services (once per pair) and
// registers the transceivers; Shutdown removes every transceiver and ends
// both workers; a later CreateDataTransceivers starts a new pair. The
// classical transceiver is stopped when it leaves the map, or when the
// services stop with it still registered.
//
// The gate: the session's module manager tells which kinds its modules
// allow (SetAllowedTransceivers); until then none is. A command for a kind not
// allowed is dropped with a line (a classical request is refused, error 2),
// and a kind not allowed gets no participant.
//
// Threads: any. One plain mutex guards the slots, the map, the options, the
// services and the parameters; transceivers are collected under it and called
// after it (a transceiver may call back into the manager), and a transceiver
// that leaves is stopped and released after it. Posted tasks hold the manager
// weakly and do nothing once it is gone.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "datatransceiver/DataTransceiverFactory.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "datatransceiver/ITransferSession.h"

namespace oxdatatransceiver {

class DataTransceiverCommandsService;
class IClassicalFileTransferTransceiver;
class IDataTransceiverBase;
class TransferSessionOptions;

class DataTransceiverManager : public IDataTransceiverManager,
                               public ITransferSession,
                               public std::enable_shared_from_this<DataTransceiverManager> {
 public:
  static constexpr wchar_t kGeneralServiceName[] = L"Handle incoming DataTransceiver commands";
  static constexpr wchar_t kClassicalServiceName[] = L"Handle incoming ClassicalFT commands";

  // `partnerSupportsMeetingCommands`: the session's commands travel on data
  // streams (a remote-support session's do).
  static std::shared_ptr<DataTransceiverManager> Create(DataTransceiverFactory factory,
                                                        bool partnerSupportsMeetingCommands);

  DataTransceiverManager(DataTransceiverFactory factory, bool partnerSupportsMeetingCommands);
  DataTransceiverManager(const DataTransceiverManager&) = delete;
  DataTransceiverManager& operator=(const DataTransceiverManager&) = delete;
  // Stops both command services (the classical transceiver first, when it is
  // still registered).
  ~DataTransceiverManager() override;

  // IDataTransceiverManager.
  // Initialize with the role as the side, the parameters as the session and
  // the socket as the transfer socket's source.
  void CreateDataTransceivers(std::int32_t role,
                              const std::shared_ptr<oxshared::ICommonParticipantManager>& participantManager,
                              const std::shared_ptr<oxhelper::ISettings>& settings,
                              const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                              const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                              const std::vector<std::int32_t>& kinds) override;
  // A legacy command (types 11, 61, 62, 63, 66, 88, 92) is posted for the
  // transceiver the routing finds; none found: dropped.
  void ReceivedDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Posted to the classical service for the classical transceiver, in the
  // role given as its side; a 254 (abort) first interrupts what runs there.
  void ReceivedClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                                            std::int32_t role) override;
  void SetAllowedTransceivers(const std::vector<std::int32_t>& kinds,
                              const oxclientbase::RCAccessControl& accessControl) override;
  // Posted to the classical service, where the classical transceiver refuses it.
  void RefuseClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Whether the gate allows the kind now.
  bool IsTransceiverAllowed(std::int32_t type) const;
  // The sender of the command (parameter 248) joins every transceiver.
  void ReceivedPartnerInfo(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void AddParticipant(const oxhelper::ParticipantIdentifier& participant,
                      const oxclientbase::RCAccessControl& accessControl,
                      const std::vector<std::int32_t>& kinds) override;
  // Every transceiver takes the participants but the local one.
  void SetParticipants(const std::vector<oxhelper::ParticipantIdentifier>& participants,
                       const oxclientbase::RCAccessControl& accessControl) override;
  void SetParticipant(std::int32_t kind, const oxhelper::ParticipantIdentifier& participant, bool add,
                      const oxclientbase::RCAccessControl& accessControl) override;
  void UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier& participant,
                                      const oxclientbase::RCAccessControl& accessControl) override;
  // The participant's version (mode) to every transceiver: it makes the
  // participant's options with it unless there are some.
  void Notify(const oxhelper::ParticipantIdentifier& participant, std::int32_t mode) override;
  void StopTransfers() override { AbortAllTransfers(); }
  // Every transceiver leaves, the options go, and both workers end.
  void Shutdown() override;

  // ITransferSession.
  bool PartnerSupportsMeetingCommands() const override { return m_partnerSupportsMeetingCommands; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override;
  // The connection parameters' type; 0 once they are gone.
  std::int32_t GetConnectionType() const override;

  // Nothing without the participant manager, the settings or the parameters.
  void Initialize(ParticipantMode mode, const std::shared_ptr<oxshared::ICommonParticipantManager>& participantManager,
                  const std::shared_ptr<oxhelper::ISettings>& settings,
                  const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                  const std::shared_ptr<oxshared::CGeneralSocket>& socket, std::vector<std::int32_t> types);
  // Types 0 and 4 only, once each: the transceiver gets the session options
  // and is started, then registered; logs "DataTransceiverManager::
  // AddTransceiver: <type>" (70). A factory that makes none: nothing.
  void AddTransceiver(DataTransceiverType type);
  // Releases the type's slot; a registered transceiver leaves the map with
  // "DataTransceiverManager::RemoveTransceiver: <type>" (70), the classical
  // one is stopped.
  void RemoveTransceiver(DataTransceiverType type);
  // Types 0, 3 and 4, then the session options go.
  void RemoveAllTransceivers();

  bool IsTransferRunning(DataTransceiverType type) const;
  bool IsTransferRunningWithParticipant(const oxhelper::ParticipantIdentifier& participant) const;
  void AbortAllTransfers();

  // The participant events; each calls the registered transceivers after the
  // lock, in type order.
  void ParticipantAdded(const std::shared_ptr<oxhelper::BCommand>& command);
  void UpdateParticipantVersion(const oxhelper::ParticipantIdentifier& participant, std::int32_t version);
  void UpdateParticipants(const std::vector<oxhelper::ParticipantIdentifier>& participants,
                          const oxclientbase::RCAccessControl& accessControl);
  // The transceivers of types 4, 3, 0, 1, 2 and 5, in this order.
  void AddParticipantToAll(const oxhelper::ParticipantIdentifier& participant,
                           const oxclientbase::RCAccessControl& accessControl);
  void ChangeParticipant(const oxhelper::ParticipantIdentifier& participant, std::int32_t type, bool create,
                         const oxclientbase::RCAccessControl& accessControl);
  void SetAccessControl(const oxhelper::ParticipantIdentifier& participant,
                        const oxclientbase::RCAccessControl& accessControl);
  std::shared_ptr<IDataTransceiverBase> GetTransceiver(std::int32_t type) const;

  // The routing: the transceiver type a legacy command or a chunk command
  // belongs to, kNoDataTransceiver for none.
  std::int32_t GetLegacyCommandTransceiverType(const std::shared_ptr<oxhelper::BCommand>& command) const;
  std::int32_t GetChunkCommandTransceiverType(const oxhelper::BCommand& command) const;
  // A legacy transfer id's transceiver type. Nothing registers legacy
  // transfer ids: always kNoDataTransceiver.
  std::int32_t FindLegacyTransferType(std::uint32_t transferId) const;

  std::shared_ptr<DataTransceiverCommandsService> GetGeneralService() const;
  std::shared_ptr<DataTransceiverCommandsService> GetClassicalService() const;
  std::shared_ptr<TransferSessionOptions> GetTransferSessionOptions() const;

 private:
  using Registered = std::map<std::int32_t, std::shared_ptr<IDataTransceiverBase>>;

  void StartCommandServices();
  void StopCommandServices();
  void CreateTransferSessionOptions(ParticipantMode mode, const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                                    bool dumpClipboardFormats);
  void PostLegacyCommand(std::int32_t type, const std::shared_ptr<oxhelper::BCommand>& command);
  void HandleLegacyCommand(std::int32_t type, const std::shared_ptr<oxhelper::BCommand>& command);
  void HandleClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>& command, ParticipantMode mode);
  // A dropped command's sender loses its transfers on that transceiver.
  void AbortSenderTransfers(std::int32_t type, const oxhelper::ParticipantIdentifier& participant);
  Registered RegisteredTransceivers() const;
  // The slot of a type 0 to 5 (under m_mutex); none for other types.
  std::shared_ptr<IDataTransceiverBase> SlotOf(std::int32_t type) const;

  const DataTransceiverFactory m_factory;
  const bool m_partnerSupportsMeetingCommands;

  mutable std::mutex m_mutex;
  // Every field below is guarded by m_mutex. Slot 0 is m_classical.
  std::shared_ptr<IClassicalFileTransferTransceiver> m_classical;
  std::array<std::shared_ptr<IDataTransceiverBase>, kDataTransceiverSlots> m_slots;
  Registered m_registered;
  std::shared_ptr<TransferSessionOptions> m_sessionOptions;
  std::shared_ptr<DataTransceiverCommandsService> m_generalService;
  std::shared_ptr<DataTransceiverCommandsService> m_classicalService;
  std::weak_ptr<oxshared::CConnectParam> m_connectParam;
  // The gate's kinds and the session's access control.
  std::set<std::int32_t> m_allowed;
  oxclientbase::RCAccessControl m_accessControl{oxclientbase::RCAccessControl::DenyAccess};
};

}  // namespace oxdatatransceiver
