#pragma once
// The device's receiver of the e-mail configuration module: the document's
// configurations become profiles through the e-mail payload builder
// (EmailPayloadContent) and are queued for the device's browser. One
// process-wide instance, kept for the life of the process; it holds no state.

#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/configuration/CConfigurationReceiverBaseiOS.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

class CEmailConfigurationReceiver_ServeriOS : public IEmailConfigurationReceiver_Server,
                                              public CConfigurationReceiverBaseiOS {
 public:
  static std::shared_ptr<CEmailConfigurationReceiver_ServeriOS> GetInstance();

  std::int32_t AddConfiguration(const std::wstring& document, const std::wstring& identifier,
                                const std::wstring& partnerName, std::int32_t session) override;
};

}  // namespace oxremotesupport
