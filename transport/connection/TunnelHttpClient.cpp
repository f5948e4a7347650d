/*
 * Adapts the HTTP client to the tunnel's client and request interfaces. The constructor adjusts
 * the given parameters before the client is created from them; CreateDerived then wraps each
 * request it obtains in a TunnelHttpRequest, which forwards calls and converts the callbacks
 * whenever a transfer starts. Proxy, cancel and resume go to the one client behind those requests.
 */
#include "transport/connection/TunnelHttpClient.h"

#include "http/AssignWrappedCallback.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestCallbacks.h"

#include <utility>

namespace oxasiolib {
namespace {

class TunnelHttpRequest : public ITunnelHttpRequest {
 public:
  explicit TunnelHttpRequest(oxhttp::HttpRequest request) : m_request(std::move(request)) {}
  ~TunnelHttpRequest() override = default;

  void Get(const std::string& url, const Callbacks& callbacks, const oxhttp::HttpHeaders& headers) override {
    m_request.Get(url, Convert(callbacks), headers);
  }
  void Post(const std::string& url, const Callbacks& callbacks, std::vector<std::uint8_t> body,
            const oxhttp::HttpHeaders& headers) override {
    m_request.Post(url, Convert(callbacks), std::move(body), headers);
  }
  void PostStreaming(const std::string& url, const Callbacks& callbacks, std::uint64_t length, Read read,
                     Rewind rewind, const oxhttp::HttpHeaders& headers) override {
    m_request.PostStream(url, Convert(callbacks), length, std::move(read), std::move(rewind), headers);
  }
  void Cancel() override { m_request.Cancel(); }
  // Callers compare this number with kFinished, so the client's state numbering has to keep
  // matching that constant.
  int GetTransferResult() const override { return static_cast<int>(m_request.GetState()); }
  int GetResponseCode() const override { return m_request.GetResponseCode(); }
  std::vector<std::string> GetResponseHeader(std::string_view name) const override {
    return m_request.GetResponseHeader(name);
  }

 private:
  static oxhttp::HttpRequestCallbacks Convert(const Callbacks& callbacks) {
    oxhttp::HttpRequestCallbacks out;
    oxhttp::AssignWrappedCallback(out.bodyChunk, callbacks.data);
    out.headersReceived = callbacks.header;
    // An empty callback must stay empty: the lambda would make out.finished look set and throw
    // std::bad_function_call when run. The wrapper passes on the two byte counts and drops the
    // other arguments, leaving the bool& as it was.
    if (callbacks.finished) {
      out.finished = [finished = callbacks.finished](std::uint64_t downloaded, std::uint64_t uploaded, bool, bool&,
                                                     const std::wstring&) { finished(downloaded, uploaded); };
    }
    return out;
  }

  oxhttp::HttpRequest m_request;
};

// Works on its own copy, so the caller's parameters stay unchanged while these two values replace
// whatever was given.
oxhttp::HttpClientParameters WithTunnelLimits(oxhttp::HttpClientParameters parameters) {
  parameters.maxRunningRequests = TunnelHttpClient::kMaxRunningRequests;
  // No retries inside the client.
  parameters.request.retryWindow = boost::posix_time::seconds(0);
  return parameters;
}

}  // namespace

TunnelHttpClient::TunnelHttpClient(boost::asio::io_context& io, const oxhttp::HttpClientParameters& parameters)
    : m_client(oxhttp::HttpClient::Create(io, WithTunnelLimits(parameters))) {}

std::shared_ptr<ITunnelHttpRequest> TunnelHttpClient::CreateDerived(
    std::optional<boost::posix_time::time_duration> transferTimeout) {
  std::optional<oxhttp::HttpRequestParameters> parameters;
  if (transferTimeout) {
    // Starting from the client's request parameters makes the time-out the only difference: 30
    // seconds replaces just that field, and 0 is passed on as given. Without an argument the
    // optional stays empty.
    parameters = m_client.GetParameters().request;
    parameters->transferTimeout = *transferTimeout;
  }
  return std::make_shared<TunnelHttpRequest>(m_client.CreateRequest(parameters));
}

void TunnelHttpClient::SetProxyOptions(const oxhelper::ProxyOptions& proxy) { m_client.SetProxy(proxy); }

void TunnelHttpClient::CancelAll() { m_client.CancelAllRequests(); }

void TunnelHttpClient::ResumePaused() { m_client.ResumeRequestBodies(); }

}  // namespace oxasiolib
