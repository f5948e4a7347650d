#pragma once
// Completes a payload builder's top-level dictionary into a configuration
// profile and writes it: PayloadUUID (a new UUID), PayloadType
// "Configuration", PayloadVersion 1 and PayloadOrganization "Oxbrindle KQ: "
// with the supporter's display name. The creator completes its own copy of
// the dictionary; the builder's stays as it was.

#include <plist/plist.h>

#include <memory>
#include <string>

#include "platform/Preferences.h"

namespace oxremotesupport {

class MobileConfigCreator {
 public:
  // The creator of one profile; null when `payloadContent` is no dictionary,
  // or when a profile cannot carry the supporter's name: "%1% configuration:
  // PayloadOrganization holds a character a profile cannot carry" (Error,
  // 300; %1% the kind's word, after the payload's type).
  static std::unique_ptr<MobileConfigCreator> initWithPayloadContent(plist_t payloadContent,
                                                                     const std::wstring& userName);

  // The profile: the completed dictionary as an XML property list (version
  // 1.0), the bytes of the profile file.
  std::string GetMobileConfig() const;
  // The completed dictionary, which the creator keeps.
  plist_t mobileConfig() const { return mobileConfig_.get(); }

  // A new random UUID: 36 characters, upper-case hexadecimal digits in
  // groups of 8, 4, 4, 4 and 12 joined by hyphens, without braces.
  static std::string CreateUUID();

 private:
  explicit MobileConfigCreator(oxplatform::PlistPtr mobileConfig) : mobileConfig_(std::move(mobileConfig)) {}

  const oxplatform::PlistPtr mobileConfig_;
};

}  // namespace oxremotesupport
