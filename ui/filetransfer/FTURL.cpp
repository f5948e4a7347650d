#include "ui/filetransfer/FTURL.h"

#include <string_view>
#include <utility>

#include "platform/Utf8.h"

namespace oxgui {

namespace {

std::string Normalised(const std::string& path) {
  if (path.size() >= 2 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A character that a URL may carry unescaped: unreserved, general and sub
// delimiters.
bool IsUrlCharacter(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

bool IsUrlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
      i += 2;
      continue;
    }
    if (!IsUrlCharacter(text[i])) return false;
  }
  return true;
}

// The path of a URL text: after its scheme and authority, before its query
// and fragment.
std::string_view UrlPath(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && IsAlpha(text[0])) {
    std::size_t j = 1;
    while (j < text.size() && (IsAlpha(text[j]) || IsDigit(text[j]) || text[j] == '+' || text[j] == '-' ||
                               text[j] == '.'))
      ++j;
    if (j < text.size() && text[j] == ':') i = j + 1;
  }
  std::string_view rest = text.substr(i);
  if (rest.substr(0, 2) == "//") {
    const std::size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  const std::size_t end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// The escapes replaced by their bytes; none when the bytes are no UTF-8.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::uint32_t cp = 0;
  while (p < end) {
    if (!oxplatform::ReadUtf8(p, end, cp)) return std::nullopt;
  }
  return bytes;
}

}  // namespace

FTURL::FTURL(const std::string& path, std::string scheme) : m_scheme(std::move(scheme)), m_path(Normalised(path)) {}

FTURL FTURL::localURLWithPath(const std::string& path) { return FTURL(path, kLocalScheme); }
FTURL FTURL::remoteURLWithPath(const std::string& path) { return FTURL(path, kRemoteScheme); }
FTURL FTURL::assetURLWithPath(const std::string& path) { return FTURL(path, kAssetScheme); }

FTURL FTURL::URLByAppendingPathComponent(const std::string& name) const {
  // The parts of the path with the name as a last one, joined with "/": the
  // path, "/" and the name, except after "/" alone (whose first part, the
  // empty one before it, is dropped) and after the empty path.
  if (m_path.empty()) return FTURL(name, m_scheme);
  if (m_path == "/") return FTURL("/" + name, m_scheme);
  return FTURL(m_path + "/" + name, m_scheme);
}

std::string FTURL::lastPathComponent() const {
  std::string_view path = m_path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> FTURL::pathExtension() const {
  if (!IsUrlText(m_path)) return std::nullopt;
  std::string_view path = UrlPath(m_path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::optional<std::string> last =
      Unescaped(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!last) return std::nullopt;
  const std::size_t dot = last->rfind('.');
  return dot == std::string::npos ? std::string() : last->substr(dot + 1);
}

oxplatform::URL FTURL::fileURL() const { return oxplatform::URL::FileURLWithPath(m_path); }

std::size_t FTURL::hash() const {
  const std::hash<std::string> hasher;
  return hasher(m_scheme) ^ hasher(m_path);
}

}  // namespace oxgui
