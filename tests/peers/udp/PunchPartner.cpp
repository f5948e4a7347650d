/*
 * Runs the partner's half of a UDP hole punch as a state machine on a single io_context thread.
 * Input arrives two ways: FromDevice posts session commands to OnFlow and OnCarrierSwitch, and the
 * socket's receive loop feeds OnDatagram. Both kinds of handler change the same negotiation
 * fields, which need no lock because they stay on that thread. What other threads may query, and
 * what SendOverPath needs to decide, sits under `mutex_`. The owner's callbacks are called with
 * that mutex released, so they may use the query methods.
 */
#include "tests/peers/udp/PunchPartner.h"

#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kPunchPartnerPingType = 71;
constexpr std::uint8_t kPunchPartnerHeartbeat = 108;
constexpr std::uint8_t kPunchPartnerBandwidthTest = 64;
constexpr std::size_t kPunchPartnerTestHeader = 32;
constexpr std::uint16_t kPunchPartnerCapacityTest = 1;
constexpr std::uint16_t kPunchPartnerRoundTripTest = 2;
constexpr std::uint32_t kPunchPartnerBurstFirst = 1;
constexpr std::uint32_t kPunchPartnerBurstLast = 2;
constexpr std::uint8_t kPunchPartnerMasterPing1 = 1;
constexpr std::uint8_t kPunchPartnerPingOk = 3;
constexpr std::uint8_t kPunchPartnerMtuTest = 4;
constexpr std::uint8_t kPunchPartnerPunch = 5;
constexpr std::uint8_t kPunchPartnerRequestUdp = 1;
constexpr std::uint8_t kPunchPartnerPunchInit = 2;
constexpr std::uint8_t kPunchPartnerPunchInitAnswer = 3;
constexpr std::uint8_t kPunchPartnerPunchInitConfirm = 4;
constexpr std::uint8_t kPunchPartnerPunchReceived = 5;
constexpr std::uint8_t kPunchPartnerMtuReceived = 6;
constexpr std::uint8_t kPunchPartnerSendPossible = 7;
constexpr std::uint8_t kPunchPartnerPrepareSwitch = 8;
constexpr std::uint8_t kPunchPartnerSwitched = 9;
constexpr std::uint8_t kPunchPartnerHandshake = 11;
constexpr std::uint8_t kPunchPartnerHandshake2 = 12;
constexpr std::uint32_t kPunchPartnerRouterRole = 1;
constexpr std::uint32_t kPunchPartnerUdpRole = 2;
// The largest frame (5 header bytes and the body) one datagram of the path carries.
constexpr std::size_t kPunchPartnerPathFrame = 1008;
constexpr std::uint32_t kPunchPartnerSwitchRequest = 1;
constexpr std::uint32_t kPunchPartnerSwitchFinished = 2;
constexpr int kPunchPartnerPingRounds = 5;
constexpr std::chrono::seconds kPunchPartnerPingWait{2};
constexpr std::size_t kPunchPartnerPorts = 20;
constexpr std::uint16_t kPunchPartnerMtuSizes[] = {448, 1008};

