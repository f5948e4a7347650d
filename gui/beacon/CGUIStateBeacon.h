#pragma once
// A GUI-state beacon: while it is active, a state (an ID with a value) is shown
// on the GUI side. Every change of the active flag sends control command 54 to
// the GUI side (parameter 1 the state ID, 2 the active flag, 3 the value);
// subclasses decide where it goes.
//
// A base constructor or destructor cannot reach a subclass's send operation,
// so each concrete beacon activates itself in its own constructor (when made
// active) and deactivates itself in its own destructor (SetActive(false)).

#include "core/commands/BCommand.h"

#include <cstdint>
#include <mutex>

namespace oxclientbase {

class CGUIStateBeacon {
 public:
  static constexpr std::uint8_t kCommandClass = 1;
  static constexpr std::uint8_t kCommandType = 54;

  CGUIStateBeacon(std::int32_t stateId, std::int32_t value);
  CGUIStateBeacon(const CGUIStateBeacon&) = delete;
  CGUIStateBeacon& operator=(const CGUIStateBeacon&) = delete;
  virtual ~CGUIStateBeacon();

  // Stores the flag under the mutex; when it changed, sends the state outside it.
  void SetActive(bool active);
  bool IsActive() const;
  std::int32_t GetStateId() const { return m_stateId; }
  std::int32_t GetValue() const { return m_value; }

  // The GUI-state command: class 1, type 54, {1: state ID, 2: active, 3: value}.
  static oxhelper::BCommand MakeGUIStateCommand(std::int32_t stateId, bool active, std::int32_t value);

 protected:
  virtual void SendGUIStateCommand(const oxhelper::BCommand& command) = 0;

 private:
  const std::int32_t m_stateId;
  const std::int32_t m_value;
  mutable std::mutex m_mutex;
  bool m_active = false;
};

}  // namespace oxclientbase
