// Any bytes as the log file, into the log viewer's page building: the page
// is the head, the text, the tail, and the text opens no element (no "<",
// no ">", every "&" the start of one of the three escapes), and the page
// shows exactly the file's text read as UTF-8 with U+FFFD for what is no
// UTF-8. Nothing may throw.
#include "fuzz/FuzzSupport.h"
#include "platform/Utf8.h"
#include "platform/ui/WebView.h"
#include "ui/support/TextFilePage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxfuzz::log_page_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();

bool OpensNoElement(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '<' || text[at] == '>') return false;
    if (text[at] != '&') continue;
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 5) != "&amp;" && rest.substr(0, 4) != "&lt;" && rest.substr(0, 4) != "&gt;") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  try {
    const bool tablet = size > 0 && (data[0] & 1) != 0;
    const std::string page = oxgui::TextFilePage::Page(file, tablet);
    const std::string head = oxgui::TextFilePage::Head(tablet);
    const std::string tail = oxgui::TextFilePage::Tail();
    Check(page.size() >= head.size() + tail.size());
    Check(page.compare(0, head.size(), head) == 0);
    Check(page.compare(page.size() - tail.size(), tail.size(), tail) == 0);
    const std::string_view text(page.data() + head.size(), page.size() - head.size() - tail.size());
    Check(OpensNoElement(text));
    Check(oxplatform::WebPageText(page) == oxplatform::ValidUtf8(file));
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::log_page_fuzz
