#pragma once
// The device's browser, as far as the profile install needs it: it fetches
// the URL the application opened, then each link of the page that leads to
// the same host, in the order the page lists them (and so on for the pages
// those links answer), and records every answer: its status, header fields
// and body, or that the connection closed without a byte. A link to another
// scheme (the application's own) or to another host is recorded, not
// followed. Written from what the install pages promise: an install page
// whose links lead to "install" (the profile, which the platform's
// installer takes) and then "done" (the page that leads back to the
// application).
//
// It speaks HTTP through libcurl; "host:port" can be mapped to another
// address (the device's web server listens on a loopback address of the
// test's own) while the URL stays as opened. No proxy is used. Blocking;
// the device's main queue must run meanwhile on another thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::peers {

class BrowserStandIn {
 public:
  struct Options {
    // "HOST:PORT:ADDRESS:PORT" (libcurl's connect-to): connections to
    // HOST:PORT go to ADDRESS:PORT instead; empty: none.
    std::string connectTo;
    // A guard against a hang, per request, not a measure.
    std::chrono::milliseconds guard{60000};
    // The most requests one visit makes.
    std::size_t maxRequests = 16;
    // Called after each answer of a visit, before the next request (a test
    // waits there until the server has finished with the connection).
    std::function<void()> afterAnswer;
  };

  struct Answer {
    std::string url;
    // 0 when no answer came.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The connection ended without a byte of an answer.
    bool nothing = false;
    // libcurl's word when the request failed.
    std::string error;

    // The first header field of the name (case-insensitive); none when absent.
    std::optional<std::string> Header(const std::string& name) const;
  };

  struct Visit {
    std::vector<Answer> answers;
    // Links not followed: another scheme or another host, resolved.
    std::vector<std::string> otherLinks;
  };

  explicit BrowserStandIn(Options options);

  // One GET of the URL, links not followed.
  Answer Fetch(const std::string& url) const;
  // The URL, then its pages' links as above.
  Visit Open(const std::string& url) const;

  // The links of an HTML page (href="..." and href='...'), in order, with
  // "&amp;" read as "&".
  static std::vector<std::string> Links(const std::string& page);

 private:
  void Follow(const std::string& url, Visit& visit, std::vector<std::string>& seen) const;

  const Options m_options;
};

}  // namespace oxtest::peers
