#pragma once
// Which module types this build serves, which a session must include, and
// whether two lists of module types meet. The module switches of the
// edition decide; the lists are ascending and free of duplicates. The login
// check refuses a partner whose module types share none with the offered.

#include <cstdint>
#include <vector>

namespace oxremotesupport {

using ModuleTypeList = std::vector<std::int32_t>;

// Types 1 to 16 whose switch holds: the screen (1), file transfer, chat,
// clipboard, monitoring, Wi-Fi, mail and Exchange configuration (2 to 8),
// processes (10, up to system version 8), system log (11, off),
// screenshot, nudge, push URL and mobile configuration (12 to 15), send
// file (16, off); the apps module (9) is never offered.
ModuleTypeList GetOfferedModuleTypes();
// [1] when the edition requires the screen module and offers it; else empty.
ModuleTypeList GetRequiredModuleTypes();
// True when some type of `a` occurs in `b` (false for an empty `a`).
bool ContainsAnyModuleType(const ModuleTypeList& a, const ModuleTypeList& b);

}  // namespace oxremotesupport
