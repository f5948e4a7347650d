#pragma once
// The application's container: the phone lets the application touch nothing
// outside it, Linux does not, so what a partner names is judged here before
// it is read or written. A path lies in a root when it has no NUL byte, no
// ".." element, no component over 255 bytes, is not over 4,096 bytes, and,
// with the links of its existing part resolved, lies in the root (or is it).
// A dangling link in the path is refused: where it leads is unknown.
//
// The check is made before the file is opened; callers open the resolved
// path with O_NOFOLLOW, so that a link swapped in at the last component
// after the check is not followed.
#include <filesystem>
#include <optional>
#include <string>

namespace oxplatform {

class Sandbox {
 public:
  static constexpr std::size_t kMaxComponent = 255;
  static constexpr std::size_t kMaxPath = 4096;

  // The application home's root, canonical.
  static std::filesystem::path Root();

  static bool Contains(const std::string& path, const std::filesystem::path& root);
  // The same, and not the root itself.
  static bool ContainsStrictly(const std::string& path, const std::filesystem::path& root);
  // The path with every link resolved (its missing tail appended as it
  // stands), when it lies in the root; none otherwise.
  static std::optional<std::filesystem::path> Resolve(const std::string& path, const std::filesystem::path& root);
  // The entry itself, not followed: its directory resolved and its name
  // appended, when that lies in the root and is not the root; none
  // otherwise. For an entry to create, replace or remove.
  static std::optional<std::filesystem::path> ResolveEntry(const std::string& path,
                                                           const std::filesystem::path& root);
  // A link at `link` to `target`: the target (judged relative to the link's
  // directory when it is relative) lies in the root.
  static bool ContainsLinkTarget(const std::string& link, const std::string& target,
                                 const std::filesystem::path& root);
};

}  // namespace oxplatform
