#pragma once
// The state of a session manager's entry: pending (requested or announced,
// not running; every outgoing entry of this program) or running (every
// incoming entry).

#include <cstdint>

namespace oxsessionmanagement {

enum class SessionState : std::int32_t { Pending = 0, Running = 1 };

}  // namespace oxsessionmanagement
