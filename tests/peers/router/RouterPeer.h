#pragma once
// A router for tests (version 1): it listens on 127.A.B.3, port 5938 (the
// device takes the protocol from the port), accepts both ends of a routed
// session (its "legs"), pairs them and relays what each end sends to the
// other. It records every frame in the FrameLog.
//
// What it checks (the device's side is specified): a leg's first command is
// CMD_IDENTIFY (10) with a 32-byte record whose words 3 and 4 are 2 and 41;
// an incoming end (passive leg) then sends CMD_CONNECTTOWAITINGTHREAD (22)
// with the 48-byte route record, request kind (byte 43) 0; an outgoing end
// (active leg) sends CMD_REQUESTCONNECT (11) with the route record, request
// kind 0, 2, 3, 4 or 5, and then CMD_SESSIONMODE (23). A deviation is noted
// in the log as "problem: ..." and listed by Problems().
//
// What it infers (nothing fixes the router's side; kept minimal):
// - Legs pair by crossed IDs and equal ActionID: a leg whose route record
//   says (source S, remote R, ActionID A) pairs with one that says (R, S, A),
//   whichever came first. An instant-support leg (active, request kind 5,
//   remote 0: the device asks for no partner) pairs with the leg that names
//   it (any source, remote S, A) or with another instant-support leg of
//   another source and the same A (the supporter's, whose route the master
//   gave for the session code), and sends no CMD_SESSIONMODE. It pairs at
//   once (or after the pairing delay of the options, or never).
// - Meeting legs (version 2): a participant's leg (active, request kind 2)
//   pairs with the host's leg (kind 3) of the same meeting (the meeting's
//   number is the remote of both route records), whatever their actions;
//   a participant's leg sends no CMD_SESSIONMODE. The legs hear no
//   identify (their frames are numbered as their own identify announces);
//   what they send (the
//   meeting authentication's CMD_MEETINGAUTHENTICATION, 59, among it) is
//   relayed as between any pair. One participant per host leg.
// - A leg's commands wait until it is paired (at most maxWaitingFrames; more
//   are dropped, each a problem). The router has no identify of its own: once
//   paired, each leg gets the other leg's CMD_IDENTIFY first (or the one the
//   test put in its place), then, in order, what the other leg sent.
// - CMD_REQUESTCONNECT and CMD_CONNECTTOWAITINGTHREAD stay with the router;
//   so do CMD_ACK (63) and keep-alive beeps (27), which it answers on the leg
//   itself (unless beeps are silent): the numbering of frames runs per hop,
//   V2 and numbered on a leg exactly when the identify forwarded on it
//   announces V2 frames (flag 0x4), V1 otherwise.
// - CMD_ENDSESSION (53) is answered with CMD_DISCONNECT (13, no body) and
//   passed on.
// - When one leg closes, the router closes the other.
// - A paired leg is read only as fast as the other leg's socket takes what is
//   relayed to it: while more than Options::relayBound bytes wait to be sent
//   on one leg, the router reads nothing more from the other (TCP then holds
//   its sender back), as a router with bounded buffers does.
// - Meeting passwords (when the test asks for them, ChallengeMeetingPasswords):
//   a participant's leg whose meeting has a password key is challenged right
//   after its route command (CMD_MEETINGAUTHENTICATION with class 8 type 4,
//   parameter 100 the challenge). The answer (class 8 type 5) stays with the
//   router; its parameter 100 must be the response the router derives with
//   its own PBKDF2 (HMAC-SHA-1, 1000 rounds, 32 bytes, salt the SHA-1 of a
//   number's 4 bytes little-endian) in a chain: from the meeting's password
//   key and the participant's ID (the route record's source), then from that
//   and the challenge. A wrong answer gets a new challenge (one more). A
//   challenged leg pairs (and what it sent meanwhile is relayed) only once
//   it answered right.
// - CMD_REQUEST_UDP_TO_ROUTER (72) is never relayed: with a UDP side
//   (Options::udp, RouterUdpSide) it answers it, else it drops it.
// - A leg that is still unpaired when the pairing wait has passed gets
//   CMD_NOPARTNERCONNECT (21, no body) and stays open.
// - Reconnects (Options::reconnectable, for the IDs it accepts): once paired,
//   the leg gets a reconnect identity in CMD_SESSIONID (54) after the
//   forwarded identify (its number the leg's connection, a key of its own).
//   CutReconnectableLegs breaks such legs' connections as a broken line
//   would; the partner's leg stays open and what it sends meanwhile is held
//   (at most maxWaitingFrames). A new connection whose first command is
//   CMD_RECONNECT_TO_SESSION (55) with a cut leg's identity takes that leg's
//   place: it continues the leg's numbers, gets CMD_RECONNECT_TO_SESSION_ANSWER
//   (56) result 1 and then what was held. Any other reconnect is answered
//   with result 2 (a problem when it names no leg of the router). The router keeps no copy of what it sent: commands to the
//   device that the reconnect does not acknowledge are a problem. A cut leg
//   not back within Options::reconnectWait closes its partner's leg.
// The route record is read and written with the peer's own codec.

