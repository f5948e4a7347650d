#pragma once
// A request in Running whose attempt is a stand-in for a transfer, driven on
// the calling thread (which runs the client's I/O service alone, so it acts
// as the strand): header lines and body pieces go straight into the
// request's transfer callbacks, as the library would pass them, and the
// stand-in answers the response code of the last status line fed (the
// digits after its first blank; 0 without). For the header rules' tests and
// the response head's fuzz target: no socket, no library transfer.

#include "http/HttpClientImpl.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestImpl.h"
#include "http/HttpRequestImplParameters.h"
#include "http/HttpRequestState.h"
#include "http/ICurlEasyInfo.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest {

class HeaderBlockDriver {
 public:
  explicit HeaderBlockDriver(oxhttp::HttpRequestCallbacks callbacks = {})
      : client_(oxhttp::HttpClientImpl::Create(io_, oxhttp::HttpClientParameters())),
        request_(client_->CreateRequest(std::nullopt)) {
    // The transfer set up here never runs: the service is not run again
    // before the stand-in replaces it.
    request_->Start(std::make_unique<oxhttp::HttpRequestImplParameters>(
        callbacks, oxhttp::HttpRequestDescription(oxhttp::HttpMethod::Get, "http://127.0.0.1:9/",
                                                  oxhttp::HttpHeaders())));
    while (request_->GetState() != oxhttp::HttpRequestState::Running) {
      io_.restart();
      if (io_.run_one() == 0) throw std::logic_error("HeaderBlockDriver: the request did not start");
    }
    request_->UseAttemptForTesting(std::make_unique<StandIn>(code_));
  }
  ~HeaderBlockDriver() {
    request_.reset();
    client_.reset();
    // The request's deletion, the client's and the multi handle's.
    for (;;) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }
  HeaderBlockDriver(const HeaderBlockDriver&) = delete;
  HeaderBlockDriver& operator=(const HeaderBlockDriver&) = delete;

  // One header line as the library passes it: the request's answer.
  std::size_t Feed(std::string_view line) {
    NoteLine(line);
    return request_->CurlHeaderCallback(line.data(), line.size());
  }
  void Body(std::string_view bytes) { request_->CurlWriteCallback(bytes.data(), bytes.size()); }
  // The transfer ends with the library's code.
  void Finish(std::int32_t code) { request_->CurlFinished(code); }

  oxhttp::HttpRequestImpl& Request() { return *request_; }

  // A line the request takes as a status line: no blank first, a blank
  // before any colon.
  static bool IsStatusLine(std::string_view line) {
    if (line.empty() || IsBlank(line.front())) return false;
    for (char c : line) {
      if (c == ':') return false;
      if (IsBlank(c)) return true;
    }
    return false;
  }

  // The response fields the request holds now, counted by the names fed, and
  // their bytes (names and values).
  std::size_t StoredFields() const {
    std::size_t count = 0;
    for (const std::string& name : names_) count += request_->GetResponseHeader(name).size();
    return count;
  }
  std::size_t StoredFieldBytes() const {
    std::size_t bytes = 0;
    for (const std::string& name : names_) {
      for (const std::string& value : request_->GetResponseHeader(name)) bytes += name.size() + value.size();
    }
    return bytes;
  }

 private:
  class StandIn final : public oxhttp::ICurlEasyInfo {
   public:
    explicit StandIn(std::shared_ptr<const std::int32_t> code) : code_(std::move(code)) {}
    std::optional<std::int32_t> GetResponseCode() const override { return *code_; }
    std::optional<std::uint64_t> GetDownloadSize() const override { return 0; }
    std::optional<std::uint64_t> GetUploadSize() const override { return 0; }

   private:
    std::shared_ptr<const std::int32_t> code_;
  };

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

  // A status line (a blank before any colon) sets the stand-in's code; a
  // field's name is remembered for StoredFields.
  void NoteLine(std::string_view line) {
    if (line.empty() || IsBlank(line.front())) return;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ':') {
        names_.insert(std::string(line.substr(0, i)));
        return;
      }
      if (IsBlank(line[i])) {
        std::int32_t code = 0;
        for (std::size_t j = i + 1, digits = 0; j < line.size() && digits < 3 && line[j] >= '0' && line[j] <= '9';
             ++j, ++digits) {
          code = code * 10 + (line[j] - '0');
        }
        *code_ = code;
        return;
      }
    }
  }

  boost::asio::io_context io_;
  std::shared_ptr<oxhttp::HttpClientImpl> client_;
  std::shared_ptr<oxhttp::HttpRequestImpl> request_;
  // The code the stand-in answers (it goes with the attempt's end).
  std::shared_ptr<std::int32_t> code_ = std::make_shared<std::int32_t>(0);
  std::set<std::string, oxhttp::HeaderNameLess> names_;
};

}  // namespace oxtest
