/*
 * Builds proxy entries and turns them into the options a connect takes, where an empty result
 * means that no proxy is used.
 */
#include "network/connectivity/ProxyInfo.h"

namespace oxclientbase {

namespace {

ProxyInfo MakeConstantProxyInfo(std::int32_t type) {
  ProxyInfo info;
  info.type = type;
  // A default entry leaves both credentials absent; here they are present but empty.
  info.user = std::wstring();
  info.password = std::wstring();
  return info;
}

}  // namespace

ProxyInfo::ProxyInfo(const oxhelper::ProxyOptions& options, std::int32_t type)
    : host(options.host), port(options.port), user(options.user), password(options.password), type(type) {}

// The same host and port as a manual and as a remembered proxy are two entries, since types 2 and
// 3 differ.
bool ProxyInfo::IsSameEntry(const ProxyInfo& other) const {
  return type == other.type && host == other.host && port == other.port;
}

const ProxyInfo& ProxyInfo::Direct() {
  static const ProxyInfo info = MakeConstantProxyInfo(kTypeDirect);
  return info;
}

const ProxyInfo& ProxyInfo::Automatic() {
  static const ProxyInfo info = MakeConstantProxyInfo(kTypeAutomatic);
  return info;
}

const ProxyInfo& ProxyInfo::NoUsable() {
  static const ProxyInfo info = MakeConstantProxyInfo(kTypeNone);
  return info;
}

}  // namespace oxclientbase

namespace oxnetwork {

std::optional<oxhelper::ProxyOptions> ToProxyOptions(const oxclientbase::ProxyInfo& info) {
  // The host test also covers the constant entries of types 1 and -1, which are not direct but
  // have no host.
  if (info.type == oxclientbase::ProxyInfo::kTypeDirect || info.host.empty()) return std::nullopt;
  oxhelper::ProxyOptions options;
  options.host = info.host;
  options.port = info.port;
  options.user = info.user;
  options.password = info.password;
  return options;
}

}  // namespace oxnetwork
