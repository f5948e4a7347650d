/*
 * Drives a KeepAlivePeer from the device side: a PeerClient sends it frames, and the tests judge
 * it by the frames that land in the client's log and by the peer's own records, such as Problems()
 * and RouterCommands(). Frames arrive asynchronously, so a wait comes before the log or those
 * records are read, and a wait on a later answer also shows that earlier frames on the same
 * connection were dealt with. Identify ties a connection to a device ID, which router forwarding
 * and granted routes then use to find their channel. The helpers at the top build the opening
 * frames, filter the log and step over the 24 bytes that precede a router command's payload.
 */
#include "tests/peers/keepalive/KeepAlivePeer.h"

#include "support/SourceTree.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

namespace oxtest::keep_alive_peer_test {

namespace {

using namespace oxtest::peers;

constexpr std::uint32_t kDeviceA = 1001;
constexpr std::uint32_t kDeviceB = 1002;

// Builds a 32-byte identify record with the ID in the first four bytes, lowest byte first, and
// zeros after it. For 1001 (0x3E9) the record starts E9 03 00 00.
WireBytesT DeviceIdentify(std::uint32_t id) {
  WireBytesT record(32, 0);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(id >> (8 * i));
  return record;
}

// Builds a 24-byte body: the two four-byte values written out here, then 16 zero bytes from the
// resize. The wrong-opening test sends only the first four of these bytes instead.
WireBytesT RequestKeepAlive2() {
  WireBytesT body = WireBytes("01 00 00 00 FF FF FF FF");
  body.resize(24, 0);
  return body;
}

// The frames the client got of a type, in order.
std::vector<FrameRecord> Received(const FrameLog& log, std::uint64_t connection, std::uint16_t type) {
  std::vector<FrameRecord> out;
  // Copies what the log holds at this moment and does not wait, so a caller that indexes the
  // result needs a successful WaitForType for that many frames first.
  for (const FrameRecord& frame : log.Frames(FrameDirection::In, connection))
    if (frame.Type() == type) out.push_back(frame);
  return out;
}

// Waits until the connection has received at least count frames of the type. The count covers the
// whole life of the connection, not just frames that come after the call, so a test expecting a
// second answer must ask for 2; asking for 1 would be met by the first answer.
bool WaitForType(const FrameLog& log, std::uint64_t connection, std::uint16_t type, std::size_t count = 1) {
  return log.WaitFor([&](const std::vector<FrameRecord>& frames) {
    std::size_t n = 0;
    // The predicate is given frames of both directions and of every connection the client has, so
    // all three conditions are needed. Without the direction check, a buddy frame the client sent
    // itself would count as the answer.
    for (const FrameRecord& f : frames)
      if (f.direction == FrameDirection::In && f.connection == connection && f.Type() == type) ++n;
    return n >= count;
  });
}

// Parses the command behind the 24-byte router header. A body shorter than the header yields
// nullopt, which also keeps the size subtraction from wrapping round to a huge length.
std::optional<WireBCommand> RouterPayload(const FrameRecord& frame) {
  if (frame.body.size() < 24) return std::nullopt;
  return WireBCommand::Parse(frame.body.data() + 24, frame.body.size() - 24);
}

// Takes one connection through a whole session: the two opening frames in the accepted order, a
// ping, and an end of session that must be met with a disconnect. The empty problem list at the
// end shows that the peer accepted this opening.
TEST(KeepAlivePeer, ChecksTheOpeningIdentifiesAnswersPingsAndEndSession) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  ASSERT_TRUE(peer.Listening());
  PeerClient client;
  auto connection = client.Connect(peer.Endpoint());
  ASSERT_TRUE(connection);
  connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  connection->SendV1(KeepAlivePeer::kRequestKeepAlive2, RequestKeepAlive2());
  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kIdentify));
  // The first four bytes, 87 D6 12 00, are 1234567 lowest byte first. That is the peer's own ID,
  // the same number it adds to the hop list of the pong below.
  EXPECT_EQ(WireHex(Received(*client.Log(), connection->Id(), KeepAlivePeer::kIdentify)[0].body),
            "87 D6 12 00 00 00 00 00 00 00 00 00 02 00 00 00 29 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00");

  WireBCommand ping(35, 3);
  ping.SetUInt(1, 1);
  ping.SetUInt(3, kDeviceA);
  ping.SetIntList(4, {static_cast<std::int32_t>(kDeviceA)});
  // A buddy command from the device travels behind 24 bytes of routing header, left zero here. The
  // peer's answer has no such header, which is why the pong is parsed from the first byte of its
  // body.
  WireBytesT buddy(24, 0);
  WireBytesT pingBytes = ping.Serialize();
  buddy.insert(buddy.end(), pingBytes.begin(), pingBytes.end());
  connection->SendV1(KeepAlivePeer::kBuddy, buddy);
  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy));
  auto pong = WireBCommand::Parse(Received(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy)[0].body);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Class(), 3);
  EXPECT_EQ(pong->type, 35);
  // The pong keeps class and type of the ping but turns parameter 1 from 1 into 2. The hop list in
  // parameter 4 comes back with the peer's ID appended, so {1001} becomes {1001, 1234567}.
  EXPECT_EQ(pong->GetUInt(1), 2u);
  EXPECT_EQ(pong->GetIntList(4), (std::vector<std::int32_t>{kDeviceA, 1234567}));

  connection->SendV1(KeepAlivePeer::kEndSession, WireBytes("04 00 0B 00"));
  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kDisconnect));
  EXPECT_TRUE(peer.Problems().empty());
  EXPECT_EQ(peer.DeviceId(0), kDeviceA);
}

