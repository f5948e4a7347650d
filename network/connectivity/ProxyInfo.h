#pragma once
// One entry of the proxy configuration: the proxy handed to a connect, its
// kind and whether its credentials are remembered. Types: -1 no usable entry,
// 0 direct, 1 automatic, 2 manual, 3 remembered, 4 preferred.

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/ProxyOptions.h"

namespace oxclientbase {

struct ProxyInfo {
  static constexpr std::int32_t kTypeNone = -1;
  static constexpr std::int32_t kTypeDirect = 0;
  static constexpr std::int32_t kTypeAutomatic = 1;
  static constexpr std::int32_t kTypeManual = 2;
  static constexpr std::int32_t kTypeRemembered = 3;
  static constexpr std::int32_t kTypePreferred = 4;

  std::wstring host;
  std::uint16_t port = 0;
  std::optional<std::wstring> user;
  std::optional<std::wstring> password;
  std::int32_t type = kTypeDirect;
  bool storeCredentials = false;

  ProxyInfo() = default;
  // An entry of a type from proxy options; credentials are not remembered.
  ProxyInfo(const oxhelper::ProxyOptions& options, std::int32_t type);

  // Same type, host (case-sensitive) and port; credentials do not count.
  bool IsSameEntry(const ProxyInfo& other) const;

  // The constant entries of types 0, 1 and -1: empty host, port 0, user and
  // password present but empty.
  static const ProxyInfo& Direct();
  static const ProxyInfo& Automatic();
  static const ProxyInfo& NoUsable();
};

}  // namespace oxclientbase

namespace oxnetwork {

// The proxy to hand to a connect: present when the type is not 0 and the host
// is not empty.
std::optional<oxhelper::ProxyOptions> ToProxyOptions(const oxclientbase::ProxyInfo& info);

}  // namespace oxnetwork
