#pragma once
// The device's incoming remote-support session with everything around it
// played by the test: its socket is a pipe whose other end is the partner
// (the scripted partner through PipeRsTransport, or a partner-side session
// with its own module manager, back to back); both sides' participant
// managers are the product's, their network side the StreamBroker; the
// device side's profile comes from client settings the world installs; the
// modules come from a recording factory; timers run on a manual clock.
//
// The I/O service is the world's own and runs only on the calling thread,
// inside Drain (and inside the transport's Send and Receive): every step is
// done when the call returns, and nothing waits for real time. Header-only
// and free of the test framework, for the tests, the fuzz target and the
// benchmark.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "participants/ICommonParticipantManager.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/RSModuleManager_Client.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "tests/peers/partner/RsStreamTransport.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/StreamBroker.h"

namespace oxtest {

// For a test that reads the log: every line is written while it lives; the
// level, and the device profile a test may have changed, are as before afterwards.
class VerboseTestLines {
 public:
  VerboseTestLines() : m_level(oxhelper::GetLogLevel()) { oxhelper::SetLogLevel(50); }
  ~VerboseTestLines() {
    oxhelper::SetLogLevel(m_level);
    oxplatform::ResetDeviceProfile();
  }
  VerboseTestLines(const VerboseTestLines&) = delete;
  VerboseTestLines& operator=(const VerboseTestLines&) = delete;

 private:
  const int m_level;
};

// The scripted partner's stream over the device's pipe socket: what it sends
// is pushed into the socket and read by the session; what the session sends
// waits here. `run` runs the device's service until it is idle, so a receive
// that finds nothing after it has nothing to wait for.
class PipeRsTransport : public peers::RsStreamTransport {
 public:
  // The type of the device's stream of an ID (none: not known).
  using StreamTypeOf = std::function<std::optional<std::int32_t>(std::uint32_t streamId)>;

  PipeRsTransport(std::shared_ptr<PipeSocket> socket, std::function<void()> read, std::function<void()> run,
                  StreamTypeOf streamTypeOf = {})
      : m_socket(std::move(socket)),
        m_read(std::move(read)),
        m_run(std::move(run)),
        m_streamTypeOf(std::move(streamTypeOf)) {
    m_socket->SetPartner([this](PipeSocket&, const oxhelper::BCommand& sent) {
      std::lock_guard lock(m_mutex);
      m_fromDevice.push_back(sent);
    });
  }
  ~PipeRsTransport() override { m_socket->SetPartner({}); }
  PipeRsTransport(const PipeRsTransport&) = delete;
  PipeRsTransport& operator=(const PipeRsTransport&) = delete;

  bool Send(const oxhelper::BCommand& command) override {
    m_socket->Push(command);
    m_read();
    m_run();
    return true;
  }
  std::optional<oxhelper::BCommand> Receive(std::chrono::milliseconds) override {
    m_run();
    std::lock_guard lock(m_mutex);
    if (m_fromDevice.empty()) return std::nullopt;
    oxhelper::BCommand next = std::move(m_fromDevice.front());
    m_fromDevice.pop_front();
    m_lastStreamType = m_streamTypeOf ? m_streamTypeOf(static_cast<std::uint32_t>(next.GetStreamId())) : std::nullopt;
    return next;
  }
  std::optional<std::int32_t> LastStreamType() const override { return m_lastStreamType; }

 private:
  const std::shared_ptr<PipeSocket> m_socket;
  const std::function<void()> m_read;
  const std::function<void()> m_run;
  const StreamTypeOf m_streamTypeOf;
  std::mutex m_mutex;
  std::deque<oxhelper::BCommand> m_fromDevice;
  std::optional<std::int32_t> m_lastStreamType;
};

// The partner's session for back-to-back runs: the session core with the
// partner-side module manager. It takes the negotiated version and flags from
// the device's RS 2, applies the device's profile (RS 58), and hands every
// other remote-support command the base does not handle to its manager.
class PartnerRemoteSupportSession : public oxremotesupport::CRemoteSupportSession {
 public:
  static std::shared_ptr<PartnerRemoteSupportSession> Create(
      std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<oxshared::CConnectParam> param,
      std::shared_ptr<oxremotesupport::IRSModuleFactory> factory,
      const oxremotesupport::RemoteSupportSessionCollaborators& collaborators,
      std::shared_ptr<oxremotesupport::RSModuleManager_Client> manager) {
    return std::shared_ptr<PartnerRemoteSupportSession>(new PartnerRemoteSupportSession(
        std::move(socket), std::move(param), std::move(factory), collaborators, std::move(manager)));
  }

