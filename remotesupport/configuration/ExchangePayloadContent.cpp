/*
 * Builds Exchange account profiles from a configuration document. initWithFile passes
 * BuildExchangeProfile as the callback for one JSON configuration; it needs an address and a host,
 * adds the sign-in values and finishes the profile under an identifier that ends in the address.
 */
#include "remotesupport/configuration/ExchangePayloadContent.h"

#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/CExchangeConfigurationParser.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/ProfilePayloadBuilder.h"

namespace oxremotesupport {

namespace {
oxplatform::PlistPtr BuildExchangeProfile(const Json::Value& configuration) {
  const CExchangeConfigurationParser parser(configuration);
  const std::string prefix = ProfileIdentifierPrefix();
  ProfilePayloadBuilder payload(L"Exchange", "com.apple.eas.account", prefix + ".profile.exchange");
  const std::wstring address = parser.GetEmailAddress();
  if (!payload.SetRequiredText("EmailAddress", address, L"Exchange configuration: Emailadress is missing")) {
    return nullptr;
  }
  // The result is not checked because the same text has just been accepted as EmailAddress.
  payload.SetOptionalText("PayloadDisplayName", address);
  if (!payload.SetRequiredText("Host", parser.GetHostAddress(), L"Exchange configuration: hostaddress is missing")) {
    return nullptr;
  }
  // A user name without a domain, or a domain without a user name, is left out without refusing
  // the profile. When both are there, they are joined by a single backslash, and a refusal of the
  // joined text ends the build.
  const std::wstring domain = parser.GetDomain();
  const std::wstring user = parser.GetUserName();
  // A user name counts only together with its domain.
  if (!domain.empty() && !user.empty() && !payload.SetOptionalText("UserName", domain + L"\\" + user)) {
    return nullptr;
  }
  if (!payload.SetOptionalText("Password", parser.GetUserPw())) return nullptr;
  // Written for true and false alike, so the profile states the choice.
  payload.SetFlag("SSL", parser.GetUseSSL());
  return payload.Finish(oxhelper::StringToWString(prefix) + L".profile." + address, L"Exchange: " + address);
}
}  // namespace

std::unique_ptr<ExchangePayloadContent> ExchangePayloadContent::initWithFile(const std::wstring& document) {
  oxplatform::PlistPtr profiles = BuildConfigurationProfiles(document, L"Exchange", BuildExchangeProfile);
  if (!profiles) return nullptr;
  return std::unique_ptr<ExchangePayloadContent>(new ExchangePayloadContent(std::move(profiles)));
}

}  // namespace oxremotesupport
