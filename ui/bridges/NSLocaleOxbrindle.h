#pragma once
// The region of the current locale as a country name and a telephone calling
// code. Both read the current locale's region, not the given locale's.
#include "platform/Locale.h"
#include "platform/PlatformString.h"

#include <string>

namespace oxgui {

class NSLocaleOxbrindle {
 public:
  // The text id of the region's country name ("IDS_COUNTRY_NAME_OTHER_CODE_OTHER"
  // for a region without a row).
  static std::string countryNameTextId();
  // The looked-up country name of the region.
  static oxplatform::PlatformStringRef countryName(const oxplatform::Locale& receiver);
  // The region's calling code without "+"; empty for a region without a row.
  static oxplatform::PlatformStringRef countryCode(const oxplatform::Locale& receiver);
};

}  // namespace oxgui
