/*
 * Decides how a local file is shown and returns the decision as a plain value, without touching a
 * web view. pageForFile tries the kinds in a fixed order (image, document, text) and the first
 * match wins. The fixed heads and tails are wrapped around an address or escaped text. The caller
 * applies load, html, baseURL and the two switches.
 */
#include "ui/filetransfer/FTDocumentPage.h"

#include "platform/DetectedEncodingText.h"
#include "ui/filetransfer/FTFileHelper.h"
#include "ui/support/TextFilePage.h"

namespace oxgui {

const char* FTDocumentPage::imagePageHead() {
  return "<html><meta name=\"viewport\" content=\"width=device-width; user-scalable=1;\" /><head></head><body "
         "style=\"margin:0;padding:0\"><table style=\"width:100%;height:100%;text-align:center;\"><tr><td><img src=\"";
}

// Starts with the quote that closes the src attribute left open at the end of imagePageHead, so
// the address must go between the two with nothing added.
const char* FTDocumentPage::imagePageTail() { return "\" /></td></tr></table></body></html>"; }

const char* FTDocumentPage::textPageHead() {
  return "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width; user-scalable=1;\" /><html><head><style "
         "type=\"text/css\">body{font-family:courier;color:black;background:white;}</style></head><body><pre>";
}

const char* FTDocumentPage::noticePageHead() {
  return "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width; initial-scale=1.0; maximum-scale=1.0; user-scalable=0;\" "
         "/><html><head></head><body><table style=\"text-align:center; width:100%; height:100%;\"><tr><td "
         "style=\"background:white; font-family: Helvetica; font-weight: bold; font-size: 16pt; text-shadow: #AAA 0 "
         "2px 4px;\"><p style=\"margin:8pt\">";
}

const char* FTDocumentPage::noticePageTail() {
  return "</p><img src=\"not_available.png\" /></td></tr></table></body></html>";
}

std::string FTDocumentPage::percentEncodedFileURL(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + path.size());
  for (const char c : path) {
    // Where char is signed, a byte from 0x80 up would be negative without this cast, and the shift
    // below would index before the start of kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (kept) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return url;
}

FTDocumentPage FTDocumentPage::pageForFile(const std::string& path, const std::string& noticeText,
                                           const std::string& bundleFolder, std::size_t textLimit) {
  FTDocumentPage page;
  const std::string extension = FTFileHelper::getFileExtensionFromFileName(path);
  const oxplatform::URL fileURL = oxplatform::URL::FileURLWithPath(path);
  if (FTFileHelper::isImageFile(path)) {
    page.load = Load::Page;
    page.html = std::string(imagePageHead()) + percentEncodedFileURL(path) + imagePageTail();
    return page;
  }
  if (FTFileHelper::isDocumentFile(path) || FTFileHelper::isOpenXMLDocumentFile(path)) {
    page.load = Load::Request;
    page.request = fileURL;
    return page;
  }
  // An unknown kind returns the default page, whose load is Nothing.
  if (!FTFileHelper::isTextFile(path)) return page;

  page.load = Load::Page;
  const std::optional<oxplatform::DetectedEncodingFileText> text =
      oxplatform::ReadTextFileWithDetectedEncoding(path, textLimit);
  if (!text) {
    // The notice is escaped too, so a translated text with "&" or "<" shows as written.
    page.html = std::string(noticePageHead()) + TextFilePage::EscapedText(noticeText) + noticePageTail();
    page.baseURL = oxplatform::URL::FileURLWithPath(bundleFolder);
    page.takesTouches = false;
    return page;
  }
  page.cut = text->cut;
  page.baseURL = fileURL;
  if (extension == "html" || extension == "htm") {
    // A received page shows as a page, but its scripts do not run beside
    // the application's own.
    page.html = text->text;
    // The head of a cut page gets a closing paragraph with an ellipsis, so the reader can tell
    // that more follows.
    if (page.cut) page.html += "\n<p>\xE2\x80\xA6</p>";
    page.scriptsEnabled = false;
    return page;
  }
  page.html = std::string(textPageHead()) + TextFilePage::EscapedText(text->text);
  // The ellipsis is given as its UTF-8 bytes, matching the charset that textPageHead declares, and
  // stands inside the "pre" block, where the line break counts.
  if (page.cut) page.html += "\n\xE2\x80\xA6";
  page.html += "</pre></body>";
  return page;
}

}  // namespace oxgui
