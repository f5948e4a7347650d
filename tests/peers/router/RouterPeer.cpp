/*
 * Stands between two connected devices and passes commands from one to the other. An accepted
 * connection becomes an entry in legs_, and FrameFrom sorts what it sends: opening commands are
 * audited and kept, later ones wait in the leg's queue until TryPair finds a partner and Pair
 * joins the two, and from then on they go straight through Relay. Connection callbacks, timer
 * callbacks and the test's own calls share this state under mutex_, which is not recursive, so the
 * private helpers expect it to be held already. Callbacks carry a leg's number, not a pointer, and
 * look the leg up again under the lock. The waiting functions sleep on changed_, so a change they
 * test for must be followed by a notify.
 */
#include "tests/peers/router/RouterPeer.h"

#include <algorithm>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <sstream>
#include <utility>

namespace oxtest::peers {
namespace {

// Writes the lowest byte first: 0x01020304 becomes 04 03 02 01. Nothing is bounds-checked, so
// offset + 4 must lie within the vector.
void RouterPutLE(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t RouterGetLE(const std::vector<std::uint8_t>& in, std::size_t offset) {
  std::uint32_t value = 0;
  // The cast comes before the shift: a plain byte is promoted to signed int, and 0x80 or more
  // shifted by 24 would reach its sign bit.
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return value;
}

// The offsets tile the record without gaps: the name takes bytes 8 to 42 (8 + 35 = 43), the kind
// byte 43, the action bytes 44 to 47, which ends at kSize, 48.
constexpr std::size_t kRouterNameOffset = 8;
constexpr std::size_t kRouterNameBytes = 35;
constexpr std::size_t kRouterKindOffset = 43;
constexpr std::size_t kRouterActionOffset = 44;
constexpr std::size_t kRouterIdentifySize = 32;

}  // namespace

std::vector<std::uint8_t> WireRouteRecordBody(const WireRouteRecord& record) {
  // Zero-filled first, so the name's padding and its terminator need no writing of their own.
  std::vector<std::uint8_t> body(WireRouteRecord::kSize, 0);
  RouterPutLE(body, 0, record.source);
  RouterPutLE(body, 4, record.remote);
  // At most 34 bytes are copied, which keeps byte 42 zero as a terminator: a name of 40 characters
  // is cut to its first 34.
  const std::size_t name = std::min(record.routerName.size(), kRouterNameBytes - 1);
  std::copy_n(record.routerName.begin(), name, body.begin() + kRouterNameOffset);
  body[kRouterKindOffset] = record.kind;
  RouterPutLE(body, kRouterActionOffset, record.actionId);
  return body;
}

std::optional<WireRouteRecord> ReadWireRouteRecord(const std::vector<std::uint8_t>& body) {
  // This exact length is what lets the fixed offsets below be read without further checks.
  if (body.size() != WireRouteRecord::kSize) return std::nullopt;
  WireRouteRecord record;
  record.source = RouterGetLE(body, 0);
  record.remote = RouterGetLE(body, 4);
  // Stops at the first zero or after 35 bytes, so a field filled without a terminator is still
  // read whole, though WireRouteRecordBody would write only 34 of those bytes back.
  for (std::size_t i = 0; i < kRouterNameBytes && body[kRouterNameOffset + i] != 0; ++i) {
    record.routerName.push_back(static_cast<char>(body[kRouterNameOffset + i]));
  }
  record.kind = body[kRouterKindOffset];
  record.actionId = RouterGetLE(body, kRouterActionOffset);
  return record;
}

// The parameters are moved from in the initialiser list, so the body reads options_ and log_. The
// server and the UDP side are made here and not in the list, when the mutex and the maps their
// callbacks use already exist.
RouterPeer::RouterPeer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log)
    : options_(std::move(options)), log_(std::move(log)) {
  PeerServer::Options serverOptions;
  serverOptions.host = options_.host;
  serverOptions.port = options_.port;
  serverOptions.answerBeeps = !options_.silentBeeps;
  serverOptions.tunnelAddresses = options_.tunnelAddresses;
  serverOptions.endWithTheDevice = options_.endWithTheDevice;
  serverOptions.onAccept = [this](const std::shared_ptr<PeerConnection>& connection) { Accepted(connection); };
  server_ = std::make_unique<PeerServer>(block, serverOptions, log_);
  if (options_.udp) {
    // A copy, because options_ is const and the UDP side must take the router's own host, whatever
    // the test put there.
    RouterUdpSide::Options udp = *options_.udp;
    udp.host = options_.host;
    // The callback locks mutex_ itself, while FrameFrom calls FromLeg with the mutex held. The UDP
    // side must therefore not run it from inside FromLeg, or the thread would block on itself.
    udp_ = std::make_unique<RouterUdpSide>(block, *log_, udp, [this](std::uint64_t leg, const WireOctets& body) {
      std::lock_guard lock(mutex_);
      if (LegState* state = Find(leg); state && !stopping_) SendOn(*state, RouterUdpSide::kRequestUdpToRouter, body);
    });
  }
}

// Teardown depends on its order. The UDP side goes first and without the lock, since its callback
// takes it; then stopping_ makes late callbacks return early; the timers stop before the legs that
// own them are destroyed, and the server goes last.
RouterPeer::~RouterPeer() {
  udp_.reset();
  // The legs hold connections of the server's service and timers of the
  // router's own: both go while their services still exist.
  std::map<std::uint64_t, LegState> gone;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapped out so that the connections and timers are destroyed after the mutex is released,
    // not under it.
    gone.swap(legs_);
  }
  timers_.Stop();
  gone.clear();
  server_.reset();
}