#include "tests/peers/router/RouterUdpSide.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"
#include "tests/peers/wire/PeerServer.h"
#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

// The 48-byte route record, little-endian: source ID, remote ID, router name
// (35 bytes, zero-padded), request kind, ActionID.
struct WireRouteRecord {
  static constexpr std::size_t kSize = 48;
  std::uint32_t source = 0;
  std::uint32_t remote = 0;
  std::string routerName;
  std::uint8_t kind = 0;
  std::uint32_t actionId = 0;
};
std::vector<std::uint8_t> WireRouteRecordBody(const WireRouteRecord& record);
// One bandwidth result the router measured towards a participant: 16 bytes,
// little-endian: participant ID, kind (1 capacity in kbit/s, 2 round-trip
// time in microseconds), value, reliability (0 to 3, 3 final).
struct WireBandwidthRecord {
  std::int32_t id = 0;
  std::int32_t kind = 0;
  std::uint32_t value = 0;
  std::int32_t reliability = 0;
};
WireBytesT WireBandwidthRecordBytes(const WireBandwidthRecord& record);
// The body of CMD_MEETINGAUTHENTICATION (59) with the router's bandwidth
// results: parameter command type 9 of class 8, byte-array lists 100
// (capacities) and 102 (round-trip times) of the elements as given.
WireBytesT WireBandwidthResultsBody(const std::vector<WireBytesT>& capacities,
                                    const std::vector<WireBytesT>& roundTrips);

// The record of a body of exactly 48 bytes; none otherwise.
std::optional<WireRouteRecord> ReadWireRouteRecord(const std::vector<std::uint8_t>& body);

class RouterPeer {
 public:
  static constexpr std::uint16_t kIdentify = 10;
  static constexpr std::uint16_t kRequestConnect = 11;
  static constexpr std::uint16_t kDisconnect = 13;
  static constexpr std::uint16_t kNoPartnerConnect = 21;
  static constexpr std::uint16_t kConnectToWaitingThread = 22;
  static constexpr std::uint16_t kSessionMode = 23;
  static constexpr std::uint16_t kBeep = 27;
  static constexpr std::uint16_t kEndSession = 53;
  static constexpr std::uint16_t kMeetingAuthentication = 59;
  static constexpr std::uint16_t kAck = 63;
  static constexpr std::uint8_t kInstantSupportKind = 5;
  static constexpr std::uint8_t kMeetingParticipantKind = 2;
  static constexpr std::uint8_t kMeetingHostKind = 3;

