#pragma once
// The request URL of the HTTP tunnel's client end:
//
//   http://HOST/din.aspx?s=SESSION[&m=fast]&id=CLIENT&client=Wendrake&p=PACKET
//
// with "/dout.aspx" for the upload direction. The session id is written as
// "00000000" while it is 0 (the server then opens a new session), else in
// plain decimal. An IPv6 host is written between brackets. No port is named:
// the tunnel always goes to the HTTP default port.

#include <cstdint>
#include <string>

namespace oxasiolib {

class HttpTunnelUrl {
 public:
  // Request directions, as the connection names them.
  enum Direction : int { Din = 1, Dout = 2 };

  // The URL; empty for a direction other than Din or Dout. `ipv6` is set
  // when the remote address is an IPv6 address other than the unspecified
  // one (a host name gives no brackets).
  static std::string Build(const std::string& host, bool ipv6, int direction, std::uint32_t sessionId, bool fast,
                           std::uint32_t clientId, std::uint32_t packetNumber);
};

}  // namespace oxasiolib
