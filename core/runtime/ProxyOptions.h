#pragma once
// The proxy handed to an outgoing connect (TCP connections store it, the HTTP
// tunnel passes it to the HTTP client). An empty std::optional<ProxyOptions>
// means: connect directly.

#include <cstdint>
#include <optional>
#include <string>

namespace oxhelper {

struct ProxyOptions {
  // Host name or address of the proxy; an IPv6 literal without brackets.
  std::wstring host;
  // TCP port of the proxy.
  std::uint16_t port = 0;
  // Credentials for proxy authentication, when there are any.
  std::optional<std::wstring> user;
  std::optional<std::wstring> password;

  friend bool operator==(const ProxyOptions&, const ProxyOptions&) = default;
};

}  // namespace oxhelper
