#pragma once
// The GUI side's endpoint of the command channel. On this platform the
// network side's hub lives in the same process, and the GUI side reaches it
// only through an intra-process connector: StartIntraProcessConnection links a
// new connector to the hub's intra-process server, runs the handshake and
// returns when it has completed or failed.
//
// What it holds so far: the dispatchers of the command classes the GUI side
// serves (1, 2, 3, 26, 6 and 4, all plain dispatchers), the start, and the
// slots the shared client layer needs. The GUI-side handlers, the control
// dispatcher with its answer to settings commands, the disconnect notice, the
// extra parameters of the initialisation request and the secure network come
// with the rest of the GUI backend; until then commands that no handler takes
// go to the shared client layer (classes 1 and 2) or are logged (3, 6, 26).
//
// A start that does not complete its handshake within kStartLimitSeconds is
// aborted: a hub that never answers does not freeze the calling thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/InterProcessShared.h"

namespace oxgui {

class InterProcessGUI : public oxshared::InterProcessShared {
 public:
  // The GUI's process type on the channel.
  static constexpr std::uint32_t kGuiProcessType = 2;
  static constexpr int kSubclassCode = 71;
  // The longest wait of a start for its handshake.
  static constexpr int kStartLimitSeconds = 16;

  // Makes the endpoint (registered as the user settings' channel); a system
  // error from the construction is thrown to the caller.
  static std::shared_ptr<InterProcessGUI> Create(std::uint32_t processType,
                                                 oxinterprocessbase::ClientEndpointCollaborators collaborators = {});

  // Use Create.
  InterProcessGUI(std::uint32_t processType, oxinterprocessbase::ClientEndpointCollaborators collaborators);

  // Connects to the process's hub and waits for the handshake; returns at once
  // without a hub. Afterwards the state tells the outcome (3 initialised).
  void StartIntraProcessConnection();

  // Hands the command to the dispatcher of its class; logs one that nothing took.
  void ProcessCommandForCommandClass(const CommandPtr& command);

  // ---- slots ----
  // The GUI side never starts over local TCP.
  bool StartCommunication(std::optional<std::uint16_t> port, bool force, bool serviceRunning,
                          std::shared_ptr<oxhelper::ISettings> settings, int settingsScope) override;
  // None yet: the client secure network comes with its own part.
  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> GetSecureNetwork() override;
  void ProcessClass6Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  void ProcessClass3Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  void ProcessClass26Command(const CommandPtr& command) override { ProcessCommandForCommandClass(command); }
  // State 0; a waiting start returns (event 4) unless the endpoint is reconnecting.
  void EventConnectFailed() override;
  void EventReadFailed() override;
  // The channel never ends the application.
  void TerminateProcess() override {}
  int GetSubclassCode() const override { return kSubclassCode; }
};

}  // namespace oxgui
