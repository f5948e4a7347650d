/*
 * Makes a uniquely named folder on disk, fills it with files or XML string tables, and opens
 * bundle objects on its path. The folder goes with this object, so keep it alive while a bundle
 * still reads from it.
 */
#include "support/TemporaryBundle.h"

#include <atomic>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace oxtest {

namespace fs = std::filesystem;

namespace {
// Takes the input one character at a time, so the ampersand that a replacement brings in is not
// escaped again.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string StringTablePlist(const StringTableEntries& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    xml += "\t<key>" + Escaped(key) + "</key>\n\t<string>" + Escaped(value) + "</string>\n";
  }
  return xml + "</dict>\n</plist>\n";
}

TemporaryBundle::TemporaryBundle() {
  static std::atomic<int> counter{0};
  // The process ID keeps test programs running side by side apart, the counter the bundles within
  // one program.
  path_ = fs::temp_directory_path() /
          ("oxtest-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::error_code ignored;
  // An earlier process with the same ID may have left a folder behind; the bundle must start
  // empty.
  fs::remove_all(path_, ignored);
  fs::create_directories(path_);
}

TemporaryBundle::~TemporaryBundle() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TemporaryBundle::WriteTable(const std::string& folder, const StringTableEntries& entries) const {
  WriteFile(folder + "/Localizable.strings", StringTablePlist(entries));
}

void TemporaryBundle::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::shared_ptr<oxplatform::Bundle> TemporaryBundle::MakeBundle() const {
  return oxplatform::Bundle::bundleWithPath(path_);
}

}  // namespace oxtest
