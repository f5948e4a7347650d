/*
 * Passes Exchange configuration documents to the shared AddConfigurationOf, with
 * ExchangePayloadContent as the builder.
 */
#include "remotesupport/configuration/CExchangeConfigurationReceiver_ServeriOS.h"

#include "remotesupport/configuration/ExchangePayloadContent.h"

namespace oxremotesupport {

std::shared_ptr<CExchangeConfigurationReceiver_ServeriOS> CExchangeConfigurationReceiver_ServeriOS::GetInstance() {
  // Callers get copies of this shared_ptr; the static keeps its own reference, so dropping a copy
  // never destroys the receiver.
  static const std::shared_ptr<CExchangeConfigurationReceiver_ServeriOS> instance =
      std::make_shared<CExchangeConfigurationReceiver_ServeriOS>();
  return instance;
}

std::int32_t CExchangeConfigurationReceiver_ServeriOS::AddConfiguration(const std::wstring& document,
                                                                        const std::wstring& identifier,
                                                                        const std::wstring& partnerName, std::int32_t session) {
  // The lambda is needed because each builder names its result getter differently
  // (GetExchangeConfig here, GetWifiConfig for Wi-Fi), so the template cannot call it by one
  // common name.
  return AddConfigurationOf<ExchangePayloadContent>(
      document, identifier, partnerName, session,
      [](const ExchangePayloadContent& builder) { return builder.GetExchangeConfig(); });
}

}  // namespace oxremotesupport
