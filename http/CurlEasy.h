#pragma once
// One attempt of one request on a transfer-library easy handle. Setup takes a
// handle from the client's multi handle (CurlMultiShared, which drives the
// transfer) and turns the client's and the request's parameters and the
// description into transfer options; the library then calls the static
// callbacks below, which forward to the handler interface. Destruction (or
// Cleanup) gives the handle back to the multi handle's pool, abandoning an
// unfinished transfer.
//
// Everything here runs on the client's strand; nothing is thread-safe on its own.

#include "http/CurlEasyHandlersInterface.h"
#include "http/CurlHeaderList.h"
#include "http/HttpClientParameters.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestParameters.h"
#include "http/ICurlEasyInfo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oxhelper {
struct ProxyOptions;
}

namespace oxhttp {

class CurlMultiShared;

class CurlEasy final : public ICurlEasyInfo {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // No handle yet; `handlers` is not owned and may be none.
  CurlEasy(CurlEasyHandlersInterface* handlers, std::shared_ptr<CurlMultiShared> multi);
  // No callback reaches the handlers during the tear-down.
  ~CurlEasy() override;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // Prepares the transfer: true when every step succeeded; on false the
  // transfer must not be started and GetErrorText may say why.
  bool Setup(const HttpClientParameters& clientParameters, const HttpRequestParameters& requestParameters,
             const HttpRequestDescription& description);
  // Ends the attempt's hold on the library; any number of times.
  void Cleanup();
  // Later callbacks of the library find no handler.
  void DetachHandlers() { handlers_ = nullptr; }
  // The library's error text of the handle (terminated, at most 255 bytes).
  const char* GetErrorText();
  // The easy handle the attempt holds, or none.
  CURL* GetHandle() const { return handle_; }

  std::optional<std::int32_t> GetResponseCode() const override;
  std::optional<std::uint64_t> GetDownloadSize() const override;
  std::optional<std::uint64_t> GetUploadSize() const override;

  // Continues an upload that the read callback paused, and has the multi
  // handle act on it at once.
  void ResumeRequestBody();

  // The library's callbacks; the user pointer is the CurlEasy. Public so that
  // tests call them as the library does.
  static std::size_t CurlWriteFunction(char* data, std::size_t size, std::size_t count, void* easy);
  static std::size_t CurlHeaderFunction(char* data, std::size_t size, std::size_t count, void* easy);
  static std::size_t CurlReadFunction(char* buffer, std::size_t size, std::size_t count, void* easy);
  // Only a rewind to the first byte is supported: CURL_SEEKFUNC_OK or CURL_SEEKFUNC_FAIL.
  static int CurlSeekCallback(void* easy, curl_off_t offset, int origin);
  // The library's account of the transfer into the log at level 70: its
  // texts and header lines (credentials masked), never body or TLS data.
  static int CurlDebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* unused);

  // A duration as the library's whole seconds: truncated; 0 for
  // not-a-date-time and the infinities.
  static long WholeSeconds(const boost::posix_time::time_duration& duration);
  // The proxy as the library names it: "host:port", an IPv6 literal in brackets.
  static std::string ProxyText(const oxhelper::ProxyOptions& proxy);

 private:
  friend class CurlMultiShared;

  // Sets one option; on failure writes the line, cleans up and returns false.
  template <class Value>
  bool SetOption(CURLoption option, const char* name, Value value);
  bool SetMethodOptions(const HttpRequestDescription& description);
  bool SetProxyOptions(const std::optional<oxhelper::ProxyOptions>& proxy);
  std::optional<std::uint64_t> GetSize(CURLINFO info, const wchar_t* failure) const;

  CURL* handle_ = nullptr;
  std::shared_ptr<Strand> strand_;
  std::shared_ptr<CurlMultiShared> multi_;
  CurlHeaderList headers_;
  CurlEasyHandlersInterface* handlers_;
  char errorBuffer_[CURL_ERROR_SIZE];
};

}  // namespace oxhttp
