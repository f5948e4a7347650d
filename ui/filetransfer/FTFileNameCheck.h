#pragma once
// The check of a name the user typed for a new folder or a renamed item: a
// name is one path component, so it is refused when it is empty, "." or
// "..", or holds "/" or "\" (on the partner's side "\" separates folders).
// A refused name never reaches a file manipulator.
#include <string>

#include "ui/filetransfer/FTError.h"

namespace oxgui {

class FTFileNameCheck {
 public:
  static bool isAcceptableFileName(const std::string& name);
  // std::errc::invalid_argument with the text of "IDS_FT_INVALID_NAME".
  static FTError invalidFileNameError();
};

}  // namespace oxgui
