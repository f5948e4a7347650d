/*
 * Splits the text into three pairs, reads each pair digit by digit and scales it from 0 to 255
 * down to 0 to 1 for the platform colour.
 */
#include "ui/support/UIColorColorFromHex.h"

namespace oxgui {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the pair's leading hexadecimal digits (0 when none).
double PairValue(std::string_view pair) {
  int value = 0;
  for (char c : pair) {
    const int digit = HexDigit(c);
    // The digits read so far stand: "4G" gives 4, "G4" gives 0.
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

oxplatform::ColorRef UIColorColorFromHex::colorWithHexString(std::string_view text) {
  if (text.size() != 6) return nullptr;
  return oxplatform::MakeColor(PairValue(text.substr(0, 2)) / 255.0, PairValue(text.substr(2, 2)) / 255.0,
                               PairValue(text.substr(4, 2)) / 255.0, 1.0);
}

}  // namespace oxgui
