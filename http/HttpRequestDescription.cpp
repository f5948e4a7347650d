/*
 * Builds the description of what a request sends and keeps its body pointer valid. Each body
 * constructor checks the length first, then takes the bytes or a share of their buffer, and sets
 * the pointer last, because it must point into storage that has settled. Both move operations go
 * through TakeFrom, which carries that pointer along and leaves the source without a body.
 */
#include "http/HttpRequestDescription.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace oxhttp {
namespace {

// Where an empty body points.
const std::uint8_t kEmptyBody = 0;

// 4294967295 passes and 4294967296 throws, so the narrowing cast never cuts a length short.
std::uint32_t BodyLength(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("HttpRequestDescription: a body in memory is at most 4 GiB - 1 long");
  }
  return static_cast<std::uint32_t>(length);
}

}  // namespace

HttpRequestDescription::HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers)
    : method(method), url(std::move(url)), headers(std::move(headers)) {}

HttpRequestDescription::HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers,
                                               const void* data, std::size_t length)
    : method(method), url(std::move(url)), headers(std::move(headers)) {
  bodyLength = BodyLength(length);
  // With length 0 `data` is never read and may be null.
  if (length > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bodyCopy.assign(bytes, bytes + length);
  }
  hasBody = true;
  bodyData = bodyCopy.empty() ? &kEmptyBody : bodyCopy.data();
}

HttpRequestDescription::HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers,
                                               std::vector<std::uint8_t>&& body)
    : method(method), url(std::move(url)), headers(std::move(headers)) {
  // Checked before the move: when this throws, the caller still has its bytes.
  bodyLength = BodyLength(body.size());
  bodyCopy = std::move(body);
  hasBody = true;
  bodyData = bodyCopy.empty() ? &kEmptyBody : bodyCopy.data();
}

HttpRequestDescription::HttpRequestDescription(HttpMethod method, std::string&& url, HttpHeaders&& headers,
                                               std::shared_ptr<boost::asio::streambuf> body)
    : method(method), url(std::move(url)), headers(std::move(headers)) {
  if (!body) throw std::invalid_argument("HttpRequestDescription: no body buffer");
  const auto readable = body->data();
  bodyLength = BodyLength(readable.size());
  // `readable` points into the buffer's own storage, not at the pointer moved here, and this share
  // keeps that storage alive.
  bodyOwner = std::move(body);
  hasBody = true;
  bodyData = bodyLength == 0 ? &kEmptyBody : static_cast<const std::uint8_t*>(readable.data());
}

HttpRequestDescription::HttpRequestDescription(HttpRequestDescription&& other) : method(other.method) {
  TakeFrom(other);
}

HttpRequestDescription& HttpRequestDescription::operator=(HttpRequestDescription&& other) {
  // Moving onto itself would clear the very fields it had just taken.
  if (this != &other) {
    method = other.method;
    TakeFrom(other);
  }
  return *this;
}

void HttpRequestDescription::TakeFrom(HttpRequestDescription& other) {
  url = std::move(other.url);
  other.url.clear();
  headers = std::move(other.headers);
  other.headers.clear();
  // Must be settled before the vector moves, since the source's bodyCopy is empty afterwards. A
  // copied body of 3 bytes gives true, and the pointer is taken anew from this object's vector; a
  // shared buffer or an empty body gives false, and the old pointer stays good.
  const bool intoCopy = other.hasBody && !other.bodyCopy.empty() && other.bodyData == other.bodyCopy.data();
  bodyCopy = std::move(other.bodyCopy);
  other.bodyCopy.clear();
  bodyOwner = std::move(other.bodyOwner);
  hasBody = other.hasBody;
  if (intoCopy) {
    bodyData = bodyCopy.data();
    bodyLength = static_cast<std::uint32_t>(bodyCopy.size());
  } else {
    bodyData = other.bodyData;
    bodyLength = other.bodyLength;
  }
  other.hasBody = false;
  other.bodyData = nullptr;
  other.bodyLength = 0;
}

}  // namespace oxhttp
