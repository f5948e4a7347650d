#pragma once
// The session endpoint of the supported side, which is always this device. It
// reads the partner's commands from the session's socket and handles them as
// the session's server-thread information: display parameters, the partner's
// information command, access-control settings, combined commands and the
// answers to a role switch. It answers the command-channel commands only the
// supported side knows, owns the session information and the access-controls
// feature, and ends the session towards the partner and the network side.
// The remote-support endpoint derives from it.
//
// A combined command (class 4, type 75) carries further commands in its
// parameter 1 as an element list; they run in order, each as if it had come
// alone. Combined commands inside combined commands run to a depth of
// kMaxCombinedNesting counted from the outermost: one deeper is dropped with a
// line, its siblings still run, so that a partner cannot exhaust the stack.
//
// Threads: everything runs on the endpoint's strand. The socket's wake-ups
// post a read there (one at a time: a read takes everything queued); Start,
// EndSession, StopReceiving and StopComponents run there too (at once when
// called on it, else posted, holding the endpoint until they have run). The
// socket's command handlers answer on the delivering thread from nothing but
// the command. The owner makes the endpoint in a shared pointer and calls
// Init, then Start; at the end EndSession, StopReceiving and StopComponents.

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/sessions/BaseSessionEndpoint.h"
#include "app/sessions/IQualitySettingsHelpers.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionLockTracker.h"
#include "ipc/IFindServerThreadInfo.h"

