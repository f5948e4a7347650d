/*
 * Finds the row of a fixed table that fits the current locale's country code, and the public
 * methods take one column of it each. Nothing is cached here: each call looks the row up again.
 */
#include "ui/bridges/NSLocaleOxbrindle.h"

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/LoadLocalizedString.h"

#include <string>
#include <string_view>

namespace oxgui {

namespace {

struct Region {
  std::string_view regionCode;
  std::string_view textId;
  std::string_view callingCode;
};

constexpr Region kRegions[] = {
    {"AT", "IDS_COUNTRY_NAME_AUSTRIA_CODE43", "43"},
    {"BE", "IDS_COUNTRY_NAME_BELGIUM_CODE32", "32"},
    {"FR", "IDS_COUNTRY_NAME_FRANCE_CODE33", "33"},
    {"DE", "IDS_COUNTRY_NAME_GERMANY_CODE49", "49"},
    {"NL", "IDS_COUNTRY_NAME_NETHERLANDS_CODE31", "31"},
    {"IE", "IDS_COUNTRY_NAME_IRELAND_CODE353", "353"},
    {"IT", "IDS_COUNTRY_NAME_ITALY_CODE39", "39"},
    {"PL", "IDS_COUNTRY_NAME_POLAND_CODE48", "48"},
    {"ES", "IDS_COUNTRY_NAME_SPAIN_CODE34", "34"},
    {"SE", "IDS_COUNTRY_NAME_SWEDEN_CODE46", "46"},
    {"CH", "IDS_COUNTRY_NAME_SWITZERLAND_CODE41", "41"},
    {"GB", "IDS_COUNTRY_NAME_UK_CODE44", "44"},
    {"US", "IDS_COUNTRY_NAME_US_CODE1", "1"},
};
// CurrentRegion returns a reference, so this fallback needs static storage just as the table does.
constexpr Region kOtherRegion{"", "IDS_COUNTRY_NAME_OTHER_CODE_OTHER", ""};

const Region& CurrentRegion() {
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  // Without a locale the code stays empty, matches no row and leads to the fallback.
  const std::string code = locale ? locale->CountryCode() : std::string();
  // The match is exact and minds case: "DE" gives calling code 49, while "de" would give the
  // fallback.
  for (const Region& region : kRegions)
    if (region.regionCode == code) return region;
  return kOtherRegion;
}

}  // namespace

std::string NSLocaleOxbrindle::countryNameTextId() { return std::string(CurrentRegion().textId); }

oxplatform::PlatformStringRef NSLocaleOxbrindle::countryName(const oxplatform::Locale&) {
  return oxhelper::StringWithWString(oxhelper::LoadLocalizedString(CurrentRegion().textId));
}

oxplatform::PlatformStringRef NSLocaleOxbrindle::countryCode(const oxplatform::Locale&) {
  return oxplatform::PlatformString::StringWithUtf8(CurrentRegion().callingCode);
}

}  // namespace oxgui
