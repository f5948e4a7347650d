/*
 * Builds mail profiles from a configuration document. initWithFile passes BuildEmailProfile as the
 * callback that makes one profile from one JSON configuration; that function reads values through
 * the parser and puts them into a ProfilePayloadBuilder. The two static mappings turn the numeric
 * account and authentication types into the names the profile uses. A null result from the shared
 * profile builder leaves the caller with no object at all.
 */
#include "remotesupport/configuration/EmailPayloadContent.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/CEmailConfigurationParser.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/ProfilePayloadBuilder.h"

namespace oxremotesupport {

namespace {

// A required value that is 0: the field is missing.
bool RequireNonZero(std::int32_t value, const wchar_t* missingText) {
  if (value != 0) return true;
  if (oxhelper::GetLogLevel() <= 300) oxhelper::LogText(missingText, 300);
  return false;
}

// Required values come first, so a missing one ends the build before optional texts, flags and
// ports are read. Returning null at any step drops the partly filled payload with the local
// builder.
oxplatform::PlistPtr BuildEmailProfile(const Json::Value& configuration) {
  const CEmailConfigurationParser parser(configuration);
  const std::string prefix = ProfileIdentifierPrefix();
  ProfilePayloadBuilder payload(L"Email", "com.apple.mail.managed", prefix + ".profile.mail");

  const std::wstring address = parser.GetEmailAddress();
  if (!payload.SetRequiredText("EmailAddress", address, L"Email configuration: emailaddress is missing")) {
    return nullptr;
  }
  const std::int32_t accountType = parser.GetAccountType();
  // The check has to come before the mapping: GetAccountType would turn 0 into "EmailTypePOP", and
  // GetAuthenticationType would turn 0 into "EmailAuthPassword", so a missing value would look
  // like a chosen one.
  if (!RequireNonZero(accountType, L"Email configuration: accounttype is missing")) return nullptr;
  payload.SetName("EmailAccountType", EmailPayloadContent::GetAccountType(accountType));
  if (!payload.SetRequiredText("IncomingMailServerHostName", parser.GetHostNameIncoming(),
                               L"Email configuration: hostname for incoming is missing")) {
    return nullptr;
  }
  const std::int32_t incomingAuthentication = parser.GetAuthenticationIncoming();
  if (!RequireNonZero(incomingAuthentication, L"Email configuration: authentication type for incoming is missing")) {
    return nullptr;
  }
  payload.SetName("IncomingMailServerAuthentication", EmailPayloadContent::GetAuthenticationType(incomingAuthentication));
  if (!payload.SetRequiredText("OutgoingMailServerHostName", parser.GetHostNameOutgoing(),
                               L"Email configuration: hostname for outgoing is missing")) {
    return nullptr;
  }
  const std::int32_t outgoingAuthentication = parser.GetAuthenticationOutgoing();
  if (!RequireNonZero(outgoingAuthentication, L"Email configuration: authentication type for outgoing is missing")) {
    return nullptr;
  }
  payload.SetName("OutgoingMailServerAuthentication", EmailPayloadContent::GetAuthenticationType(outgoingAuthentication));

  // One refused text refuses the whole configuration; the || chain stops there, so later getters
  // and setters are not called.
  if (!payload.SetOptionalText("EmailAccountName", parser.GetAccountName()) ||
      !payload.SetOptionalText("IncomingMailServerUsername", parser.GetUserNameIncoming()) ||
      !payload.SetOptionalText("IncomingPassword", parser.GetUserPwIncoming())) {
    return nullptr;
  }
  payload.SetFlag("IncomingMailServerUseSSL", parser.GetUseSSLIncoming());
  // 0 stands for no port and leaves the key out, while 993 is written as 993. The cast needs a
  // port that is not negative: -1 would become a huge unsigned number.
  if (const std::int32_t port = parser.GetPortIncoming(); port != 0) {
    payload.SetInteger("IncomingMailServerPortNumber", static_cast<std::uint64_t>(port));
  }
  if (!payload.SetOptionalText("OutgoingMailServerUsername", parser.GetUserNameOutgoing()) ||
      !payload.SetOptionalText("OutgoingPassword", parser.GetUserPwOutgoing())) {
    return nullptr;
  }
  payload.SetFlag("OutgoingMailServerUseSSL", parser.GetUseSSLOutgoing());
  if (const std::int32_t port = parser.GetPortOutgoing(); port != 0) {
    payload.SetInteger("OutgoingMailServerPortNumber", static_cast<std::uint64_t>(port));
  }
  // The address makes the top-level identifier differ between accounts, whereas the identifier
  // given to the payload builder above ends in the fixed ".profile.mail".
  return payload.Finish(oxhelper::StringToWString(prefix) + L".profile.email." + address, L"Email: " + address);
}

}  // namespace

std::unique_ptr<EmailPayloadContent> EmailPayloadContent::initWithFile(const std::wstring& document) {
  oxplatform::PlistPtr profiles = BuildConfigurationProfiles(document, L"Email", BuildEmailProfile);
  if (!profiles) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it; the array moves into the new
  // object, which then owns it.
  return std::unique_ptr<EmailPayloadContent>(new EmailPayloadContent(std::move(profiles)));
}

// Used for the incoming and the outgoing server alike. A value without a case of its own counts as
// password authentication.
std::string EmailPayloadContent::GetAuthenticationType(std::int32_t authentication) {
  switch (authentication) {
    case CEmailConfigurationParser::MMC_EMAILAUTH_NONE:
      return "EmailAuthNone";
    case CEmailConfigurationParser::MMC_EMAILAUTH_CRAMMD5:
      return "EMailAuthCRAMMD5";
    case CEmailConfigurationParser::MMC_EMAILAUTH_NTLM:
      return "EMailAuthNTLM";
    case CEmailConfigurationParser::MMC_EMAILAUTH_HTTPMD5:
      return "EMailAuthHTTPMD5";
    default:
      return "EmailAuthPassword";
  }
}

std::string EmailPayloadContent::GetAccountType(std::int32_t accountType) {
  return accountType == CEmailConfigurationParser::MMC_IMAP ? "EmailTypeIMAP" : "EmailTypePOP";
}

}  // namespace oxremotesupport
