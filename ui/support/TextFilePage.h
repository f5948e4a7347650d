#pragma once
// The web page that shows a text file (the log, the legal notices): a fixed
// head (a script with the function "jumpToAnchor", a viewport at the scale
// 1.0 on a tablet and 0.5 on a phone, the anchor "Beginning"), the file's
// text and a fixed tail (the anchor "EndOfPage"). The text is read as UTF-8
// (a sequence that is no UTF-8 shows as U+FFFD) with "&", "<" and ">"
// escaped, so that what a file holds stays text and never becomes markup.

#include <string>
#include <string_view>

namespace oxgui {

class TextFilePage {
 public:
  // The head, the escaped text of the file's bytes, the tail.
  static std::string Page(std::string_view fileBytes, bool tablet);
  static std::string Head(bool tablet);
  static const char* Tail();
  // The bytes read as UTF-8, with "&", "<" and ">" escaped.
  static std::string EscapedText(std::string_view fileBytes);
};

}  // namespace oxgui
