/*
 * Reads a text file of "key"=value lines once, at construction, and answers lookups from the
 * resulting dictionary. readCustomSettingsFile checks the file and its text before ParseText makes
 * the entries; a refused file is logged and leaves the dictionary empty. Quoted values are kept as
 * strings, others as whole numbers.
 */
#include "app/CustomSettings.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/PlatformString.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxapplication {
namespace {

// A token written in quotation marks: two characters at least, one first
// and one last.
bool IsQuoted(const std::string& token) {
  // The size check comes first because front and back need a non-empty string, and it keeps a lone
  // quotation mark from counting as both ends.
  return token.size() >= 2 && token.front() == '"' && token.back() == '"';
}

std::string Without(std::string text, char drop) {
  std::erase(text, drop);
  return text;
}

// Empty parts are kept: "a=" gives "a" and "", and text without a separator gives one part, so the
// result is never empty.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(from));
      return parts;
    }
    parts.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
}

void LogRefused(const std::filesystem::path& file, const char* why) {
  // Checked before the message is built, to spare the conversions when it would not be logged.
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogText(L"CustomSettings: " + oxhelper::StringToWString(file.string()) + L" " +
                          oxhelper::StringToWString(why) + L", no custom settings",
                      300);
  }
}

}  // namespace

CustomSettings::CustomSettings() : CustomSettings(DefaultFile()) {}

CustomSettings::CustomSettings(const std::filesystem::path& file) : m_settings(readCustomSettingsFile(file)) {}

std::filesystem::path CustomSettings::DefaultFile() {
  return std::filesystem::path(oxgui::FTPathHelper::getUserDataPath().path()) / kFileName;
}

CustomSettings::Dictionary CustomSettings::readCustomSettingsFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  // A missing file ends here without a log entry. Other failures are left to file_size, which sets
  // the error code anew.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    LogRefused(file, "cannot be read");
    return {};
  }
  if (size > kMaxFileSize) {
    LogRefused(file, "is too large");
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit without the end-of-file bit and is refused here; an empty file
  // passes.
  if (!in && !in.eof()) {
    LogRefused(file, "cannot be read");
    return {};
  }
  // Checked again because the file may have grown since file_size measured it.
  if (text.size() > kMaxFileSize) {
    LogRefused(file, "is too large");
    return {};
  }
  // ParseText uses strings made from pieces of this text without a null check. Cutting valid UTF-8
  // at ASCII characters leaves each piece valid.
  if (!oxplatform::PlatformString::CreateWithUtf8(text)) {
    LogRefused(file, "is not UTF-8 text");
    return {};
  }
  return ParseText(text);
}

CustomSettings::Dictionary CustomSettings::ParseText(std::string_view text) {
  Dictionary settings;
  const std::string lines = Without(std::string(text), '\r');
  for (const std::string& line : Split(lines, '\n')) {
    const std::vector<std::string> parts = Split(line, '=');
    // Exactly one equals sign is accepted: a blank line gives one part and "a"="b=c" gives three,
    // so both are skipped.
    if (parts.size() != 2) continue;
    // Spaces go even inside the quotation marks: "my key" = "a b" is stored as mykey with the
    // value ab.
    const std::string key = Without(parts[0], ' ');
    const std::string value = Without(parts[1], ' ');
    if (!IsQuoted(key)) continue;
    if (IsQuoted(value)) {
      // A later line with the same key replaces the earlier one.
      settings[Without(key, '"')] = Without(value, '"');
    } else {
      settings[Without(key, '"')] = oxplatform::PlatformString::StringWithUtf8(value)->integerValue();
    }
  }
  return settings;
}

std::string CustomSettings::getStringForKey(const std::string& key) const {
  const auto it = m_settings.find(key);
  if (it == m_settings.end()) return {};
  // A key that holds a number answers an empty string; the number is not converted.
  const std::string* text = std::get_if<std::string>(&it->second);
  return text ? *text : std::string();
}

bool CustomSettings::getBoolForKey(const std::string& key) const {
  const auto it = m_settings.find(key);
  if (it == m_settings.end()) return false;
  // Any number but 0 is true; a quoted value is left to the platform string's own reading.
  if (const std::int64_t* number = std::get_if<std::int64_t>(&it->second)) return *number != 0;
  return oxplatform::PlatformString::StringWithUtf8(std::get<std::string>(it->second))->boolValue();
}

}  // namespace oxapplication
