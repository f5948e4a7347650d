#include "remotesupport/configuration/HttpRequestReader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace oxremotesupport {

HttpRequestReader::HttpRequestReader() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kHeadLimit));
  // Only the head is read: a body's announced length is no reason to refuse it.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->eager(false);
  held_.reserve(1024);
}

HttpRequestReader::Progress HttpRequestReader::Feed(const char* data, std::size_t size) {
  if (progress_ != Progress::NeedMore || size == 0) return progress_;
  held_.append(data, std::min(size, Room()));
  // The parser takes nothing until the head has ended: it is given the whole
  // head each time, and remembers how far it has looked.
  boost::beast::error_code error;
  parser_->put(boost::asio::buffer(held_.data(), held_.size()), error);
  if (error == boost::beast::http::error::need_more) {
    if (Room() == 0) progress_ = Progress::Refused;
  } else if (error || !parser_->is_header_done()) {
    progress_ = Progress::Refused;
  } else {
    progress_ = Progress::Complete;
  }
  return progress_;
}

HttpRequestReader::Request HttpRequestReader::TakeRequest() {
  if (progress_ != Progress::Complete || !parser_) return Request();
  Request request = parser_->release();
  parser_.reset();
  return request;
}

}  // namespace oxremotesupport
