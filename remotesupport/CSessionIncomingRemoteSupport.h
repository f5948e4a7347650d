#pragma once
// The device's side of one incoming remote-support session: it receives every
// remote-support command the partner sends, checks it against the session's
// state and hands it to its set-up handler or to the device's module manager.
// The handlers carry the session through its set-up: the protocol version
// and flags, the module discovery with the device's information, the
// exchange of access-control profiles, the signal that set-up is complete,
// the module subscriptions that follow, and the partner's questions about
// access items. The session's module manager comes from the registry of the
// device's managers; the session's end takes it out of the registry again.
//
// The answer to the session request can only reach the partner once the
// partner has subscribed the session's stream 14: until then it waits here
// and goes out, once, when that subscription is reported.
//
// The set-up goes through steps, and each step names the partner's set-up
// commands it takes next: the session request first and once; the discovery
// once the request was answered (a repeated discovery gets the module answer
// alone: the device information and the set-up's completion go once per
// session); the partner's profile once the request was answered; the set-up
// complete response only while the device's set-up complete (sent tracked)
// waits for it; a teardown response only while the device's teardown does.
// A set-up command that its step does not expect is dropped with a counted
// line, and nothing changes.
//
// Threads: every handler, the partner's subscription report and the waiting
// answer with its flag live on the session's strand (the base posts the
// socket's wake-up and the participant manager's signals there).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

class RSModuleManager_Server;

class CSessionIncomingRemoteSupport : public CRemoteSupportSession {
 public:
  // Renders the device-information document (JSON text) sent at discovery.
  using DeviceInfoMaker = std::function<std::wstring()>;

  // The highest protocol version of this side, which also caps the negotiated one.
  static constexpr std::int32_t kProtocolVersion = 2;
  // Negotiated flags: only the low six bits can be set.
  static constexpr std::uint64_t kFlagsMask = 0x3F;
  // 8: module access uses confirmation; 16: the partner takes a module profile code.
  static constexpr std::uint64_t kFlagConfirmation = 0x08;
  static constexpr std::uint64_t kFlagProfileCode = 0x10;
  // The display name's form asked of the participant manager.
  static constexpr std::int32_t kPartnerNameFlags = 40;
  // Kind of the hub's remote-support message: the partner connected.
  static constexpr std::int32_t kMessagePartnerConnected = 4;

  // This device's document: CDeviceInfo's, collected afresh at each call.
  static DeviceInfoMaker ThisDeviceInfo();

  // Makes the session for the socket and its connection parameters: it takes
  // its module manager from the registry by the session ID, the device side's
  // profile from the settings (as its local and effective profile), starts the
  // set-up watchdog, gives the manager the session and reads the socket.
  static std::shared_ptr<CSessionIncomingRemoteSupport> Create(
      std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<oxshared::CConnectParam> connectParam,
      std::shared_ptr<IRSModuleFactory> moduleFactory, DeviceInfoMaker deviceInfo = ThisDeviceInfo(),
      const RemoteSupportSessionCollaborators& collaborators = {});
  ~CSessionIncomingRemoteSupport() override;

  std::shared_ptr<RSModuleManager_Base> GetModuleManager() const override;
  // The base's handling first; then the set-up handlers and the module manager.
  bool ProcessRSCommand(const CommandPtr& command) override;
  // Takes the module manager out of the registry (which de-initialises it).
  bool DestroySession() override;
  // The base's handling first; then the partner's subscription of stream 14.
  void RemoteSupportStreamSubscribed(const oxhelper::DataStream& stream,
                                     const oxhelper::ParticipantIdentifier& participant, bool subscribed) override;

  bool AreModulesDiscovered() const { return m_modulesDiscovered.load(); }
  bool IsResponseDeferred() const { return m_responseDeferred.load(); }
  // The partner's commands dropped because their step did not expect them.
  std::uint64_t GetUnexpectedCommands() const { return m_unexpectedCommands.load(); }

 protected:
  CSessionIncomingRemoteSupport(std::shared_ptr<oxshared::CGeneralSocket> socket,
                                std::shared_ptr<oxshared::CConnectParam> connectParam,
                                std::shared_ptr<IRSModuleFactory> moduleFactory, DeviceInfoMaker deviceInfo,
                                const RemoteSupportSessionCollaborators& collaborators);

  // The set-up handlers (on the strand).
  void Received_RequestSession(const CommandPtr& command);
  bool Received_DiscoverModules(const CommandPtr& command);
  void Received_SendAccessControls(const CommandPtr& command);
  bool Received_SetupCompleteResponse(const CommandPtr& command);
  bool Received_SubscribeModule(const CommandPtr& command);
  bool Received_SubscribeModuleConfirmed(const CommandPtr& command);
  bool Received_UnsubscribeModule(const CommandPtr& command);
  void Received_AskForConfirmation(const CommandPtr& command);
  void SendDeviceInfo();
  // Sends the set-up's completion once its conditions hold; true when they do.
  bool TrySendSetupComplete();
  // The module profile code for the negotiated flags.
  static std::int32_t ChooseModuleProfileCode(std::uint64_t negotiatedFlags);

 private:
  // Where the set-up stands (on the strand).
  enum class SetupStep {
    AwaitingRequest,  // nothing negotiated yet: the session request comes first
    Negotiated,       // the request was answered: discovery and profile
    Discovered,       // the modules were discovered: the profile, a repeated discovery
    Completing,       // set-up complete was sent: its response
  };

  // False (with the counted line) for a set-up command that the session's
  // step does not expect now.
  bool IsExpected(const oxhelper::BCommand& command);
  void DropUnexpected(const oxhelper::BCommand& command, const wchar_t* why);

  std::shared_ptr<RSModuleManager_Server> m_moduleManager;
  const DeviceInfoMaker m_deviceInfo;
  // Written on the strand only (the two flags read elsewhere too).
  oxhelper::BCommand m_cachedResponse;
  std::atomic<bool> m_responseDeferred{false};
  bool m_partnerSubscribedStream14 = false;
  std::atomic<bool> m_modulesDiscovered{false};
  SetupStep m_setupStep = SetupStep::AwaitingRequest;
  std::atomic<std::uint64_t> m_unexpectedCommands{0};
};

}  // namespace oxremotesupport
