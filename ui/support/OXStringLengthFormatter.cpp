/*
 * Shortens long badge texts to a label, both for display and when a string is read back as a
 * value.
 */
#include "ui/support/OXStringLengthFormatter.h"

namespace oxgui {

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

OXStringLengthFormatter::OXStringLengthFormatter()
    : maxLength_(2), overflowLabel_(PlatformString::StringWithUtf8("99+")) {}

PlatformStringRef OXStringLengthFormatter::stringForObjectValue(const oxplatform::Object& value) const {
  PlatformStringRef text;
  if (const std::string* string = value.AsString()) {
    text = PlatformString::StringWithUtf8(*string);
  } else if (value.AsNumber()) {
    text = oxplatform::NumberFormatter().stringForObjectValue(value);
  }
  // The limit counts characters, not the number's size, and the label itself is not measured.
  if (text && text->Length() > maxLength_) return overflowLabel_;
  return text;
}

bool OXStringLengthFormatter::getObjectValue(oxplatform::Object& value, const PlatformStringRef& string,
                                             PlatformStringRef* errorDescription) const {
  // The stored value is the shown form, so "100" is stored as "99+"; reading that back gives the
  // label again. A null string gives an empty object.
  const PlatformStringRef shown = string ? stringForObjectValue(oxplatform::Object(string->ToUtf8())) : nullptr;
  value = shown ? oxplatform::Object(shown->ToUtf8()) : oxplatform::Object();
  return true;
}

}  // namespace oxgui
