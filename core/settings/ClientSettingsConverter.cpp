#include "core/settings/ClientSettingsConverter.h"

namespace oxclientbase {

ClientSettingsConverter::ClientSettingsConverter() = default;
ClientSettingsConverter::~ClientSettingsConverter() = default;

oxhelper::SettingsConversionEntries ClientSettingsConverter::Convert(const std::wstring& policyName,
                                                                     const SettingsValue& value, bool enforce) {
  return SettingsConverterBase::Convert(policyName, value, enforce);
}

}  // namespace oxclientbase
