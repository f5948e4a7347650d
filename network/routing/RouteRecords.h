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
#include <vector>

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

// The 48 bytes of the route record on the wire.
inline std::vector<std::uint8_t> RequestConnectBytes(const tRequestConnect& record) {
  std::vector<std::uint8_t> bytes(tRequestConnect::kSize, 0);
  auto put = [&bytes](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, record.SourceClientID);
  put(4, record.RemoteClientID);
  std::memcpy(bytes.data() + 8, record.routerName.data(), record.routerName.size());
  bytes[43] = record.requestKind;
  put(44, record.ActionID);
  return bytes;
}

// The session mode a route answer grants, 28 bytes little-endian, kept with
// the session and sent in CMD_SESSIONMODE:
//   0 time-out in seconds (0: none) | 4 word for the legacy sender | 8 zero |
//   12 route value | 16 small number D | 17 mode byte | 18 zero |
//   20 number F | 24 number G
struct tSessionMode {
  static constexpr std::size_t kSize = 28;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::int32_t timeoutSeconds = 0;
  std::int32_t legacySenderWord = 0;
  std::uint32_t routeValue = 0;
  std::uint8_t smallD = 0;
  std::uint8_t modeByte = 0;
  std::int32_t numberF = 0;
  std::int32_t numberG = 0;

  Bytes ToBytes() const {
    Bytes bytes{};
    auto put = [&bytes](std::size_t offset, std::uint32_t value) {
      for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, static_cast<std::uint32_t>(timeoutSeconds));
    put(4, static_cast<std::uint32_t>(legacySenderWord));
    put(12, routeValue);
    bytes[16] = smallD;
    bytes[17] = modeByte;
    put(20, static_cast<std::uint32_t>(numberF));
    put(24, static_cast<std::uint32_t>(numberG));
    return bytes;
  }
  static tSessionMode FromBytes(const Bytes& bytes) {
    auto get = [&bytes](std::size_t offset) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
      return value;
    };
    tSessionMode mode;
    mode.timeoutSeconds = static_cast<std::int32_t>(get(0));
    mode.legacySenderWord = static_cast<std::int32_t>(get(4));
    mode.routeValue = get(12);
    mode.smallD = bytes[16];
    mode.modeByte = bytes[17];
    mode.numberF = static_cast<std::int32_t>(get(20));
    mode.numberG = static_cast<std::int32_t>(get(24));
    return mode;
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