// The handlers capture the number and not the shared pointer: a connection whose own handler held
// it would keep itself alive.
void RouterPeer::Accepted(const std::shared_ptr<PeerConnection>& connection) {
  const std::uint64_t id = connection->Id();
  connection->SetFrameHandler([this, id](FrameRecord& frame) { FrameFrom(id, frame); });
  connection->SetCloseHandler([this, id] { ClosedBy(id); });
  std::lock_guard lock(mutex_);
  LegState& state = legs_[id];
  state.leg.connection = id;
  state.connection = connection;
}

void RouterPeer::Problem(const std::string& text) {
  problems_.push_back(text);
  log_->Note("problem: " + text);
}

// One lookup in reconnected_ is enough, because its values are the legs' first connection numbers
// and never another alias. A leg 3 that came back as connection 7 and later as 9 is found under 3,
// 7 and 9.
RouterPeer::LegState* RouterPeer::Find(std::uint64_t id) {
  if (const auto leg = reconnected_.find(id); leg != reconnected_.end()) id = leg->second;
  const auto found = legs_.find(id);
  return found == legs_.end() ? nullptr : &found->second;
}

// Legs stay in the map after they close, so when two legs identified with the same ID the one with
// the lowest connection number is returned, closed or not.
RouterPeer::LegState* RouterPeer::FindByClient(std::uint32_t clientId) {
  for (auto& [id, state] : legs_) {
    if (state.leg.identify && state.leg.identify->clientId == clientId) return &state;
  }
  return nullptr;
}

