#pragma once
// What a configuration module server (Wi-Fi, e-mail, Exchange) hands an
// accepted configuration to: the receiver turns the supporter's document
// into configuration profiles, queues them for the device's browser and
// sends the user to the install page. The module interfaces below add
// nothing; each names the receiver of one module.
//
// Threads: called on the session's strand.

#include <cstdint>
#include <string>

namespace oxremotesupport {

class IConfigurationReceiver_Server {
 public:
  virtual ~IConfigurationReceiver_Server() = default;

  // The configuration document (its text), the supporter's identifier and
  // display name, and the session it came in (whose budget the profiles are
  // charged to): 1 when at least one profile was queued, else 0.
  virtual std::int32_t AddConfiguration(const std::wstring& document, const std::wstring& identifier,
                                        const std::wstring& partnerName, std::int32_t session) = 0;

  // Operations that no receiver of this device carries out: 0.
  virtual std::int32_t ReservedOperation1() { return 0; }
  virtual std::int32_t ReservedOperation2() { return 0; }
  virtual std::int32_t ReservedOperation3() { return 0; }
};

class IWifiConfigurationReceiver_Server : public IConfigurationReceiver_Server {};
class IEmailConfigurationReceiver_Server : public IConfigurationReceiver_Server {};
class IExchangeConfigurationReceiver_Server : public IConfigurationReceiver_Server {};

}  // namespace oxremotesupport