// Low byte first, like the other number helpers here: 1008 is stored as F0 03. None of them checks
// bounds, so the record must have its full size beforehand.
void PunchPartnerPut16(std::vector<std::uint8_t>& r, std::size_t at, std::uint16_t value) {
  r[at] = static_cast<std::uint8_t>(value);
  r[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PunchPartnerPut32(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PunchPartnerPut64(std::vector<std::uint8_t>& r, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) r[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t PunchPartnerGet16(const std::vector<std::uint8_t>& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

std::uint32_t PunchPartnerGet32(const std::vector<std::uint8_t>& r, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(r[at + i]) << (8 * i);
  return value;
}

// The text of a field: up to its first 0, at most `width` bytes.
std::string PunchPartnerText(const std::vector<std::uint8_t>& r, std::size_t at, std::size_t width) {
  std::string text;
  for (std::size_t i = at; i < at + width && r[i] != 0; ++i) text.push_back(static_cast<char>(r[i]));
  return text;
}

// At most `limit` characters of the text into the field.
void PunchPartnerPutText(std::vector<std::uint8_t>& r, std::size_t at, const std::string& text, std::size_t limit) {
  // No terminator is written. The field ends properly only because the record was zeroed before
  // and the limit leaves room, or because the reader stops at the field's width.
  std::copy_n(text.begin(), std::min(text.size(), limit), r.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<std::uint8_t> PunchPartnerFlow(std::uint8_t kind) {
  std::vector<std::uint8_t> flow(PunchPartner::kFlowSize, 0);
  flow[0] = kind;
  return flow;
}

std::optional<boost::asio::ip::address> PunchPartnerAddress(const std::string& text) {
  // The error-code overload keeps text that is no address, which may come straight from the
  // device, from throwing on the partner's thread.
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

// `options_` is declared before `socket_`, so its host is ready when the socket binds. Port 0 lets
// the system choose a free port, which is read back into `local_` before the thread exists and
// never changes after. A failed bind throws here, with no thread started yet.
PunchPartner::PunchPartner(const LoopbackBlock& block, Options options, CommandSender send)
    : options_(std::move(options)),
      send_(std::move(send)),
      work_(boost::asio::make_work_guard(io_)),
      socket_(io_, Endpoint(block.Address(options_.host), 0)),
      pingTimer_(io_) {
  local_ = socket_.local_endpoint();
  Receive();
  thread_ = std::thread([this]() { io_.run(); });
}

// The close runs on the partner's thread, as handlers there use the socket and timer without a
// lock. Waiting for it before io_.stop() matters, since a stopped context could leave it unrun and
// the wait endless. The join comes last, before any member is destroyed.
PunchPartner::~PunchPartner() {
  std::promise<void> closed;
  boost::asio::post(io_, [this, &closed]() {
    boost::system::error_code ignored;
    pingTimer_.cancel();
    socket_.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// Brings work from any thread onto the partner's thread. Operations run one at a time and in the
// order posted, which is what keeps the owner's commands in order in SendOverPath.
template <class Operation>
void PunchPartner::Post(Operation operation) {
  boost::asio::post(io_, std::move(operation));
}

// Must not be called from one of the owner's callbacks: those run on the partner's thread, which
// would then wait for an operation only it can run.
void PunchPartner::Start() {
  std::promise<void> started;
  Post([this, &started]() {
    if (!options_.asks) {
      // It waits for the device's handshake or request.
    } else if (!options_.handshake) {
      SendMasterPings();
    } else {
      Record handshake = PunchPartnerFlow(kPunchPartnerHandshake);
      PunchPartnerPut32(handshake, 4, options_.features);
      PunchPartnerPut16(handshake, 8, OwnNumber());
      handshake[146] = options_.pingVersion;
      SendFlow(handshake);
    }
    started.set_value();
  });
  started.get_future().wait();
}

void PunchPartner::FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& body) {
  if (type == kFlowCommand && body.size() >= kFlowSize) {
    // Cutting the copy to exactly 156 bytes, after refusing shorter bodies, lets the flow handlers
    // read any field up to byte 155 without a check of their own.
    Post([this, flow = Record(body.begin(), body.begin() + kFlowSize)]() { OnFlow(flow); });
  } else if (type == kCarrierSwitchCommand && body.size() >= 12) {
    Post([this, body]() { OnCarrierSwitch(body); });
  }
}

bool PunchPartner::SendOverPath(std::uint8_t type, const std::vector<std::uint8_t>& body) {
  // The 5 header bytes count towards the limit, so a body of 1003 bytes still goes over the path
  // and one of 1004 is left to the caller.
  if (type == kCarrierSwitchCommand || type == kFlowCommand || 5 + body.size() > kPunchPartnerPathFrame) return false;
  Endpoint to;
  {
    // The endpoint is copied and the command counted under the lock, while the send itself is
    // posted. The count therefore tells what was accepted for the path, not what arrived.
    std::lock_guard lock(mutex_);
    if (!onPath_ || !device_) return false;
    to = *device_;
    ++sentOverPath_;
  }
  Post([this, to, type, body]() { SendDatagram(to, type, body); });
  return true;
}

std::uint64_t PunchPartner::SentOverPath() const {
  std::lock_guard lock(mutex_);
  return sentOverPath_;
}

std::optional<PunchPartner::Endpoint> PunchPartner::Device() const {
  std::lock_guard lock(mutex_);
  return device_;
}

bool PunchPartner::Switched() const {
  std::lock_guard lock(mutex_);
  return switched_;
}

std::uint64_t PunchPartner::Heartbeats() const {
  std::lock_guard lock(mutex_);
  return heartbeats_;
}

std::uint64_t PunchPartner::OtherDatagrams() const {
  std::lock_guard lock(mutex_);
  return others_;
}

int PunchPartner::FlowsOfKind(std::uint8_t kind) const {
  std::lock_guard lock(mutex_);
  // The array has 256 entries, so each value of `kind` is a valid index.
  return flows_[kind];
}

std::uint64_t PunchPartner::BandwidthAnswers(std::uint16_t test) const {
  std::lock_guard lock(mutex_);
  return test < bandwidthAnswers_.size() ? bandwidthAnswers_[test] : 0;
}

void PunchPartner::Say(const std::string& line) {
  if (options_.onLine) options_.onLine(line);
}

void PunchPartner::SendFlow(const Record& flow) {
  if (send_) send_(kFlowCommand, flow);
}

void PunchPartner::SendDatagram(const Endpoint& to, std::uint8_t type, const Record& body) {
  // The own number wraps at 16 bits: client ID 65,535 with connection id 7 gives 6.
  const WireOctets datagram = WireLegacyDatagram(OwnNumber(), WireFrameV1(type, body));
  boost::system::error_code ignored;
  socket_.send_to(boost::asio::buffer(datagram), to, 0, ignored);
}

// Sends one round to the first two destinations, kind 1 to the first and kind 2 to the second.
// With fewer than two it neither sets `pinged_` nor arms the timer, so no ping OK will be
// accepted.
void PunchPartner::SendMasterPings() {
  if (options_.pingDestinations.size() < 2) return Say("udp: no ping destinations");
  pinged_ = true;
  ++pingRounds_;
  for (std::uint8_t i = 0; i < 2; ++i) {
    Record ping(kPingSize, 0);
    ping[0] = static_cast<std::uint8_t>(kPunchPartnerMasterPing1 + i);
    PunchPartnerPut32(ping, 4, options_.clientId);
    PunchPartnerPut32(ping, 8, options_.connectionId);
    SendDatagram(options_.pingDestinations[i], kPunchPartnerPingType, ping);
  }
  ArmPingTimer();
}

void PunchPartner::ArmPingTimer() {
  pingTimer_.expires_after(kPunchPartnerPingWait);
  pingTimer_.async_wait([this](const boost::system::error_code& error) {
    // `pingAnswered_` is tested besides the error because a wait that had already expired when the
    // answer came can no longer be cancelled.
    if (error || pingAnswered_) return;
    // Rounds go out at about 0, 2, 4, 6 and 8 seconds; the wait that ends at 10 finds five rounds
    // sent and gives up.
    if (pingRounds_ >= kPunchPartnerPingRounds) return Say("udp: the ping destinations did not answer");
    SendMasterPings();
  });
}

// Builds the record shared by flows 2, 3 and 4 from what the ping OK taught and from the socket's
// own address. Until a ping OK has been taken, the public address and ports stay zero.
PunchPartner::Record PunchPartner::PunchInit(std::uint8_t kind) const {
  Record flow = PunchPartnerFlow(kind);
  PunchPartnerPut32(flow, 4, options_.connectionId);
  PunchPartnerPutText(flow, 8, publicAddress_, 15);
  // Twenty ports of two bytes fill offsets 24 to 63 exactly, so a further one would run into the
  // local address at 64.
  for (std::size_t i = 0; i < publicPorts_.size() && i < kPunchPartnerPorts; ++i) {
    PunchPartnerPut16(flow, 24 + 2 * i, publicPorts_[i]);
  }
  PunchPartnerPutText(flow, 64, local_.address().to_string(), 79);
  PunchPartnerPut16(flow, 144, local_.port());
  if (byte1_ != 0) {
    flow[146] = byte1_;
    flow[147] = byte2_;
  }
  return flow;
}

// Sends one punch to each usable endpoint of a punch initiation. The batch limit counts calls of
// any origin, initiations as well as the punch back from OnDatagram, so repeated flows cannot make
// it send without end.
void PunchPartner::Punch(const Record& flow) {
  if (punchBatches_ >= kMaxPunchBatches) return;
  ++punchBatches_;
  Record ping(kPingSize, 0);
  ping[0] = kPunchPartnerPunch;
  const auto punch = [&](const std::string& text, std::uint16_t port) {
    const std::optional<boost::asio::ip::address> address = PunchPartnerAddress(text);
    if (!address || port == 0) return;
    std::fill(ping.begin() + 12, ping.begin() + 30, 0);
    PunchPartnerPutText(ping, 12, text, 16);
    PunchPartnerPut16(ping, 28, port);
    // The key is cut to 16 characters just as the field is, because flow 5 names the endpoint by
    // that field's text and is looked up here.
    punched_.emplace(text.substr(0, 16), port);
    SendDatagram(Endpoint(*address, port), kPunchPartnerPingType, ping);
  };
  // The device's local addresses first, at its local port.
  const std::string locals = PunchPartnerText(flow, 64, 80);
  std::size_t at = 0;
  while (!locals.empty() && at <= locals.size()) {
    // Without a further comma the piece runs to the end of the text and `at` moves past it, which
    // ends the loop. For "a,b" the pieces start at 0 and 2, and `at` then becomes 4, above the
    // size of 3. An empty piece is no address and gets no punch.
    const std::size_t comma = std::min(locals.find(',', at), locals.size());
    punch(locals.substr(at, comma - at), PunchPartnerGet16(flow, 144));
    at = comma + 1;
  }
  const std::string address = PunchPartnerText(flow, 8, 16);
  if (address.empty()) return;
  for (std::size_t i = 0; i < kPunchPartnerPorts; ++i) {
    const std::uint16_t port = PunchPartnerGet16(flow, 24 + 2 * i);
    if (port == 0) break;
    punch(address, port);
  }
}

void PunchPartner::Receive() {
  socket_.async_receive_from(boost::asio::buffer(received_), sender_,
                             [this](const boost::system::error_code& error, std::size_t size) {
                               // Only a cancelled receive or a closed socket ends the loop. After
                               // any other error the datagram is skipped and the next receive
                               // armed, so one failure does not make the partner deaf.
                               if (error == boost::asio::error::operation_aborted || !socket_.is_open()) return;
                               if (!error) OnDatagram(size);
                               Receive();
                             });
}

void PunchPartner::OnDatagram(std::size_t size) {
  const WireOctets bytes(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(size));
  std::optional<WireUdpDatagram> datagram = ReadWireLegacyDatagram(bytes);
  if (!datagram) datagram = ReadWirePlcDatagram(bytes);
  if (!datagram) return;
  if (datagram->type == kPunchPartnerHeartbeat) {
    {
      std::lock_guard lock(mutex_);
      ++heartbeats_;
    }
    SendDatagram(sender_, kPunchPartnerHeartbeat, {});
    return;
  }
  if (datagram->type == kPunchPartnerBandwidthTest) return OnBandwidthTest(datagram->body);
  // A ping type with fewer than 80 bytes is treated as one of the other commands. Past this point
  // each ping field up to byte 79 can be read unchecked.
  if (datagram->type != kPunchPartnerPingType || datagram->body.size() < kPingSize) {
    {
      std::lock_guard lock(mutex_);
      ++others_;
    }
    if (options_.onCommand) options_.onCommand(datagram->type, datagram->body);
    return;
  }
  const Record& ping = datagram->body;
  switch (ping[0]) {
    case kPunchPartnerPingOk: {
      const auto& destinations = options_.pingDestinations;
      // Two destinations were pinged, so two answers are normal. The first one taken settles the
      // address and ports, and the second is ignored rather than starting the next step twice.
      if (pingAnswered_ || !pinged_ || std::find(destinations.begin(), destinations.end(), sender_) == destinations.end()) {
        return;
      }
      pingAnswered_ = true;
      pingTimer_.cancel();
      publicAddress_ = PunchPartnerText(ping, 12, 16);
      publicPorts_.clear();
      // The ports take offsets 28 to 67, right up to the two small values at 68 and 69.
      for (std::size_t i = 0; i < kPunchPartnerPorts; ++i) {
        const std::uint16_t port = PunchPartnerGet16(ping, 28 + 2 * i);
        if (port == 0) break;
        publicPorts_.push_back(port);
      }
      byte1_ = ping[68];
      byte2_ = ping[69];
      if (options_.asks) {
        Record request = PunchPartnerFlow(kPunchPartnerRequestUdp);
        request[147] = byte2_;
        SendFlow(request);
      } else {
        SendFlow(PunchInit(kPunchPartnerPunchInit));
      }
      return;
    }
    case kPunchPartnerMtuTest: {
      // The count is compared before it rises, so tests 1 to 16 are answered and the 17th is not.
      if (mtuAnswers_++ >= kMaxMtuAnswers) return;
      Record answer = PunchPartnerFlow(kPunchPartnerMtuReceived);
      // What arrived, not only what the test claims.
      const std::size_t arrived = datagram->body.size();
      // A test that claims 1008 but arrives with 448 bytes is answered with 448.
      PunchPartnerPut16(answer, 144, static_cast<std::uint16_t>(std::min<std::size_t>(PunchPartnerGet16(ping, 78), arrived)));
      SendFlow(answer);
      return;
    }
    case kPunchPartnerPunch: {
      // The device's first punch that gets here opened the device's side:
      // it is punched back at once (the device's punches may have left
      // after its punch initiation, so that the punches that initiation
      // asked for found the device's side still shut).
      if (punchAnswers_ == 0 && !lastInit_.empty()) Punch(lastInit_);
      if (punchAnswers_++ >= kMaxPunchAnswers) return;
      Record answer = PunchPartnerFlow(kPunchPartnerPunchReceived);
      PunchPartnerPut32(answer, 4, options_.connectionId);
      // The answer repeats the endpoint the device wrote into its punch, bytes 12 to 29 moved to 8
      // to 25, and not the address the datagram came from.
      std::copy(ping.begin() + 12, ping.begin() + 28, answer.begin() + 8);
      answer[24] = ping[28];
      answer[25] = ping[29];
      answer[146] = byte1_;
      // `byte3_` is taken from a flow of kind 2 alone, so it is 0 here until one has come.
      answer[147] = byte3_;
      SendFlow(answer);
      return;
    }
    default: return;
  }
}

// Answers go back to the datagram's sender, whether or not a device endpoint is known yet. The
// packet's header may be longer than 32 bytes, as long as it fits the packet; the answer's is 32.
void PunchPartner::OnBandwidthTest(const Record& packet) {
  // Short or inconsistent packets, and answers (it asks nothing), are dropped.
  if (packet.size() < kPunchPartnerTestHeader) return;
  const std::uint16_t headerLength = PunchPartnerGet16(packet, 0);
  if (headerLength < kPunchPartnerTestHeader || headerLength > packet.size() || packet[4] != 0) return;
  const std::uint16_t test = PunchPartnerGet16(packet, 2);
  Record answer(kPunchPartnerTestHeader, 0);
  PunchPartnerPut16(answer, 0, static_cast<std::uint16_t>(kPunchPartnerTestHeader));
  PunchPartnerPut16(answer, 2, test);
  answer[4] = 1;
  if (test == kPunchPartnerRoundTripTest) {
    PunchPartnerPut32(answer, 12, PunchPartnerGet32(packet, 12));
  } else if (test == kPunchPartnerCapacityTest) {
    const std::uint32_t position = PunchPartnerGet32(packet, 8);
    const auto now = std::chrono::steady_clock::now();
    // A new first packet replaces the start of a burst that never finished, so the old burst
    // cannot lengthen the new one's time.
    if (position == kPunchPartnerBurstFirst) {
      burstStart_ = now;
      return;
    }
    if (position != kPunchPartnerBurstLast || !burstStart_) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *burstStart_);
    // Cleared so that a repeated last packet gets no second answer. A burst whose last packet
    // comes 1,500 microseconds after its first is answered with 1,500 at offset 24.
    burstStart_.reset();
    PunchPartnerPut64(answer, 24, static_cast<std::uint64_t>(elapsed.count()));
  } else {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Only tests 1 and 2 get this far, so the index stays within the three counters.
    ++bandwidthAnswers_[test];
  }
  SendDatagram(sender_, kPunchPartnerBandwidthTest, answer);
}

// Advances the negotiation by one flow of the device. Each flow is counted first, even one that
// its case then ignores because of the mode or because it is a repeat.
void PunchPartner::OnFlow(const Record& flow) {
  const std::uint8_t kind = flow[0];
  {
    std::lock_guard lock(mutex_);
    ++flows_[kind];
  }
  switch (kind) {
    case kPunchPartnerHandshake: {
      if (options_.asks) return;
      Record answer = PunchPartnerFlow(kPunchPartnerHandshake2);
      PunchPartnerPut32(answer, 4, options_.features);
      PunchPartnerPut16(answer, 8, OwnNumber());
      // With 3 from the device and 2 of its own, the answer carries 2.
      answer[146] = std::min(flow[146], options_.pingVersion);
      SendFlow(answer);
      return;
    }
    case kPunchPartnerHandshake2:
      // A repeated handshake 12 finds `pinged_` set and starts no second series of pings beside
      // the timer's.
      if (options_.asks && !pinged_) SendMasterPings();
      return;
    case kPunchPartnerRequestUdp:
      if (!options_.asks && !requested_) {
        requested_ = true;
        SendMasterPings();
      }
      return;
    // Each of the three initiation kinds is kept in `lastInit_` before anything is sent, so the
    // punch back in OnDatagram has the latest addresses. Kinds 2 and 3 are answered with the next
    // kind, and kind 4 ends the exchange.
    case kPunchPartnerPunchInit:
      byte3_ = flow[147];
      lastInit_ = flow;
      Punch(flow);
      SendFlow(PunchInit(kPunchPartnerPunchInitAnswer));
      return;
    case kPunchPartnerPunchInitAnswer:
      lastInit_ = flow;
      Punch(flow);
      SendFlow(PunchInit(kPunchPartnerPunchInitConfirm));
      return;
    case kPunchPartnerPunchInitConfirm:
      lastInit_ = flow;
      Punch(flow);
      return;
    case kPunchPartnerPunchReceived: {
      const std::string text = PunchPartnerText(flow, 8, 16);
      const std::uint16_t port = PunchPartnerGet16(flow, 24);
      const std::optional<boost::asio::ip::address> address = PunchPartnerAddress(text);
      // Only an endpoint it punched: the device names where its MTU tests go.
      if (!address || punched_.count({text, port}) == 0) return;
      {
        std::lock_guard lock(mutex_);
        // The first confirmed endpoint stays for good. Later flows 5, for the same endpoint or
        // another, neither move the path nor repeat the line and the tests.
        if (device_) return;
        device_ = Endpoint(*address, port);
      }
      Say("udp: punched a=" + text + ":" + std::to_string(port));
      if (mtuSent_) return;
      mtuSent_ = true;
      // Each size is the length of the test's body and is also written at offset 78, so the
      // receiver can compare what was claimed with what came.
      for (const std::uint16_t size : kPunchPartnerMtuSizes) {
        Record test(size, 0);
        test[0] = kPunchPartnerMtuTest;
        PunchPartnerPut32(test, 4, options_.clientId);
        PunchPartnerPut32(test, 8, options_.connectionId);
        PunchPartnerPut16(test, 78, size);
        SendDatagram(Endpoint(*address, port), kPunchPartnerPingType, test);
      }
      return;
    }
    case kPunchPartnerMtuReceived:
      if (options_.asks) {
        deviceCanReceive_ = true;
        MaybeAnnounceSwitch();
      } else {
        SendFlow(PunchPartnerFlow(kPunchPartnerSendPossible));
      }
      return;
    case kPunchPartnerSendPossible:
      deviceCanSend_ = true;
      MaybeAnnounceSwitch();
      return;
    case kPunchPartnerPrepareSwitch: {
      if (options_.asks) return;
      // Its switch: reported, and the session's carrier asked for.
      SendFlow(PunchPartnerFlow(kPunchPartnerSwitched));
      Record request(12, 0);
      PunchPartnerPut32(request, 0, 12);
      PunchPartnerPut32(request, 4, kPunchPartnerUdpRole);
      PunchPartnerPut32(request, 8, kPunchPartnerSwitchRequest);
      if (send_) send_(kCarrierSwitchCommand, request);
      return;
    }
    default: return;
  }
}

// Called after flow 6 and after flow 7, since the two may come in either order. Whichever
// completes the pair sends the announcement, and `announced_` stops later repeats.
void PunchPartner::MaybeAnnounceSwitch() {
  if (!options_.asks || announced_ || !deviceCanReceive_ || !deviceCanSend_) return;
  announced_ = true;
  SendFlow(PunchPartnerFlow(kPunchPartnerPrepareSwitch));
}

// Handles both directions of a switch. Role 2 with state 1 is answered with state 2 and turns the
// path on; role 1 with state 2 gets no answer and turns it off. Leaving state 2 unanswered keeps
// the two ends from replying to each other endlessly.
void PunchPartner::OnCarrierSwitch(const Record& body) {
  const std::uint32_t role = PunchPartnerGet32(body, 4);
  const std::uint32_t state = PunchPartnerGet32(body, 8);
  if (role != kPunchPartnerUdpRole && role != kPunchPartnerRouterRole) return;
  if (state == kPunchPartnerSwitchRequest) {
    Record answer(12, 0);
    PunchPartnerPut32(answer, 0, 12);
    PunchPartnerPut32(answer, 4, role);
    PunchPartnerPut32(answer, 8, kPunchPartnerSwitchFinished);
    // The answer is given to the session's sender before `onPath_` changes, so SendOverPath
    // accepts nothing on account of this switch until the answer has been handed over.
    if (send_) send_(kCarrierSwitchCommand, answer);
  } else if (state != kPunchPartnerSwitchFinished) {
    return;
  }
  if (role == kPunchPartnerUdpRole) {
    NoteSwitched();
  } else {
    NoteSwitchedBack();
  }
}

void PunchPartner::NoteSwitched() {
  {
    std::lock_guard lock(mutex_);
    // Set before the early return, so a second switch after a switch back opens the path again
    // although the line is said only once.
    onPath_ = true;
    if (switched_) return;
    switched_ = true;
  }
  Say("udp: carrier switched");
}

// Only the path is turned off. `switched_` stays set, so Switched() tells that a switch has
// happened, not that the path is active now.
void PunchPartner::NoteSwitchedBack() {
  std::lock_guard lock(mutex_);
  onPath_ = false;
}

}  // namespace oxtest::peers
