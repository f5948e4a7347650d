#pragma once
// The Exchange payload builder: turns a configuration document into one
// partly filled profile per Exchange configuration (a top-level dictionary
// that MobileConfigCreator completes), with a "com.apple.eas.account"
// payload: EmailAddress (required), PayloadDisplayName the address, Host
// (required), UserName "DOMAIN\user" when both are given, Password when
// given, SSL always. Top level: PayloadIdentifier prefix + ".profile." + the
// address, PayloadDisplayName "Exchange: " + the address.

#include <plist/plist.h>

#include <memory>
#include <string>

#include "platform/Preferences.h"

namespace oxremotesupport {

class ExchangePayloadContent {
 public:
  // The profiles of the document (the text itself, not a file); null when a
  // configuration is refused ("Exchange configuration: Emailadress is
  // missing", "Exchange configuration: hostaddress is missing", a text a
  // profile cannot carry, an element that is no object). A document
  // without configurations, or not readable, gives a builder with no
  // profile.
  static std::unique_ptr<ExchangePayloadContent> initWithFile(const std::wstring& document);

  // The top-level dictionaries in document order: an array node that the
  // builder keeps.
  plist_t GetExchangeConfig() const { return payloadContentArray_.get(); }

 private:
  explicit ExchangePayloadContent(oxplatform::PlistPtr profiles) : payloadContentArray_(std::move(profiles)) {}

  const oxplatform::PlistPtr payloadContentArray_;
};

}  // namespace oxremotesupport
