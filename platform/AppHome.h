#pragma once
// The application's home: one root directory with Documents/, Library/
// (Preferences/, Logs/, Caches/) and tmp/, each created on first use.
// The root is $OX_HOME, else $XDG_DATA_HOME/oxbrindle, else
// ~/.local/share/oxbrindle; tests point it at a temporary directory with
// SetRoot (or OX_HOME).
#include <filesystem>

namespace oxplatform {

class AppHome {
 public:
  // The root (created when missing).
  static std::filesystem::path Root();
  static std::filesystem::path Documents();
  static std::filesystem::path Library();
  static std::filesystem::path Preferences();
  static std::filesystem::path Logs();
  static std::filesystem::path Caches();
  static std::filesystem::path Tmp();

  // Replaces the root; an empty path returns to the environment's choice.
  // Returns the previous override (empty when there was none).
  static std::filesystem::path SetRoot(const std::filesystem::path& root);

 private:
  static std::filesystem::path Directory(const std::filesystem::path& relative);
};

}  // namespace oxplatform
