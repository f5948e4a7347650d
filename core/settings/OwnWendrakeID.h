#pragma once
// The device ID that the master gave this device. The process keeps one own ID
// for the master it is connected to, and beside it the ID that each named
// server gave (a device may be known to a custom server under another ID).

#include <cstdint>
#include <string>

namespace oxhelper {

class ISettings;

// The process-wide own ID when `serverName` is empty or "Uses_CustomServer"
// is off; else the ID kept for that server (0 when none).
std::uint32_t GetOwnWendrakeID(const ISettings& settings, const std::wstring& serverName);
// The process-wide own ID (that of the empty server name).
std::uint32_t GetOwnWendrakeID();

// Keeps `id` for `serverName`, and makes it the process-wide own ID when the
// name is empty, when "Uses_CustomServer" is off, or when the name is the
// current "Gatewayname".
void SetOwnWendrakeID(const ISettings& settings, std::uint32_t id, const std::wstring& serverName);
// For tests: no own ID and none kept for any server.
void ResetOwnWendrakeIDForTesting();

}  // namespace oxhelper
