#include "ui/filetransfer/FTFileHelper.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace oxgui {

namespace {

bool InList(const std::vector<std::string>& list, const std::string& name) {
  const std::string extension = FTFileHelper::getFileExtensionFromFileName(name);
  return !extension.empty() && std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

std::uint32_t FTFileHelper::getTypeFromPath(const FTURL& url) {
  struct stat entry {};
  if (::lstat(url.path().c_str(), &entry) != 0) return 4;
  return S_ISDIR(entry.st_mode) ? 0 : 4;
}

std::uint64_t FTFileHelper::getSizeFromPath(const FTURL& url) {
  struct stat entry {};
  if (::lstat(url.path().c_str(), &entry) != 0 || entry.st_size < 0) return 0;
  return static_cast<std::uint64_t>(entry.st_size);
}

std::string FTFileHelper::getFileExtensionFromFileName(const std::string& name) {
  std::string_view last = name;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(last.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

const std::vector<std::string>& FTFileHelper::imageFileExtensions() {
  static const std::vector<std::string> list = {"bmp", "cur", "gif", "ico", "jpeg", "jpg", "png", "tif", "tiff"};
  return list;
}

const std::vector<std::string>& FTFileHelper::documentFileExtensions() {
  static const std::vector<std::string> list = {"doc", "pdf", "ppt", "xls"};
  return list;
}

const std::vector<std::string>& FTFileHelper::openXMLFileExtensions() {
  static const std::vector<std::string> list = {"docx", "pptx", "xlsx"};
  return list;
}

const std::vector<std::string>& FTFileHelper::textFileExtensions() {
  static const std::vector<std::string> list = {
      "ada",   "adb",   "ads",        "as",  "asm",  "asp",  "aspx",  "au3",  "bat", "bsh",   "c",    "cc",
      "cmake", "cmd",   "cpp",        "cs",  "css",  "cxx",  "diff",  "f",    "f2k", "f90",   "f95",  "for",
      "h",     "hpp",   "hs",         "htm", "html", "hxx",  "inc",   "inf",  "ini", "iss",   "java", "js",
      "kix",   "kml",   "las",        "lhs", "lisp", "log",  "lsp",   "lua",  "m",   "mak",   "ml",   "mli",
      "mx",    "nfo",   "nsh",        "nsi", "nt",   "pas",  "patch", "php",  "php3", "phtml", "pl",   "plx",
      "pm",    "properties", "ps",    "py",  "pyw",  "rb",   "rbw",   "rc",   "reg", "scm",   "sh",   "shtm",
      "shtml", "smd",   "sml",        "sql", "ss",   "st",   "tcl",   "tex",  "thy", "txt",   "url",  "v",
      "vb",    "vbs",   "vhd",        "vhdl", "wsdl", "xhtml", "xml", "xsd",  "xsl", "xsml",  "yml",
  };
  return list;
}

bool FTFileHelper::isImageFile(const std::string& name) { return InList(imageFileExtensions(), name); }
bool FTFileHelper::isDocumentFile(const std::string& name) { return InList(documentFileExtensions(), name); }
bool FTFileHelper::isOpenXMLDocumentFile(const std::string& name) { return InList(openXMLFileExtensions(), name); }
bool FTFileHelper::isTextFile(const std::string& name) { return InList(textFileExtensions(), name); }

}  // namespace oxgui
