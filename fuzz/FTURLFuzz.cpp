// File-transfer addresses from any path, scheme and name (a partner's names
// and paths arrive here from its listings). Nothing may throw; equal
// addresses hash alike; a made path differs from what it was made of by at
// most one trailing "/" (and only for two or more characters); appending a
// name gives the parts of the path and the name joined with "/", rebuilt here
// on their own.
//
// Input: path, scheme and name, separated by zero bytes (missing ones empty).
#include "fuzz/FuzzSupport.h"
#include "ui/filetransfer/FTURL.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxfuzz::fturl_fuzz {

namespace {

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The path a made address keeps: one trailing "/" less for two or more
// characters.
bool KeptFrom(const std::string& made, const std::string& given) {
  if (given.size() >= 2 && given.back() == '/') return made == given.substr(0, given.size() - 1);
  return made == given;
}

// The appended path: the path's parts split at every "/", the name as a last
// part, the first part dropped for "/" alone, joined with "/"; the empty path
// gives the name.
std::string Appended(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  std::vector<std::string> parts = SplitAt(path, '/');
  parts.push_back(name);
  if (path == "/") parts.erase(parts.begin());
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += '/';
    joined += parts[i];
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunQuietly(1000, [&] {
    const std::vector<std::string> fields = SplitAt(std::string(reinterpret_cast<const char*>(data), size), '\0');
    const std::string& path = fields[0];
    const std::string scheme = fields.size() > 1 ? fields[1] : std::string("remote");
    const std::string name = fields.size() > 2 ? fields[2] : std::string();

    const oxgui::FTURL url(path, scheme);
    Check(url.scheme() == scheme);
    Check(KeptFrom(url.path(), path));
    const oxgui::FTURL again(url.path() + "/", scheme);
    if (url.path().size() >= 1 && again == url) Check(again.hash() == url.hash());
    const oxgui::FTURL same(path, scheme);
    Check(same == url && same.hash() == url.hash());

    const oxgui::FTURL child = url.URLByAppendingPathComponent(name);
    Check(child.scheme() == scheme);
    Check(KeptFrom(child.path(), Appended(url.path(), name)));

    (void)url.lastPathComponent();
    (void)child.lastPathComponent();
    (void)url.pathExtension();
    (void)child.pathExtension();
    (void)url.fileURL();
  });
}

}  // namespace oxfuzz::fturl_fuzz
