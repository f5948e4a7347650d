#pragma once
// Follows each incoming session's state and shows its remote-support screen:
// one controller per incoming session, kept by the manager under the session
// ID. A controller opens its session's panel once, when the session is set up
// or running (state 2 or 4, whichever comes first), and closes it when the
// session has ended (32); then the manager drops the controller.
//
// The dictionary and the controllers live on the main thread: the session
// manager's signal and the state notifications are handed there. A
// controller stays alive until its own handling returns, even when that
// removes it.

#include <cstdint>
#include <map>
#include <memory>

#include <boost/signals2/connection.hpp>

#include "app/sessions/ISessionManager.h"
#include "gui/services/IRemoteSupportServerPanel.h"
#include "platform/NotificationCenter.h"

namespace oxplatform {
class ViewController;
}

namespace oxgui {

class RemoteSupportUIStateProtocol {
 public:
  virtual ~RemoteSupportUIStateProtocol() = default;
  // Main thread.
  virtual void sessionStopped(std::int32_t sessionId) = 0;
};

class IncomingRemoteSupportSessionUIController
    : public std::enable_shared_from_this<IncomingRemoteSupportSessionUIController> {
 public:
  static constexpr const char* kStateChangedNotification = "OXEventStatefulSessionStateChangedNotification";
  static constexpr const char* kSessionIdKey = "OXSessionID";
  static constexpr const char* kStateKey = "StatefulSessionState";
  static constexpr std::int32_t kStateSetup = 2;
  static constexpr std::int32_t kStateRunning = 4;
  static constexpr std::int32_t kStateEnded = 32;

  // Starts observing the state notifications, then asks the session once.
  static std::shared_ptr<IncomingRemoteSupportSessionUIController> initWithSession(
      std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
      std::weak_ptr<RemoteSupportUIStateProtocol> sessionHandler, RemoteSupportServerPanelMaker panelMaker);

  IncomingRemoteSupportSessionUIController(std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
                                           std::weak_ptr<RemoteSupportUIStateProtocol> sessionHandler,
                                           RemoteSupportServerPanelMaker panelMaker);
  ~IncomingRemoteSupportSessionUIController();
  IncomingRemoteSupportSessionUIController(const IncomingRemoteSupportSessionUIController&) = delete;
  IncomingRemoteSupportSessionUIController& operator=(const IncomingRemoteSupportSessionUIController&) = delete;

  // Main thread.
  void internalSessionStateChanged(const oxplatform::UserInfo& userInfo);
  std::shared_ptr<IRemoteSupportServerPanel> remoteSupportPanel() const { return m_remoteSupportPanelPtr; }

 private:
  const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> m_sessionEntry;
  const std::weak_ptr<RemoteSupportUIStateProtocol> m_sessionHandler;
  const RemoteSupportServerPanelMaker m_panelMaker;
  oxplatform::NotificationCenter::ObserverToken m_observer = 0;
  // Main thread only.
  std::shared_ptr<IRemoteSupportServerPanel> m_remoteSupportPanelPtr;
  bool m_panelOpened = false;
};

class IncomingRemoteSupportSessionUIManager : public RemoteSupportUIStateProtocol,
                                              public std::enable_shared_from_this<IncomingRemoteSupportSessionUIManager> {
 public:
  static std::shared_ptr<IncomingRemoteSupportSessionUIManager> initWithSessionManager(
      const std::shared_ptr<oxsessionmanagement::ISessionManager>& sessionManager,
      std::weak_ptr<oxplatform::ViewController> presenter, RemoteSupportServerPanelMaker panelMaker);

  IncomingRemoteSupportSessionUIManager(std::weak_ptr<oxplatform::ViewController> presenter,
                                        RemoteSupportServerPanelMaker panelMaker);

  void sessionStopped(std::int32_t sessionId) override;

  // Main thread.
  std::shared_ptr<IncomingRemoteSupportSessionUIController> ControllerFor(std::int32_t sessionId) const;
  std::size_t ControllerCount() const { return m_sessionUIControllerDictionary.size(); }

 private:
  void AddController(const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry);

  boost::signals2::scoped_connection m_sessionIncomingConnection;
  const std::weak_ptr<oxplatform::ViewController> m_presenterViewController;
  const RemoteSupportServerPanelMaker m_panelMaker;
  // Main thread only.
  std::map<std::int32_t, std::shared_ptr<IncomingRemoteSupportSessionUIController>> m_sessionUIControllerDictionary;
};

}  // namespace oxgui