// The branches run in a fixed order: reconnect, identify, UDP request, route command, password
// answer, and then relay, hold or queue. The early ones only read the frame; the last three move
// its contents away, so nothing may use the frame after them.
void RouterPeer::FrameFrom(std::uint64_t id, FrameRecord& frame) {
  // Tested before the lock is taken: SendOn runs with the mutex held, and an outgoing frame
  // reported from within it would otherwise lock a second time.
  if (frame.direction != FrameDirection::In) return;
  std::lock_guard lock(mutex_);
  LegState* state = Find(id);
  // A cut connection's late frames: its leg has another connection now.
  if (stopping_ || !state || state->connection->Id() != id) return;
  const std::uint16_t type = frame.Type();
  // Left out ahead of the first-command check, so a beep before the identify is not a problem.
  if (type == kBeep || type == kAck) return;
  // Built only for a problem: every relayed frame passes here.
  const auto where = [id] { return "[" + std::to_string(id) + "] "; };
  // Only a connection that has not identified yet may take over a leg. TakeReconnect can erase
  // this very entry from legs_, so state must not be touched after it returns.
  if (type == kWireReconnectToSession && !state->leg.identify && options_.reconnectable) {
    TakeReconnect(id, frame);
    return;
  }
  // Noted but not refused: the frame goes on through the branches below, and the next one is noted
  // again as long as no identify has come.
  if (!state->leg.identify && type != kIdentify) {
    Problem(where() + "first command is type " + std::to_string(type) + ", not CMD_IDENTIFY");
  }
  // Only the first identify is kept here; a later one runs on and is queued or relayed like an
  // ordinary command.
  if (type == kIdentify && !state->leg.identify) {
    const std::optional<WireIdentify> identify = ReadWireIdentify(frame.body);
    if (!identify || frame.body.size() != kRouterIdentifySize) {
      Problem(where() + "CMD_IDENTIFY of " + std::to_string(frame.body.size()) + " bytes");
      // A default identify stands in for the unreadable one, so the commands that follow are not
      // reported as coming before an identify.
      state->leg.identify = WireIdentify{};
    } else {
      if (identify->major != 2 || identify->minor != 41) {
        Problem(where() + "CMD_IDENTIFY names version " + std::to_string(identify->major) + "." +
                std::to_string(identify->minor));
      }
      state->leg.identify = identify;
    }
    changed_.notify_all();
    return;
  }
  // Handled ahead of the pairing branches, so a leg may ask for its UDP path before it has a
  // partner.
  if (type == RouterUdpSide::kRequestUdpToRouter) {
    if (udp_) {
      if (const std::optional<WireOctets> reply = udp_->FromLeg(id, frame.body)) {
        SendOn(*state, RouterUdpSide::kRequestUdpToRouter, *reply);
      }
    }
    return;
  }
  if (type == kRequestConnect || type == kConnectToWaitingThread) {
    // AuditRouteCommand sets routeCommand even when the record is unreadable, so this catches a
    // second try as well; the first command stays in force.
    if (state->leg.routeCommand != 0) {
      Problem(where() + "a second route command (" + std::to_string(type) + ")");
      return;
    }
    // Has to come first: the meeting test, the password lookup and TryPair read the command and
    // the record it stores.
    AuditRouteCommand(*state, frame);
    // The challenge is set before TryPair below, which passes over a challenged leg. Set later,
    // the participant could be paired without having answered.
    if (passwordKeyOf_ && IsMeetingLeg(state->leg) && state->leg.record->kind == kMeetingParticipantKind) {
      if (std::optional<WireBytesT> key = passwordKeyOf_(state->leg.record->remote)) {
        state->passwordKey = std::move(*key);
        Challenge(*state, firstChallenge_);
      }
    }
    // Armed before the search so that a pairing made at once can cancel the timer.
    ArmPairWait(*state);
    TryPair(*state);
    changed_.notify_all();
    return;
  }
  // Judges only the first command after the route command: once something is queued, or the leg is
  // paired, the order is no longer checked. A wrong command is queued all the same.
  if (state->leg.routeCommand == kRequestConnect && !IsInstantSupportLeg(state->leg) &&
      !(IsMeetingLeg(state->leg) && state->leg.record->kind == kMeetingParticipantKind) && !state->leg.pairedWith &&
      state->waiting.empty() && type != kSessionMode) {
    Problem(where() + "CMD_REQUESTCONNECT is followed by type " + std::to_string(type) + ", not CMD_SESSIONMODE");
  }
  // A frame that does not answer an open challenge falls through and travels on like other
  // commands.
  if (type == kMeetingAuthentication && TakePasswordAnswer(*state, frame)) return;
  if (type == kEndSession) SendOn(*state, kDisconnect, {});
  if (state->leg.pairedWith) {
    LegState* other = Find(*state->leg.pairedWith);
    // Tested before closed, because a cut leg is marked closed too once ClosedBy has run; the
    // other way round, what should be held for the reconnect would be dropped.
    if (other && other->awaitingReconnect) {
      if (other->held.size() >= options_.maxWaitingFrames) {
        Problem(where() + "more than " + std::to_string(options_.maxWaitingFrames) +
                " commands wait for a reconnect, type " + std::to_string(type) + " dropped");
      } else {
        other->held.push_back(std::move(frame));
      }
    } else if (other && !other->leg.closed) {
      Relay(*other, frame);
    }
    return;
  }
  // With the default of 1024 the 1025th command is dropped and the earlier ones keep their order.
  // Pair empties this queue.
  if (state->waiting.size() >= options_.maxWaitingFrames) {
    Problem(where() + "more than " + std::to_string(options_.maxWaitingFrames) +
            " commands wait for a partner, type " + std::to_string(type) + " dropped");
    return;
  }
  state->waiting.push_back(std::move(frame));
}

// Stores the command before it tries the record. A leg with an unreadable record thus counts as
// having sent its route command, but TryPair never matches it and the pairing wait ends in
// CMD_NOPARTNERCONNECT.
void RouterPeer::AuditRouteCommand(LegState& state, const FrameRecord& frame) {
  const std::uint16_t type = frame.Type();
  std::ostringstream where;
  where << "[" << state.leg.connection << "] ";
  state.leg.routeCommand = type;
  state.leg.record = ReadWireRouteRecord(frame.body);
  if (!state.leg.record) {
    Problem(where.str() + "route record of " + std::to_string(frame.body.size()) + " bytes in type " +
            std::to_string(type));
    return;
  }
  const std::uint8_t kind = state.leg.record->kind;
  // Kind 1 is wrong in either type, and kind 2 is right in type 11 but wrong in type 22. A wrong
  // kind is only noted: the leg keeps its record and can still pair.
  const bool kindOk =
      type == kConnectToWaitingThread ? kind == 0 : (kind == 0 || kind == 2 || kind == 3 || kind == 4 || kind == 5);
  if (!kindOk) {
    Problem(where.str() + "request kind " + std::to_string(kind) + " in type " + std::to_string(type));
  }
}

// True only when there is a record, so callers may dereference it after this test.
bool RouterPeer::IsMeetingLeg(const Leg& leg) {
  return leg.routeCommand == kRequestConnect && leg.record &&
         (leg.record->kind == kMeetingParticipantKind || leg.record->kind == kMeetingHostKind);
}