// Sends the opening in reverse order and with a keep-alive body of 4 bytes instead of 24. The peer
// has to record exactly two problems.
TEST(KeepAlivePeer, ReportsAWrongOpening) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  PeerClient client;
  auto connection = client.Connect(peer.Endpoint());
  ASSERT_TRUE(connection);
  connection->SendV1(KeepAlivePeer::kRequestKeepAlive2, WireBytes("01 00 00 00"));
  connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  // The wait must come before the count: the frames are handled asynchronously, and reading
  // Problems() right after sending could find fewer than two entries.
  ASSERT_TRUE(peer.Log()->WaitForNote("second command is 10"));
  EXPECT_EQ(peer.Problems().size(), 2u);
}

// Router commands: acknowledged when for the peer, a no-route answer for an
// unknown target, forwarded unchanged to another identified client.
TEST(KeepAlivePeer, AcknowledgesRefusesAndForwardsRouterCommands) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  PeerClient client;
  auto a = client.Connect(peer.Endpoint());
  auto b = client.Connect(peer.Endpoint());
  ASSERT_TRUE(a && b);
  a->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  b->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceB));
  // Both identify answers are awaited before any router command goes out. The peer can forward to
  // 1002 only once it knows which connection belongs to that ID, and frames on two connections
  // have no fixed order between them.
  ASSERT_TRUE(WaitForType(*client.Log(), a->Id(), KeepAlivePeer::kIdentify));
  ASSERT_TRUE(WaitForType(*client.Log(), b->Id(), KeepAlivePeer::kIdentify));

  WireBCommand command(9, 7);
  // 70000 bytes are enough to need three pieces, so numbering from 500 gives 500, 501 and 502. The
  // same command to 4242 uses 600 to 602, which lets the answers be told apart by number.
  command.params[1] = WireBytesT(70000, 0x33);
  for (const WireBytesT& piece : WireRouterPieces(1, kDeviceA, 7, command.Serialize(), 4 | 8, 500))
    a->SendV1(KeepAlivePeer::kRouterCmd, piece);
  for (const WireBytesT& piece : WireRouterPieces(1, kDeviceA, 4242, command.Serialize(), 4 | 8, 600))
    a->SendV1(KeepAlivePeer::kRouterCmd, piece);
  // The forwarded payload is three arbitrary bytes and not a serialized command, as the check on b
  // compares the whole frame body, header included, with what was sent.
  const auto pieces = WireRouterPieces(2, kDeviceA, kDeviceB, WireBytes("01 02 03"), 0, 700);
  a->SendV1(KeepAlivePeer::kRouterCmd, pieces[0]);

  ASSERT_TRUE(WaitForType(*client.Log(), a->Id(), KeepAlivePeer::kRouterCmd, 2));
  ASSERT_TRUE(WaitForType(*client.Log(), b->Id(), KeepAlivePeer::kRouterCmd, 1));
  auto answers = Received(*client.Log(), a->Id(), KeepAlivePeer::kRouterCmd);
  // Both commands went out on the same connection, so the answer for target 7 is expected first
  // and the one for 4242 second.
  auto ack = RouterPayload(answers[0]);
  auto ackHeader = WireRouterHeader::Read(answers[0].body);
  ASSERT_TRUE(ack && ackHeader);
  EXPECT_EQ(ack->Class(), 11);
  EXPECT_EQ(ack->type, 1);
  EXPECT_EQ(ack->GetUInt(3), 1u);
  EXPECT_EQ(ack->GetUInt(1), 502u) << "the number of the last of three pieces";
  EXPECT_EQ(ack->GetUInt(2), 7u);
  // Sender and target are swapped in the answer: it comes from 7, the ID that was addressed, and
  // goes to the device that sent the command.
  EXPECT_EQ(ackHeader->sender, 7u);
  EXPECT_EQ(ackHeader->target, kDeviceA);
  auto noRoute = RouterPayload(answers[1]);
  ASSERT_TRUE(noRoute);
  EXPECT_EQ(noRoute->type, 2);
  EXPECT_EQ(noRoute->GetUInt(1), 602u);
  EXPECT_EQ(noRoute->GetUInt(2), 4242u);
  EXPECT_EQ(Received(*client.Log(), b->Id(), KeepAlivePeer::kRouterCmd)[0].body, pieces[0]);

  // Of the three commands only the one to target 7 is kept. The refused and the forwarded ones
  // leave no record, and the three pieces have been joined back into the original bytes.
  auto recorded = peer.RouterCommands();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].payload, command.Serialize());
}

