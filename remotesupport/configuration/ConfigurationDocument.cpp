#include "remotesupport/configuration/ConfigurationDocument.h"

#include <boost/format.hpp>

#include <exception>

#include "authentication/records/LenientJson.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxremotesupport {

namespace {

// True when only white space and comments follow `offset` in `text`: the
// reader stops after the root value and does not look at what follows.
bool OnlyCommentsFollowValue(std::string_view text, std::size_t offset) {
  std::size_t at = offset;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (text.compare(at, 2, "//") == 0) {
      const std::size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return false;
      at = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// The root of the whole text; false when the text is not readable.
bool ReadWholeDocumentText(const std::wstring& document, Json::Value& root) {
  // JSON has no place for a raw U+0000, and the conversion would end the text there.
  if (document.find(L'\0') != std::wstring::npos) return false;
  const std::string utf8 = oxhelper::WString2Utf8(document, false);
  if (utf8.empty()) return false;
  try {
    if (!oxclientbase::ParseJsonText(utf8, root)) return false;
  } catch (const std::exception&) {
    // Nested past the reader's limit.
    return false;
  }
  const std::size_t limit = static_cast<std::size_t>(root.getOffsetLimit());
  return limit <= utf8.size() && OnlyCommentsFollowValue(utf8, limit);
}

}  // namespace

std::vector<Json::Value> ReadConfigurationDocument(const std::wstring& document, const wchar_t* kind) {
  std::vector<Json::Value> configurations;
  if (document.empty()) return configurations;
  Json::Value root;
  if (!ReadWholeDocumentText(document, root)) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"%1% configuration: document not readable") % kind, 300);
    }
    return configurations;
  }
  if (root.isArray()) {
    configurations.reserve(root.size());
    for (const Json::Value& element : root) configurations.push_back(element);
  } else if (root.isObject() && !root.empty()) {
    configurations.push_back(root);
  }
  return configurations;
}

std::wstring ConfigurationTextToWide(std::string_view utf8) {
  std::wstring wide;
  std::size_t begin = 0;
  while (true) {
    const std::size_t nul = utf8.find('\0', begin);
    const std::string_view piece = utf8.substr(begin, nul == std::string_view::npos ? std::string_view::npos : nul - begin);
    const std::wstring converted = oxhelper::Utf82WString(piece, false);
    if (converted.empty() && !piece.empty()) return std::wstring();
    wide += converted;
    if (nul == std::string_view::npos) return wide;
    wide += L'\0';
    begin = nul + 1;
  }
}

}  // namespace oxremotesupport
