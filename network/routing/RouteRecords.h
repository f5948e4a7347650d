#pragma once
// The records of a route to a partner: the 48-byte route record that
// CMD_REQUESTCONNECT and CMD_CONNECTTOWAITINGTHREAD carry and that a route
// request from the master fills, and the account-access record of a route.

#include "core/runtime/ByteArrayTuple.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace oxhelper {

// Little-endian on the wire, 48 bytes:
//   0 SourceClientID | 4 RemoteClientID | 8 router name (35 bytes, ASCII,
//   zero-padded, at most 34 characters written) | 43 request kind |
//   44 ActionID
struct tRequestConnect {
  static constexpr std::size_t kSize = 48;
  static constexpr std::size_t kRouterNameSize = 35;
  static constexpr std::size_t kRouterNameMaxLength = 34;

  std::uint32_t SourceClientID = 0;
  std::uint32_t RemoteClientID = 0;
  std::array<char, kRouterNameSize> routerName{};
  std::uint8_t requestKind = 0;
  std::uint32_t ActionID = 0;

  // Writes at most 34 characters; the rest stays zero.
  void SetRouterName(const std::string& name) {
    routerName.fill('\0');
    std::memcpy(routerName.data(), name.data(), std::min(name.size(), kRouterNameMaxLength));
  }
  // Up to the first zero within the 35 bytes.
  std::string GetRouterName() const {
    const char* end = static_cast<const char*>(std::memchr(routerName.data(), '\0', routerName.size()));
    return std::string(routerName.data(), end ? static_cast<std::size_t>(end - routerName.data()) : routerName.size());
  }
};

class IBuddy {
 public:
  // The kind of smart access a partner has (32-bit); the login reads only its
  // numbers: the kinds 2 and 4 let the user decide.
  enum class SmartAccess : std::uint32_t {};

  // Account access to a partner; copied by value, empty when zero-initialised.
  struct tSmartAccess {
    std::int32_t access = 0;
    std::uint32_t accountId = 0;
    std::uint32_t targetBuddyId = 0;
    std::string passwordHash;
    ByteArrayTuple sessionSecret;
    std::uint32_t sessionId = 0;
    std::wstring text;
  };
};

// Every number 0, every text and byte array empty.
inline void InitSmartAccess(IBuddy::tSmartAccess& record) { record = IBuddy::tSmartAccess{}; }

}  // namespace oxhelper
