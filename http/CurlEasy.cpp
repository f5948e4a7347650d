/*
 * Configures one easy handle per attempt and relays the library's callbacks to the handlers. Setup
 * obtains a handle, applies the options step by step and stops at the first failing required step,
 * having run Cleanup, so a failed attempt holds no handle. The library keeps raw pointers to this
 * object, its error buffer and its header list, which ties their lifetime to the handle's. The
 * static callbacks recover the object from such a pointer and test handlers_ first; once that is
 * null, they stop the transfer instead of forwarding.
 */
#include "http/CurlEasy.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProxyOptions.h"
#include "core/runtime/StringConversion.h"
#include "http/CurlMultiShared.h"
#include "http/CurlSSLPaths.h"
#include "http/HttpLogLine.h"

#include <boost/format.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhttp {
namespace {

// White space of the classic locale; bytes from 0x80 are none.
bool IsClassicSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Folds ASCII letters only, so the result does not depend on the locale. A text shorter than the
// prefix never matches.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char p = prefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != p) return false;
  }
  return true;
}

// Outgoing header lines as the log shows them: the credentials of
// "Authorization" and "Proxy-Authorization" fields become "***".
std::string MaskCredentials(std::string_view block) {
  std::string result;
  result.reserve(block.size());
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    // One past the newline, so that each line keeps its line end; a last line without a newline
    // runs to the end of the block.
    end = end == std::string_view::npos ? block.size() : end + 1;
    const std::string_view line = block.substr(start, end - start);
    if (StartsWithIgnoringCase(line, "Authorization:") || StartsWithIgnoringCase(line, "Proxy-Authorization:")) {
      // The field name stays as it was written and the line end is put back: "authorization: Basic
      // abc\r\n" becomes "authorization: ***\r\n".
      result.append(line.substr(0, line.find(':') + 1));
      result.append(" ***");
      std::size_t lineEnd = line.size();
      while (lineEnd > 0 && (line[lineEnd - 1] == '\r' || line[lineEnd - 1] == '\n')) --lineEnd;
      result.append(line.substr(lineEnd));
    } else {
      result.append(line);
    }
    start = end;
  }
  return result;
}

// The one length that the values of every Content-Length field give: decimal
// digits, equal in all; none otherwise.
std::optional<curl_off_t> ContentLength(const std::vector<std::string>& values) {
  std::optional<curl_off_t> length;
  for (const std::string& value : values) {
    std::string_view digits(value);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    // Eighteen digits at most give 999999999999999999, which fits the signed 64-bit curl_off_t, so
    // the multiplication below cannot overflow. A field that is empty after trimming makes the
    // whole result none.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    curl_off_t parsed = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      parsed = parsed * 10 + (c - '0');
    }
    // Repeated fields must agree: "5" and " 5 " give 5, "5" and "6" give none. A sign or a comma
    // inside a value has already failed the digit test.
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length;
}

// UTF-8 of a text the library is given; none when it is no valid text.
std::optional<std::string> Utf8(const std::wstring& text) {
  std::string utf8 = oxhelper::WString2Utf8(text, false);
  // An empty result from a non-empty text is taken as a failed conversion; an empty text is valid
  // and stays empty.
  if (utf8.empty() && !text.empty()) return std::nullopt;
  return utf8;
}

// The library's buffer for the bytes of a body, each way.
constexpr long kBodyBufferBytes = 256L * 1024;

}  // namespace

