/*
 * Plays both ends of an HTTP transfer in memory: the code that uses the client gets its requests
 * from CreateDerived, while the client keeps a shared pointer to each one so that a test can
 * answer it. Get, Post and PostStreaming record their arguments and end in Start, which stores the
 * callbacks and sets the state to 3. From there the test calls Headers and Data as often as it
 * likes and closes with Finish; Cancel and CancelAll go through the same Finish.
 */
#pragma once
// A tunnel HTTP client that a test or fuzz target scripts: every request is
// recorded (method, URL, body, headers, transfer time-out, streaming
// functions), and the script answers it: body pieces with a status, its
// response fields, and its end with a final state.

#include "transport/connection/ITunnelHttpClient.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::transporttest {

class ScriptedTunnelRequest : public oxasiolib::ITunnelHttpRequest {
 public:
  std::string method;
  std::string url;
  std::vector<std::uint8_t> body;
  oxhttp::HttpHeaders headers;
  std::uint64_t streamLength = 0;
  Read read;
  Rewind rewind;
  Callbacks callbacks;
  std::optional<boost::posix_time::time_duration> transferTimeout;
  int state = 0;
  int status = 0;
  std::vector<std::string> proxyAuthenticate;
  bool cancelled = false;
  int finishedCalls = 0;

  void Get(const std::string& u, const Callbacks& c, const oxhttp::HttpHeaders& h) override {
    method = "GET";
    Start(u, c, h);
  }
  void Post(const std::string& u, const Callbacks& c, std::vector<std::uint8_t> b,
            const oxhttp::HttpHeaders& h) override {
    method = "POST";
    body = std::move(b);
    Start(u, c, h);
  }
  void PostStreaming(const std::string& u, const Callbacks& c, std::uint64_t length, Read r, Rewind w,
                     const oxhttp::HttpHeaders& h) override {
    method = "POST";
    streamLength = length;
    read = std::move(r);
    rewind = std::move(w);
    Start(u, c, h);
  }
  void Cancel() override {
    // An ended request ignores a cancel, so CancelAll can run over finished ones without raising
    // finishedCalls or marking them cancelled.
    if (state >= 4) return;
    cancelled = true;
    // Code 0 leaves the status alone: after Headers(200) a cancel gives state 7 with status 200
    // still readable.
    Finish(7, 0, 0, 0);
  }
  int GetTransferResult() const override { return state; }
  int GetResponseCode() const override { return status; }
  std::vector<std::string> GetResponseHeader(std::string_view name) const override {
    return name == "Proxy-Authenticate" ? proxyAuthenticate : std::vector<std::string>();
  }

  // ---- the script ----
  void Headers(int code) {
    status = code;
    if (callbacks.header) callbacks.header();
  }
  void Data(const std::string& bytes) {
    // The callback shares ownership of a copy, so it may keep the buffer after bytes is gone. The
    // spare byte is not part of the length passed on.
    std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    if (callbacks.data) callbacks.data(bytes.size(), copy);
  }
  // States from 4 up count as ended, so finalState must be at least 4 for Ended and Cancel to
  // treat the request as closed.
  void Finish(int finalState, int code, std::uint64_t downloaded, std::uint64_t uploaded) {
    state = finalState;
    if (code != 0) status = code;
    ++finishedCalls;
    // The callbacks hold the connection: a finished request lets go of them.
    Callbacks last = std::move(callbacks);
    // Moved-from function objects have an unspecified value, so the members are emptied
    // explicitly. This happens before the call, so finished sees a request that has its final
    // state and holds no callbacks.
    callbacks = {};
    read = {};
    rewind = {};
    if (last.finished) last.finished(downloaded, uploaded);
  }
  bool Ended() const { return state >= 4; }

 private:
  void Start(const std::string& u, const Callbacks& c, const oxhttp::HttpHeaders& h) {
    url = u;
    callbacks = c;
    headers = h;
    state = 3;
  }
};

class ScriptedTunnelHttpClient : public oxasiolib::ITunnelHttpClient {
 public:
  std::shared_ptr<oxasiolib::ITunnelHttpRequest> CreateDerived(
      std::optional<boost::posix_time::time_duration> transferTimeout) override {
    auto request = std::make_shared<ScriptedTunnelRequest>();
    request->transferTimeout = transferTimeout;
    requests.push_back(request);
    return request;
  }
  void SetProxyOptions(const oxhelper::ProxyOptions& proxy) override { proxies.push_back(proxy); }
  void CancelAll() override {
    ++cancelAlls;
    for (const auto& request : requests) request->Cancel();
  }
  void ResumePaused() override { ++resumes; }

  std::vector<std::shared_ptr<ScriptedTunnelRequest>> requests;
  std::vector<oxhelper::ProxyOptions> proxies;
  int cancelAlls = 0;
  int resumes = 0;
};

}  // namespace oxtest::transporttest