// The remote must be 0 as well: a leg of kind 5 that names a partner pairs by crossed IDs and is
// expected to send CMD_SESSIONMODE.
bool RouterPeer::IsInstantSupportLeg(const Leg& leg) {
  return leg.routeCommand == kRequestConnect && leg.record && leg.record->kind == kInstantSupportKind &&
         leg.record->remote == 0;
}

void RouterPeer::ArmPairWait(LegState& state) {
  state.wait = std::make_unique<boost::asio::steady_timer>(timers_.Io(), options_.pairWait);
  const std::uint64_t id = state.leg.connection;
  state.wait->async_wait([this, id](const boost::system::error_code& error) {
    // An error means the timer was cancelled or destroyed, so nothing is to be said to the leg.
    if (error) return;
    std::lock_guard lock(mutex_);
    LegState* waiting = Find(id);
    // Looked at again because a cancel comes too late for a handler that is already queued; such a
    // handler runs without an error although the leg has been paired.
    if (stopping_ || !waiting || waiting->leg.pairedWith || waiting->leg.closed) return;
    waiting->leg.noPartnerSent = true;
    SendOn(*waiting, kNoPartnerConnect, {});
    changed_.notify_all();
  });
}

// Searches from the side of the leg that just became ready. The rules give the same result from
// either side, so the later of two legs finds the earlier one. Legs are tried in order of
// connection number and the first that fits is taken.
void RouterPeer::TryPair(LegState& state) {
  // A participant that is challenged for the meeting's password pairs once it answered right.
  if (options_.neverPair || !state.leg.record || state.promised || state.challenge) return;
  const WireRouteRecord& mine = *state.leg.record;
  for (auto& [id, other] : legs_) {
    // promised is never taken back, so a leg that was paired once is not offered again, even after
    // its partner has gone.
    if (&other == &state || other.promised || other.leg.closed || !other.leg.record || other.challenge) continue;
    const WireRouteRecord& theirs = *other.leg.record;
    // A participant's leg of a meeting pairs with the host's leg of that
    // meeting (the meeting's number is the remote of both), whatever their actions.
    const bool meeting = IsMeetingLeg(state.leg) && IsMeetingLeg(other.leg) && theirs.kind != mine.kind &&
                         theirs.remote == mine.remote;
    if (!meeting && theirs.actionId != mine.actionId) continue;
    // An instant-support leg asks for no partner: it pairs with the leg that
    // names it, or with the other instant-support leg of its route (the
    // supporter's, which asked the master for the session code).
    const bool crossed = theirs.source == mine.remote && theirs.remote == mine.source;
    // An instant-support leg of source 100 fits a leg (300, 100) through the first line, and
    // another instant-support leg of source 300 through the last. Two such legs of the same source
    // do not fit each other.
    const bool instantSupport = (IsInstantSupportLeg(state.leg) && theirs.remote == mine.source) ||
                                (IsInstantSupportLeg(other.leg) && mine.remote == theirs.source) ||
                                (IsInstantSupportLeg(state.leg) && IsInstantSupportLeg(other.leg) &&
                                 theirs.source != mine.source);
    if (!meeting && (!crossed && !instantSupport)) continue;
    // Keeps a meeting's leg from being paired with an ordinary one whose IDs happen to cross under
    // the same ActionID.
    if (!meeting && (IsMeetingLeg(state.leg) || IsMeetingLeg(other.leg))) continue;
    const std::uint64_t first = other.leg.connection;
    const std::uint64_t second = state.leg.connection;
    // Spoken for, so that no third leg takes either while the delay runs.
    other.promised = true;
    state.promised = true;
    // Without a delay Pair runs under the caller's lock; the delayed path below comes from the
    // timer's thread and takes the lock itself.
    if (options_.pairDelay.count() == 0) {
      Pair(first, second);
      return;
    }
    // No leg owns this timer, so the handler holds the shared pointer that keeps it alive until it
    // has run.
    auto delay = std::make_shared<boost::asio::steady_timer>(timers_.Io(), options_.pairDelay);
    delay->async_wait([this, first, second, delay](const boost::system::error_code& error) {
      if (error) return;
      std::lock_guard lock(mutex_);
      if (!stopping_) Pair(first, second);
    });
    return;
  }
}