// Services registered by a test answer from their ID with the RCmd Ack that
// carries their data; a service that answers nothing leaves the plain
// acknowledgement; the time service at 15 keeps working beside them.
TEST(KeepAlivePeer, RegisteredServicesAnswerFromTheirId) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  std::vector<std::uint32_t> seenNumbers;
  // Answers with the payload plus one marker byte, so the test can tell that the data came from
  // this handler and was made from the request. It also notes the command number, to show how
  // often it was called.
  peer.SetService(14, [&](const KeepAlivePeer::RouterCommand& command) -> std::optional<WireBytesT> {
    seenNumbers.push_back(command.number);
    WireBytesT answer = command.payload;
    answer.push_back(0xEE);
    return answer;
  });
  peer.SetService(20, [](const KeepAlivePeer::RouterCommand&) -> std::optional<WireBytesT> { return std::nullopt; });
  KeepAlivePeer::TimeService time;
  time.text = "20260102T030405";
  peer.SetTimeService(time);
  PeerClient client;
  auto connection = client.Connect(peer.Endpoint());
  ASSERT_TRUE(connection);
  connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  connection->SendV1(KeepAlivePeer::kRequestKeepAlive2, RequestKeepAlive2());

  WireBCommand request(5, 16);
  request.params[1] = WireBytesT(90, 0x44);
  WireBCommand timeRequest(3, 11);
  struct Case {
    std::uint32_t target;
    WireBytesT payload;
    // The pieces are numbered from firstNumber, and the acknowledgement names the number of the
    // last one. The two are equal in these cases because each payload fits into one piece.
    std::uint32_t firstNumber;
    std::uint32_t lastNumber;
    std::optional<WireBytesT> answer;  // none: the plain acknowledgement
  };
  WireBytesT withMark = request.Serialize();
  withMark.push_back(0xEE);
  WireBCommand timeAnswer(3, 11);
  // The expected time text is UTF-16 with the low byte first: the 15 characters of time.text and a
  // terminating zero make 16 units, or 32 bytes.
  timeAnswer.params[1] = WireBytes(
      "32 00 30 00 32 00 36 00 30 00 31 00 30 00 32 00 54 00 30 00 33 00 30 00 34 00 30 00 35 00 00 00");
  const std::vector<Case> cases = {
      {14, request.Serialize(), 800, 800, withMark},
      {20, request.Serialize(), 900, 900, std::nullopt},
      {15, timeRequest.Serialize(), 1000, 1000, timeAnswer.Serialize()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.target);
    for (const WireBytesT& piece : WireRouterPieces(1, kDeviceA, c.target, c.payload, 4, c.firstNumber))
      connection->SendV1(KeepAlivePeer::kRouterCmd, piece);
    // Answers pile up on the one connection, so case i waits for i + 1 of them and then reads the
    // one at index i. The third case, for example, waits for 3 and reads index 2.
    ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kRouterCmd, i + 1));
    const FrameRecord frame = Received(*client.Log(), connection->Id(), KeepAlivePeer::kRouterCmd)[i];
    auto header = WireRouterHeader::Read(frame.body);
    auto ack = RouterPayload(frame);
    ASSERT_TRUE(header && ack);
    EXPECT_EQ(header->sender, c.target);
    EXPECT_EQ(header->target, kDeviceA);
    EXPECT_EQ(ack->Class(), 11);
    EXPECT_EQ(ack->type, 1);
    EXPECT_EQ(ack->GetUInt(1), c.lastNumber);
    EXPECT_EQ(ack->GetUInt(2), c.target);
    EXPECT_EQ(ack->GetUInt(3), 1u);
    // A service's data travels in parameter 4 of the acknowledgement. When the handler returns
    // nullopt the parameter has to be absent altogether, not present and empty.
    if (c.answer) {
      ASSERT_TRUE(ack->params.count(4));
      EXPECT_EQ(ack->params.at(4), *c.answer);
    } else {
      EXPECT_EQ(ack->params.count(4), 0u);
    }
  }
  // The handler ran once, for the command numbered 800. Its entry is already there, since the
  // acknowledgement checked in the loop carries the handler's own answer and so cannot have been
  // sent before it ran.
  EXPECT_EQ(seenNumbers, (std::vector<std::uint32_t>{800}));

  // Removed: 14 is no service any more, a command to it has no route.
  peer.SetService(14, nullptr);
  for (const WireBytesT& piece : WireRouterPieces(1, kDeviceA, 14, request.Serialize(), 4 | 8, 1100))
    connection->SendV1(KeepAlivePeer::kRouterCmd, piece);
  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kRouterCmd, cases.size() + 1));
  auto noRoute = RouterPayload(Received(*client.Log(), connection->Id(), KeepAlivePeer::kRouterCmd).back());
  ASSERT_TRUE(noRoute);
  EXPECT_EQ(noRoute->type, 2);
  EXPECT_TRUE(peer.Problems().empty());
}