  std::shared_ptr<oxremotesupport::RSModuleManager_Base> GetModuleManager() const override { return m_manager; }
  bool ProcessRSCommand(const CommandPtr& command) override {
    if (CRemoteSupportSession::ProcessRSCommand(command)) return true;
    if (command->GetCommandType() == 2) {
      SetNegotiatedProtocolVersion(command->GetParamInt(3).second);
      SetNegotiatedFlags(command->GetParamUInt64(2).second);
      return true;
    }
    // The device's profile: the partner's modules are made (as the device's are for the partner's).
    if (command->GetCommandType() == 58) return ApplyRemoteAccessControls(command);
    return ForwardToModuleManager(command, SessionState_Setup | SessionState_Running | SessionState_Teardown);
  }

  using CRemoteSupportSession::SetLocalAccessControls;
  using CRemoteSupportSession::SetNegotiatedFlags;
  using CRemoteSupportSession::setState;

 private:
  PartnerRemoteSupportSession(std::shared_ptr<oxshared::CGeneralSocket> socket,
                              std::shared_ptr<oxshared::CConnectParam> param,
                              std::shared_ptr<oxremotesupport::IRSModuleFactory> factory,
                              const oxremotesupport::RemoteSupportSessionCollaborators& collaborators,
                              std::shared_ptr<oxremotesupport::RSModuleManager_Client> manager)
      : CRemoteSupportSession(std::move(socket), std::move(param), std::move(factory), collaborators),
        m_manager(std::move(manager)) {}

  const std::shared_ptr<oxremotesupport::RSModuleManager_Client> m_manager;
};

class RemoteSupportNegotiationWorld {
 public:
  static constexpr std::int32_t kSessionId = 7;
  static constexpr std::int32_t kPartnerSessionId = 9;
  static constexpr std::int32_t kOwnClient = 123456789;
  static constexpr std::int32_t kPartnerClient = 987654321;

  struct Options {
    // The device side's access-control profile type in the settings.
    std::int32_t serverProfile = oxclientbase::RCAccessControl::FullAccess;
    // The broker subscribes the partner to the device's streams as they are made.
    bool partnerSubscribes = true;
    // The device-information document; empty: the session is made without one.
    std::wstring deviceInfo = L"{\n   \"manufacturer\" : \"Maker\",\n   \"os\" : \"System\"\n}\n";
    // Synchronise the participant managers and make the device's stream 14 at once.
    bool connect = true;
    std::uint32_t edition = oxhelper::kApplicationEdition;
    // The device's module factory; empty: the world's recording factory.
    std::shared_ptr<oxremotesupport::IRSModuleFactory> moduleFactory;
  };

  RemoteSupportNegotiationWorld() : RemoteSupportNegotiationWorld(Options()) {}
  explicit RemoteSupportNegotiationWorld(const Options& options)
      : clock(ManualClock::Create()),
        hub(std::make_shared<oxshared::CEventHub>()),
        partnerHub(std::make_shared<oxshared::CEventHub>()),
        channel(std::make_shared<RecordingNetworkSideChannel>()),
        partnerChannel(std::make_shared<RecordingNetworkSideChannel>()),
        socket(std::make_shared<PipeSocket>(kSessionId)),
        factory(std::make_shared<RecordingModuleFactory>()),
        broker(StreamBroker::Options{options.partnerSubscribes, 1401}),
        m_owner(std::make_shared<ChannelOwner>(channel)),
        m_partnerOwner(std::make_shared<ChannelOwner>(partnerChannel)) {
    oxhelper::SetEdition(options.edition);
    settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{2, 0},
                                                             oxclientbase::ClientSettings::ConverterList{}, 0);
    settings->SetProperty(oxclientbase::ClientSettingsKeys::AccessControl_AC_Server_AccessControlType,
                          std::int32_t{options.serverProfile}, true, oxhelper::ChangedByUser);
    oxclientbase::SetClientSettingsInstance(settings);