namespace oxbasesession {

class SessionFeatureAccessControlsServer;
class SessionInformationServer;

// What the endpoint asks of the GUI backend; empty members: the session is
// never locked, display parameters change nothing and the partner's
// information gives no quality settings.
struct ServerEndpointCollaborators {
  std::shared_ptr<ISessionLockTracker> sessionLock;
  std::shared_ptr<IQualitySettingsHelpers> qualitySettings;
};

class BaseSessionEndpointServer : public BaseSessionEndpoint,
                                  public ISessionEndpointServer,
                                  public oxgui::IServerSession,
                                  public oxgui::IServerThreadInfo,
                                  public std::enable_shared_from_this<BaseSessionEndpointServer> {
 public:
  // The deepest combined command that still runs, the outermost counting 1.
  static constexpr int kMaxCombinedNesting = 8;
  // The command to the network side after the partner's information: class
  // 2, type 55; parameter 1 = kSessionLocked while the local session is locked.
  static constexpr std::uint8_t kPartnerInfoAnswerType = 55;
  static constexpr std::int32_t kSessionLocked = 7;

  // Keeps the settings (also as the base's weak reference), makes the
  // session information over the session's parameters and socket, and sets
  // the socket's start time (the low word of the millisecond tick).
  BaseSessionEndpointServer(Strand strand, std::shared_ptr<BaseSession> session, std::unique_ptr<Extension> extension,
                            std::shared_ptr<oxhelper::ISettings> settings,
                            std::weak_ptr<oxshared::INetworkSideChannel> ipcSender,
                            ServerEndpointCollaborators collaborators = {});
  // Blocks the access-controls feature and takes every participant out of
  // the transfers before the rest goes.
  ~BaseSessionEndpointServer() override;

  // ISessionEndpoint.
  // The base's Init, then the access-controls feature. Throws
  // std::bad_weak_ptr when the endpoint is not owned by a shared pointer.
  void Init() override;
  // The base's commands; then type 14 of any class (the session
  // information's) and class 2 types 29 (transfer control), 25 and 15 (local
  // input) are taken (true) and run on the strand.
  bool HandleIpcCommand(const CommandPtr& command) override;
  // Stops the transfers; tells the partner, unless the socket recorded a
  // close reason, to remove nobody (forceEndMeeting = reason); tells the
  // network side (class 2, type 4, mask 5) unless a read found the socket
  // closing or closed.
  void EndSession(std::int32_t reason) override;
  // Starts and follows the participant manager, registers with the socket
  // (wake-ups and command handlers), enables it and reads what waits.
  void Start() override;
  void StopReceiving() override;
  void StopComponents() override;
  void ReleaseComponents() override {}
  std::int32_t GetEndpointSide() const override { return 1; }
  std::shared_ptr<void> GetLinkedObject() const override;
  std::shared_ptr<void> ForwardToReceiveWatcher(std::int32_t) override { return nullptr; }
  ISessionInformation* GetSessionInformation() const override;

  // BaseSessionEndpoint.
  std::shared_ptr<BaseSessionEndpoint> GetSharedSelf() override { return shared_from_this(); }
  // The access-controls feature's local profile; full access without it.
  oxclientbase::RCAccessControl GetAccessControl() const override;
  // Meeting type 6: parameter 102 present and false is a refusal.
  void HandleSwitchRole(const CommandPtr& command) override;
  // Meeting type 18: a hand-over needs a confirmation this program does not
  // have; dropped.
  void HandlePresenterHandoverRequest(const CommandPtr& command) override {}

  // oxshared::IEventHandler.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;

  // ISessionEndpointServer.
  void RequestState() override {}
  std::shared_ptr<ISessionInformationServer> GetSessionInformationObject() const override;
  Part GetReceiveWatcher() const override { return m_receiveWatcher; }
  Part GetEndpointPartC() const override { return m_partC; }
  Part GetDisplayComponent() const override { return m_displayComponent; }
  std::shared_ptr<ISessionFeatureAccessControlsServer> GetAccessControlsFeature() const override;
  Part GetEndpointPartF() const override { return m_partF; }
  Part GetEndpointPartG() const override { return m_partG; }
  Part GetEndpointPartH() const override { return m_partH; }
  std::shared_ptr<ISessionEndpoint> GetSessionEndpoint() override;
  void SetLinkedObject(const std::weak_ptr<void>& object) override;

  // oxgui::IServerSession: the endpoint is its own server-thread information.
  std::shared_ptr<oxgui::IServerThreadInfo> GetServerThreadInfo() override;

  // On the strand: reads the socket until nothing waits; class 6 goes to
  // HandleMeetingCommand, class 4 to Received_OXCommand, other classes are
  // dropped. A socket found closing or closed ends the session's reads for
  // the network side's purposes (EndSession then stays silent there); any
  // other status but "nothing queued" is logged.
  void NewSocketData();
  // On the strand: one partner command of class 4.
  virtual void Received_OXCommand(const CommandPtr& command);

 private:
  template <class Work>
  void RunOnStrand(Work work);
  void Received_DisplayParams(const oxhelper::BCommand& command);
  void Received_CombinedCommands(const oxhelper::BCommand& command);
  void HandlePartnerInfo(const CommandPtr& command);
  void RunServerIpcCommand(const CommandPtr& command);
  void PostSocketRead();

  // In the order they are released, last to first.
  const std::shared_ptr<oxhelper::ISettings> m_settings;
  mutable std::mutex m_linkedObjectMutex;
  std::weak_ptr<void> m_linkedObject;  // under m_linkedObjectMutex
  const Part m_receiveWatcher;
  const Part m_partC;
  std::shared_ptr<SessionInformationServer> m_sessionInformation;
  std::shared_ptr<SessionFeatureAccessControlsServer> m_accessControlsFeature;  // set by Init
  const Part m_displayComponent;
  const Part m_partF;
  const Part m_partG;
  const Part m_partH;
  const ServerEndpointCollaborators m_collaborators;
  // On the strand.
  bool m_socketEnded = false;
  bool m_receiving = false;
  int m_combinedDepth = 0;
  // A read is posted and has not begun yet.
  std::atomic<bool> m_readPosted{false};
  boost::signals2::scoped_connection m_commandRegistration;
  boost::signals2::scoped_connection m_dataRegistration;
};

}  // namespace oxbasesession
