/*
 * Joins the parts of a din or dout request URL as they are, without percent-encoding, so the host
 * must already be fit for a URL.
 */
#include "transport/connection/HttpTunnelUrl.h"

namespace oxasiolib {

std::string HttpTunnelUrl::Build(const std::string& host, bool ipv6, int direction, std::uint32_t sessionId,
                                 bool fast, std::uint32_t clientId, std::uint32_t packetNumber) {
  const char* path = nullptr;
  // Each path already holds the first query key, so the session id follows directly and later keys
  // bring their own "&".
  if (direction == Din) {
    path = "/din.aspx?s=";
  } else if (direction == Dout) {
    path = "/dout.aspx?s=";
  } else {
    return {};
  }
  std::string url = "http://";
  if (ipv6) {
    url += '[';
    url += host;
    url += ']';
  } else {
    url += host;
  }
  url += path;
  url += sessionId == 0 ? std::string("00000000") : std::to_string(sessionId);
  if (fast) url += "&m=fast";
  url += "&id=";
  url += std::to_string(clientId);
  url += "&client=Wendrake&p=";
  url += std::to_string(packetNumber);
  return url;
}

}  // namespace oxasiolib
