// Drives the HTTP tunnel's client connection, plain or fast, through a
// scripted HTTP client whose answers come from the input: statuses, proxy
// fields, body pieces, the end of each request in any order, commands sent
// through its carrier, reads of a streaming upload and replies to the
// proxy-credentials request. At the end the carrier ends and everything
// queued runs. Traps when the connect handler did not run exactly once, when
// a command's handler ran more than once or neither ran nor was handed on in
// the ended carrier's state, when a connect is still open at the end, and on
// every crash or read out of bounds.
//
// Input: one byte of options (bit 0: fast mode; bit 1: a proxy-credentials
// request is installed), then operations of one byte each with their
// arguments: 0 status (request, status), 1 body piece (request, length,
// bytes), 2 end (request, state, status), 3 a command, 4 a streaming read
// (request, size), 5 carrier StartRead, 6 proxy reply (accept).
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/connection/ScriptedTunnelHttpClient.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/carrier/TcpCarrierDeactivationState.h"
#include "transport/connection/CHttpConnectionOutgoing.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::http_tunnel_client_fuzz {
namespace {

using oxtest::transporttest::ScriptedTunnelHttpClient;
using oxtest::transporttest::ScriptedTunnelRequest;

constexpr int kStatuses[] = {200, 204, 407, 500, 404, 0};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t length) {
    const std::size_t n = std::min(length, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  Input input(data, size);
  const std::uint8_t options = input.Byte();
  boost::asio::io_context io;
  auto poll = [&io] {
    io.restart();
    io.poll();
  };
  auto clock = oxtest::ManualClock::Create();
  auto client = std::make_shared<ScriptedTunnelHttpClient>();
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 88);
  session->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
  auto connection = std::make_shared<oxasiolib::CHttpConnectionOutgoing>(
      io, (options & 1) != 0, [client](const oxhttp::HttpClientParameters&) { return client; },
      [] { return 100000001u; }, clock->Factory());
  auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
      connection, session, 4096, oxhelper::CarrierType::None, false, clock->Factory()));
  session->SetRouterCarrier(carrier);
  connection->setRemoteSession(carrier);
  carrier->Activate();

  std::vector<oxasiolib::IConnection::ProxyAuthenticationReply> replies;
  if ((options & 2) != 0) {
    oxasiolib::IConnection::SetProxyAuthenticationHandler(
        [&replies](const std::wstring&, oxasiolib::IConnection::ProxyAuthenticationReply reply) {
          replies.push_back(std::move(reply));
        });
  } else {
    oxasiolib::IConnection::SetProxyAuthenticationHandler({});
  }
  int connectCalls = 0;
  connection->Connect("127.0.80.2", 80, std::nullopt, [&connectCalls](oxasiolib::ConnectResult) { ++connectCalls; },
                      20);
  poll();

  auto calls = std::make_shared<std::vector<int>>();
  auto request = [&](std::uint8_t index) -> ScriptedTunnelRequest* {
    if (client->requests.empty()) return nullptr;
    return client->requests[index % client->requests.size()].get();
  };
  for (int step = 0; step < 256 && !input.Empty(); ++step) {
    switch (input.Byte() % 7) {
      case 0: {
        ScriptedTunnelRequest* r = request(input.Byte());
        const int status = kStatuses[input.Byte() % 6];
        if (r && !r->Ended()) {
          r->proxyAuthenticate = {"Basic realm=\"oxlab\""};
          r->Headers(status);
        }
        break;
      }
      case 1: {
        ScriptedTunnelRequest* r = request(input.Byte());
        const std::string piece = input.Bytes(input.Byte());
        if (r && !r->Ended()) r->Data(piece);
        break;
      }
      case 2: {
        ScriptedTunnelRequest* r = request(input.Byte());
        const int state = (input.Byte() & 1) != 0 ? 4 : 6;
        const int status = kStatuses[input.Byte() % 6];
        if (r && !r->Ended()) r->Finish(state, status, 0, r->body.size());
        break;
      }
      case 3: {
        const std::size_t index = calls->size();
        calls->push_back(0);
        carrier->SendCmd(oxhelper::CCommand(101), [calls, index](const boost::system::error_code&) {
          ++(*calls)[index];
        }, oxasiolib::SendHandler());
        break;
      }
      case 4: {
        ScriptedTunnelRequest* r = request(input.Byte());
        std::vector<std::uint8_t> buffer(input.Byte());
        if (r && !r->Ended() && r->read) r->read(boost::asio::buffer(buffer));
        break;
      }
      case 5:
        carrier->StartRead();
        break;
      case 6: {
        const bool accept = (input.Byte() & 1) != 0;
        if (!replies.empty()) {
          auto reply = std::move(replies.back());
          replies.pop_back();
          reply(accept, oxhelper::ProxyOptions{L"127.0.80.3", 8080, std::nullopt, std::nullopt});
        }
        break;
      }
    }
    poll();
  }

  carrier->EndCarrier(false, nullptr);
  poll();
  connection->Close(false);
  poll();
  // What the client still holds ends as it would when cancelled.
  for (const auto& r : client->requests) {
    if (!r->Ended()) r->Finish(7, 0, 0, 0);
  }
  replies.clear();
  oxasiolib::IConnection::SetProxyAuthenticationHandler({});
  poll();
  Check(connectCalls == 1);
  Check(!connection->IsConnecting());
  // Commands never handed to the connection leave with their handlers in
  // the ended carrier's state, for the carrier that takes over.
  std::size_t handedOn = 0;
  for (const auto& ended : session->EndedCarriers()) {
    if (auto state = std::dynamic_pointer_cast<oxasiolib::TcpCarrierDeactivationState>(ended.state)) {
      handedOn += state->GetHandlerCount();
    }
  }
  std::size_t uncalled = 0;
  for (const int count : *calls) {
    Check(count <= 1);
    if (count == 0) ++uncalled;
  }
  Check(uncalled == handedOn);
  session->ClearRecords();
  session->SetRouterCarrier(nullptr);
}

}  // namespace
}  // namespace oxfuzz::http_tunnel_client_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  oxfuzz::http_tunnel_client_fuzz::Run(data, size);
  return 0;
}
