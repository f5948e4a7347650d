/*
 * Keeps one token per path attempt to tie the leg half of the exchange to the UDP half. FromLeg
 * creates the token and stores it with the leg and device number, and FromUdp, run by the datagram
 * peer's intercept, looks it up to decide whether and where to acknowledge. Both sides share the
 * attempts and counters under mutex_, so a UDP request can succeed only after a requestState 1 was
 * answered.
 */
#include "tests/peers/router/RouterUdpSide.h"

#include "tests/peers/wire/WireFrames.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

namespace oxtest::peers {
namespace {

// Starts at the highest byte, so F0 03 gives 0x03, then 0x03F0 = 1008. There is no bounds check:
// callers test the body size first.
std::uint32_t RouterUdpRead(const WireOctets& body, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | body[at + static_cast<std::size_t>(i)];
  return value;
}

void RouterUdpWrite(WireOctets& body, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) body[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

RouterUdpSide::RouterUdpSide(const LoopbackBlock& block, FrameLog& log, Options options, SendOnLeg sendOnLeg)
    : options_(options), log_(log), sendOnLeg_(std::move(sendOnLeg)) {
  UdpDatagramPeer::Options peer;
  peer.host = options_.host;
  peer.ownNumber = options_.ownNumber;
  peer.intercept = [this](const WireUdpDatagram& datagram, const Endpoint& from) { return FromUdp(datagram, from); };
  peer_ = std::make_unique<UdpDatagramPeer>(block, log_, peer);
}

// Members die in reverse order of declaration, so without this reset the mutex and attempts used
// by the intercept would go before the peer that calls it.
RouterUdpSide::~RouterUdpSide() { peer_.reset(); }

WireOctets RouterUdpSide::Record(std::uint32_t state) const {
  WireOctets body(32, 0);
  RouterUdpWrite(body, 0, 32, 2);
  RouterUdpWrite(body, 4, state, 4);
  return body;
}

WireOctets RouterUdpSide::InitiationBody() {
  WireOctets body(32, 0);
  RouterUdpWrite(body, 0, 32, 2);
  RouterUdpWrite(body, 4, 5, 4);
  return body;
}

std::optional<WireOctets> RouterUdpSide::FromLeg(std::uint64_t leg, const WireOctets& body) {
  if (body.size() < 8) {
    log_.Note("router udp: type 72 of " + std::to_string(body.size()) + " bytes");
    return std::nullopt;
  }
  const std::uint32_t state = RouterUdpRead(body, 4, 4);
  std::lock_guard lock(mutex_);
  states_.push_back(state);
  // The state is stored before this test, so StatesFromLegs also shows requests that the Silent
  // script ignores.
  if (state != 1 || options_.script == Script::Silent) return std::nullopt;
  Attempt attempt;
  attempt.leg = leg;
  // A body of 8 or 9 bytes is still answered, with deviceNumber left at 0.
  if (body.size() >= 10) attempt.deviceNumber = static_cast<std::uint16_t>(RouterUdpRead(body, 8, 2));
  std::random_device random;
  for (auto& byte : attempt.token) byte = static_cast<std::uint8_t>(random());
  attempts_.push_back(attempt);
  WireOctets response = Record(2);
  const Endpoint udp = peer_->MainEndpoint();
  RouterUdpWrite(response, 2, udp.port(), 2);
  RouterUdpWrite(response, 8, options_.ownNumber, 2);
  RouterUdpWrite(response, 10, options_.packetSize, 2);
  std::copy(attempt.token.begin(), attempt.token.end(), response.begin() + 12);
  RouterUdpWrite(response, 28, udp.address().to_v4().to_uint(), 4);
  return response;
}

bool RouterUdpSide::FromUdp(const WireUdpDatagram& datagram, const Endpoint& from) {
  if (datagram.type != kRequestUdpToRouter) return false;
  // The size test must come first: it covers the state at byte 4 and the token at bytes 12 to 27.
  if (datagram.body.size() < 32 || RouterUdpRead(datagram.body, 4, 4) != 3) {
    log_.Note("router udp: type 72 datagram that is no request");
    return true;
  }
  std::uint64_t leg = 0;
  std::uint16_t deviceNumber = 0;
  bool ack = false;
  {
    std::lock_guard lock(mutex_);
    const auto match = std::find_if(attempts_.begin(), attempts_.end(), [&](const Attempt& attempt) {
      return std::equal(attempt.token.begin(), attempt.token.end(), datagram.body.begin() + 12);
    });
    if (match == attempts_.end()) {
      log_.Note("router udp: request with an unknown token");
      return true;
    }
    leg = match->leg;
    deviceNumber = match->deviceNumber;
    // Counts only requests with a known token. With ackRequest 3, the first two are counted but
    // get no answer.
    ++udpRequests_;
    ack = options_.script != Script::DropUdp &&
          (options_.script != Script::AckOnlyRequestN || udpRequests_ == options_.ackRequest);
    if (ack) ++acks_;
  }
  if (!ack) return true;
  // The lock is released by now because sendOnLeg_ may lead back into FromLeg, which takes the
  // same non-recursive mutex. The device is set before the send, which is given no address itself.
  peer_->SetDeviceOnThread(from, deviceNumber);
  if (options_.script == Script::AckOnTheLeg) {
    sendOnLeg_(leg, Record(4));
  } else {
    peer_->SendUnnumberedOnThread(WireFrameV1(static_cast<std::uint8_t>(kRequestUdpToRouter), Record(4)),
                                  options_.script == Script::AnswerFromOtherPort);
  }
  return true;
}

std::vector<std::uint32_t> RouterUdpSide::StatesFromLegs() const {
  std::lock_guard lock(mutex_);
  return states_;
}

int RouterUdpSide::UdpRequests() const {
  std::lock_guard lock(mutex_);
  return udpRequests_;
}

int RouterUdpSide::AcksSent() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

}  // namespace oxtest::peers
