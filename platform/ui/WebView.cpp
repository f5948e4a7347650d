/*
 * Holds the state of a web view that renders and fetches nothing: loads are noted, reported to the
 * delegate, and the page can be reduced to plain text. Both load calls set the page or the request
 * and meet in StartLoad, which numbers the load and posts two blocks to the main queue. Those
 * blocks come back through Deliver, which compares their number with the current one, so a newer
 * load or stopLoading silences them. Evaluated scripts are recorded, and a single recognised call
 * changes the anchor. WebPageText stands apart from the view's state and works on any string of
 * bytes.
 */
#include "platform/ui/WebView.h"

#include "platform/MainQueue.h"
#include "platform/Utf8.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>
#include <cctype>

namespace oxplatform {
namespace {

// The word must be given in lower case, since just the text's side is lowered. The position must
// not lie past the end of the text, or the unsigned subtraction wraps round and the length check
// passes.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// The anchor of "jumpToAnchor('NAME')" (blanks around it and one ";" allowed).
std::optional<std::string> JumpTarget(std::string_view script) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!script.empty() && blank(script.front())) script.remove_prefix(1);
  while (!script.empty() && (blank(script.back()) || script.back() == ';')) script.remove_suffix(1);
  constexpr std::string_view kCall = "jumpToAnchor('";
  constexpr std::string_view kEnd = "')";
  // The length is checked first so that prefix and suffix cannot share characters. The prefix has
  // 14 characters and the suffix 2, so "jumpToAnchor('a')" with 17 leaves a name of 1.
  if (script.size() < kCall.size() + kEnd.size() || script.substr(0, kCall.size()) != kCall ||
      script.substr(script.size() - kEnd.size()) != kEnd) {
    return std::nullopt;
  }
  const std::string_view name = script.substr(kCall.size(), script.size() - kCall.size() - kEnd.size());
  // A quote inside means that the literal ended earlier, as in two calls in a row, which also pass
  // the prefix and suffix test. Escapes are refused rather than decoded.
  if (name.find_first_of("'\\") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// The code point of a character reference's name ("amp", "#60", "#x3C"); none
// for one this reader does not know or a value that is no scalar value.
std::optional<std::uint32_t> ReferenceValue(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return 0xA0;
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // Eight digits are the most that fit: eight hexadecimal ones just fill 32 bits, so the sum below
  // cannot overflow.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // For "#x3C" the value goes 3, then 3 * 16 + 12 = 60, which is "<".
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (!IsScalarValue(value) || value == 0) return std::nullopt;
  return value;
}

}  // namespace

WebView::WebView(Rect frame) : View(frame) {}

std::shared_ptr<WebViewDelegate> WebView::delegate() const {
  OX_MAIN_THREAD_ONLY();
  return delegate_.lock();
}

void WebView::setDelegate(const std::shared_ptr<WebViewDelegate>& delegate) {
  OX_MAIN_THREAD_ONLY();
  delegate_ = delegate;
}

bool WebView::scalesPageToFit() const {
  OX_MAIN_THREAD_ONLY();
  return scalesPageToFit_;
}

void WebView::setScalesPageToFit(bool scales) {
  OX_MAIN_THREAD_ONLY();
  scalesPageToFit_ = scales;
}

void WebView::loadHTMLString(PlatformStringRef html, std::optional<URL> baseURL) {
  OX_MAIN_THREAD_ONLY();
  // A null page is replaced by a string object, because a null html_ stands for no page at all.
  html_ = html ? std::move(html) : PlatformString::Make(u"");
  baseURL_ = std::move(baseURL);
  // A page and a request exclude each other, so each load call clears what the other one set.
  request_.reset();
  StartLoad();
}

void WebView::loadRequest(const URL& url) {
  OX_MAIN_THREAD_ONLY();
  html_ = nullptr;
  baseURL_.reset();
  request_ = url;
  StartLoad();
}

void WebView::StartLoad() {
  // Copied at the start of the load, so that flipping the switch later does not change what is
  // reported for this page.
  loadedWithScripts_ = scriptsEnabled_;
  anchor_.clear();
  loading_ = true;
  const std::uint64_t load = ++load_;
  // The blocks hold the view weakly: a view released before the queue runs is not kept alive, and
  // its delegate hears nothing.
  const std::weak_ptr<Responder> weak = weak_from_this();
  // Start and finish travel in separate blocks, so a delegate that stops or reloads in its start
  // call still prevents this load's finish.
  for (const bool finish : {false, true}) {
    PostToMainQueue([weak, load, finish] {
      if (const auto self = weak.lock()) static_cast<WebView&>(*self).Deliver(load, finish);
    });
  }
  setNeedsDisplay();
}

void WebView::Deliver(std::uint64_t load, bool finish) {
  // With load 1 followed by load 2 before the queue runs, both blocks of load 1 carry the number
  // 1, differ from load_ and do nothing.
  if (load != load_ || !loading_) return;
  // Cleared before the delegate is called, so isLoading is already false there, and a load begun
  // inside the finish call keeps its own loading state.
  if (finish) loading_ = false;
  const auto d = delegate_.lock();
  if (!d) return;
  if (finish) {
    d->webViewDidFinishLoad(*this);
  } else {
    d->webViewDidStartLoad(*this);
  }
}

PlatformStringRef WebView::html() const {
  OX_MAIN_THREAD_ONLY();
  return html_;
}

const std::optional<URL>& WebView::baseURL() const {
  OX_MAIN_THREAD_ONLY();
  return baseURL_;
}

const std::optional<URL>& WebView::request() const {
  OX_MAIN_THREAD_ONLY();
  return request_;
}

bool WebView::scriptsEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return scriptsEnabled_;
}