// Reads a key file as raw bytes; binary mode keeps them from being translated. A file that cannot
// be opened gives an empty vector and no error here, so the failure shows up only where the key is
// used.
std::vector<std::uint8_t> ReadKeyBlob(const std::string& name) {
  std::ifstream in(oxtest::SourceDir() / "tests" / "peers" / "keys" / name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts 24 zero bytes in front of the data, the place of the routing header that a device's buddy
// frames carry. Each piece of a cut command needs its own.
WireBytesT WithRoutingHeader(const WireBytesT& data) {
  WireBytesT body(24, 0);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

// The device's buddy commands in each form are put together again: plain ones
// cut at 32744 bytes, the session key from the type-4 command, AES pieces
// under it, RSA pieces to the test master's key.
TEST(KeepAlivePeer, ReassemblesTheDevicesBuddyCommands) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  PeerClient client;
  auto connection = client.Connect(peer.Endpoint());
  ASSERT_TRUE(connection);
  connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  connection->SendV1(KeepAlivePeer::kRequestKeepAlive2, RequestKeepAlive2());

  KeepAlivePeer::SessionKeyT key{};
  // Fills the key with a pattern of differing bytes (1, 8, 15 and so on), so that a shifted or
  // reordered key would not compare equal.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  WireBCommand login(4, 3);
  login.params[43] = WireBytesT(key.begin(), key.end());
  login.params[1] = WireBytesT(40000, 0x21);
  const WireBytesT loginBytes = login.Serialize();
  // The 40000-byte parameter forces a second piece. The first holds 32744 bytes, which with the 24
  // of the header makes a body of 32768; the rest follows in the second frame.
  connection->SendV1(KeepAlivePeer::kBuddy,
                           WithRoutingHeader(WireBytesT(loginBytes.begin(), loginBytes.begin() + 32744)));
  connection->SendV1(KeepAlivePeer::kBuddy,
                           WithRoutingHeader(WireBytesT(loginBytes.begin() + 32744, loginBytes.end())));
  // The key travels inside the login, so it can be read only after both pieces have arrived and
  // been joined. The AES pieces below are sealed with this same key and must therefore follow the
  // login.
  ASSERT_TRUE(peer.WaitForDeviceBuddyCommands(1));
  ASSERT_EQ(peer.BuddySessionKey(), key);

  WireBCommand big(31, 3);
  big.params[19] = WireBytesT(50000, 0x5c);
  const std::vector<WireBytesT> aes = KeepAlivePeer::SealAes(big.Serialize(), key);
  ASSERT_EQ(aes.size(), 2u);
  // A full AES piece is 4 bytes longer than the plain data it holds. The 50000-byte parameter
  // fills one such piece and leaves a remainder for a second.
  EXPECT_EQ(aes[0].size(), 4 + KeepAlivePeer::kMaxAesPlainPiece);
  for (const WireBytesT& piece : aes) connection->SendV1(KeepAlivePeer::kBuddyEncrypted, WithRoutingHeader(piece));

  WireBCommand small(9, 3);
  small.SetUInt(1, 77);
  const auto rsa = KeepAlivePeer::SealRsa(small.Serialize(), ReadKeyBlob("master_test_exchange.pub.blob"));
  ASSERT_TRUE(rsa && rsa->size() == 1u);
  EXPECT_EQ(rsa->front().size() % 128, 0u);
  connection->SendV1(KeepAlivePeer::kBuddyEncrypted, WithRoutingHeader(rsa->front()));

  // The number is a total that includes the login awaited above, so 3 stands for the login, the
  // AES command and the RSA command, in the order they were sent.
  ASSERT_TRUE(peer.WaitForDeviceBuddyCommands(3));
  const auto commands = peer.DeviceBuddyCommands();
  EXPECT_EQ(commands[0].pieces, 2u);
  // A command that came unsealed has no sealing value at all, so the test is for absence and not
  // for a particular enumerator.
  EXPECT_FALSE(commands[0].sealing);
  EXPECT_EQ(commands[1].sealing, KeepAlivePeer::Sealing::Aes);
  EXPECT_EQ(commands[1].pieces, 2u);
  EXPECT_EQ(commands[1].command.params, big.params);
  EXPECT_EQ(commands[2].sealing, KeepAlivePeer::Sealing::Rsa);
  EXPECT_EQ(commands[2].command.GetUInt(1), 77u);
  EXPECT_TRUE(peer.Problems().empty());
}

// What the peer sends for the master: bare buddy commands cut at 32728 bytes,
// new master login with and without flags, route requests.
TEST(KeepAlivePeer, SendsTheMastersCommands) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  PeerClient client;
  auto connection = client.Connect(peer.Endpoint());
  ASSERT_TRUE(connection);
  connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kIdentify));

  WireBCommand big(77, 3);
  big.params[1] = WireBytesT(40000, 0x11);
  // Index 0 is the first connection. The sends below follow a fixed order, with the route request
  // last, so that its arrival means the buddy pieces and logins sent before it have arrived too.
  peer.SendBuddy(0, big);
  peer.SendNewMasterLogin(0, 5000);
  peer.SendNewMasterLogin(0, 5000, 1);
  KeepAlivePeer::RouteRequest route;
  route.source = kDeviceA;
  route.remote = 7777;
  route.router = u"router";
  route.actionId = 99;
  route.dnsName = "r.test";
  ASSERT_TRUE(peer.SendRouteRequest(0, route));
  // Sealed sends are refused with false as long as the needed key is unknown. This device has only
  // identified itself and has sent no login, so neither an AES session key nor an RSA device key
  // exists.
  EXPECT_FALSE(peer.SendRouteRequest(0, route, KeepAlivePeer::Sealing::Aes)) << "no buddy session key yet";
  EXPECT_FALSE(peer.SendBuddyEncrypted(0, big, KeepAlivePeer::Sealing::Rsa)) << "no device key yet";

  ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kRequestRouteBuddy));
  const auto buddies = Received(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy);
  ASSERT_EQ(buddies.size(), 2u);
  EXPECT_EQ(buddies[0].body.size(), KeepAlivePeer::kMaxBuddyPiece);
  // Pieces from the peer are cut from the bare command without a header, so placing the two bodies
  // end to end must give the serialized bytes exactly.
  WireBytesT joined = buddies[0].body;
  joined.insert(joined.end(), buddies[1].body.begin(), buddies[1].body.end());
  EXPECT_EQ(joined, big.Serialize());
  const auto logins = Received(*client.Log(), connection->Id(), KeepAlivePeer::kNewMasterLogin);
  ASSERT_EQ(logins.size(), 2u);
  // 5000 is 0x1388, hence 88 13 00 00. The flags add four more bytes only when they are passed;
  // without them the body ends after the ID.
  EXPECT_EQ(WireHex(logins[0].body), "88 13 00 00");
  EXPECT_EQ(WireHex(logins[1].body), "88 13 00 00 01 00 00 00");
  auto request = WireBCommand::Parse(
      Received(*client.Log(), connection->Id(), KeepAlivePeer::kRequestRouteBuddy)[0].body);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetUInt(1), kDeviceA);
  EXPECT_EQ(request->GetUInt(5), 99u);
  // The router name goes out as UTF-16, low byte first, with a terminating zero: six letters and
  // the terminator make 14 bytes.
  EXPECT_EQ(WireHex(request->params[3]), "72 00 6F 00 75 00 74 00 65 00 72 00 00 00");
}

