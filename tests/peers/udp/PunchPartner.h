#pragma once
// The second machine of a hole punch, for the tests and the partner program:
// it plays the partner's side against the device's hole puncher, written from
// the records' layout and the protocol's description with the peer kit's own
// code (WireDatagram, its own record code), never the product's machine. Its
// flows (CMD_UDPFLOWCONTROL, 97, 156 bytes) travel over the session through
// the sender the owner gives (the scripted partner's routed leg); the
// device's carrier commands come in through FromDevice. Its datagrams leave
// one UDP socket of its own on an address of the loopback block.
//
// Its datagrams carry its own connection number, (client ID + connection id)
// mod 65,536, in the legacy header (3 bytes); its punch initiations carry the
// connection id in bytes 4-7. In order:
//   - a handshake session (the partner's identify announced above 38): the
//     asking side (mode 1) sends handshake 11 (its feature bits, connection
//     number, flow control 0, its ping version) and pings once handshake 12
//     comes; the other side answers the device's 11 with 12 (the smaller
//     version) and waits for the request;
//   - master pings (kind 1 and 2, client ID and connection id) to the two ping
//     destinations; a ping OK (kind 3) is taken only from them, and gives the
//     partner's public address, ports and small values;
//   - mode 1 then sends the UDP request (flow 1); mode 0 waits for the
//     device's request and sends the punch initiation (2) after its own ping OK;
//   - on a punch initiation (2) it punches and answers 3; on 3 it punches and
//     confirms with 4; on 4 it punches: punches (ping kind 5) go to each of
//     the device's local addresses at its local port, then to its public
//     address at each public port (at most 20, up to the first 0);
//   - each punch of the device is answered with flow 5 (the punch's own
//     address field and port), at most 64; the first one that arrives is
//     also punched back, to the addresses of the device's last punch
//     initiation, as the device does on the partner's first punch;
//   - the device's flow 5 is taken only for an address and port it punched:
//     that endpoint is the device ("udp: punched a=ADDRESS:PORT"), and the MTU
//     tests (448 and 1008 bytes) go there;
//   - each MTU test of the device is answered with flow 6 (the smaller of its
//     claimed and its real size), at most 16;
//   - the device's flow 6: mode 0 answers 7; mode 1 notes that the device
//     can receive. The device's flow 7 notes that it can send. Mode 1 sends
//     the switch announcement (8) once both are known;
//   - mode 0, on the device's flow 8, reports its switch (9) and asks the
//     device to switch the session's carrier (CMD_CARRIER_SWITCH 58, role 2,
//     state 1);
//   - a switch request of the device (58, role 2, state 1) is answered with
//     state 2; either way "udp: carrier switched" once. From then on the
//     path is the session's active carrier: the owner's own commands go
//     there (SendOverPath), the switch commands stay on the session's leg.
//     A switch of the device back to the leg (role 1: a request, answered
//     with state 2, or its report) moves them back;
//   - each heartbeat (108) of the device is answered with one;
//   - the device's bandwidth tests over the path (CMD_BANDWIDTH_TEST, 64:
//     a 32-byte header, then the request's padding) are answered there, as
//     each end answers the other's: a round-trip request (test 2) at once
//     with its sequence number; a capacity burst (test 1) when its last
//     packet (position 2) comes, with the microseconds since its first
//     (position 1) came, a burst whose first packet it never saw is not
//     answered. Answers are 32 bytes with the response flag set. It runs no
//     tests of its own;
//   - the device's other commands over the path go to the owner.
// Every line it has to say goes to the owner's line function.
//
// What it infers: that a command goes over the path as one datagram, cut
// no further (it cuts nothing, so a frame above 1008 bytes, the most the
// path carries, stays on the leg); that the master pings may be sent again (every 2 s, at
// most five times) when no destination answers, where the device would ask
// the master instead; that a legacy header is taken in both directions while
// neither side asked for flow control v2.

#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireDatagram.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::peers {

class PunchPartner {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  // A carrier command to the device over the session (type, body before its rotation).
  using CommandSender = std::function<void(std::uint8_t type, const std::vector<std::uint8_t>& body)>;
  using LineSink = std::function<void(const std::string& line)>;

  static constexpr std::uint8_t kFlowCommand = 97;
  static constexpr std::uint8_t kCarrierSwitchCommand = 58;
  static constexpr std::size_t kFlowSize = 156;
  static constexpr std::size_t kPingSize = 80;
  static constexpr int kMaxPunchAnswers = 64;
  static constexpr int kMaxMtuAnswers = 16;
  static constexpr int kMaxPunchBatches = 8;

