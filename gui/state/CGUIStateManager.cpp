/*
 * Turns control commands into calls on the GUI states. A command's parameters are read on the
 * calling thread and the work is posted to the manager's strand; beacon commands go through the
 * per-ID counters there and reach the observers only on a transition, while status texts go
 * straight to the status-text state. States must be added before InitializeStates, since that is
 * when a state can register the IDs it observes. States, observers and counters each have a mutex
 * of their own, and none is held while a state is called.
 */
#include "gui/state/CGUIStateManager.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <limits>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "gui/state/CIDLabelContent.h"
#include "gui/state/CStatusTextState.h"
#include "gui/state/CTrayIconState.h"

namespace oxgui {
namespace {

constexpr std::uint8_t kControlClass = 1;

}  // namespace

std::shared_ptr<CGUIStateManager> CGUIStateManager::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, GUIStateEnvironment environment) {
  auto manager = std::make_shared<CGUIStateManager>(std::move(environment));
  // Done here and not in the constructor, since the registration is given a shared pointer to the
  // finished manager.
  manager->RegisterForCommands(manager, endpoint);
  return manager;
}

CGUIStateManager::CGUIStateManager(GUIStateEnvironment environment)
    : m_environment(environment.Resolved()),
      m_strand(boost::asio::make_strand(*m_environment.service)),
      m_statusText(std::make_shared<CStatusTextState>(m_environment)) {
  m_states.push_back(m_statusText);
}

CGUIStateManager::~CGUIStateManager() = default;

bool CGUIStateManager::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  if (type == kGUIStateCommand) {
    const std::int32_t stateId = command->GetParamInt(1).second;
    const std::int32_t value = command->GetParamInt(3).second;
    const bool active = command->GetParamBool(2).second;
    // HandleIpcCommand returns true once this is queued, so the result does not mean that the
    // states have changed. The captured pointer keeps the manager alive until the work has run.
    boost::asio::post(m_strand, [self = shared_from_this(), stateId, value, active] {
      self->ApplyGUIState(stateId, value, active);
    });
    return true;
  }
  if (type == kStatusTextCommand) {
    std::wstring textId = command->GetParamString(1).second;
    const std::int32_t kind = command->GetParamInt(2).second;
    std::wstring first = command->GetParamString(3).second;
    std::wstring second = command->GetParamString(4).second;
    boost::asio::post(m_strand, [status = m_statusText, kind, textId = std::move(textId), first = std::move(first),
                                 second = std::move(second)]() mutable {
      status->SetStatusText(kind, std::move(textId), std::move(first), std::move(second));
    });
    return true;
  }
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(
        boost::wformat(L"CGUIStateManager::HandleIPCCommand: Registered command %1% of class %2% without a handler") %
            static_cast<int>(type) % static_cast<int>(command->GetCommandClass()),
        300);
  }
  return false;
}

void CGUIStateManager::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kControlClass][kPriority] = {kStatusTextCommand, kGUIStateCommand};
}

void CGUIStateManager::AddState(const std::shared_ptr<CGUIState>& state) {
  if (!state) return;
  std::lock_guard lock(m_statesMutex);
  m_states.push_back(state);
}

void CGUIStateManager::InitializeStates() {
  std::vector<std::shared_ptr<CGUIState>> states;
  {
    std::lock_guard lock(m_statesMutex);
    // The copy lets a state call AddState from its Initialize without meeting a locked mutex; a
    // state added that way is not initialised by this loop.
    states = m_states;
  }
  for (const auto& state : states) state->Initialize(*this);
}

void CGUIStateManager::RegisterObserver(std::int32_t stateId, const std::weak_ptr<CGUIState>& state) {
  std::lock_guard lock(m_observersMutex);
  m_observers[stateId].push_back(state);
}

void CGUIStateManager::ShutdownStates() {
  std::vector<std::shared_ptr<CGUIState>> states;
  {
    std::lock_guard lock(m_statesMutex);
    states = m_states;
  }
  for (const auto& state : states) state->Shutdown();
}

std::int32_t CGUIStateManager::ActiveCount(std::int32_t stateId) const {
  std::lock_guard lock(m_countersMutex);
  const auto found = m_counters.find(stateId);
  return found == m_counters.end() ? 0 : found->second;
}

void CGUIStateManager::ApplyGUIState(std::int32_t stateId, std::int32_t value, bool active) {
  std::vector<std::weak_ptr<CGUIState>> observers;
  {
    std::lock_guard lock(m_observersMutex);
    const auto found = m_observers.find(stateId);
    if (found != m_observers.end()) observers = found->second;
  }
  bool transition = false;
  {
    std::lock_guard lock(m_countersMutex);
    std::int32_t& count = m_counters[stateId];
    if (active) {
      // For on, on, off, off the count goes 1, 2, 1, 0, and only the first and the last command
      // are transitions.
      transition = count == 0;
      // A beacon count that reached the top stays there.
      if (count < std::numeric_limits<std::int32_t>::max()) ++count;
    } else if (count > 0) {
      // An off at count 0 does not get here, so the count never goes negative and nobody is told.
      --count;
      transition = count == 0;
    }
  }
  // Observers get the value of the command that made the transition; a value that comes with a
  // second on is not passed on.
  if (!transition) return;
  for (const auto& weak : observers) {
    if (const std::shared_ptr<CGUIState> state = weak.lock()) state->SetState(stateId, value, active);
  }
}

std::shared_ptr<CGUIStateManager> CreateGUIStates(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, GUIStateEnvironment environment) {
  // Resolved once, so that the manager and the states share one settings object and timer factory.
  const GUIStateEnvironment resolved = environment.Resolved();
  std::shared_ptr<CGUIStateManager> manager = CGUIStateManager::Create(endpoint, resolved);
  manager->AddState(std::make_shared<CIDLabelContent>(resolved));
  manager->AddState(std::make_shared<CTrayIconState>(resolved));
  manager->InitializeStates();
  return manager;
}

}  // namespace oxgui
