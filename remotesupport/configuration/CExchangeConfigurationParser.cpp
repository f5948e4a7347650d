/*
 * Maps Exchange feature numbers to JSON member names and reads the fields through the base's
 * ReadText and ReadFlag. The text getters ask GetMemberName for the name on each call, while
 * GetUseSSL uses the number itself. No getter depends on another, so they can be called in any
 * order.
 */
#include "remotesupport/configuration/CExchangeConfigurationParser.h"

#include "remotesupport/ProvidedFeatureHelper.h"

namespace oxremotesupport {

namespace {
// These numbers must agree with the key table behind GetMemberName and with the features listed in
// CExchangeConfigurationModule_Server::Table().
constexpr std::int32_t kExchangeEmailAddress = 1;
constexpr std::int32_t kExchangeHostAddress = 2;
constexpr std::int32_t kExchangeUserName = 3;
constexpr std::int32_t kExchangeUserPw = 4;
constexpr std::int32_t kExchangeUseSsl = 5;
constexpr std::int32_t kExchangeDomain = 6;
}  // namespace

std::string CExchangeConfigurationParser::GetMemberName(std::int32_t feature) {
  std::string name;
  // The outcome of the lookup is not reported: a number unknown to the table reaches the reader as
  // an empty member name.
  ExchangeConfigurationProvidedFeatureHelper::GetStringUtf8(feature, name);
  return name;
}

std::wstring CExchangeConfigurationParser::GetEmailAddress() const {
  return ReadText(GetMemberName(kExchangeEmailAddress), true,
                  L"CExchangeConfigurationParser::GetEmailAddress failed: %1%");
}

std::wstring CExchangeConfigurationParser::GetHostAddress() const {
  return ReadText(GetMemberName(kExchangeHostAddress), true,
                  L"CExchangeConfigurationParser::GetHostAddress failed: %1%");
}

std::wstring CExchangeConfigurationParser::GetUserName() const {
  return ReadText(GetMemberName(kExchangeUserName), true, L"CExchangeConfigurationParser::GetUserName failed: %1%");
}

std::wstring CExchangeConfigurationParser::GetUserPw() const {
  return ReadText(GetMemberName(kExchangeUserPw), true, L"CExchangeConfigurationParser::GetUserPw failed: %1%");
}

std::wstring CExchangeConfigurationParser::GetDomain() const {
  return ReadText(GetMemberName(kExchangeDomain), true, L"CExchangeConfigurationParser::GetDomain failed: %1%");
}

// The constant is part of the document format here: 5 becomes the member name "5", so renumbering
// it would make the getter look for another member.
bool CExchangeConfigurationParser::GetUseSSL() const {
  // The partner names this member by the feature's value, not by its key name.
  return ReadFlag(std::to_string(kExchangeUseSsl), true, true, L"CExchangeConfigurationParser::GetUseSSL failed: %1%");
}

}  // namespace oxremotesupport
