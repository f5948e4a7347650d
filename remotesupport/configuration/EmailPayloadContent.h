#pragma once
// The mail payload builder: turns a configuration document into one partly
// filled profile per mail configuration (a top-level dictionary that
// MobileConfigCreator completes), with a "com.apple.mail.managed" payload.
// Required, checked in this order: EmailAddress, EmailAccountType (account
// type not 0), IncomingMailServerHostName, IncomingMailServerAuthentication
// (not 0), OutgoingMailServerHostName, OutgoingMailServerAuthentication (not
// 0). Then the given texts (account name, user names, passwords), the two
// use-SSL flags always, and the port numbers when given. Top level:
// PayloadIdentifier prefix + ".profile.email." + the address,
// PayloadDisplayName "Email: " + the address.

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Preferences.h"

namespace oxremotesupport {

class EmailPayloadContent {
 public:
  // The profiles of the document (the text itself, not a file); null when a
  // configuration is refused (the first missing required field's line, a text
  // a profile cannot carry, an element that is no object). A document
  // without configurations, or not readable, gives a builder with no
  // profile.
  static std::unique_ptr<EmailPayloadContent> initWithFile(const std::wstring& document);

  // The top-level dictionaries in document order: an array node that the
  // builder keeps.
  plist_t GetEmailConfig() const { return payloadContentArray_.get(); }

  // The profile's authentication of an authentication value: 30
  // "EmailAuthNone", 32 "EMailAuthCRAMMD5", 33 "EMailAuthNTLM", 34
  // "EMailAuthHTTPMD5", any other "EmailAuthPassword".
  static std::string GetAuthenticationType(std::int32_t authentication);
  // The profile's EmailAccountType of an account type: 51 "EmailTypeIMAP",
  // any other "EmailTypePOP".
  static std::string GetAccountType(std::int32_t accountType);

 private:
  explicit EmailPayloadContent(oxplatform::PlistPtr profiles) : payloadContentArray_(std::move(profiles)) {}

  const oxplatform::PlistPtr payloadContentArray_;
};

}  // namespace oxremotesupport
