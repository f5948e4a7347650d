#pragma once
// One Exchange-account configuration of a configuration document: typed
// getters over a copy of its JSON object, whose member names are the names
// of the Exchange configuration features (MEC_EMAILADDRESS, ...), apart from
// the use-SSL flag, whose member is "5" (the feature's value as digits). No
// getter throws: see ConfigurationParserBase for null and failure values.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "remotesupport/configuration/ConfigurationParserBase.h"

namespace oxremotesupport {

class CExchangeConfigurationParser : private ConfigurationParserBase {
 public:
  explicit CExchangeConfigurationParser(Json::Value configuration)
      : ConfigurationParserBase(std::move(configuration)) {}

  // Texts: empty when null or not convertible.
  std::wstring GetEmailAddress() const;
  std::wstring GetHostAddress() const;
  std::wstring GetUserName() const;
  std::wstring GetUserPw() const;
  std::wstring GetDomain() const;
  // True when null or not convertible.
  bool GetUseSSL() const;

 private:
  // The member name of an Exchange configuration feature; empty when the key
  // table does not know it.
  static std::string GetMemberName(std::int32_t feature);
};

}  // namespace oxremotesupport
