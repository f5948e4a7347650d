#pragma once
// What the core asks about the running process, its user and the device, with
// the answers of this platform; plus a new GUID text and CRC-32.
#include <cstddef>
#include <cstdint>
#include <string>

namespace oxhelper {

constexpr int32_t kInvalidSessionId = -1;

bool IsTerminalServer();
bool IsServiceProcess();
bool IsUserAdministrator();
// The operating-system session of the process: the process owner's user id,
// read once; an invalid user id gives kInvalidSessionId.
int32_t GetCurrentSessionId();
int32_t GetConsoleSessionId();
int32_t GetProcessId();
// The calling thread's system-wide 64-bit id.
uint64_t GetThreadId();
std::wstring GetUserName();
bool Is64BitCapable();
// The country of the current locale in lower case ("de"), or empty.
std::wstring GetCountryCode();
// The name of the current locale's country in the locale's language
// ("Deutschland" for de_DE); empty when the locale names no country.
std::wstring GetCountryDisplayName();
// A new random UUID as upper-case text in braces, 38 characters.
std::wstring CreateGuidString();
// CRC-32 (IEEE 802.3, reflected, initial all ones, final inversion).
// Resumable: `previous` is the CRC of the bytes before these (0 for none), so
// that CalcCRC32(b, m, CalcCRC32(a, n)) is the CRC of a followed by b.
uint32_t CalcCRC32(const void* data, size_t length, uint32_t previous = 0);
// The CRC of a followed by b, from the CRC of a, the CRC of b and b's length:
// parts of a long input summed apart (on several threads) join to its CRC.
uint32_t CombineCRC32(uint32_t first, uint32_t second, uint64_t secondLength);

}  // namespace oxhelper
