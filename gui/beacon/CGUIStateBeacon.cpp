/*
 * Keeps an on/off flag and turns each change of it into a command for the subclass's send
 * operation; setting the same value again sends nothing.
 */
#include "gui/beacon/CGUIStateBeacon.h"

namespace oxclientbase {

CGUIStateBeacon::CGUIStateBeacon(std::int32_t stateId, std::int32_t value) : m_stateId(stateId), m_value(value) {}

CGUIStateBeacon::~CGUIStateBeacon() = default;

void CGUIStateBeacon::SetActive(bool active) {
  bool previous = false;
  {
    std::lock_guard lock(m_mutex);
    previous = m_active;
    m_active = active;
  }
  // The send runs without the mutex because std::mutex is not recursive: a subclass may call
  // IsActive while sending without blocking itself.
  if (previous != active) SendGUIStateCommand(MakeGUIStateCommand(m_stateId, active, m_value));
}

bool CGUIStateBeacon::IsActive() const {
  std::lock_guard lock(m_mutex);
  return m_active;
}

oxhelper::BCommand CGUIStateBeacon::MakeGUIStateCommand(std::int32_t stateId, bool active, std::int32_t value) {
  oxhelper::BCommand command(kCommandType);
  command.SetCommandClass(kCommandClass);
  command.AddParamInt(1, stateId);
  command.AddParamBool(2, active);
  command.AddParamInt(3, value);
  return command;
}

}  // namespace oxclientbase
