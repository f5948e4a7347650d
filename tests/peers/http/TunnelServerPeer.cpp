#include "tests/peers/http/TunnelServerPeer.h"

#include <random>
#include <string_view>
#include <utility>

namespace oxtest::peers {

struct TunnelServerPeer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint32_t sessionId = 0;
  std::uint32_t lastDout = 10000000;
  std::string received;
  std::string pending;
  std::shared_ptr<HttpPeerExchange> waitingDin;
};

namespace {

// The value of a query key ("s=", "p="), or empty.
std::string QueryValue(std::string_view target, std::string_view key) {
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view piece = rest.substr(0, end);
    if (piece.substr(0, key.size()) == key) return std::string(piece.substr(key.size()));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return {};
}

HttpPeerAnswer Data(std::string body) {
  HttpPeerAnswer answer;
  answer.fields = {{"Pragma", "no-cache"}, {"Cache-control", "no-cache, no-store"},
                   {"Content-Type", "application/octet-stream"}};
  answer.body = std::move(body);
  return answer;
}

}  // namespace

TunnelServerPeer::TunnelServerPeer(LoopbackBlock& block, std::uint8_t host) : state_(std::make_shared<State>()) {
  HttpServerPeer::Options options;
  options.host = host;
  options.responder = [state = state_](const std::shared_ptr<HttpPeerExchange>& exchange) {
    Respond(state, exchange);
  };
  http_ = std::make_unique<HttpServerPeer>(block, options);
}

TunnelServerPeer::~TunnelServerPeer() {
  // The connections go first; a din still waiting holds one of them.
  http_.reset();
  std::lock_guard lock(state_->mutex);
  state_->waitingDin.reset();
}

void TunnelServerPeer::Respond(const std::shared_ptr<State>& state,
                               const std::shared_ptr<HttpPeerExchange>& exchange) {
  const std::string target = exchange->Request().target;
  const std::string path = target.substr(0, target.find('?'));
  const std::string session = QueryValue(target, "s=");
  const auto number = [](const std::string& text) { return text.empty() ? 0ul : std::stoul(text); };
  if (number(session) == 0) {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      std::random_device random;
      state->sessionId = std::uniform_int_distribution<std::uint32_t>(10000001, 99999999)(random);
      id = state->sessionId;
    }
    exchange->Answer(Data(std::string("\x17\x24") + std::to_string(id)));
    return;
  }
  if (path.ends_with("dout.aspx")) {
    const auto packet = static_cast<std::uint32_t>(number(QueryValue(target, "p=")));
    auto body = std::make_shared<std::string>();
    // The exchange keeps its body handler: the handler knows it weakly.
    std::weak_ptr<HttpPeerExchange> weak = exchange;
    exchange->OnBody([state, weak, body, packet](std::string_view piece, bool end) {
      body->append(piece);
      if (!end) return;
      {
        std::lock_guard lock(state->mutex);
        if (packet > state->lastDout) {
          state->lastDout = packet;
          state->received += *body;
        }
      }
      state->changed.notify_all();
      if (auto exchange = weak.lock()) exchange->Answer(Data({}));
    });
    return;
  }
  std::string bytes;
  {
    std::lock_guard lock(state->mutex);
    if (state->pending.empty()) {
      state->waitingDin = exchange;
      return;
    }
    bytes = std::exchange(state->pending, {});
  }
  exchange->Answer(Data(std::move(bytes)));
}

void TunnelServerPeer::Send(std::string bytes) {
  std::shared_ptr<HttpPeerExchange> din;
  {
    std::lock_guard lock(state_->mutex);
    state_->pending += bytes;
    din = std::exchange(state_->waitingDin, nullptr);
    if (din) bytes = std::exchange(state_->pending, {});
  }
  if (din) din->Answer(Data(std::move(bytes)));
}

std::string TunnelServerPeer::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool TunnelServerPeer::WaitForReceived(std::size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= bytes; });
}

std::uint32_t TunnelServerPeer::SessionId() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessionId;
}

}  // namespace oxtest::peers
