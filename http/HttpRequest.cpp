/*
 * Turns each call on a handle into a call on the request that its copies share. A start builds the
 * whole description on the calling thread, with its own copies of the URL and the fields, and
 * hands it to Start, which posts it to the strand. A body the description refuses therefore throws
 * to the caller before anything is posted.
 */
#include "http/HttpRequest.h"

#include "http/HttpMethod.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestImpl.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhttp {

HttpRequestImpl& HttpRequest::Impl() const {
  if (!impl_) throw std::logic_error("HttpRequest: no request");
  return *impl_;
}

void HttpRequest::Get(const std::string& url, const Callbacks& callbacks, const HttpHeaders& headers) {
  HttpRequestImpl& impl = Impl();
  impl.Start(std::make_unique<HttpRequestImplParameters>(
      callbacks, HttpRequestDescription(HttpMethod::Get, std::string(url), HttpHeaders(headers))));
}

void HttpRequest::Post(const std::string& url, const Callbacks& callbacks, const void* data, std::size_t length,
                       const HttpHeaders& headers) {
  HttpRequestImpl& impl = Impl();
  impl.Start(std::make_unique<HttpRequestImplParameters>(
      callbacks, HttpRequestDescription(HttpMethod::Post, std::string(url), HttpHeaders(headers), data, length)));
}

void HttpRequest::Post(const std::string& url, const Callbacks& callbacks, std::vector<std::uint8_t>&& body,
                       const HttpHeaders& headers) {
  // Taken before the body is moved, so an empty handle throws with the caller's vector intact.
  HttpRequestImpl& impl = Impl();
  impl.Start(std::make_unique<HttpRequestImplParameters>(
      callbacks, HttpRequestDescription(HttpMethod::Post, std::string(url), HttpHeaders(headers), std::move(body))));
}

void HttpRequest::PostBuffer(const std::string& url, const Callbacks& callbacks,
                             std::shared_ptr<boost::asio::streambuf> body, const HttpHeaders& headers) {
  HttpRequestImpl& impl = Impl();
  impl.Start(std::make_unique<HttpRequestImplParameters>(
      callbacks, HttpRequestDescription(HttpMethod::Post, std::string(url), HttpHeaders(headers), std::move(body))));
}

void HttpRequest::PostStream(const std::string& url, const Callbacks& callbacks, std::uint64_t length, Read read,
                             Rewind rewind, const HttpHeaders& headers) {
  HttpRequestImpl& impl = Impl();
  HttpHeaders fields(headers);
  // The description holds no body here: the bytes come from `read`, and their number travels only
  // as this field, 10 as "10". add never replaces, so a Content-Length in `headers` would stay
  // beside it.
  fields.add("Content-Length", std::to_string(length));
  impl.Start(std::make_unique<HttpRequestImplParameters>(
      callbacks, HttpRequestDescription(HttpMethod::Post, std::string(url), std::move(fields)), std::move(read),
      std::move(rewind)));
}

// Only posts to the strand, so GetState may still give the old state right after this returns.
void HttpRequest::Cancel() { Impl().Cancel(); }

HttpRequest::State HttpRequest::GetState() const { return Impl().GetState(); }

std::int32_t HttpRequest::GetResponseCode() const { return Impl().GetResponseCode(); }

std::vector<std::string> HttpRequest::GetResponseHeader(std::string_view name) const {
  return Impl().GetResponseHeader(name);
}

}  // namespace oxhttp