// Returns from the enclosing function on failure, so it fits only members that return bool.
// SetOption has cleaned up by then, and the callers need no tear-down of their own.
#define OX_CURL_SET(option, value)                        \
  do {                                                    \
    if (!SetOption(option, #option, value)) return false; \
  } while (false)

// Members are initialised in the order of their declaration, strand_ before multi_, so the strand
// is read from `multi` before the pointer is moved away. Swapping the two declarations would break
// this.
CurlEasy::CurlEasy(CurlEasyHandlersInterface* handlers, std::shared_ptr<CurlMultiShared> multi)
    : strand_(multi ? multi->GetStrand() : nullptr), multi_(std::move(multi)), handlers_(handlers) {
  errorBuffer_[0] = 0;
}

CurlEasy::~CurlEasy() {
  // Cleared before Cleanup calls into the library, because the callbacks look at this pointer to
  // decide whether they may forward.
  handlers_ = nullptr;
  Cleanup();
}

// The value goes through a C variadic call that converts nothing to the option's type. Callers
// must therefore pass exactly a long, a curl_off_t or the right pointer, hence the casts and the
// 1L literals.
template <class Value>
bool CurlEasy::SetOption(CURLoption option, const char* name, Value value) {
  const CURLcode code = curl_easy_setopt(handle_, option, value);
  if (code == CURLE_OK) return true;
  logline::At(logline::kError, [&] {
    return boost::wformat(L"CurlEasy::Setup(): curl_easy_setopt(%1%) failed: %2%") % oxhelper::StringToWString(name) %
           logline::Text(curl_easy_strerror(code));
  });
  Cleanup();
  return false;
}

bool CurlEasy::Setup(const HttpClientParameters& clientParameters, const HttpRequestParameters& requestParameters,
                     const HttpRequestDescription& description) {
  // Lets Setup run again on the same object: the previous handle goes back, and the old header
  // lines are freed instead of being sent along with the new ones.
  Cleanup();
  errorBuffer_[0] = 0;
  // On success the handle has already been added to the multi handle. The transfer starts from a
  // timer in a later strand turn, so all options have to be set before this turn ends.
  if (!multi_ || !multi_->GetEasyHandle(*this)) {
    Cleanup();
    return false;
  }

  // Set first, so that the library can explain failures of the later steps. It writes through this
  // pointer until Cleanup takes it back.
  OX_CURL_SET(CURLOPT_ERRORBUFFER, errorBuffer_);
  const std::string userAgent = oxhelper::WString2Utf8(oxhelper::HttpUserAgent, false);
  // The library copies string options, so a local string is enough here and for the proxy text;
  // the request body is the exception.
  OX_CURL_SET(CURLOPT_USERAGENT, userAgent.c_str());
  if (clientParameters.verboseLogging) {
    OX_CURL_SET(CURLOPT_VERBOSE, 1L);
    OX_CURL_SET(CURLOPT_DEBUGFUNCTION, &CurlEasy::CurlDebugCallback);
  }
  // CurlMultiShared reads this pointer back when a transfer ends, to find the handlers for
  // CurlFinished. Without it the end would go unreported.
  OX_CURL_SET(CURLOPT_PRIVATE, static_cast<void*>(this));
  OX_CURL_SET(CURLOPT_URL, description.url.c_str());
  OX_CURL_SET(CURLOPT_CONNECTTIMEOUT, WholeSeconds(clientParameters.connectTimeout));
  OX_CURL_SET(CURLOPT_WRITEDATA, static_cast<void*>(this));
  OX_CURL_SET(CURLOPT_WRITEFUNCTION, &CurlEasy::CurlWriteFunction);
  // Bodies move through the library in pieces of this size (its default is
  // 16 KiB): a large body then takes a sixteenth of the socket calls and
  // callbacks. A library that refuses keeps its default, which still works.
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, kBodyBufferBytes);
  curl_easy_setopt(handle_, CURLOPT_UPLOAD_BUFFERSIZE, kBodyBufferBytes);
  OX_CURL_SET(CURLOPT_HEADERDATA, static_cast<void*>(this));
  OX_CURL_SET(CURLOPT_HEADERFUNCTION, &CurlEasy::CurlHeaderFunction);
  // A limit of 0 turns redirects off altogether; any other value turns them on and is passed as
  // the limit.
  OX_CURL_SET(CURLOPT_FOLLOWLOCATION, requestParameters.maxRedirects != 0 ? 1L : 0L);
  if (requestParameters.maxRedirects != 0) {
    OX_CURL_SET(CURLOPT_MAXREDIRS, static_cast<long>(requestParameters.maxRedirects));
  }
  OX_CURL_SET(CURLOPT_TIMEOUT, WholeSeconds(requestParameters.transferTimeout));

  // "Expect:" keeps the library from sending "Expect: 100-continue", so that
  // a body goes out at once instead of waiting for an interim answer.
  if (description.method != HttpMethod::Get && description.headers.count("Expect") == 0) {
    headers_.Append("Expect:");
  }
  for (const HttpHeaders::Field& field : description.headers) headers_.Append(field.first + ": " + field.second);
  // The library keeps the pointer and does not copy the list, so headers_ must stay unchanged
  // until the handle is reset.
  OX_CURL_SET(CURLOPT_HTTPHEADER, headers_.Get());

  if (clientParameters.ipv4Only) OX_CURL_SET(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  // This step and the proxy step clean up themselves when they fail, unlike the CurlSSLPaths calls
  // below, after which Setup has to do it.
  if (!SetMethodOptions(description)) return false;
  if (!SetProxyOptions(clientParameters.proxy)) return false;

  if (!CurlSSLPaths::SetCurlCAPaths(handle_)) {
    Cleanup();
    return false;
  }
  if (clientParameters.checkRevocation) {
    if (!CurlSSLPaths::SetCurlCrlFile(handle_)) {
      Cleanup();
      return false;
    }
  } else {
    OX_CURL_SET(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  }
  OX_CURL_SET(CURLOPT_SSL_VERIFYPEER, clientParameters.verifyPeer ? 1L : 0L);
  if (!clientParameters.clientCertificateFile.empty()) {
    OX_CURL_SET(CURLOPT_SSLCERT, clientParameters.clientCertificateFile.c_str());
  }
  if (!clientParameters.clientKeyFile.empty()) OX_CURL_SET(CURLOPT_SSLKEY, clientParameters.clientKeyFile.c_str());
  // Comes after SetCurlCAPaths, so the client's own file replaces any CURLOPT_CAINFO value set
  // there.
  if (!clientParameters.caFile.empty()) OX_CURL_SET(CURLOPT_CAINFO, clientParameters.caFile.c_str());
  return true;
}

bool CurlEasy::SetMethodOptions(const HttpRequestDescription& description) {
  switch (description.method) {
    case HttpMethod::Get:
      // GET is the default of a new handle, and Detach resets a handle before pooling it, so no
      // method is left over from an earlier request.
      return true;
    case HttpMethod::Delete:
      OX_CURL_SET(CURLOPT_CUSTOMREQUEST, "DELETE");
      return true;
    case HttpMethod::Post:
    case HttpMethod::Put:
      if (description.hasBody) {
        // Setting CURLOPT_POSTFIELDS makes the request a POST; for Put the verb alone is replaced,
        // while the body is sent the same way.
        if (description.method == HttpMethod::Put) OX_CURL_SET(CURLOPT_CUSTOMREQUEST, "PUT");
        // The size first: set after the bytes it would be taken from them as a C string.
        OX_CURL_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(description.bodyLength));
        // Not copied: the description outlives the attempt.
        OX_CURL_SET(CURLOPT_POSTFIELDS, static_cast<const void*>(description.bodyData));
      } else {
        // The size the caller announces goes to the library too: told none,
        // it would send the body chunked beside the caller's Content-Length,
        // which leaves the body's end unclear to the server.
        const std::vector<std::string> lengths = description.headers.values("Content-Length");
        if (!lengths.empty()) {
          // Without a Content-Length field the size stays unknown to the library. With one, the
          // values must give a single number, or the attempt ends here.
          const std::optional<curl_off_t> size = ContentLength(lengths);
          if (!size) {
            logline::At(logline::kError,
                        L"CurlEasy::Setup(): the Content-Length of a streamed body is no single length");
            Cleanup();
            return false;
          }
          // The library keeps two sizes: upload mode, used for Put below, reads the INFILESIZE
          // one, while a POST reads the POSTFIELDSIZE one.
          if (description.method == HttpMethod::Put) {
            OX_CURL_SET(CURLOPT_INFILESIZE_LARGE, *size);
          } else {
            OX_CURL_SET(CURLOPT_POSTFIELDSIZE_LARGE, *size);
          }
        }
        OX_CURL_SET(CURLOPT_READDATA, static_cast<void*>(this));
        OX_CURL_SET(CURLOPT_READFUNCTION, &CurlEasy::CurlReadFunction);
        if (description.method == HttpMethod::Put) {
          // Upload mode already makes the request a PUT, so no custom verb is needed as it is for
          // a body in memory.
          OX_CURL_SET(CURLOPT_UPLOAD, 1L);
        } else {
          OX_CURL_SET(CURLOPT_POST, 1L);
        }
        // The library asks for a rewind when it has to send the body again, for example after a
        // reused connection turned out to be dead.
        OX_CURL_SET(CURLOPT_SEEKDATA, static_cast<void*>(this));
        OX_CURL_SET(CURLOPT_SEEKFUNCTION, &CurlEasy::CurlSeekCallback);
      }
      return true;
    case HttpMethod::Connect:
      // A connected socket is never handed on: no transfer for Connect.
      logline::At(logline::kError, L"CurlEasy::Setup(): CONNECT_ONLY not supported in this build");
      Cleanup();
      return false;
  }
  // Every named method returns inside the switch, so this is reached with a value that matches
  // none of them.
  logline::At(logline::kError, [&] {
    return boost::wformat(L"CurlEasy::Setup(): unknown method %1%") % static_cast<std::int32_t>(description.method);
  });
  Cleanup();
  return false;
}

bool CurlEasy::SetProxyOptions(const std::optional<oxhelper::ProxyOptions>& proxy) {
  if (!proxy) {
    // An empty proxy: the environment's proxy variables never reroute the device.
    OX_CURL_SET(CURLOPT_PROXY, "");
    return true;
  }
  const std::optional<std::string> host = Utf8(proxy->host);
  // A missing user or password becomes an empty string, so that an empty optional below always
  // means a failed conversion.
  const std::optional<std::string> user = proxy->user ? Utf8(*proxy->user) : std::optional<std::string>("");
  const std::optional<std::string> password = proxy->password ? Utf8(*proxy->password) : std::optional<std::string>("");
  if (!host || !user || !password) {
    logline::At(logline::kError, L"CurlEasy::Setup(): the proxy's host, user or password is no valid text");
    Cleanup();
    return false;
  }
  const std::string text = ProxyText(*proxy);
  OX_CURL_SET(CURLOPT_PROXY, text.c_str());
  // The text carries no scheme, so this option decides how the proxy is spoken to.
  OX_CURL_SET(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // The proxy is used for every host, whatever the environment exempts.
  OX_CURL_SET(CURLOPT_NOPROXY, "");
  // The user decides: a password without a user is ignored, and a user without a password is sent
  // with an empty one.
  if (proxy->user) {
    // Apart, so that a ":" in either survives.
    OX_CURL_SET(CURLOPT_PROXYUSERNAME, user->c_str());
    OX_CURL_SET(CURLOPT_PROXYPASSWORD, password->c_str());
    // Basic only: the credentials go with the first request, so no body has
    // to be sent twice.
    OX_CURL_SET(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  return true;
}

#undef OX_CURL_SET

// Detach resets the handle, pools it and sets handle_ to null, so the second block frees a handle
// only when there is no multi object to take it. The header list goes last, because the library
// refers to it until the reset. The text in errorBuffer_ is left alone and can still be read after
// a failed Setup.
void CurlEasy::Cleanup() {
  if (handle_ != nullptr) {
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    if (multi_) multi_->Detach(*this);
  }
  if (handle_ != nullptr) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  headers_.Reset();
}

const char* CurlEasy::GetErrorText() {
  errorBuffer_[CURL_ERROR_SIZE - 1] = 0;
  return errorBuffer_;
}

std::optional<std::int32_t> CurlEasy::GetResponseCode() const {
  // After Cleanup the figures are gone, so callers must ask while the attempt still holds its
  // handle.
  if (handle_ == nullptr) return std::nullopt;
  long code = 0;
  const CURLcode result = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  if (result != CURLE_OK) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlEasy::GetResponseCode() : curl_easy_getinfo(CURLINFO_RESPONSE_CODE) failed: %1%") %
             logline::Text(curl_easy_strerror(result));
    });
    return std::nullopt;
  }
  // The library gives 0 while no response has arrived, and that is passed on as a value, not as
  // none.
  return static_cast<std::int32_t>(code);
}

// `info` must be one of the library's curl_off_t values, since the result is written through a
// pointer to that type. `failure` needs exactly one placeholder, because the formatter throws on a
// mismatch.
std::optional<std::uint64_t> CurlEasy::GetSize(CURLINFO info, const wchar_t* failure) const {
  if (handle_ == nullptr) return std::nullopt;
  curl_off_t size = 0;
  const CURLcode result = curl_easy_getinfo(handle_, info, &size);
  if (result != CURLE_OK) {
    logline::At(logline::kError, [&] { return boost::wformat(failure) % logline::Text(curl_easy_strerror(result)); });
    return std::nullopt;
  }
  // A negative size would turn into a huge number in the unsigned result.
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> CurlEasy::GetDownloadSize() const {
  return GetSize(CURLINFO_SIZE_DOWNLOAD_T,
                 L"CurlEasy::GetDownloadSize() : curl_easy_getinfo(CURLINFO_SIZE_DOWNLOAD) failed: %1%");
}

std::optional<std::uint64_t> CurlEasy::GetUploadSize() const {
  return GetSize(CURLINFO_SIZE_UPLOAD_T,
                 L"CurlEasy::GetUploadSize() : curl_easy_getinfo(CURLINFO_SIZE_UPLOAD) failed: %1%");
}

// Can call handlers before it returns: running the multi handle moves data and reports finished
// transfers, so a caller must be ready for CurlFinished inside this call.
void CurlEasy::ResumeRequestBody() {
  if (handle_ == nullptr) return;
  const CURLcode code = curl_easy_pause(handle_, CURLPAUSE_CONT);
  if (code != CURLE_OK) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlEasy::ResumeRequestBody() : curl_easy_pause(CURLPAUSE_CONT) failed: %1%") %
             logline::Text(curl_easy_strerror(code));
    });
  }
  // The library acts on the resumed transfer now, not at the next socket event.
  if (multi_) multi_->RunMultiSocketActionTimeout();
}