  struct Options {
    std::uint8_t host = 3;
    std::uint16_t port = 5938;
    bool neverPair = false;
    // Legs that could pair wait this long first.
    std::chrono::milliseconds pairDelay{0};
    // An unpaired leg gets CMD_NOPARTNERCONNECT this long after its route command.
    std::chrono::milliseconds pairWait{std::chrono::seconds(10)};
    bool silentBeeps = false;
    // Legs from these addresses come through the HTTP tunnel (their beeps go unanswered).
    std::vector<boost::asio::ip::address> tunnelAddresses;
    // The identify forwarded to the leg of an ID (by its own identify) instead of its partner's.
    std::map<std::uint32_t, WireIdentify> replaceIdentifyTo;
    std::size_t maxWaitingFrames = 1024;
    // Bytes waiting to be sent on a leg above which the router pauses reading its partner leg.
    std::size_t relayBound = 4u << 20;
    // A leg whose device ends its stream is ended on the router's side too,
    // as a router does (the device's orderly close then completes at once);
    // otherwise it stays half open until the test or the device closes it.
    bool endWithTheDevice = false;
    // A UDP side on the router's address (host), answering type 72.
    std::optional<RouterUdpSide::Options> udp;
    // The IDs whose legs get a reconnect identity and may reconnect (none
    // when empty); called under the router's lock (it must not call the router).
    std::function<bool(std::uint32_t clientId)> reconnectable;
    std::chrono::milliseconds reconnectWait{std::chrono::seconds(30)};
  };

  // What the router knows of one leg.
  struct Leg {
    std::uint64_t connection = 0;
    std::optional<WireIdentify> identify;
    std::optional<WireRouteRecord> record;
    std::uint16_t routeCommand = 0;  // 11 or 22
    std::optional<std::uint64_t> pairedWith;
    bool numbered = false;  // frames to the leg are numbered V2
    bool noPartnerSent = false;
    bool closed = false;
    // Bytes waiting to be sent on the leg, and the times reading it paused
    // for its partner leg, when the record was taken.
    std::size_t queued = 0;
    std::uint64_t readPauses = 0;
    // The reconnect identity handed out, and the reconnects taken.
    std::optional<WireSessionId> reconnectId;
    std::uint32_t reconnects = 0;
  };

