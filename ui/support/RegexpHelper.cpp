/*
 * Compiles the address pattern once per helper and searches each text with it.
 */
#include "ui/support/RegexpHelper.h"

namespace oxgui {
namespace {

constexpr const char* kEmailPattern =
    "[a-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
    "@([a-z0-9]([a-z0-9-]*[a-z0-9])?\\.)+[a-z0-9]([a-z0-9-]*[a-z0-9])?";

}  // namespace

RegexpHelper::RegexpHelper()
    : emailPatternValidator(kEmailPattern, std::regex::ECMAScript | std::regex::icase | std::regex::optimize) {}

bool RegexpHelper::isValidEmailAddress(const std::string& text) const {
  if (text.empty()) return false;
  return std::regex_search(text, emailPatternValidator);
}

}  // namespace oxgui
