/*
 * Passes e-mail configuration documents to the shared AddConfigurationOf, supplying just the
 * builder type and the call that fetches the finished profile.
 */
#include "remotesupport/configuration/CEmailConfigurationReceiver_ServeriOS.h"

#include "remotesupport/configuration/EmailPayloadContent.h"

namespace oxremotesupport {

std::shared_ptr<CEmailConfigurationReceiver_ServeriOS> CEmailConfigurationReceiver_ServeriOS::GetInstance() {
  // Built on the first call; C++ runs this initialisation once even when threads race for it.
  static const std::shared_ptr<CEmailConfigurationReceiver_ServeriOS> instance =
      std::make_shared<CEmailConfigurationReceiver_ServeriOS>();
  return instance;
}

std::int32_t CEmailConfigurationReceiver_ServeriOS::AddConfiguration(const std::wstring& document,
                                                                     const std::wstring& identifier,
                                                                     const std::wstring& partnerName, std::int32_t session) {
  // The result goes back unchanged: ConfigurationModuleServer takes 1 as added and answers any
  // other value with 2 (failed).
  return AddConfigurationOf<EmailPayloadContent>(
      document, identifier, partnerName, session, [](const EmailPayloadContent& builder) { return builder.GetEmailConfig(); });
}

}  // namespace oxremotesupport