  RouterPeer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>());
  RouterPeer(const RouterPeer&) = delete;
  RouterPeer& operator=(const RouterPeer&) = delete;
  ~RouterPeer();

  bool Listening() const { return server_->Listening(); }
  boost::asio::ip::tcp::endpoint Endpoint() const { return server_->Endpoint(); }
  // "127.A.B.3", as a route record names the router.
  std::string Address() const { return Endpoint().address().to_string(); }
  const std::shared_ptr<FrameLog>& Log() const { return log_; }

  std::vector<std::string> Problems() const;
  std::vector<Leg> Legs() const;
  // The leg whose identify named the ID; none before that.
  std::optional<Leg> LegOf(std::uint32_t clientId) const;
  // Waits until the leg of the ID has sent its route command; false after the time-out.
  bool WaitForRouteCommand(std::uint32_t clientId, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the legs of the two IDs are paired; false after the time-out.
  bool WaitForPairing(std::uint32_t first, std::uint32_t second,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A frame to the leg of the ID, framed as the leg's hop is (nothing before it identified).
  void SendToLeg(std::uint32_t clientId, std::uint16_t type, const std::vector<std::uint8_t>& body = {});
  void SendRawToLeg(std::uint32_t clientId, const std::vector<std::uint8_t>& bytes);
  void CloseLeg(std::uint32_t clientId);
  // Breaks the connection of every paired leg with a reconnect identity that
  // is not cut already; the number of legs cut.
  std::size_t CutReconnectableLegs();
  // The router's bandwidth results to the device on the leg of the ID
  // (CMD_MEETINGAUTHENTICATION, 59): lists 100 and 102 of 16-byte records.
  void SendBandwidthResults(std::uint32_t clientId, const std::vector<WireBandwidthRecord>& capacities,
                            const std::vector<WireBandwidthRecord>& roundTrips);
  // The router asks the device on the leg of the ID for a UDP path (requestState 5).
  void InitiateUdp(std::uint32_t clientId);
  // None without Options::udp.
  RouterUdpSide* Udp() { return udp_.get(); }

  // The password key of a meeting by its number (none: no password), called
  // under the router's lock (it must not call the router).
  using MeetingPasswordKeyOf = std::function<std::optional<WireBytesT>(std::uint32_t meetingNumber)>;
  void ChallengeMeetingPasswords(MeetingPasswordKeyOf keyOf, std::uint32_t firstChallenge = 0xDEADBEEF);
  // One answer to a password challenge, in the order they came.
  struct PasswordAnswer {
    std::uint32_t clientId = 0;
    std::uint32_t challenge = 0;
    bool right = false;
    // Parameters 101, 102, 106 and 107 were there.
    bool accessKey = false;
    bool loginAt = false;
    bool account = false;
    bool additionalInfo = false;
  };
  std::vector<PasswordAnswer> PasswordAnswers() const;
  // The response to a challenge (see above).
  static WireBytesT PasswordResponse(const WireBytesT& passwordKey, std::uint32_t participant, std::uint32_t challenge);

 private:
  struct LegState {
    Leg leg;
    std::shared_ptr<PeerConnection> connection;
    std::deque<FrameRecord> waiting;
    std::unique_ptr<boost::asio::steady_timer> wait;
    // Taken by a pairing that waits for its delay.
    bool promised = false;
    // The open password challenge of a participant's leg and its meeting's key.
    std::optional<std::uint32_t> challenge;
    WireBytesT passwordKey;
    // Cut: awaiting its reconnect, with what its partner sent meanwhile.
    bool awaitingReconnect = false;
    std::deque<FrameRecord> held;
  };

  void Accepted(const std::shared_ptr<PeerConnection>& connection);
  // The frame's body is taken when it is relayed.
  void FrameFrom(std::uint64_t id, FrameRecord& frame);
  void ClosedBy(std::uint64_t id);
  // Under the mutex.
  void Problem(const std::string& text);
  void AuditRouteCommand(LegState& state, const FrameRecord& frame);
  static bool IsInstantSupportLeg(const Leg& leg);
  static bool IsMeetingLeg(const Leg& leg);
  void TryPair(LegState& state);
  void Pair(std::uint64_t first, std::uint64_t second);
  // Takes the frame's body.
  void Relay(LegState& to, FrameRecord& frame);
  void SendOn(LegState& to, std::uint16_t type, std::vector<std::uint8_t> body);
  void ArmPairWait(LegState& state);
  // Under the mutex.
  void Challenge(LegState& state, std::uint32_t challenge);
  // True when the frame answered the leg's challenge (it stays with the router).
  bool TakePasswordAnswer(LegState& state, const FrameRecord& frame);
  // A new connection's CMD_RECONNECT_TO_SESSION (under the mutex).
  void TakeReconnect(std::uint64_t id, const FrameRecord& frame);
  // The leg of a connection (a reconnected leg by its new connection too).
  LegState* Find(std::uint64_t id);
  LegState* FindByClient(std::uint32_t clientId);

  const Options options_;
  const std::shared_ptr<FrameLog> log_;
  // The router's timers (pairing delay and wait).
  PeerService timers_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint64_t, LegState> legs_;
  // A reconnected leg's new connection to the leg (its first connection).
  std::map<std::uint64_t, std::uint64_t> reconnected_;
  std::vector<std::string> problems_;
  bool stopping_ = false;
  std::unique_ptr<PeerServer> server_;
  std::unique_ptr<RouterUdpSide> udp_;
  MeetingPasswordKeyOf passwordKeyOf_;
  std::uint32_t firstChallenge_ = 0;
  std::vector<PasswordAnswer> passwordAnswers_;
};

}  // namespace oxtest::peers
