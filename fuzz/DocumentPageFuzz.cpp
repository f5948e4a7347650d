// The document screen's page of any file: a text, page or image file of any
// name and any bytes. Nothing may throw; a text page never lets the file
// open an element (no "<" between the head and the tail); an image page's
// address never holds a quote or markup, so a name cannot close "src".
//
// Input: one byte for the extension (txt, html, png), the name up to a zero
// byte, then the file's bytes. The text limit is small so that cuts inside
// sequences are reached.
#include "fuzz/FuzzSupport.h"
#include "tests/support/ScratchFolder.h"
#include "ui/filetransfer/FTDocumentPage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace oxfuzz::document_page_fuzz {

namespace {

constexpr std::size_t kLimit = 64;

const std::filesystem::path& Folder() {
  // Removed with everything in it when the process ends.
  static const oxtest::ScratchFolder scratch("DocumentPageFuzz");
  return scratch.path();
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

}  // namespace oxfuzz::document_page_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::document_page_fuzz;
  using oxgui::FTDocumentPage;
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".txt", ".html", ".png"};
  const unsigned kind = data[0] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t zero = rest.find('\0');
  std::string name(rest.substr(0, zero == std::string_view::npos ? rest.size() : zero));
  const std::string_view bytes = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  name = "f" + name.substr(0, 100) + kExtensions[kind];
  const std::filesystem::path path = Folder() / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  FTDocumentPage page;
  try {
    page = FTDocumentPage::pageForFile(path.string(), "notice", "/bundle", kLimit);
  } catch (...) {
    std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  const std::string_view html = page.html;
  if (kind == 0 && page.takesTouches) {
    const std::string_view head = FTDocumentPage::textPageHead();
    constexpr std::string_view kTail = "</pre></body>";
    if (html.substr(0, head.size()) != head || !EndsWith(html, kTail)) std::abort();
    const std::string_view text = html.substr(head.size(), html.size() - head.size() - kTail.size());
    if (text.find('<') != std::string_view::npos) std::abort();
  }
  if (kind == 2) {
    const std::string_view head = FTDocumentPage::imagePageHead();
    const std::string_view tail = FTDocumentPage::imagePageTail();
    if (html.substr(0, head.size()) != head || !EndsWith(html, tail)) std::abort();
    const std::string_view src = html.substr(head.size(), html.size() - head.size() - tail.size());
    if (src.find_first_of("\"<>& ") != std::string_view::npos) std::abort();
  }
  return 0;
}
