/*
 * Judges a typed name by exact comparison and a search for separators; nothing is trimmed, so
 * "..a" passes while ".." and "a/b" are refused.
 */
#include "ui/filetransfer/FTFileNameCheck.h"

#include <system_error>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"

namespace oxgui {

bool FTFileNameCheck::isAcceptableFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos;
}

FTError FTFileNameCheck::invalidFileNameError() {
  // Without a translation the key itself becomes the description, so the error still has text to
  // show.
  const oxplatform::PlatformStringRef text = oxhelper::TLC("IDS_FT_INVALID_NAME");
  return FTError{std::make_error_code(std::errc::invalid_argument),
                 text ? text->ToUtf8() : std::string("IDS_FT_INVALID_NAME")};
}

}  // namespace oxgui
