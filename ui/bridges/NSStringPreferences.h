#pragma once
// The path of the application's preferences folder.
#include <string>

namespace oxgui {

class NSStringPreferences {
 public:
  // The user library folder followed by "Preferences".
  static std::string preferencePath();
};

}  // namespace oxgui
