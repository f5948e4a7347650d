/*
 * Supplies the texts for the error values of text conversion through one shared object. Boost
 * tells categories without an id apart by address, so error codes should take theirs from
 * Instance().
 */
#include "core/runtime/StringConversionErrorCategory.h"

namespace oxhelper {

const StringConversionErrorCategory& StringConversionErrorCategory::Instance() {
  static const StringConversionErrorCategory instance;
  return instance;
}

const char* StringConversionErrorCategory::name() const noexcept { return "string conversion error"; }

std::string StringConversionErrorCategory::message(int value) const {
  switch (value) {
    case 0: return "success";
    case 1: return "boost::locale::conv::conversion_error";
    default: return "unknown error value in StringConversionErrorCategory::message";
  }
}

}  // namespace oxhelper
