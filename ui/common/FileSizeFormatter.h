#pragma once
// Byte counts as text: a number's unsigned 64-bit value divided by 1000 up to
// "TB", with one decimal once divided ("0 Bytes", "1.9 kB", "2000.0 TB").
// Anything but a number has no text; no text is read back.
#include "platform/ui/Formatter.h"

namespace oxgui {

class FileSizeFormatter : public oxplatform::Formatter {
 public:
  oxplatform::PlatformStringRef stringForObjectValue(const oxplatform::Object& value) const override;
  bool getObjectValue(oxplatform::Object& value, const oxplatform::PlatformStringRef& string,
                      oxplatform::PlatformStringRef* errorDescription) const override;
};

}  // namespace oxgui