    param = oxshared::CConnectParam::Create(m_owner, 10, false);
    param->SetSessionID(kSessionId);
    // The partner the login admitted.
    param->SetPartnerClientID(static_cast<std::uint32_t>(kPartnerClient));
    // As the incoming-session factory does: the connection's profile is the device side's.
    param->SetAccessControl(oxclientbase::RCAccessControl(options.serverProfile));
    participants = param->GetParticipantManager();
    participants->SetMyParticipantIdentifier(Own());
    partnerParam = oxshared::CConnectParam::Create(m_partnerOwner, 10, true);
    partnerParam->SetSessionID(kPartnerSessionId);
    partnerParam->SetAccessControl(oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
    partnerParticipants = partnerParam->GetParticipantManager();
    partnerParticipants->SetMyParticipantIdentifier(Partner());
    broker.Join(channel, participants, Own(), L"Device");
    broker.Join(partnerChannel, partnerParticipants, Partner(), L"Ann");

    oxremotesupport::CSessionIncomingRemoteSupport::DeviceInfoMaker deviceInfo;
    if (!options.deviceInfo.empty()) deviceInfo = [text = options.deviceInfo] { return text; };
    session = oxremotesupport::CSessionIncomingRemoteSupport::Create(
        socket, param, options.moduleFactory ? options.moduleFactory : factory, std::move(deviceInfo),
        Collaborators(channel, hub));
    session->RegisterStreamHandlers();
    transport = std::make_unique<PipeRsTransport>(
        socket, [this] { session->NewSocketData(); }, [this] { Drain(); },
        [this](std::uint32_t id) { return DeviceStreamType(id); });
    Drain();
    if (options.connect) Connect();
  }
  ~RemoteSupportNegotiationWorld() {
    transport.reset();
    if (partnerManager) partnerManager->Reset();
    partnerSession.reset();
    session.reset();
    oxremotesupport::RSModuleManager_Server::RemoveInstanceForSession(kSessionId);
    Drain();
    channel->Clear();
    partnerChannel->Clear();
    oxclientbase::SetClientSettingsInstance(nullptr);
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
  }
  RemoteSupportNegotiationWorld(const RemoteSupportNegotiationWorld&) = delete;
  RemoteSupportNegotiationWorld& operator=(const RemoteSupportNegotiationWorld&) = delete;

  static oxhelper::ParticipantIdentifier Own() { return {kSessionId, kOwnClient}; }
  static oxhelper::ParticipantIdentifier Partner() { return {kSessionId, kPartnerClient}; }

  // Runs the service on this thread until nothing is ready.
  void Drain() { DrainService(io); }
  void Advance(const boost::posix_time::time_duration& by) {
    clock->Advance(by);
    Drain();
  }

  // Both managers synchronised; the device's (and the partner session's) stream 14 made.
  void Connect() {
    broker.Synchronise();
    Synchronised(*hub, kSessionId);
    if (partnerSession) Synchronised(*partnerHub, kPartnerSessionId);
  }
  std::uint32_t DeviceStream14() const { return broker.StreamIdOf(Own(), 14); }
  // The type of the device's stream of an ID (the remote-support types 14 to 23).
  std::optional<std::int32_t> DeviceStreamType(std::uint32_t id) const {
    for (std::uint32_t type = 14; type <= 23; ++type) {
      if (id != 0 && broker.StreamIdOf(Own(), type) == id) return static_cast<std::int32_t>(type);
    }
    return std::nullopt;
  }
  // The partner subscribes the device's stream 14.
  void PartnerSubscribesStream14() {
    broker.Subscribe(Partner(), DeviceStream14());
    Drain();
  }

