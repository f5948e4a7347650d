#pragma once
// The device's password for partners, as the program takes it from its
// command line: every incoming session becomes one whose partner must prove
// the password (the SRP exchange of the instant-support road) before the user
// is asked. This completion of the session-started command adds what the
// network side hands over for an instant-support session (19: the
// instant-support flags, 20: the password's verifier, 21: its salt, a new one
// for each session) to every routed session's command that has none; an
// instant-support session's command, which carries 19, stays as it is. The
// SRP identifier is the device's ID in decimal digits, which the partner
// knows.

#include <cstdint>
#include <functional>
#include <string>

#include "app/SessionStartedCompletion.h"

namespace oxapplication {

// The flags of a session whose partner proves the instant-support password
// and is then confirmed by the user.
constexpr std::uint32_t kPasswordSessionFlags = 42;

// `ownId` gives the device's ID when a session starts.
SessionStartedCompletion::Completion DevicePasswordCompletion(std::wstring password,
                                                              std::function<std::uint32_t()> ownId);

}  // namespace oxapplication
