#pragma once
// Checks whether a text holds an e-mail address: a local part of dot-separated
// runs, the at sign, and dot-separated domain labels (letters and digits,
// hyphens only inside a label) with at least one dot. Letters in either case;
// the address may stand anywhere in the text.
#include <regex>
#include <string>

namespace oxgui {

class RegexpHelper {
 public:
  RegexpHelper();
  // False for an empty text.
  bool isValidEmailAddress(const std::string& text) const;

 private:
  std::regex emailPatternValidator;
};

}  // namespace oxgui
