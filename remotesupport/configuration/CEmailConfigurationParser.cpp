/*
 * Reads the settings of a mail account from a configuration document, one getter per setting. Each
 * getter turns its feature number into a member name through GetMemberName and gives that name to
 * the reader for its kind of value: text, integer, port or flag. It also passes a log format that
 * names the getter. No getter uses another's result, so they can be called in any order.
 */
#include "remotesupport/configuration/CEmailConfigurationParser.h"

#include "remotesupport/ProvidedFeatureHelper.h"

namespace oxremotesupport {

namespace {
// These numbers select the member that is read, so they must agree with the mail feature helper's
// numbering; a swapped pair would still compile but read the wrong setting. The outgoing settings
// repeat the incoming ones in the same order, six higher: the port is 8 incoming and 14 outgoing.
constexpr std::int32_t kMailAccountType = 1;
constexpr std::int32_t kMailAddress = 2;
constexpr std::int32_t kMailAccountName = 3;
constexpr std::int32_t kMailInAuth = 4;
constexpr std::int32_t kMailInHostName = 5;
constexpr std::int32_t kMailInUserName = 6;
constexpr std::int32_t kMailInUserPw = 7;
constexpr std::int32_t kMailInPort = 8;
constexpr std::int32_t kMailInUseSsl = 9;
constexpr std::int32_t kMailOutAuth = 10;
constexpr std::int32_t kMailOutHostName = 11;
constexpr std::int32_t kMailOutUserName = 12;
constexpr std::int32_t kMailOutUserPw = 13;
constexpr std::int32_t kMailOutPort = 14;
constexpr std::int32_t kMailOutUseSsl = 15;
}  // namespace

// Takes the name from the same helper class that the e-mail module is built on, so member names
// are not spelled out a second time here. The string starts empty, and whatever the helper leaves
// in it is returned.
std::string CEmailConfigurationParser::GetMemberName(std::int32_t feature) {
  std::string name;
  MailConfigurationProvidedFeatureHelper::GetStringUtf8(feature, name);
  return name;
}

std::int32_t CEmailConfigurationParser::GetAccountType() const {
  // Both value arguments are 0 here, whereas the two authentication getters pass
  // MMC_EMAILAUTH_PASSWORD twice.
  return ReadInteger(GetMemberName(kMailAccountType), 0, 0, L"CEmailConfigurationParser::GetAccountType failed: %1%");
}

std::wstring CEmailConfigurationParser::GetEmailAddress() const {
  // Every text getter passes true as this argument, so addresses, names, hosts and passwords are
  // read under one rule and differ only in member and log format.
  return ReadText(GetMemberName(kMailAddress), true, L"CEmailConfigurationParser::GetEmailAddress failed: %1%");
}

std::wstring CEmailConfigurationParser::GetAccountName() const {
  return ReadText(GetMemberName(kMailAccountName), true, L"CEmailConfigurationParser::GetAccountName failed: %1%");
}

std::int32_t CEmailConfigurationParser::GetAuthenticationIncoming() const {
  return ReadInteger(GetMemberName(kMailInAuth), MMC_EMAILAUTH_PASSWORD, MMC_EMAILAUTH_PASSWORD,
                     L"CEmailConfigurationParser::GetAuthenticationIncoming failed: %1%");
}

std::wstring CEmailConfigurationParser::GetHostNameIncoming() const {
  return ReadText(GetMemberName(kMailInHostName), true,
                  L"CEmailConfigurationParser::GetHostNameIncoming failed: %1%");
}

std::wstring CEmailConfigurationParser::GetUserNameIncoming() const {
  return ReadText(GetMemberName(kMailInUserName), true,
                  L"CEmailConfigurationParser::GetUserNameIncoming failed: %1%");
}

std::wstring CEmailConfigurationParser::GetUserPwIncoming() const {
  return ReadText(GetMemberName(kMailInUserPw), true, L"CEmailConfigurationParser::GetUserPwIncoming failed: %1%");
}

std::int32_t CEmailConfigurationParser::GetPortIncoming() const {
  // Ports have a reader of their own instead of ReadInteger. It takes the getter's plain name as
  // well as the log format with the placeholder.
  return ReadPort(GetMemberName(kMailInPort), L"CEmailConfigurationParser::GetPortIncoming failed: %1%",
                  L"CEmailConfigurationParser::GetPortIncoming");
}

bool CEmailConfigurationParser::GetUseSSLIncoming() const {
  return ReadFlag(GetMemberName(kMailInUseSsl), true, true,
                  L"CEmailConfigurationParser::GetUseSSLIncoming failed: %1%");
}

std::int32_t CEmailConfigurationParser::GetAuthenticationOutgoing() const {
  return ReadInteger(GetMemberName(kMailOutAuth), MMC_EMAILAUTH_PASSWORD, MMC_EMAILAUTH_PASSWORD,
                     L"CEmailConfigurationParser::GetAuthenticationOutgoing failed: %1%");
}

std::wstring CEmailConfigurationParser::GetHostNameOutgoing() const {
  return ReadText(GetMemberName(kMailOutHostName), true,
                  L"CEmailConfigurationParser::GetHostNameOutgoing failed: %1%");
}

std::wstring CEmailConfigurationParser::GetUserNameOutgoing() const {
  // Outgoing credentials come from their own members, 12 and 13. The incoming ones are not
  // substituted here, so a caller that wants them shared must do that itself.
  return ReadText(GetMemberName(kMailOutUserName), true,
                  L"CEmailConfigurationParser::GetUserNameOutgoing failed: %1%");
}

std::wstring CEmailConfigurationParser::GetUserPwOutgoing() const {
  return ReadText(GetMemberName(kMailOutUserPw), true, L"CEmailConfigurationParser::GetUserPwOutgoing failed: %1%");
}

std::int32_t CEmailConfigurationParser::GetPortOutgoing() const {
  return ReadPort(GetMemberName(kMailOutPort), L"CEmailConfigurationParser::GetPortOutgoing failed: %1%",
                  L"CEmailConfigurationParser::GetPortOutgoing");
}

bool CEmailConfigurationParser::GetUseSSLOutgoing() const {
  // Passes the same two true values as the incoming getter, which keeps both directions under one
  // rule; change them together.
  return ReadFlag(GetMemberName(kMailOutUseSsl), true, true,
                  L"CEmailConfigurationParser::GetUseSSLOutgoing failed: %1%");
}

}  // namespace oxremotesupport
