/*
 * Decides which texts may enter a configuration profile, picks the prefix of the profile
 * identifiers, and renders a finished property list as XML. The bundle's own identifier has to
 * pass the same character check before it serves as the prefix.
 */
#include "remotesupport/configuration/ConfigurationProfileText.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/runtime/StringConversion.h"
#include "platform/Bundle.h"

namespace oxremotesupport {

namespace {
constexpr char kDefaultIdentifierPrefix[] = "com.oxbrindle.device";

bool IsProfileCharacter(wchar_t c) {
  // A negative wchar_t becomes a number past 0x10FFFF here, so the last test refuses it.
  const auto code = static_cast<std::uint32_t>(c);
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  if (code == 0xFFFE || code == 0xFFFF) return false;
  return code <= 0x10FFFF;
}
}  // namespace

bool ProfileCanCarry(std::wstring_view text) {
  for (const wchar_t c : text) {
    if (!IsProfileCharacter(c)) return false;
  }
  return true;
}

std::string ProfileIdentifierPrefix() {
  if (const std::shared_ptr<oxplatform::Bundle> bundle = oxplatform::Bundle::mainBundle()) {
    const oxplatform::Object identifier = bundle->objectForInfoDictionaryKey("CFBundleIdentifier");
    const std::string* text = identifier.AsString();
    // The identifier must survive the round trip through wide text unchanged, because the profile
    // builders widen the prefix again; otherwise the default is used.
    if (text && !text->empty() && ProfileCanCarry(oxhelper::StringToWString(*text)) &&
        oxhelper::WStringToString(oxhelper::StringToWString(*text)) == *text) {
      return *text;
    }
  }
  return kDefaultIdentifierPrefix;
}

std::string ProfileXml(plist_t dictionary) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dictionary, &xml, &length);
  if (xml == nullptr) return std::string();
  std::string text(xml, length);
  plist_to_xml_free(xml);
  // The library ends its own lines with line feeds, so every carriage return
  // in its output belongs to a text.
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
    // The search resumes at the inserted text, which holds no carriage return, so the loop ends. A
    // text of 3 characters with one in the middle grows to 7.
    text.replace(at, 1, "&#13;");
  }
  return text;
}

}  // namespace oxremotesupport