// Works in two passes: first both legs learn their framing and hear the forwarded identify, then
// the queues are emptied. In a single pass, a leg could be sent its partner's commands before the
// identify that must precede them.
void RouterPeer::Pair(std::uint64_t first, std::uint64_t second) {
  LegState* a = Find(first);
  LegState* b = Find(second);
  if (!a || !b) return;
  log_->Note("paired [" + std::to_string(first) + "] and [" + std::to_string(second) + "]");
  a->leg.pairedWith = second;
  b->leg.pairedWith = first;
  // Each leg is read only as fast as the other takes what is relayed to it.
  a->connection->ReadOnlyAsFastAs(b->connection, options_.relayBound);
  b->connection->ReadOnlyAsFastAs(a->connection, options_.relayBound);
  const bool meeting = IsMeetingLeg(a->leg) && IsMeetingLeg(b->leg);
  for (auto [to, from] : {std::pair{a, b}, std::pair{b, a}}) {
    if (to->wait) to->wait->cancel();
    if (to->leg.closed) continue;
    if (meeting) {
      // A meeting's legs hear no identify: frames as the leg's own announce.
      to->leg.numbered = to->leg.identify && (to->leg.identify->flags & kWireIdentifyFlagV2) != 0;
      to->connection->SetNumbering(to->leg.numbered);
      continue;
    }
    // A partner that never identified is represented by a default identify.
    WireIdentify forwarded = from->leg.identify.value_or(WireIdentify{});
    if (to->leg.identify) {
      if (const auto replaced = options_.replaceIdentifyTo.find(to->leg.identify->clientId);
          replaced != options_.replaceIdentifyTo.end()) {
        forwarded = replaced->second;
      }
    }
    // Taken from the identify as forwarded, after a replacement, so a test can switch a leg to V1
    // by replacing it with one that lacks the flag. It is set before the send, so the identify
    // itself already goes out in the new framing.
    to->leg.numbered = (forwarded.flags & kWireIdentifyFlagV2) != 0;
    to->connection->SetNumbering(to->leg.numbered);
    SendOn(*to, kIdentify, WireIdentifyBody(forwarded));
    // Meeting legs left the loop above, so they get no reconnect identity.
    if (options_.reconnectable && to->leg.identify && options_.reconnectable(to->leg.identify->clientId)) {
      // The leg's connection number (legs are numbered from 1) and a key of its own.
      WireSessionId identity;
      identity.number = static_cast<std::uint32_t>(to->leg.connection);
      // Only the low 16 bits are kept. Leg 1 gets 0x5A5A ^ 0x9E37 = 0xC46D; for leg 2 the product
      // is 0x13C6E and the key 0x6634. The multiplier is odd, so keys differ between legs numbered
      // below 65536.
      identity.key = static_cast<std::uint16_t>(0x5A5A ^ (to->leg.connection * 0x9E37));
      to->leg.reconnectId = identity;
      // For leg 1 the body reads 08 00 6D C4 01 00 00 00. TakeReconnect reads the key and the
      // number back from the same places, so the two must change together.
      std::vector<std::uint8_t> body(8, 0);
      body[0] = 8;
      body[2] = static_cast<std::uint8_t>(identity.key);
      body[3] = static_cast<std::uint8_t>(identity.key >> 8);
      RouterPutLE(body, 4, identity.number);
      SendOn(*to, kWireSessionId, body);
    }
  }
  for (auto [to, from] : {std::pair{a, b}, std::pair{b, a}}) {
    // The queue is emptied even if the receiver has closed; its commands are then discarded.
    while (!from->waiting.empty()) {
      if (!to->leg.closed) Relay(*to, from->waiting.front());
      from->waiting.pop_front();
    }
  }
  changed_.notify_all();
}

// Only type and body cross over. The frame's number belongs to the hop it came on, and the
// receiving connection gives its own.
void RouterPeer::Relay(LegState& to, FrameRecord& frame) { SendOn(to, frame.Type(), std::move(frame.body)); }

// An unnumbered leg gets V1 as long as the type fits one byte and the length two; type 300 or a
// body of 70000 bytes goes out as V2 instead. Before Pair a leg counts as unnumbered, which covers
// challenges and CMD_NOPARTNERCONNECT.
void RouterPeer::SendOn(LegState& to, std::uint16_t type, std::vector<std::uint8_t> body) {
  if (to.leg.numbered) {
    to.connection->SendNumbered(type, std::move(body));
  } else if (type <= 0xFF && body.size() <= 0xFFFF) {
    to.connection->SendV1(static_cast<std::uint8_t>(type), std::move(body));
  } else {
    to.connection->SendV2(type, body);
  }
}

void RouterPeer::ClosedBy(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  LegState* state = Find(id);
  // After a reconnect the leg has another connection, so the late close of the old one must not
  // mark it closed.
  if (stopping_ || !state || state->connection->Id() != id) return;
  state->leg.closed = true;
  if (state->awaitingReconnect) {
    // Its partner stays: the leg's reconnect is awaited (at most the reconnect wait).
    log_->Note("[" + std::to_string(state->leg.connection) + "] cut: awaiting its reconnect");
    changed_.notify_all();
    return;
  }
  if (state->wait) state->wait->cancel();
  if (state->leg.pairedWith) {
    // The test for closed also ends the exchange: when the partner closes in turn, its own
    // ClosedBy finds this leg closed and shuts nothing down.
    if (LegState* other = Find(*state->leg.pairedWith); other && !other->leg.closed) {
      // What the closed leg sent before its close still reaches the other:
      // its sending side closes once its queue was written.
      log_->Note("[" + std::to_string(id) + "] closed: closing [" + std::to_string(other->leg.connection) + "]");
      other->connection->Shutdown();
    }
  }
  changed_.notify_all();
}