void WebView::setScriptsEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  scriptsEnabled_ = enabled;
}

bool WebView::loadedWithScripts() const {
  OX_MAIN_THREAD_ONLY();
  return loadedWithScripts_;
}

bool WebView::isLoading() const {
  OX_MAIN_THREAD_ONLY();
  return loading_;
}

void WebView::stopLoading() {
  OX_MAIN_THREAD_ONLY();
  loading_ = false;
  // The blocks still queued now carry an outdated number, so a stopped load gets no finish call.
  // The page or request itself stays recorded.
  ++load_;
}

PlatformStringRef WebView::stringByEvaluatingJavaScriptFromString(const PlatformStringRef& script) {
  OX_MAIN_THREAD_ONLY();
  const std::string text = script ? script->ToUtf8() : std::string();
  scripts_.push_back(text);
  if (scripts_.size() > kRecordedScripts) scripts_.pop_front();
  const std::string page = html_ ? html_->ToUtf8() : std::string();
  // The page is searched as plain text for the function's definition. Without it the script is
  // still recorded, but the anchor keeps its earlier value.
  if (const auto target = JumpTarget(text); target && page.find("function jumpToAnchor(") != std::string::npos) {
    anchor_ = *target;
    setNeedsDisplay();
  }
  return PlatformString::Make(u"");
}

const std::deque<std::string>& WebView::evaluatedScripts() const {
  OX_MAIN_THREAD_ONLY();
  return scripts_;
}

const std::string& WebView::anchor() const {
  OX_MAIN_THREAD_ONLY();
  return anchor_;
}

std::string WebView::pageText() const {
  OX_MAIN_THREAD_ONLY();
  return html_ ? WebPageText(html_->ToUtf8()) : std::string();
}

std::string WebView::dumpDetails() const {
  std::string details;
  if (loading_) details += " loading";
  if (html_) details += " page=" + std::to_string(html_->Length()) + " units";
  if (request_) details += " request=" + request_->absoluteString();
  if (!loadedWithScripts_) details += " scripts-off";
  if (!anchor_.empty()) details += " anchor=\"" + anchor_ + "\"";
  return details;
}

// Works in one pass: each round skips a tag, decodes a reference or copies one code point.
// "a&lt;b<br>c" comes out as "a<bc".
std::string WebPageText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  const auto* const begin = reinterpret_cast<const unsigned char*>(html.data());
  const auto* const end = begin + html.size();
  size_t at = 0;
  while (at < html.size()) {
    const char c = html[at];
    // A "<" followed by anything else, such as the blank in "1 < 2", is ordinary text and is
    // copied.
    if (c == '<' && at + 1 < html.size() &&
        (std::isalpha(static_cast<unsigned char>(html[at + 1])) || html[at + 1] == '/' || html[at + 1] == '!' ||
         html[at + 1] == '?')) {
      // A tag: left out up to its ">", and a script or style element whole.
      std::string_view closing;
      if (StartsWithNoCase(html, at + 1, "script")) closing = "</script";
      if (StartsWithNoCase(html, at + 1, "style")) closing = "</style";
      size_t tagEnd = html.find('>', at);
      // A tag that is never closed ends the text here; what was gathered before it is still
      // returned.
      if (tagEnd == std::string_view::npos) break;
      at = tagEnd + 1;
      if (!closing.empty()) {
        size_t close = at;
        while (close < html.size() && !StartsWithNoCase(html, close, closing)) ++close;
        if (close >= html.size()) break;
        // The end tag gets its own search for ">", so blanks before it, as in "</script >", are
        // skipped too.
        tagEnd = html.find('>', close);
        if (tagEnd == std::string_view::npos) break;
        at = tagEnd + 1;
      }
      continue;
    }
    if (c == '&') {
      const size_t semicolon = html.find(';', at);
      // The limit keeps a stray "&" from pairing with a distant semicolon: at most 9 characters
      // may stand between them. A reference that is not decoded falls through, and its "&" is
      // copied like any character.
      if (semicolon != std::string_view::npos && semicolon - at <= 10) {
        if (const auto value = ReferenceValue(html.substr(at + 1, semicolon - at - 1))) {
          AppendUtf8(text, *value);
          at = semicolon + 1;
          continue;
        }
      }
    }
    const unsigned char* p = begin + at;
    std::uint32_t cp = 0;
    if (!ReadUtf8(p, end, cp)) cp = 0xFFFD;
    AppendUtf8(text, cp);
    // The next position is wherever ReadUtf8 left the pointer, so the loop relies on it moving
    // forward even for bytes it refuses.
    at = static_cast<size_t>(p - begin);
  }
  return text;
}

}  // namespace oxplatform
