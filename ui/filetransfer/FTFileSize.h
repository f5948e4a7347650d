#pragma once
// A byte count as the file lists show it: two decimals in units of 1024
// ("Bytes", "KB", "MB", "GB"), with the decimal separator of the user's
// locale; 2^40 bytes and more are shown in bytes.
#include <cstdint>

#include "platform/PlatformString.h"

namespace oxgui {

class FTFileSize {
 public:
  static oxplatform::PlatformStringRef readableFileSizeStringForBytes(std::uint64_t bytes);
};

}  // namespace oxgui