std::vector<std::string> RouterPeer::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Returns copies, with the byte count and pauses read from the connection at that moment, so a
// caller can keep them without the lock.
std::vector<RouterPeer::Leg> RouterPeer::Legs() const {
  std::lock_guard lock(mutex_);
  std::vector<Leg> legs;
  for (const auto& [id, state] : legs_) {
    legs.push_back(state.leg);
    legs.back().queued = state.connection->QueuedBytes();
    legs.back().readPauses = state.connection->ReadPauses();
  }
  return legs;
}

std::optional<RouterPeer::Leg> RouterPeer::LegOf(std::uint32_t clientId) const {
  // Legs() takes the mutex, so this method must not hold it.
  for (const Leg& leg : Legs()) {
    if (leg.identify && leg.identify->clientId == clientId) return leg;
  }
  return std::nullopt;
}

bool RouterPeer::WaitForRouteCommand(std::uint32_t clientId, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first sleep too, so a route command that came earlier
  // returns true at once. One with an unreadable record counts.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& [id, state] : legs_) {
      if (state.leg.identify && state.leg.identify->clientId == clientId && state.leg.routeCommand != 0) return true;
    }
    return false;
  });
}

bool RouterPeer::WaitForPairing(std::uint32_t first, std::uint32_t second, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const LegState* a = nullptr;
    const LegState* b = nullptr;
    for (const auto& [id, state] : legs_) {
      if (!state.leg.identify) continue;
      // There is no early exit: if several legs carry the same ID, the one with the highest
      // connection number is compared, unlike in LegOf, which returns the lowest.
      if (state.leg.identify->clientId == first) a = &state;
      if (state.leg.identify->clientId == second) b = &state;
    }
    // Both directions must agree. An empty pairedWith equals no number, so unpaired legs fail
    // here.
    return a && b && a->leg.pairedWith == b->leg.connection && b->leg.pairedWith == a->leg.connection;
  });
}

void RouterPeer::SendToLeg(std::uint32_t clientId, std::uint16_t type, const std::vector<std::uint8_t>& body) {
  std::lock_guard lock(mutex_);
  if (LegState* state = FindByClient(clientId)) SendOn(*state, type, body);
}

void RouterPeer::SendRawToLeg(std::uint32_t clientId, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // Bypasses SendOn, so the bytes get neither a header nor a number from the router.
  if (LegState* state = FindByClient(clientId)) state->connection->SendRaw(bytes);
}

