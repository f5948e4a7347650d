#pragma once
// Badge counts: a text (or a number's text) longer than the maximum length
// shows as the overflow label: 7 and 99 as themselves, 100 as "99+".
#include "platform/ui/Formatter.h"

#include <cstddef>

namespace oxgui {

class OXStringLengthFormatter : public oxplatform::Formatter {
 public:
  OXStringLengthFormatter();

  size_t maxLength() const { return maxLength_; }
  void setMaxLength(size_t length) { maxLength_ = length; }
  const oxplatform::PlatformStringRef& overflowLabel() const { return overflowLabel_; }
  void setOverflowLabel(oxplatform::PlatformStringRef label) { overflowLabel_ = std::move(label); }

  // A string as it is, a number as its text; null for anything else.
  oxplatform::PlatformStringRef stringForObjectValue(const oxplatform::Object& value) const override;
  // The shown form of the string.
  bool getObjectValue(oxplatform::Object& value, const oxplatform::PlatformStringRef& string,
                      oxplatform::PlatformStringRef* errorDescription) const override;

 private:
  size_t maxLength_;
  oxplatform::PlatformStringRef overflowLabel_;
};

}  // namespace oxgui
