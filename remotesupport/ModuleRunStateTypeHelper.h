#pragma once
// The run states of a remote-support module (one bit each, so that sets of
// states can be given as masks) and their names for log lines.

#include <cstdint>
#include <map>
#include <string>

namespace oxremotesupport {

enum ModuleRunState : std::uint32_t {
  RunState_Undefined = 1,    // made, never initialised
  RunState_Initialized = 2,  // init succeeded
  RunState_Pending = 4,      // initialised, waiting to be started
  RunState_Started = 8,      // running: only now may the module send
  RunState_Stopped = 16,     // stopped after running
  RunState_Error = 32,       // a hook failed, or the error state was asked for
  RunState_Disabled = 64,
};

class ModuleRunStateTypeHelper {
 public:
  // Copies the state's name into `name` and returns true; an unknown value is
  // logged at level 200, clears `name` and returns false.
  static bool GetString(std::uint32_t runState, std::wstring& name);
  // The name, or the value as a decimal number when it has none.
  static std::wstring GetNameOrNumber(std::uint32_t runState);
  // The table of names, filled once.
  static const std::map<std::uint32_t, std::wstring>& GetNames();
};

}  // namespace oxremotesupport
