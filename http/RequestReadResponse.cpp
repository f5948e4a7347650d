/*
 * Turns a read function's answer into libcurl's return code by visiting the variant.
 */
#include "http/RequestReadResponse.h"

#include <curl/curl.h>

#include <cstddef>
#include <variant>

namespace oxhttp {
namespace {

struct CurlReadCode {
  // A count of 0 gives the same code as EndOfBody, so it ends the body too.
  std::size_t operator()(std::size_t count) const { return count; }
  std::size_t operator()(RequestReadResponse::Pause) const { return CURL_READFUNC_PAUSE; }
  std::size_t operator()(RequestReadResponse::EndOfBody) const { return 0; }
  std::size_t operator()(RequestReadResponse::Abort) const { return CURL_READFUNC_ABORT; }
};

}  // namespace

std::size_t RequestReadResponse::ToCurlReadCode() const { return std::visit(CurlReadCode(), value_); }

}  // namespace oxhttp
