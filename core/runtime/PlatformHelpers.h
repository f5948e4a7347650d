#pragma once
// Small free functions through which the core reaches the platform: the last
// system and resolver errors, the thread handle, the system log, the device's
// vendor identifier, URL escaping, and the device IDs that stand for no real
// device. Any thread may call them.

#include <pthread.h>

#include <cstdint>
#include <string>

namespace oxhelper {

using WendrakeID = std::uint32_t;

struct MagicWendrakeIDs {
  static constexpr WendrakeID BrowserClient = 777;
  // The partner of a direct connection on the local network.
  static constexpr WendrakeID LanClient = 77;
};

// errno of the calling thread.
int GetLastErrorNumber();
// h_errno of the calling thread.
int GetLastResolverError();
pthread_t GetCurrentThreadHandle();

// Writes the text (as UTF-8) to the system log at the critical priority.
void SystemLog(const std::wstring& text);

// The device's current vendor identifier; empty when it has none.
std::wstring GetVendorIdentifier();

// Percent-escapes every byte of the UTF-8 form except letters, digits, "-", ".",
// "_" and "~" (upper-case hex digits). Empty when the transfer library gives no
// handle or the text is too long for it.
std::wstring UrlEscape(const std::wstring& text);

inline bool IsBrowserClientId(WendrakeID id) { return id == MagicWendrakeIDs::BrowserClient; }
inline bool IsLanClientId(WendrakeID id) { return id == MagicWendrakeIDs::LanClient; }
inline void SetLanClientId(WendrakeID& id) { id = MagicWendrakeIDs::LanClient; }

}  // namespace oxhelper