// With the master message, each channel gets it once as it comes up, and the
// peer notes it with the device's ID.
TEST(KeepAlivePeer, SendsTheMasterMessageToEachChannelAsItComesUp) {
  LoopbackBlock block;
  KeepAlivePeer::Options options;
  options.masterMessage = true;
  KeepAlivePeer peer(block, options);
  std::vector<std::string> notes;
  std::mutex notesMutex;
  peer.Log()->SetLineObserver([&](const std::string& line, const FrameRecord* frame) {
    std::lock_guard lock(notesMutex);
    // The observer is called for frames as well as for notes. A null frame pointer marks a plain
    // note, and the text search then leaves just those about the master message.
    if (!frame && line.find("master message") != std::string::npos) notes.push_back(line);
  });
  PeerClient client;
  const std::uint32_t devices[] = {kDeviceA, kDeviceB};
  for (const std::uint32_t device : devices) {
    auto connection = client.Connect(peer.Endpoint());
    ASSERT_TRUE(connection);
    connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(device));
    ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kIdentify));
    // The identify answer has arrived but the second opening frame has not been sent, so the
    // channel is not up yet and no buddy frame may have come.
    EXPECT_TRUE(Received(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy).empty()) << "not before it is up";
    connection->SendV1(KeepAlivePeer::kRequestKeepAlive2, RequestKeepAlive2());
    ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy));
    const auto buddies = Received(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy);
    ASSERT_EQ(buddies.size(), 1u);
    const std::optional<WireBCommand> message = WireBCommand::Parse(buddies[0].body);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 31);
    EXPECT_EQ(message->params.size(), 2u);
    EXPECT_EQ(message->GetUInt(7), 6u);
    EXPECT_EQ(message->GetUInt(30), 1u);
    // The frame can reach the client before the peer has written its note, so the note is awaited
    // too. Otherwise the list compared after the loop might lack its last entry.
    EXPECT_TRUE(peer.Log()->WaitForNote("keep-alive: master message sent to " + std::to_string(device)));
  }
  // The observer refers to notes and notesMutex, which are declared after the peer and so are
  // destroyed before it. It is taken out while both still exist.
  peer.Log()->SetLineObserver({});
  EXPECT_EQ(notes, (std::vector<std::string>{"keep-alive: master message sent to 1001",
                                             "keep-alive: master message sent to 1002"}));
  EXPECT_TRUE(peer.Problems().empty());
}

