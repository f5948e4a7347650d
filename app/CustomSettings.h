#pragma once
// The launch settings file "customsettings.cfg" in the user's files folder
// (Documents/UserFiles): lines of `"key"="text"` or `"key"=number` with which
// a tester points the application at another gateway or router for one run.
//
// Reading: every carriage return is dropped, the text is split at line
// feeds, and a line is an entry when it splits at "=" into exactly two parts.
// Every space is removed from both parts (inside quotes too). The key must be
// quoted (at least two characters, a quotation mark first and last; a lone
// quotation mark is no quoted token), and its quotation marks are removed. A
// quoted value is text (its quotation marks removed); any other value is a
// number, the text's integerValue (0 without leading digits). A later line
// wins over an earlier one with the same key.
//
// An absent file gives no entries; so does a file that cannot be read, is
// larger than kMaxFileSize or is not UTF-8 (each logged).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace oxapplication {

class CustomSettings {
 public:
  static constexpr const char* kFileName = "customsettings.cfg";
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  // A text or a number.
  using Value = std::variant<std::string, std::int64_t>;
  using Dictionary = std::map<std::string, Value>;

  // Reads the file of the user's files folder.
  CustomSettings();
  // Reads the given file.
  explicit CustomSettings(const std::filesystem::path& file);

  // The user's files folder's "customsettings.cfg".
  static std::filesystem::path DefaultFile();
  static Dictionary readCustomSettingsFile(const std::filesystem::path& file);
  // The entries of the file's text (UTF-8 already checked).
  static Dictionary ParseText(std::string_view text);

  bool hasCustomSettings() const { return !m_settings.empty(); }
  // The text under the key; empty when the key is absent or holds a number.
  std::string getStringForKey(const std::string& key) const;
  // A number: true when not 0; a text (a quoted number too): its boolValue;
  // an absent key: false.
  bool getBoolForKey(const std::string& key) const;

  const Dictionary& settings() const { return m_settings; }

 private:
  Dictionary m_settings;
};

}  // namespace oxapplication