// Signed fields are written as their two's complement: -1 gives FF FF FF FF. An id of 5 with kind
// 1 starts 05 00 00 00 01 00 00 00.
WireBytesT WireBandwidthRecordBytes(const WireBandwidthRecord& record) {
  WireBytesT bytes;
  for (const std::uint32_t word : {static_cast<std::uint32_t>(record.id), static_cast<std::uint32_t>(record.kind),
                                   record.value, static_cast<std::uint32_t>(record.reliability)}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

WireBytesT WireBandwidthResultsBody(const std::vector<WireBytesT>& capacities,
                                    const std::vector<WireBytesT>& roundTrips) {
  WireBCommand command(9, 8);
  command.SetByteArrayList(100, capacities);
  command.SetByteArrayList(102, roundTrips);
  return command.Serialize();
}

void RouterPeer::SendBandwidthResults(std::uint32_t clientId, const std::vector<WireBandwidthRecord>& capacities,
                                      const std::vector<WireBandwidthRecord>& roundTrips) {
  std::vector<WireBytesT> capacityBytes;
  std::vector<WireBytesT> roundTripBytes;
  for (const WireBandwidthRecord& record : capacities) capacityBytes.push_back(WireBandwidthRecordBytes(record));
  for (const WireBandwidthRecord& record : roundTrips) roundTripBytes.push_back(WireBandwidthRecordBytes(record));
  SendToLeg(clientId, kMeetingAuthentication, WireBandwidthResultsBody(capacityBytes, roundTripBytes));
}

void RouterPeer::InitiateUdp(std::uint32_t clientId) {
  // The device's reply arrives in FrameFrom as type 72, where it is dropped if the router has no
  // UDP side.
  SendToLeg(clientId, RouterUdpSide::kRequestUdpToRouter, RouterUdpSide::InitiationBody());
}

void RouterPeer::CloseLeg(std::uint32_t clientId) {
  std::lock_guard lock(mutex_);
  // Sets no awaitingReconnect, so ClosedBy ends the partner as well. Close runs under the mutex
  // that the close handler also takes, so that handler has to run after this call and not inside
  // it.
  if (LegState* state = FindByClient(clientId)) state->connection->Close();
}

std::size_t RouterPeer::CutReconnectableLegs() {
  std::lock_guard lock(mutex_);
  std::size_t cut = 0;
  for (auto& [id, state] : legs_) {
    if (stopping_ || !state.leg.reconnectId || !state.leg.pairedWith || state.leg.closed || state.awaitingReconnect) {
      continue;
    }
    // Set under the same lock as the Close, so ClosedBy finds it and leaves the partner open, and
    // FrameFrom starts to hold what the partner sends.
    state.awaitingReconnect = true;
    ++cut;
    log_->Note("[" + std::to_string(id) + "] cut by the router");
    state.connection->Close();
    state.wait = std::make_unique<boost::asio::steady_timer>(timers_.Io(), options_.reconnectWait);
    state.wait->async_wait([this, leg = id](const boost::system::error_code& error) {
      if (error) return;
      std::lock_guard lock(mutex_);
      LegState* away = Find(leg);
      if (stopping_ || !away || !away->awaitingReconnect) return;
      // From here on a reconnect with this identity is refused, because TakeReconnect accepts only
      // a leg that is still awaited.
      away->awaitingReconnect = false;
      away->held.clear();
      Problem("[" + std::to_string(leg) + "] did not reconnect");
      if (!away->leg.pairedWith) return;
      if (LegState* other = Find(*away->leg.pairedWith); other && !other->leg.closed) other->connection->Shutdown();
    });
  }
  changed_.notify_all();
  return cut;
}

void RouterPeer::TakeReconnect(std::uint64_t id, const FrameRecord& frame) {
  // A copy of the pointer, since erasing the new connection's own entry below would drop that
  // reference.
  const std::shared_ptr<PeerConnection> fresh = legs_.at(id).connection;
  std::optional<WireSessionId> asked;
  // A shorter body leaves asked empty; it then matches no leg and is refused.
  if (frame.body.size() >= 8) {
    asked = WireSessionId{RouterGetLE(frame.body, 4), static_cast<std::uint16_t>(frame.body[2] | frame.body[3] << 8)};
  }
  LegState* named = nullptr;
  for (auto& [leg, state] : legs_) {
    if (asked && state.leg.reconnectId && state.leg.reconnectId->number == asked->number &&
        state.leg.reconnectId->key == asked->key) {
      named = &state;
    }
  }
  // A leg that exists but is not awaited gives only a note, an unknown identity a problem; both
  // get answer 2.
  if (!named || !named->awaitingReconnect) {
    // A leg that ended with its partner's is refused as well: its session is gone.
    if (named) {
      log_->Note("[" + std::to_string(id) + "] reconnect to [" + std::to_string(named->leg.connection) +
                 "], which was not cut, refused");
    } else {
      Problem("[" + std::to_string(id) + "] reconnect to no leg of this router refused");
    }
    fresh->SendReconnectAnswer(2);
    return;
  }
  LegState* away = named;
  const std::uint64_t leg = away->leg.connection;
  // Removes the entry Accepted made for the new connection. Erasing from a std::map leaves
  // pointers to other entries valid, so away can still be used.
  legs_.erase(id);
  // The leg keeps its first number, so the partner's pairedWith still holds and frames of the new
  // connection find the leg through this alias.
  reconnected_[id] = leg;
  // What the router sent that the device did not take is gone with the cut.
  const std::uint32_t sent = away->connection->LastNumberSent();
  // If 12 commands were sent and the device acknowledges 10, numbers 11 and 12 are lost and
  // reported, not sent again. Without the acknowledge flag, or on an unnumbered leg, there is
  // nothing to compare.
  if (away->leg.numbered && (frame.header.flags & kWireFlagAcknowledges) != 0 && frame.header.ackNumber != sent) {
    Problem("[" + std::to_string(leg) + "] reconnects having taken up to " + std::to_string(frame.header.ackNumber) +
            " of the " + std::to_string(sent) + " commands sent");
  }
  // Must run before the next line replaces the old connection, whose numbers it continues.
  fresh->ContinueNumberingFrom(*away->connection);
  away->connection = fresh;
  away->awaitingReconnect = false;
  away->leg.closed = false;
  ++away->leg.reconnects;
  if (away->wait) away->wait->cancel();
  log_->Note("[" + std::to_string(leg) + "] reconnected (connection " + std::to_string(id) + ")");
  fresh->SendReconnectAnswer(1);
  if (away->leg.pairedWith) {
    if (LegState* other = Find(*away->leg.pairedWith); other && !other->leg.closed) {
      // The limits set in Pair were tied to the old connection, so both directions are set anew.
      fresh->ReadOnlyAsFastAs(other->connection, options_.relayBound);
      other->connection->ReadOnlyAsFastAs(fresh, options_.relayBound);
    }
  }
  // Sent after the answer, in the order they arrived.
  while (!away->held.empty()) {
    Relay(*away, away->held.front());
    away->held.pop_front();
  }
  changed_.notify_all();
}

namespace {

// PBKDF2-HMAC-SHA-1, 1000 rounds, 32 bytes, salt the SHA-1 of the number's 4 bytes little-endian.
WireBytesT RouterPeerPasswordKey(const WireBytesT& secret, std::uint32_t number) {
  // Shifting byte by byte gives the same salt on hosts of either byte order: the number 1 is
  // hashed as 01 00 00 00.
  const CryptoPP::byte numberBytes[4] = {static_cast<CryptoPP::byte>(number), static_cast<CryptoPP::byte>(number >> 8),
                                         static_cast<CryptoPP::byte>(number >> 16),
                                         static_cast<CryptoPP::byte>(number >> 24)};
  CryptoPP::byte salt[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(salt, numberBytes, sizeof numberBytes);
  WireBytesT key(32);
  // data() of an empty vector may be null, so an empty secret is passed as a pointer to a real
  // byte with length 0.
  const CryptoPP::byte none = 0;
  // The zero after the key's length is a purpose byte that PBKDF2 does not use; the final zero
  // sets no time limit, so the 1000 rounds alone decide.
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(key.data(), key.size(), 0,
                                                          secret.empty() ? &none : secret.data(), secret.size(), salt,
                                                          sizeof salt, 1000, 0);
  return key;
}

}  // namespace

WireBytesT RouterPeer::PasswordResponse(const WireBytesT& passwordKey, std::uint32_t participant,
                                        std::uint32_t challenge) {
  // For participant 100 and challenge 0xDEADBEEF the inner salt is the SHA-1 of 64 00 00 00 and
  // the outer one that of EF BE AD DE.
  return RouterPeerPasswordKey(RouterPeerPasswordKey(passwordKey, participant), challenge);
}

// Must be called before the participant's route command arrives: FrameFrom asks for the key only
// then, so a leg already past it is not challenged.
void RouterPeer::ChallengeMeetingPasswords(MeetingPasswordKeyOf keyOf, std::uint32_t firstChallenge) {
  std::lock_guard lock(mutex_);
  passwordKeyOf_ = std::move(keyOf);
  firstChallenge_ = firstChallenge;
}

std::vector<RouterPeer::PasswordAnswer> RouterPeer::PasswordAnswers() const {
  std::lock_guard lock(mutex_);
  return passwordAnswers_;
}

void RouterPeer::Challenge(LegState& state, std::uint32_t challenge) {
  // While this is set, TryPair passes over the leg, whether it searches or is found.
  state.challenge = challenge;
  WireBCommand request(4, 8);
  request.SetUInt(100, challenge);
  SendOn(state, kMeetingAuthentication, request.Serialize());
}

bool RouterPeer::TakePasswordAnswer(LegState& state, const FrameRecord& frame) {
  // Without an open challenge the frame is not an answer, and false sends it on to the queue or
  // the partner.
  if (!state.challenge || !state.leg.record) return false;
  const std::optional<WireBCommand> command = WireBCommand::Parse(frame.body);
  if (!command || command->Class() != 8 || command->type != 5) return false;
  // A missing parameter gives an empty optional, which equals no response, so an answer without
  // parameter 100 counts as wrong.
  const auto param = [&command](std::uint8_t id) {
    const auto found = command->params.find(id);
    return found == command->params.end() ? std::optional<WireBytesT>() : std::optional<WireBytesT>(found->second);
  };
  PasswordAnswer answer;
  answer.clientId = state.leg.record->source;
  answer.challenge = *state.challenge;
  answer.right = param(100) == PasswordResponse(state.passwordKey, state.leg.record->source, *state.challenge);
  answer.accessKey = param(101).has_value();
  answer.loginAt = param(102).has_value();
  answer.account = param(106).has_value();
  answer.additionalInfo = param(107).has_value();
  passwordAnswers_.push_back(answer);
  log_->Note(std::to_string(answer.clientId) + " answers the meeting's password challenge " +
             (answer.right ? "right" : "wrong"));
  if (answer.right) {
    // Reset before TryPair, which would otherwise return at once. What the leg sent meanwhile is
    // in its queue and leaves it in Pair.
    state.challenge.reset();
    TryPair(state);
  } else {
    // After 0xDEADBEEF comes 0xDEADBEF0; the number of tries is not limited, and the leg stays
    // unpaired meanwhile.
    Challenge(state, answer.challenge + 1);
  }
  changed_.notify_all();
  return true;
}

}  // namespace oxtest::peers