  struct Options {
    // Its socket's address in the block.
    std::uint8_t host = 41;
    std::uint32_t clientId = 0;
    std::uint32_t connectionId = 7;
    // Mode 1: it pings first and asks the device for the UDP request.
    bool asks = true;
    // The session's protocol is above 38: handshakes first.
    bool handshake = true;
    // Its feature bits in the handshakes (0x200: the device may use the
    // endpoint it observes).
    std::uint32_t features = 0;
    std::uint8_t pingVersion = 2;
    std::vector<Endpoint> pingDestinations;
    LineSink onLine;
    // The device's other commands over the path (the session's, once it
    // switched), on the partner's thread.
    std::function<void(std::uint8_t type, const std::vector<std::uint8_t>& body)> onCommand;
  };

  PunchPartner(const LoopbackBlock& block, Options options, CommandSender send);
  PunchPartner(const PunchPartner&) = delete;
  PunchPartner& operator=(const PunchPartner&) = delete;
  ~PunchPartner();

  // Starts its side (the handshake or the pings, as its mode says); its first
  // flow has been handed to the sender when it returns.
  void Start();
  // A carrier command of the device that came over the session (any thread).
  void FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& body);
  // A carrier command of the owner's session (type, body before its
  // rotation) over the path to the device, while the path is the session's
  // active carrier; false otherwise (it is left to the caller). Any thread;
  // commands go out in the order given.
  bool SendOverPath(std::uint8_t type, const std::vector<std::uint8_t>& body);

  Endpoint LocalEndpoint() const { return local_; }
  std::uint16_t OwnNumber() const { return static_cast<std::uint16_t>(options_.clientId + options_.connectionId); }
  // The device's endpoint once one of the partner's punches reached it.
  std::optional<Endpoint> Device() const;
  bool Switched() const;
  // Heartbeats (108) of the device over UDP, and its datagrams of other types.
  std::uint64_t Heartbeats() const;
  std::uint64_t OtherDatagrams() const;
  // The owner's commands it sent over the path.
  std::uint64_t SentOverPath() const;
  // Flows of each kind the device sent.
  int FlowsOfKind(std::uint8_t kind) const;
  // Bandwidth-test answers it sent over the path, per test (1 capacity, 2 round trip).
  std::uint64_t BandwidthAnswers(std::uint16_t test) const;

 private:
  using Record = std::vector<std::uint8_t>;

  template <class Operation>
  void Post(Operation operation);
  void Say(const std::string& line);
  void SendFlow(const Record& flow);
  void SendDatagram(const Endpoint& to, std::uint8_t type, const Record& body);
  void SendMasterPings();
  void ArmPingTimer();
  Record PunchInit(std::uint8_t kind) const;
  void Punch(const Record& flow);
  void Receive();
  void OnDatagram(std::size_t size);
  void OnBandwidthTest(const Record& packet);
  void OnFlow(const Record& flow);
  void OnCarrierSwitch(const Record& body);
  void NoteSwitched();
  void NoteSwitchedBack();
  void MaybeAnnounceSwitch();

  const Options options_;
  const CommandSender send_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer pingTimer_;
  Endpoint local_;
  std::array<std::uint8_t, 4096> received_{};
  Endpoint sender_;

  // On the partner's thread.
  bool pinged_ = false;
  bool pingAnswered_ = false;
  int pingRounds_ = 0;
  std::string publicAddress_;
  std::vector<std::uint16_t> publicPorts_;
  std::uint8_t byte1_ = 0;
  std::uint8_t byte2_ = 0;
  std::uint8_t byte3_ = 0;
  bool requested_ = false;  // mode 0: the device asked for the UDP request
  std::set<std::pair<std::string, std::uint16_t>> punched_;
  int punchBatches_ = 0;
  // The device's last punch initiation (its addresses and ports).
  Record lastInit_;
  int punchAnswers_ = 0;
  int mtuAnswers_ = 0;
  bool mtuSent_ = false;
  bool deviceCanReceive_ = false;
  bool deviceCanSend_ = false;
  bool announced_ = false;
  // When the first packet of the device's current capacity burst came.
  std::optional<std::chrono::steady_clock::time_point> burstStart_;

  mutable std::mutex mutex_;  // what the queries read
  std::optional<Endpoint> device_;
  bool switched_ = false;
  bool onPath_ = false;  // the path is the session's active carrier
  std::uint64_t sentOverPath_ = 0;
  std::uint64_t heartbeats_ = 0;
  std::uint64_t others_ = 0;
  std::array<int, 256> flows_{};
  std::array<std::uint64_t, 3> bandwidthAnswers_{};
  std::thread thread_;
};

}  // namespace oxtest::peers
