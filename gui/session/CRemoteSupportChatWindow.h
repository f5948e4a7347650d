#pragma once
// The chat window of an incoming remote-support session: the link between
// the session's chat module and the chat screen. It owns the screen (made
// through the maker, holding the window weakly), hands the partner's
// messages and the session's events to it, hands the user's messages to the
// chat module, and tells the screen when chatting becomes possible (the chat
// module started). The session's panel makes one per session and keeps it.
//
// Made (Create, on the main thread): the screen made; the window listens to
// the hub's session display events (1045); then, when the panel is alive,
// the session's chat module (type 3) is looked up: found, it gets the window
// as its chat receiver; not yet there, the window listens to the hub's
// session state changes (1041) and to the module manager's run-state
// changes. A state change of the panel's own session to running (4) looks
// the chat module up again.
//
// A session display event (1045) of the panel's session (1000) becomes a
// line of the screen (one that names another session, or none, is left
// alone; one naming none is logged): the text
// (1030), the kind (1029), the action text (1031) only for kind 3 (a
// received file) and "" otherwise. When it asks to notify (1038, only as a
// bool) while the application is inactive or in the background, the text
// also goes to the platform's notifications (flags 0) on the calling thread.
//
// The chat module's start (type 3, run state 8) tells the screen that
// chatting is possible; then the window stops listening to run states. A
// window that has not found the module yet finds it then: the partner
// subscribes the modules after the session's running state, so a window
// made before the modules finds none at running. The
// window listens at most once at a time (it remembers whether it does, and
// to which manager).
//
// Module managers are looked up, never made: a manager of a session that has
// ended is not brought back (GetInstanceForSession would register a fresh,
// empty one for good).
//
// Threads: hub events and module callbacks come on network threads and reach
// the screen only through MainThreadChatScreen (posted, in order); the
// panel's Open calls the screen itself (main thread: Screen()). The chat
// module and the panel are held weakly and locked for each call; one mutex
// guards the module and the listening state, and no lock is held while the
// hub, a module, a manager, the panel or the screen is called. The screen
// goes on the main thread: a window that goes elsewhere hands it there.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings/CEventHub.h"
#include "gui/services/IChatScreen.h"
#include "gui/services/IRemoteSupportChatWindow.h"
#include "remotesupport/IChatUIReceiver.h"
#include "remotesupport/IModuleStateListener.h"

namespace oxshared {
class IPlatformNotifications;
}
namespace oxremotesupport {
class CChatModuleBase;
class RSModuleManager_Base;
}  // namespace oxremotesupport

namespace oxgui {

class CRemoteSupportServerPanel;

class CRemoteSupportChatWindow : public oxshared::IEventHandler,
                                 public IRemoteSupportChatWindow,
                                 public oxremotesupport::IChatUIReceiver,
                                 public oxremotesupport::IModuleStateListener,
                                 public std::enable_shared_from_this<CRemoteSupportChatWindow> {
 public:
  static constexpr std::int32_t kChatModule = 3;
  static constexpr std::uint32_t kRunStateStarted = 8;
  static constexpr std::int32_t kSessionRunning = 4;
  static constexpr int kEventFileReceived = 3;

  // The session's module manager by session ID; none when there is none.
  using ModuleManagerFinder =
      std::function<std::shared_ptr<oxremotesupport::RSModuleManager_Base>(std::int32_t sessionId)>;

  struct Collaborators {
    // Makes the chat screen; empty: the window has none (nothing is shown).
    ChatScreenMaker screenMaker;
    // None: the process's hub.
    std::shared_ptr<oxshared::CEventHub> hub;
    // None: the process's notifications, taken for each notice.
    std::shared_ptr<oxshared::IPlatformNotifications> notifications;
    // Empty: the registered managers of the device side.
    ModuleManagerFinder moduleManagers;
  };

  // The collaborators' hub, else the process's.
  static std::shared_ptr<oxshared::CEventHub> HubOf(const Collaborators& collaborators);

  // Main thread.
  static std::shared_ptr<CRemoteSupportChatWindow> Create(const std::weak_ptr<CRemoteSupportServerPanel>& panel,
                                                          Collaborators collaborators);

  CRemoteSupportChatWindow(std::weak_ptr<CRemoteSupportServerPanel> panel, Collaborators collaborators);
  ~CRemoteSupportChatWindow() override;
  CRemoteSupportChatWindow(const CRemoteSupportChatWindow&) = delete;
  CRemoteSupportChatWindow& operator=(const CRemoteSupportChatWindow&) = delete;

  // IEventHandler: 1041 and 1045.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;
  // IChatUIReceiver.
  void ReceivedChatMessage(const std::wstring& message, const std::wstring& partnerName) override;
  // IModuleStateListener.
  void OnModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void* data) override;
  // IRemoteSupportChatWindow (main thread).
  void SendChatMessage(const std::wstring& text) override;
  void CloseSession() override;

  // The screen itself, for calls on the main thread; null without one.
  const std::shared_ptr<IChatScreen>& Screen() const { return m_screen; }
  // The chat module once found; null before, and when it has gone.
  std::shared_ptr<oxremotesupport::CChatModuleBase> ChatModule() const;
  // The session's module manager (looked up, never made); null when none.
  std::shared_ptr<oxremotesupport::RSModuleManager_Base> ModuleManager(std::int32_t sessionId) const;
  // Starts listening to the manager's run-state changes unless the window
  // listens already.
  void ListenToModuleStates(const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager);
  // Stops listening (nothing when it does not).
  void StopListeningToModuleStates();
  bool IsListeningToModuleStates() const;

 private:
  std::shared_ptr<CRemoteSupportServerPanel> Panel() const { return m_panel.lock(); }
  // Finds the session's chat module; found, it is kept and given the window
  // as its receiver. True when found.
  bool FindChatModule(const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager);
  void DisplayEvent(const oxshared::CEventProperties& properties);

  const std::weak_ptr<CRemoteSupportServerPanel> m_panel;
  const Collaborators m_collaborators;
  // Set by Create, before anyone else sees the window.
  std::shared_ptr<IChatScreen> m_screen;
  std::shared_ptr<IChatScreen> m_forwarder;

  mutable std::mutex m_mutex;  // the three below
  std::weak_ptr<oxremotesupport::CChatModuleBase> m_chatModule;
  bool m_listening = false;
  std::weak_ptr<oxremotesupport::RSModuleManager_Base> m_listenedManager;
};

}  // namespace oxgui
