#pragma once
// The GUI side's receiver of the network side's progress: control command 54
// (a GUI-state beacon changed: 1 the state ID, 2 active, 3 the value) and
// control command 7 (an explicit status text: 1 the text id, 2 the kind, 3 and
// 4 the arguments). It counts the active beacons per state ID and tells the
// GUI states that observe an ID when it turns on (0 -> 1) or off (1 -> 0);
// status texts go to its status-text state, the first of its states.
//
// Commands are taken on the channel's threads and handled, in the order they
// came, on the manager's strand: the counters live there, and every call to a
// state is posted from there, so each state sees the changes in order.

#include <boost/asio/strand.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/state/CGUIState.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {

class CStatusTextState;

class CGUIStateManager : public oxinterprocessbase::IpcCommandHandlerBase,
                         public std::enable_shared_from_this<CGUIStateManager> {
 public:
  static constexpr int kPriority = 4;
  static constexpr std::uint8_t kStatusTextCommand = 7;
  static constexpr std::uint8_t kGUIStateCommand = 54;

  // Makes the manager with its status-text state and registers it with the
  // endpoint for control commands 7 and 54.
  static std::shared_ptr<CGUIStateManager> Create(const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
                                                  GUIStateEnvironment environment = {});

  explicit CGUIStateManager(GUIStateEnvironment environment = {});
  ~CGUIStateManager() override;

  // 54 and 7 are handled (true); any other type is logged and not handled.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 1: 7 and 54.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  void AddState(const std::shared_ptr<CGUIState>& state);
  // Initialises every state in the order they were added.
  void InitializeStates();
  void RegisterObserver(std::int32_t stateId, const std::weak_ptr<CGUIState>& state);
  // Shuts every state down.
  void ShutdownStates();

  std::shared_ptr<CStatusTextState> GetStatusTextState() const { return m_statusText; }
  // The number of active beacons of the ID (read on the strand's side: for tests).
  std::int32_t ActiveCount(std::int32_t stateId) const;

 private:
  void ApplyGUIState(std::int32_t stateId, std::int32_t value, bool active);

  const GUIStateEnvironment m_environment;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  const std::shared_ptr<CStatusTextState> m_statusText;

  mutable std::mutex m_statesMutex;
  std::vector<std::shared_ptr<CGUIState>> m_states;
  mutable std::mutex m_observersMutex;
  std::map<std::int32_t, std::vector<std::weak_ptr<CGUIState>>> m_observers;
  // Touched on the strand; the mutex only lets tests read them.
  mutable std::mutex m_countersMutex;
  std::map<std::int32_t, std::int32_t> m_counters;
};

// The application's order: the manager (with its status text), registered
// with the endpoint; the ID label content and the connection indicator
// added; then every state initialised.
std::shared_ptr<CGUIStateManager> CreateGUIStates(const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
                                                  GUIStateEnvironment environment = {});

}  // namespace oxgui
