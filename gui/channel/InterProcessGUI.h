#pragma once
// The GUI side's endpoint of the command channel. On this platform the
// network side's hub lives in the same process, and the GUI side reaches it
// only through an intra-process connector: StartIntraProcessConnection links a
// new connector to the hub's intra-process server, runs the handshake and
// returns when it has completed or failed.
//
// The endpoint installs the dispatchers of the command classes the GUI side
// serves (1 with the control dispatcher, 2, 3, 26, 6 and 4) and owns the
// default handler and the proxy-control handler; the other GUI-side handlers
// register with it. It handles the hub's disconnect notice (control type 22)
// and the secure network's acknowledgements (76) itself, turns the pseudo-
// socket switch of a session (session command 4) into event 1010, adds the
// GUI's fields to its initialisation request, and keeps the GUI's user
// settings informed (started by the service, everything for a per-session
// process that joins).
//
// A start whose handshake has not completed after kStartLimitSeconds is
// aborted: a close during the handshake or a hub that never answers does not
// freeze the calling thread.
//
// Threads: commands and connector events arrive on the threads of the
// endpoint's I/O service; handlers are called there with no lock held. The
// start blocks the thread that calls it (the application's main thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/InterProcessShared.h"

namespace oxhelper {
class CIntraProcessConnectorServer;
}
namespace oxinterprocessbase {
class DefaultIpcCommandHandler;
}

namespace oxgui {

class ProxyControlCommandHandler;

class InterProcessGUI : public oxshared::InterProcessShared {
 public:
  // The GUI's process type on the channel.
  static constexpr std::uint32_t kGuiProcessType = 2;
  static constexpr int kSubclassCode = 71;
  // The longest wait of a start for its handshake.
  static constexpr int kStartLimitSeconds = 16;

  // What the proxy-control handler keeps (it never calls it).
  using ProxyDialogCallback = std::function<void()>;

  // Makes the endpoint with its default and proxy-control handlers and
  // registers it as the user settings' channel. Empty collaborators mean the
  // process-wide name cache, the process's control centre, a router clock
  // over the channel, a configuration hub of the GUI side and the process's
  // client secure network. A system error from the
  // construction is thrown to the caller, and nothing of the endpoint stays.
  static std::shared_ptr<InterProcessGUI> Create(std::uint32_t processType, ProxyDialogCallback proxyDialog = {},
                                                 oxinterprocessbase::ClientEndpointCollaborators collaborators = {});
  // The same for a subclass (whose constructor takes what this one takes).
  template <class Endpoint>
  static std::shared_ptr<Endpoint> CreateAs(std::uint32_t processType, ProxyDialogCallback proxyDialog,
                                            oxinterprocessbase::ClientEndpointCollaborators collaborators) {
    std::shared_ptr<Endpoint> endpoint =
        InterProcessShared::Create<Endpoint>(processType, WithDefaults(std::move(collaborators)));
    endpoint->CreateOwnHandlers(std::move(proxyDialog));
    return endpoint;
  }

  // Use Create.
  InterProcessGUI(std::uint32_t processType, oxinterprocessbase::ClientEndpointCollaborators collaborators);
  ~InterProcessGUI() override;

  // Connects to the process's hub and waits for the handshake; returns at once
  // without a hub. Afterwards the state tells the outcome (3 initialised).
  void StartIntraProcessConnection();

  // Hands the command to the dispatcher of its class; logs one that nothing took.
  void ProcessCommandForCommandClass(const CommandPtr& command);

  // ---- slots ----
  // The GUI side never starts over local TCP.
  bool StartCommunication(std::optional<std::uint16_t> port, bool force, bool serviceRunning,
                          std::shared_ptr<oxhelper::ISettings> settings, int settingsScope) override;
  // The secure network taken at construction, until the stop drops it.
  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> GetSecureNetwork() override;
  // Stored in the user setting "GUI_StartedByService".
  void OnServiceInitFlag(bool flag) override;
  // Closes every message box, then drops the secure network (its waiting sends end).
  void OnAfterShutdown() override;
  // Types 22 and 76 here, others to the dispatcher, then to the shared layer.
  void ProcessControlCommand(const CommandPtr& command) override;
  void ProcessClass6Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  void ProcessClass3Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  void ProcessClass26Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  // Session command 4 switches the session's pseudo socket and fires event 1010.
  void ProcessSessionCommand(const CommandPtr& command) override;
  // State 0; a waiting start returns (event 4) unless the endpoint is reconnecting.
  void EventConnectFailed() override;
  void EventReadFailed() override;
  // The channel never ends the application.
  void TerminateProcess() override {}
  int GetSubclassCode() const override { return kSubclassCode; }
  // The base part, then 4, 5, 6, 7, 14 and 15.
  void FillInitIpcCommand(oxhelper::BCommand& command) override;
  // A per-session process joined: every user setting is sent.
  void OnSessionProcessConnected() override;
  // Shown through the GUI's message-box handler (text, caption, one button).
  void ShowMessageBox(const std::wstring& text, const std::wstring& caption) override;

 protected:
  // Makes and keeps the default handler and the proxy-control handler.
  void CreateOwnHandlers(ProxyDialogCallback proxyDialog);
  // The start's steps before its wait: the queues and state of a new
  // connection, a new intra-process connector linked to the server, the
  // handshake begun.
  void ConnectIntraProcess(oxhelper::CIntraProcessConnectorServer& server);

 private:
  static oxinterprocessbase::ClientEndpointCollaborators WithDefaults(
      oxinterprocessbase::ClientEndpointCollaborators collaborators);
  void ReceivedDisconnectNotice(const CommandPtr& command);
  void StartLimitReached(std::uint64_t start);

  // Guards the pointers below; held only to copy or swap them.
  mutable std::mutex m_membersMutex;
  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> m_secureNetwork;
  std::shared_ptr<oxinterprocessbase::DefaultIpcCommandHandler> m_defaultHandler;
  std::shared_ptr<ProxyControlCommandHandler> m_proxyHandler;

  // The start that waits now (0 when none): a start's time limit acts only on its own start.
  std::atomic<std::uint64_t> m_waitingStart{0};
  std::atomic<std::uint64_t> m_startCount{0};
};

}  // namespace oxgui