  // The partner's command, read through the socket as it arrives.
  void PartnerSends(const oxhelper::BCommand& command) {
    socket->Push(command);
    session->NewSocketData();
    Drain();
  }
  static oxhelper::BCommand RS(std::uint8_t type) { return RemoteSupportSessionWorld::RS(type); }
  std::vector<PipeSocket::SentRecord> Sent() const { return socket->Sent(); }

  // A partner-side session on the other end of the pipe, with its manager
  // (kept out of the manager registry) and its own stream 14.
  void MakePartnerSession(std::int32_t profileCode = 1) {
    transport.reset();
    partnerSocket = std::make_shared<PipeSocket>(kPartnerSessionId);
    partnerFactory = std::make_shared<RecordingModuleFactory>();
    partnerManager = std::make_shared<oxremotesupport::RSModuleManager_Client>(kPartnerSessionId);
    partnerManager->LoadSupportedModules(profileCode);
    partnerSession = PartnerRemoteSupportSession::Create(partnerSocket, partnerParam, partnerFactory,
                                                         Collaborators(partnerChannel, partnerHub), partnerManager);
    partnerManager->SetSession(partnerSession);
    partnerSession->RegisterSocketDataCallback();
    partnerSession->RegisterStreamHandlers();
    socket->SetPartner([this](PipeSocket&, const oxhelper::BCommand& sent) {
      partnerSocket->Push(sent);
      if (partnerSession) partnerSession->NewSocketData();
    });
    partnerSocket->SetPartner([this](PipeSocket&, const oxhelper::BCommand& sent) {
      socket->Push(sent);
      if (session) session->NewSocketData();
    });
    Synchronised(*partnerHub, kPartnerSessionId);
  }
  // Runs `work` on the partner session's strand and drains.
  template <typename Work>
  void OnPartnerStrand(Work work) {
    boost::asio::post(partnerSession->GetStrand(), std::move(work));
    Drain();
  }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<oxshared::CEventHub> hub;
  std::shared_ptr<oxshared::CEventHub> partnerHub;
  std::shared_ptr<RecordingNetworkSideChannel> channel;
  std::shared_ptr<RecordingNetworkSideChannel> partnerChannel;
  std::shared_ptr<PipeSocket> socket;
  std::shared_ptr<RecordingModuleFactory> factory;
  StreamBroker broker;
  std::shared_ptr<oxclientbase::ClientSettings> settings;

 private:
  oxremotesupport::RemoteSupportSessionCollaborators Collaborators(
      const std::shared_ptr<RecordingNetworkSideChannel>& sideChannel,
      const std::shared_ptr<oxshared::CEventHub>& sideHub) {
    oxremotesupport::RemoteSupportSessionCollaborators collaborators;
    collaborators.service = &io;
    collaborators.timers = clock->Factory();
    collaborators.channel = sideChannel;
    collaborators.hub = sideHub;
    return collaborators;
  }
  // The hub's word that a session's participant manager synchronised.
  void Synchronised(oxshared::CEventHub& sideHub, std::int32_t sessionId) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, sessionId);
    sideHub.FireEvent(oxshared::EventParticipantManagerSynchronized, properties);
    Drain();
  }

  std::shared_ptr<ChannelOwner> m_owner;
  std::shared_ptr<ChannelOwner> m_partnerOwner;

 public:
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxshared::ICommonParticipantManager> participants;
  std::shared_ptr<oxshared::CConnectParam> partnerParam;
  std::shared_ptr<oxshared::ICommonParticipantManager> partnerParticipants;
  std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> session;
  std::unique_ptr<PipeRsTransport> transport;
  std::shared_ptr<PipeSocket> partnerSocket;
  std::shared_ptr<RecordingModuleFactory> partnerFactory;
  std::shared_ptr<oxremotesupport::RSModuleManager_Client> partnerManager;
  std::shared_ptr<PartnerRemoteSupportSession> partnerSession;
};

}  // namespace oxtest
