/*
 * Builds the payload dictionary of a profile key by key and wraps it into the top-level
 * dictionary. The constructor writes the fixed keys, the setters add the fields of the kind, and
 * Finish gives the payload away, so it must be the last call on a builder.
 * BuildConfigurationProfiles runs a build function over the configurations of a document and
 * gathers the results in one array, or gives up on the first refusal.
 */
#include "remotesupport/configuration/ProfilePayloadBuilder.h"

#include <boost/format.hpp>

#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/ConfigurationDocument.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/MobileConfigCreator.h"

namespace oxremotesupport {

namespace {
// Does not check whether a profile can carry the text; that is up to the caller. plist_new_string
// copies its argument, so the temporary UTF-8 string may go.
void SetProfileText(plist_t dictionary, const char* key, const std::wstring& value) {
  plist_dict_set_item(dictionary, key, plist_new_string(oxhelper::WString2Utf8(value, false).c_str()));
}
}  // namespace

// Only the pointer to the kind is kept, so the text must outlive the builder, as a literal does.
ProfilePayloadBuilder::ProfilePayloadBuilder(const wchar_t* kind, const char* payloadType,
                                             const std::string& payloadIdentifier)
    : kind_(kind), payload_(plist_new_dict()) {
  SetName("PayloadUUID", MobileConfigCreator::CreateUUID());
  SetInteger("PayloadVersion", 1);
  SetName("PayloadType", payloadType);
  SetName("PayloadIdentifier", payloadIdentifier);
}

bool ProfilePayloadBuilder::SetRequiredText(const char* key, const std::wstring& value, const wchar_t* missingText) {
  if (value.empty()) {
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogText(missingText, 300);
    return false;
  }
  // Only emptiness is judged here; the check of the characters is left to SetOptionalText.
  return SetOptionalText(key, value);
}

bool ProfilePayloadBuilder::SetOptionalText(const char* key, const std::wstring& value) {
  // Empty counts as success, but the key is left out of the payload rather than written as an
  // empty string.
  if (value.empty()) return true;
  if (!ProfileCanCarry(value)) {
    LogRefusal(kind_, oxhelper::StringToWString(key) + L" holds a character a profile cannot carry");
    return false;
  }
  SetProfileText(payload_.get(), key, value);
  return true;
}

void ProfilePayloadBuilder::SetName(const char* key, const std::string& value) {
  plist_dict_set_item(payload_.get(), key, plist_new_string(value.c_str()));
}

void ProfilePayloadBuilder::SetFlag(const char* key, bool value) {
  plist_dict_set_item(payload_.get(), key, plist_new_bool(value ? 1 : 0));
}

void ProfilePayloadBuilder::SetInteger(const char* key, std::uint64_t value) {
  plist_dict_set_item(payload_.get(), key, plist_new_uint(value));
}

oxplatform::PlistPtr ProfilePayloadBuilder::Finish(const std::wstring& identifier, const std::wstring& displayName) {
  oxplatform::PlistPtr top(plist_new_dict());
  plist_t content = plist_new_array();
  // release() passes the payload to the array, which then passes to the top dictionary, so freeing
  // the top frees them all. payload_ is null from here on.
  plist_array_append_item(content, payload_.release());
  plist_dict_set_item(top.get(), "PayloadContent", content);
  SetProfileText(top.get(), "PayloadIdentifier", identifier);
  SetProfileText(top.get(), "PayloadDisplayName", displayName);
  return top;
}

void ProfilePayloadBuilder::LogRefusal(const wchar_t* kind, const std::wstring& what) {
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"%1% configuration: %2%") % kind % what, 300);
  }
}

oxplatform::PlistPtr BuildConfigurationProfiles(const std::wstring& document, const wchar_t* kind,
                                                const BuildConfigurationProfile& build) {
  const std::vector<Json::Value> configurations = ReadConfigurationDocument(document, kind);
  oxplatform::PlistPtr profiles(plist_new_array());
  for (const Json::Value& configuration : configurations) {
    if (!configuration.isObject() && !configuration.isNull()) {
      ProfilePayloadBuilder::LogRefusal(kind, L"not an object");
      // Leaving early also frees the profiles built so far. If the second of three configurations
      // is refused, the first is dropped and the third is not built.
      return nullptr;
    }
    oxplatform::PlistPtr profile = build(configuration);
    if (!profile) return nullptr;
    // The array becomes the owner of the profile, hence release(); keeping it in the pointer as
    // well would free it twice.
    plist_array_append_item(profiles.get(), profile.release());
  }
  return profiles;
}

}  // namespace oxremotesupport
