/*
 * Fetches pages over plain HTTP and walks their links depth first, the way a user would click
 * through them. Open starts a visit and Follow does the work: it fetches a URL, records the
 * answer, extracts the links of an HTML page, resolves each against that page's URL and calls
 * itself for those on the same scheme, host and port. The visit and the list of seen URLs are
 * passed by reference through the recursion, so the request limit and the check for repeats hold
 * for the visit as a whole.
 */
#include "tests/peers/browser/BrowserStandIn.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace oxtest::peers {

namespace {

void InitialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values. The
// length does not change, which Links relies on.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// libcurl may deliver the body in several pieces, without a terminating zero. Returning a number
// other than the size received would make it abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Header lines of the last response (a new status line starts over).
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::string line(data, size * count);
  // An interim response, such as 100 Continue, also sends a status line, so its fields are dropped
  // when the next response begins.
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
    headers->emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * count;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// The parts of an absolute URL; none when it is not one libcurl reads.
std::optional<UrlParts> Parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // A missing part gives an empty string. The text belongs to libcurl, so it is copied before
  // curl_free, which accepts null.
  const auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  return UrlParts{Lower(part(CURLUPART_SCHEME, 0)), Lower(part(CURLUPART_HOST, 0)),
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The link resolved against the page's URL; none when it does not resolve.
std::optional<std::string> Resolve(const std::string& base, const std::string& link) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  std::optional<std::string> resolved;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) resolved = text;
  curl_free(text);
  return resolved;
}

}  // namespace

std::optional<std::string> BrowserStandIn::Answer::Header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (Lower(field) == Lower(name)) return value;
  }
  return std::nullopt;
}

BrowserStandIn::BrowserStandIn(Options options) : m_options(std::move(options)) { InitialiseCurl(); }

BrowserStandIn::Answer BrowserStandIn::Fetch(const std::string& url) const {
  Answer answer;
  answer.url = url;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) {
    answer.error = "no libcurl handle";
    return answer;
  }
  curl_slist* connectTo = nullptr;
  if (!m_options.connectTo.empty()) connectTo = curl_slist_append(nullptr, m_options.connectTo.c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  // The "*" also overrides proxies set in environment variables.
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*");
  // A redirect is returned as an answer of its own, and Follow stops there because the status is
  // not 200.
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy.get(), CURLOPT_CONNECT_TO, connectTo);
  // The limit covers the whole transfer, not just the connection. libcurl's variadic call needs a
  // real long here.
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.guard.count()));
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Mozilla/5.0 (browser stand-in)");
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &answer.headers);
  const CURLcode result = curl_easy_perform(easy.get());
  // The connect-to list is not copied by libcurl, so it can be freed only once the transfer is
  // over.
  curl_slist_free_all(connectTo);
  if (result == CURLE_OK) {
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.nothing = result == CURLE_GOT_NOTHING;
    // The buffer stays empty when libcurl has no detail to add; the general text for the code is
    // used then.
    answer.error = error[0] != '\0' ? error : curl_easy_strerror(result);
  }
  return answer;
}

BrowserStandIn::Visit BrowserStandIn::Open(const std::string& url) const {
  Visit visit;
  std::vector<std::string> seen;
  Follow(url, visit, seen);
  return visit;
}

void BrowserStandIn::Follow(const std::string& url, Visit& visit, std::vector<std::string>& seen) const {
  // Counts the answers of the whole visit, so links left over at the limit are dropped without a
  // record.
  if (visit.answers.size() >= m_options.maxRequests) return;
  // Noted before its links are read, so a page that links to itself is not fetched again.
  seen.push_back(url);
  visit.answers.push_back(Fetch(url));
  if (m_options.afterAnswer) m_options.afterAnswer();
  // A copy, because the recursive calls append to visit.answers and may move its elements.
  const Answer answer = visit.answers.back();
  const std::optional<std::string> type = answer.Header("Content-Type");
  // A prefix match, so "text/html; charset=utf-8" passes as well.
  if (answer.status != 200 || !type || Lower(*type).rfind("text/html", 0) != 0) return;
  const std::optional<UrlParts> page = Parts(url);
  for (const std::string& link : Links(answer.body)) {
    const std::optional<std::string> target = Resolve(url, link);
    if (!target) {
      visit.otherLinks.push_back(link);
      continue;
    }
    const std::optional<UrlParts> parts = Parts(*target);
    const bool sameHost =
        page && parts && parts->scheme == page->scheme && parts->host == page->host && parts->port == page->port;
    if (!sameHost) {
      visit.otherLinks.push_back(*target);
      continue;
    }
    // Compares resolved URLs as text: the same page with "#top" added counts as another URL.
    if (std::find(seen.begin(), seen.end(), *target) != seen.end()) continue;
    Follow(*target, visit, seen);
  }
}

std::vector<std::string> BrowserStandIn::Links(const std::string& page) {
  std::vector<std::string> links;
  // Searches the lowered copy but cuts from the original, so HREF= is found and the link keeps its
  // case. The positions agree because both have the same length.
  const std::string lower = Lower(page);
  for (std::size_t at = lower.find("href="); at != std::string::npos; at = lower.find("href=", at + 5)) {
    const std::size_t open = at + 5;
    // Unquoted values are skipped. A quote that is not closed ends the scan below, keeping the
    // links found so far.
    if (open >= page.size() || (page[open] != '"' && page[open] != '\'')) continue;
    const std::size_t close = page.find(page[open], open + 1);
    if (close == std::string::npos) break;
    std::string link = page.substr(open + 1, close - open - 1);
    // The search goes on after the "&" just written, so "&amp;amp;" becomes "&amp;" and is not
    // decoded twice.
    for (std::size_t amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;", amp + 1)) {
      link.replace(amp, 5, "&");
    }
    links.push_back(link);
  }
  return links;
}

}  // namespace oxtest::peers
