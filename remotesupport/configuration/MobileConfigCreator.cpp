/*
 * Turns the top-level dictionary of a payload builder into a complete configuration profile.
 * initWithPayloadContent checks its input, copies it and writes the four closing keys into the
 * copy; GetMobileConfig then writes that copy out as XML as often as it is asked. A refused input
 * gives null, so a creator that exists holds a completed dictionary.
 */
#include "remotesupport/configuration/MobileConfigCreator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/runtime/ProcessQueries.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/ProfilePayloadBuilder.h"

namespace oxremotesupport {

namespace {

// The kind's word of a profile for its log lines, after its payload's type.
const wchar_t* ProfileKindWord(plist_t profile) {
  // The nodes read here still belong to the profile, so none is freed. Each type is checked before
  // going one level deeper; a missing or empty array ends in the word "Profile".
  plist_t content = plist_dict_get_item(profile, "PayloadContent");
  plist_t payload = content && plist_get_node_type(content) == PLIST_ARRAY ? plist_array_get_item(content, 0) : nullptr;
  plist_t type = payload && plist_get_node_type(payload) == PLIST_DICT ? plist_dict_get_item(payload, "PayloadType")
                                                                        : nullptr;
  // plist_get_string_val allocates the text, which is why it is freed below; it stays null when
  // the type is no string.
  char* text = nullptr;
  if (type && plist_get_node_type(type) == PLIST_STRING) plist_get_string_val(type, &text);
  const wchar_t* word = L"Profile";
  if (text != nullptr) {
    if (std::strcmp(text, "com.apple.wifi.managed") == 0) word = L"Wifi";
    if (std::strcmp(text, "com.apple.mail.managed") == 0) word = L"Email";
    if (std::strcmp(text, "com.apple.eas.account") == 0) word = L"Exchange";
    std::free(text);
  }
  return word;
}

}  // namespace

std::unique_ptr<MobileConfigCreator> MobileConfigCreator::initWithPayloadContent(plist_t payloadContent,
                                                                                 const std::wstring& userName) {
  if (payloadContent == nullptr || plist_get_node_type(payloadContent) != PLIST_DICT) return nullptr;
  if (!ProfileCanCarry(userName)) {
    ProfilePayloadBuilder::LogRefusal(ProfileKindWord(payloadContent),
                                      L"PayloadOrganization holds a character a profile cannot carry");
    return nullptr;
  }
  // The dictionary takes ownership of each node set into it, and an existing value under the same
  // key is replaced.
  oxplatform::PlistPtr profile(plist_copy(payloadContent));
  plist_dict_set_item(profile.get(), "PayloadUUID", plist_new_string(CreateUUID().c_str()));
  plist_dict_set_item(profile.get(), "PayloadType", plist_new_string("Configuration"));
  plist_dict_set_item(profile.get(), "PayloadVersion", plist_new_uint(1));
  const std::string organization = "Oxbrindle KQ: " + oxhelper::WString2Utf8(userName, false);
  plist_dict_set_item(profile.get(), "PayloadOrganization", plist_new_string(organization.c_str()));
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<MobileConfigCreator>(new MobileConfigCreator(std::move(profile)));
}

std::string MobileConfigCreator::GetMobileConfig() const { return ProfileXml(mobileConfig_.get()); }

std::string MobileConfigCreator::CreateUUID() {
  std::wstring text = oxhelper::CreateGuidString();
  // The GUID text comes in braces; without the two of them, 38 characters become 36.
  text.erase(std::remove_if(text.begin(), text.end(), [](wchar_t c) { return c == L'{' || c == L'}'; }), text.end());
  return oxhelper::WString2Utf8(text, false);
}

}  // namespace oxremotesupport
