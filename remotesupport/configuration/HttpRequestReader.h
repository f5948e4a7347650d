#pragma once
// The head of one HTTP request to the local profile web server, read as its
// bytes arrive: a head that comes in several pieces is put together. At most
// kHeadLimit bytes are held; a head that has not ended within them, or that
// the HTTP parser refuses, is refused. Bytes after the head (a body, a second
// request) are not looked at.

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace oxremotesupport {

class HttpRequestReader {
 public:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  static constexpr std::size_t kHeadLimit = 16 * 1024;

  enum class Progress {
    NeedMore,  // the head has not ended yet
    Complete,  // the head is there: TakeRequest
    Refused,   // no head within the limit, or not HTTP
  };

  HttpRequestReader();

  // Takes the bytes that arrived; once the head is complete or refused,
  // further bytes change nothing.
  Progress Feed(const char* data, std::size_t size);
  Progress progress() const { return progress_; }
  // How many more bytes the head may take.
  std::size_t Room() const { return kHeadLimit - held_.size(); }
  // The bytes held.
  std::size_t Held() const { return held_.size(); }
  // The request of a complete head (once).
  Request TakeRequest();

 private:
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::string held_;
  Progress progress_ = Progress::NeedMore;
};

}  // namespace oxremotesupport