std::size_t CurlEasy::CurlWriteFunction(char* data, std::size_t size, std::size_t count, void* easy) {
  auto* self = static_cast<CurlEasy*>(easy);
  // A count other than the length given makes the library abort, so 0 ends a transfer whose
  // handlers were detached as soon as a non-empty piece arrives.
  if (self == nullptr || self->handlers_ == nullptr) return 0;
  const std::size_t length = size * count;
  self->handlers_->CurlWriteCallback(data, length);
  return length;
}

std::size_t CurlEasy::CurlHeaderFunction(char* data, std::size_t size, std::size_t count, void* easy) {
  auto* self = static_cast<CurlEasy*>(easy);
  if (self == nullptr || self->handlers_ == nullptr) return 0;
  return self->handlers_->CurlHeaderCallback(data, size * count);
}

std::size_t CurlEasy::CurlReadFunction(char* buffer, std::size_t size, std::size_t count, void* easy) {
  auto* self = static_cast<CurlEasy*>(easy);
  // Returning 0 here would mean a regular end of the body, and a cut-off upload could look
  // complete; the abort code fails the transfer instead.
  if (self == nullptr || self->handlers_ == nullptr) return CURL_READFUNC_ABORT;
  return self->handlers_->CurlReadCallback(buffer, size * count);
}

