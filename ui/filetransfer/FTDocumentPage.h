#pragma once
// What the document screen loads for a file on the device, chosen by the
// kind of the file's name (its extension in lower case):
// - an image: a page of the image centred in a full-size table, the image's
//   address percent-encoded (a name never closes the attribute), no base;
// - a document or OpenXML file: a request for the file's URL;
// - a text file: its text in a "pre" block with "&", "<" and ">" escaped (so
//   the file shows as the characters it holds), an "html" or "htm" file as a
//   page with scripts off; both with the file's URL as base. At most
//   kTextLimit bytes are read: a longer file shows its head and a line "…".
//   A file that is no text in a detected encoding shows the notice page
//   (base the bundle's folder, where "not_available.png" lies; no touches);
// - anything else: nothing.
// The five fixed pieces are the pages' heads and tails below.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"

namespace oxgui {

struct FTDocumentPage {
  static constexpr std::size_t kTextLimit = 4 * 1024 * 1024;

  static const char* imagePageHead();
  static const char* imagePageTail();
  static const char* textPageHead();
  static const char* noticePageHead();
  static const char* noticePageTail();

  enum class Load { Nothing, Page, Request };

  // What to load for the local file at `path`; `noticeText` is the notice
  // page's message and `bundleFolder` its base.
  static FTDocumentPage pageForFile(const std::string& path, const std::string& noticeText,
                                    const std::string& bundleFolder, std::size_t textLimit = kTextLimit);
  // "file://" and the path with everything but letters, digits, "-", ".",
  // "_", "~" and "/" percent-encoded.
  static std::string percentEncodedFileURL(const std::string& path);

  Load load = Load::Nothing;
  std::string html;
  std::optional<oxplatform::URL> baseURL;
  std::optional<oxplatform::URL> request;
  bool scriptsEnabled = true;
  bool takesTouches = true;
  // A text page that shows only the head of its file.
  bool cut = false;
};

}  // namespace oxgui