// A route the master granted reaches the partner's channel (and no other).
TEST(KeepAlivePeer, RelaysAGrantedRouteToThePartnersChannel) {
  LoopbackBlock block;
  KeepAlivePeer peer(block, {});
  PeerClient client;
  auto first = client.Connect(peer.Endpoint());
  auto second = client.Connect(peer.Endpoint());
  ASSERT_TRUE(first && second);
  first->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
  second->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceB));
  ASSERT_TRUE(WaitForType(*client.Log(), first->Id(), KeepAlivePeer::kIdentify));
  ASSERT_TRUE(WaitForType(*client.Log(), second->Id(), KeepAlivePeer::kIdentify));

  KeepAlivePeer::GrantedRoute grant;
  grant.requester = kDeviceA;
  grant.partner = kDeviceB;
  grant.routeValue = 8;
  grant.router = "r";
  grant.dnsName = "r.test";
  grant.requesterSignatureKey = WireBytes("06 02 00 00");
  grant.startData = WireBytes("05");
  EXPECT_FALSE(peer.RelayGrant(grant, KeepAlivePeer::Sealing::Rsa)) << "no device key yet";
  ASSERT_TRUE(peer.RelayGrant(grant));
  // Same grant, but for a partner ID that no connection has identified with. There is no channel
  // to deliver to, so the relay has to report false.
  KeepAlivePeer::GrantedRoute nobody = grant;
  nobody.partner = 4242;
  EXPECT_FALSE(peer.RelayGrant(nobody));

  ASSERT_TRUE(WaitForType(*client.Log(), second->Id(), KeepAlivePeer::kRequestRouteBuddy));
  // Checked only after the partner has its request, as an empty result any earlier could just mean
  // that nothing had been sent yet.
  EXPECT_TRUE(Received(*client.Log(), first->Id(), KeepAlivePeer::kRequestRouteBuddy).empty());
  const auto requests = Received(*client.Log(), second->Id(), KeepAlivePeer::kRequestRouteBuddy);
  ASSERT_EQ(requests.size(), 1u);
  auto request = WireBCommand::Parse(requests[0].body);
  ASSERT_TRUE(request);
  // The request is written from the partner's point of view: parameter 1 is the partner that
  // receives it, parameter 2 the requester. Parameter 5, which carries the action ID in
  // SendRouteRequest, holds the route value here.
  EXPECT_EQ(request->GetUInt(1), kDeviceB);
  EXPECT_EQ(request->GetUInt(2), kDeviceA);
  EXPECT_EQ(WireHex(request->params[3]), "72 00 00 00");
  EXPECT_EQ(request->GetUInt(5), 8u);
  EXPECT_EQ(WireHex(request->params[8]), "05");
  EXPECT_EQ(WireHex(request->params[10]), "06 02 00 00");
  // Unlike the router name in parameter 3, which becomes UTF-16 with a terminator (72 00 00 00 for
  // "r"), the DNS name is sent as single bytes with no terminator.
  EXPECT_EQ(std::string(request->params[12].begin(), request->params[12].end()), "r.test");
}

