/*
 * Runs each command through the hooks and, if no filter consumed it, through the handler of the
 * derived class. The plain and the shared entry differ only in which virtual handler they end in,
 * and the shared one drops a null pointer and reports no result.
 */
#include "network/session/BCommandClassHandler.h"

#include <utility>

namespace oxnetwork {

bool BCommandClassHandler::ProcessCommand(oxhelper::BCommand& command) {
  if (EmitCommandSignals(m_hooks, command)) return true;
  return HandleCommand(command);
}

void BCommandClassHandler::ProcessSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  if (EmitCommandSignals(m_hooks, *command)) return;
  HandleSharedCommand(command);
}

void BCommandClassHandler::HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  HandleCommand(*command);
}

boost::signals2::connection BCommandClassHandler::ConnectFilter(int group, FilterSlot slot,
                                                                const std::weak_ptr<void>& tracked) {
  Hooks::FilterSignal::slot_type tracking(std::move(slot));
  // track_foreign accepts the std::weak_ptr. The signal locks it for the length of each call, so
  // the record cannot vanish while the slot runs, and an expired one disconnects the slot.
  tracking.track_foreign(tracked);
  return m_hooks.Filter().connect(group, tracking);
}

boost::signals2::connection BCommandClassHandler::ConnectObserver(int group, ObserverSlot slot,
                                                                  const std::weak_ptr<void>& tracked) {
  Hooks::ObserverSignal::slot_type tracking(std::move(slot));
  tracking.track_foreign(tracked);
  return m_hooks.Observers().connect(group, tracking);
}

}  // namespace oxnetwork