int CurlEasy::CurlSeekCallback(void* easy, curl_off_t offset, int origin) {
  auto* self = static_cast<CurlEasy*>(easy);
  if (self == nullptr || self->handlers_ == nullptr) return CURL_SEEKFUNC_FAIL;
  if (origin != SEEK_SET || offset != 0) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"CurlEasy::CurlSeekCallback(): called with unexpected values! origin=%1% offset=%2%") %
             origin % static_cast<std::int64_t>(offset);
    });
    return CURL_SEEKFUNC_FAIL;
  }
  // FAIL ends the transfer with an error, so a body that cannot restart is never continued from
  // the middle.
  return self->handlers_->CurlRewindCallback() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int CurlEasy::CurlDebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
  const wchar_t* kind = nullptr;
  switch (type) {
    case CURLINFO_TEXT:
      kind = L"output";
      break;
    case CURLINFO_HEADER_IN:
      kind = L"header in";
      break;
    case CURLINFO_HEADER_OUT:
      kind = L"header out";
      break;
    default:
      // Body and TLS data are never written.
      return 0;
  }
  // Checked before any text is copied or converted, so verbose mode costs little when the log
  // level leaves these lines out.
  if (oxhelper::GetLogLevel() > logline::kVerbose) return 0;
  std::size_t length = data == nullptr ? 0 : size;
  while (length > 0 && IsClassicSpace(data[length - 1])) --length;
  // The library's data is not null-terminated, so the length is passed explicitly; with no data it
  // is 0.
  std::string text(data == nullptr ? "" : data, length);
  // An outgoing block holds several header lines at once, so masking works line by line, and it is
  // done before anything reaches the log.
  if (type == CURLINFO_HEADER_OUT) text = MaskCredentials(text);
  oxhelper::LogFormatted(boost::wformat(L"curl debug %1%: %2%") % kind % oxhelper::StringToWString(text),
                         logline::kVerbose);
  return 0;
}

long CurlEasy::WholeSeconds(const boost::posix_time::time_duration& duration) {
  // The 0 for special values means the default limit for the connect timeout and no limit for the
  // whole transfer. Ordinary values drop the fraction: 2500 ms gives 2.
  if (duration.is_special()) return 0;
  return static_cast<long>(duration.total_microseconds() / 1000000);
}

std::string CurlEasy::ProxyText(const oxhelper::ProxyOptions& proxy) {
  std::string host = oxhelper::WString2Utf8(proxy.host, false);
  // Without brackets the colons of the address could not be told from the one before the port:
  // "::1" with port 8080 gives "[::1]:8080". A host already in brackets is kept.
  if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) host = "[" + host + "]";
  return host + ":" + std::to_string(proxy.port);
}

}  // namespace oxhttp
