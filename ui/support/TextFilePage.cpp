/*
 * Wraps a text file's bytes in an HTML page that shows them preformatted. Head opens the elements
 * that Tail closes, so the two must change together. Their named anchors mark both ends of the
 * text for jumpToAnchor.
 */
#include "ui/support/TextFilePage.h"

#include "platform/Utf8.h"

namespace oxgui {

std::string TextFilePage::Head(bool tablet) {
  return std::string(
             "<html><pre><head><script type=\"text/javascript\" language=\"javascript\">function "
             "jumpToAnchor(nameAnchor){window.location.hash=nameAnchor;}</script><meta name=\"viewport\" "
             "content=\"initial-scale=") +
         (tablet ? "1.0" : "0.5") + "\"/></head><a name=\"Beginning\">";
}

const char* TextFilePage::Tail() { return "<a name=\"EndOfPage\"></a></pre></html>"; }

std::string TextFilePage::EscapedText(std::string_view fileBytes) {
  // Bytes are made valid UTF-8 before escaping.
  const std::string text = oxplatform::ValidUtf8(fileBytes);
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8 + 16);
  // One pass over the source keeps the ampersands of the added entities from being escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string TextFilePage::Page(std::string_view fileBytes, bool tablet) {
  return Head(tablet) + EscapedText(fileBytes) + Tail();
}

}  // namespace oxgui