// Runs the ping once for each answer mode. The mode is an option given to the constructor, so
// every case builds its own peer and client, and no frames carry over from one case to the next.
TEST(KeepAlivePeer, PingSwitches) {
  struct Case {
    KeepAlivePeer::PingAnswer mode;
    bool answeredAtOnce;
  } cases[] = {{KeepAlivePeer::PingAnswer::Silent, false},
               {KeepAlivePeer::PingAnswer::Late, false},
               {KeepAlivePeer::PingAnswer::MalformedHops, true}};
  for (const Case& c : cases) {
    LoopbackBlock block;
    KeepAlivePeer::Options options;
    options.pingAnswer = c.mode;
    KeepAlivePeer peer(block, options);
    PeerClient client;
    auto connection = client.Connect(peer.Endpoint());
    ASSERT_TRUE(connection);
    WireBCommand ping(35, 3);
    ping.SetUInt(1, 1);
    WireBytesT buddy(24, 0);
    WireBytesT bytes = ping.Serialize();
    buddy.insert(buddy.end(), bytes.begin(), bytes.end());
    connection->SendV1(KeepAlivePeer::kBuddy, buddy);
    // Identify is sent after the ping on purpose, as a marker. Once its answer is in, the ping has
    // been handled and an immediate pong would already be in the log, so the silent modes can be
    // checked without waiting for a timeout.
    connection->SendV1(KeepAlivePeer::kIdentify, DeviceIdentify(kDeviceA));
    ASSERT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kIdentify));
    EXPECT_EQ(peer.PingCount(), 1u);
    const auto pongs = Received(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy);
    EXPECT_EQ(pongs.size(), c.answeredAtOnce ? 1u : 0u);
    if (c.answeredAtOnce) {
      auto pong = WireBCommand::Parse(pongs[0].body);
      ASSERT_TRUE(pong);
      // The malformed pong still parses as a command; only its hop list in parameter 4 cannot be
      // read as a list of integers.
      EXPECT_FALSE(pong->GetIntList(4));
    }
    // Up to this point Late looks just like Silent: the ping is counted and nothing comes back.
    // The difference is that the held pong is sent once ReleasePongs() is called.
    if (c.mode == KeepAlivePeer::PingAnswer::Late) {
      peer.ReleasePongs();
      EXPECT_TRUE(WaitForType(*client.Log(), connection->Id(), KeepAlivePeer::kBuddy));
    }
  }
}

}  // namespace

}  // namespace oxtest::keep_alive_peer_test
