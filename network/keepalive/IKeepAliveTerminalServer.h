#pragma once
// What the keep-alive channel asks the terminal server: the operating-system
// session of a device ID, and whether the system hosts several users'
// sessions (the platform's answer unless an implementation says otherwise).
// The network start registers the terminal server. While none is registered
// a non-zero device ID belongs to the console session and 0 to none.

#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/ProcessQueries.h"

#include <cstdint>
#include <memory>

namespace oxnetwork {

class IKeepAliveTerminalServer {
 public:
  virtual ~IKeepAliveTerminalServer() = default;
  // The OS session of the device ID; -1 when there is none.
  virtual std::int32_t GetSessionIDForTSUser(oxhelper::WendrakeID deviceId) = 0;
  virtual bool IsTerminalServer() { return oxhelper::IsTerminalServer(); }
};

// Registration; empty removes. Safe from any thread.
void SetKeepAliveTerminalServer(std::shared_ptr<IKeepAliveTerminalServer> terminalServer);
std::shared_ptr<IKeepAliveTerminalServer> GetKeepAliveTerminalServer();

// The registered terminal server's answers, or the fallbacks above.
std::int32_t KeepAliveSessionForDevice(oxhelper::WendrakeID deviceId);
bool KeepAliveOnTerminalServer();

}  // namespace oxnetwork
