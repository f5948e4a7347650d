#pragma once
// What one request sends: method, URL, header fields and an optional body in
// memory, given as a pointer and a length (hasBody, bodyData, bodyLength).
// The body is either a private copy (bodyCopy) or the readable bytes of a
// stream buffer that the description shares (bodyOwner) and never copies; a
// streamed body is no part of the description (hasBody false).
//
// For a body of length 0, bodyData points at a valid byte, never at null:
// the transfer library reads a null body from standard input instead.

#include "http/HttpHeaders.h"
#include "http/HttpMethod.h"

#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxhttp {

class HttpRequestDescription {
 public:
  // No body in memory (a Get, or a body streamed by the request).
  HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers);
  // A copy of the `length` bytes at `data`. Throws std::length_error for a
  // body of more than 2^32 - 1 bytes (the length is 32 bits wide).
  HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers, const void* data,
                         std::size_t length);
  // The bytes of the vector, taken over without a copy. Throws
  // std::length_error as above.
  HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers,
                         std::vector<std::uint8_t>&& body);
  // The buffer's readable bytes as they are now, shared and not copied: the
  // caller neither consumes nor changes them while the request runs. Throws
  // std::length_error as above, std::invalid_argument for no buffer.
  HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers,
                         std::shared_ptr<boost::asio::streambuf> body);

  // A body copy moves with the description and the pointer follows it; a
  // shared body stays where it is. The source keeps an empty URL, no fields
  // and no body.
  HttpRequestDescription(HttpRequestDescription&& other);
  HttpRequestDescription& operator=(HttpRequestDescription&& other);
  // A copy would point into the source's body copy.
  HttpRequestDescription(const HttpRequestDescription&) = delete;
  HttpRequestDescription& operator=(const HttpRequestDescription&) = delete;

  HttpMethod method;
  std::string url;
  HttpHeaders headers;
  std::shared_ptr<boost::asio::streambuf> bodyOwner;
  std::vector<std::uint8_t> bodyCopy;
  bool hasBody = false;
  const std::uint8_t* bodyData = nullptr;
  std::uint32_t bodyLength = 0;

 private:
  void TakeFrom(HttpRequestDescription& other);
};

}  // namespace oxhttp
