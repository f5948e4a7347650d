#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/PeerConnection.h"
#include "tests/peers/wire/PeerServer.h"
#include "tests/peers/wire/WireFrames.h"

#include "support/FrameReader.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peer_kit_test {

namespace {

using boost::asio::ip::tcp;
using namespace oxtest::peers;

TEST(WireFramesTest, FramesAreTheProtocolsBytesAndReadBack) {
  const std::vector<std::uint8_t> body{0x01, 0x80, 0x03, 0x01};
  const auto v2 = WireFrameV2(16, body, 7, 5, 3);
  EXPECT_EQ(WireHex({v2.begin(), v2.begin() + 24}),
            "11 30 10 00 04 00 00 00 07 00 00 00 05 00 00 00 03 00 00 00 18 00 00 00");
  EXPECT_EQ(WireHex(WireFrameV1(5, {0x01, 0x80})), "17 24 05 02 00 00 C0") << "rotated right by one bit";
  EXPECT_EQ(WireHex(WireFrameV1(107, {0x01, 0x80})), "17 24 6B 02 00 01 80") << "data streams travel as they are";
  EXPECT_EQ(WireHex(WireFrameV1(63)), "17 24 3F 00 00");
  EXPECT_EQ(WireBytes("11 30 ff"), (std::vector<std::uint8_t>{0x11, 0x30, 0xFF}));

  FrameReader reader;
  reader.Write(v2);
  reader.Write(WireFrameV1(5, {0x01, 0x80}));
  oxhelper::CCommand command;
  FrameHeader header;
  ASSERT_EQ(reader.ParseNext(command, header), FrameReader::Ok);
  EXPECT_EQ(header.commandNumber, 7u);
  EXPECT_EQ(header.ackNumber, 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()), body);
  ASSERT_EQ(reader.ParseNext(command, header), FrameReader::Ok);
  EXPECT_EQ(header.magic, 0x2417);
  EXPECT_EQ(std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()),
            (std::vector<std::uint8_t>{0x01, 0x80}));
}

// A connection that carries frames without a pause never ends a read at a
// frame's end: the reader still reads every frame and holds only what it has
// not read (and what came with it), not all that ever came.
TEST(WireFramesTest, AReaderThatNeverMeetsAFramesEndHoldsOnlyWhatItHasNotRead) {
  constexpr std::size_t kFrames = 4000;
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto frame = WireFrameV2(107, std::vector<std::uint8_t>(8000, static_cast<std::uint8_t>(i)), static_cast<std::uint32_t>(i));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  FrameReader reader;
  oxhelper::CCommand command;
  FrameHeader header;
  std::size_t read = 0;
  std::size_t wrong = 0;
  std::size_t mostHeld = 0;
  // Pieces of 5000 bytes: each ends inside a frame.
  for (std::size_t at = 0; at < stream.size(); at += 5000) {
    reader.Write(stream.data() + at, std::min<std::size_t>(5000, stream.size() - at));
    mostHeld = std::max(mostHeld, reader.Held());
    while (reader.ParseNext(command, header) == FrameReader::Ok) {
      wrong += header.commandNumber != read || command.GetLength() != 8000 ||
                       command.GetData()[0] != static_cast<std::uint8_t>(read)
                   ? 1
                   : 0;
      ++read;
    }
  }
  EXPECT_EQ(read, kFrames);
  EXPECT_EQ(wrong, 0u);
  EXPECT_LE(mostHeld, 64u * 1024u) << "of " << stream.size() << " bytes";
}

// A reader that a socket reads into (Prepare, Commit) hands out each body as
// ParseNext does, however the bytes were cut: rotated back, V1 and V2, a V2
// header longer than 24 bytes, and the part of a frame it holds kept across
// the room it gives for the next read.
TEST(WireFramesTest, AReaderReadIntoReadsTheBodiesWhereverTheReadsEnd) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::vector<std::uint8_t>> bodies;
  for (std::size_t i = 0; i < 60; ++i) {
    std::vector<std::uint8_t> body((i * 977) % 9000, 0);
    for (std::size_t b = 0; b < body.size(); ++b) body[b] = static_cast<std::uint8_t>(b * 13 + i);
    switch (i % 3) {
      case 0: frames.push_back(WireFrameV1(5, body)); break;  // rotated on the wire
      case 1: frames.push_back(WireFrameV2(107, body, static_cast<std::uint32_t>(i))); break;
      default: {
        // A header of 28 bytes: four bytes the reader steps over.
        std::vector<std::uint8_t> frame = WireFrameV2(16, body, static_cast<std::uint32_t>(i));
        frame[20] = 28;
        frame.insert(frame.begin() + 24, {0xEE, 0xEE, 0xEE, 0xEE});
        frames.push_back(frame);
      }
    }
    bodies.push_back(body);
  }
  std::vector<std::uint8_t> stream;
  for (const auto& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1400}, std::size_t{5000},
                                  std::size_t{65536}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<std::vector<std::uint8_t>> read;
    FrameHeader header;
    std::vector<std::uint8_t> body;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t size = std::min(piece, stream.size() - at);
      // The room is larger than what is read into it, as a socket's read.
      std::uint8_t* room = reader.Prepare(size + 100);
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), size, room);
      reader.Commit(size);
      int result = FrameReader::Ok;
      while ((result = reader.ParseNextBody(body, header)) == FrameReader::Ok) read.push_back(body);
      ASSERT_EQ(result, FrameReader::NotEnoughData);
    }
    ASSERT_EQ(read.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(read[i], bodies[i]) << "frame " << i;
    EXPECT_EQ(reader.Available(), 0u);
  }
}

// A server of the kit on its own loopback block and one client connection
// to it.
class PeerServerConnectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Listening());
    connection = client.Connect(server.Endpoint());
    ASSERT_NE(connection, nullptr);
  }

  LoopbackBlock block;
  PeerServer server{block};
  PeerClient client;
  std::shared_ptr<PeerConnection> connection;
};

// What a connection sends is the protocol's bytes, as the kit's frame
// writers make them, whichever way it was handed over (a body copied or
// taken, V1, V2, numbered, raw) and however many frames wait at once (one
// write gathers a frame's header and body where they lie, several frames at
// a time).
TEST_F(PeerServerConnectedTest, WhatAConnectionSendsIsTheFramesBytesInOrder) {
  connection->SetNumbering(true, 1000000);
  std::vector<std::uint8_t> expected;
  const auto expect = [&expected](const std::vector<std::uint8_t>& frame) {
    expected.insert(expected.end(), frame.begin(), frame.end());
  };
  std::uint32_t numbered = 0;
  constexpr std::size_t kFrames = 400;
  for (std::size_t i = 0; i < kFrames; ++i) {
    std::vector<std::uint8_t> body((i * 331) % 3000, 0);
    for (std::size_t b = 0; b < body.size(); ++b) body[b] = static_cast<std::uint8_t>(b + i);
    switch (i % 6) {
      case 0:
        expect(WireFrameV1(5, body));
        connection->SendV1(5, body);
        break;
      case 1:
        expect(WireFrameV1(9, body));
        connection->SendV1(9, std::vector<std::uint8_t>(body));
        break;
      case 2:
        expect(WireFrameV1(107, body));
        connection->SendV1(107, std::vector<std::uint8_t>(body));
        break;
      case 3:
        expect(WireFrameV2(16, body, 3, 4, kWireFlagAcknowledges));
        connection->SendV2(16, body, 3, 4, kWireFlagAcknowledges);
        break;
      case 4:
        expect(WireFrameV2(i % 12 == 4 ? 107 : 5, body, ++numbered, 0, kWireFlagNumbered | kWireFlagAcknowledges));
        connection->SendNumbered(i % 12 == 4 ? 107 : 5, std::vector<std::uint8_t>(body));
        break;
      default: {
        // A whole frame as raw bytes.
        const std::vector<std::uint8_t> frame = WireFrameV1(7, body);
        expect(frame);
        connection->SendRaw(frame);
      }
    }
  }
  ASSERT_TRUE(server.Log()->WaitFor(
      [](const std::vector<FrameRecord>& frames) { return frames.size() == kFrames; }, std::chrono::seconds(60)));
  const auto accepted = server.WaitForConnection(0);
  ASSERT_NE(accepted, nullptr);
  const std::vector<std::uint8_t> received = accepted->ReceivedBytes();
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "first difference at byte "
                                     << std::mismatch(received.begin(), received.end(), expected.begin()).first -
                                            received.begin();
  // The log's line of a frame sent.
  const std::vector<std::string> lines = client.Log()->Lines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& text) { return text.rfind("[1] -> V2 type 16 ", 0) == 0; });
  ASSERT_NE(line, lines.end());
  const std::string start = "[1] -> V2 type 16 length 993 number 3 ack 4 flags 2 body 03 04 05 06 ";
  EXPECT_EQ(line->substr(0, start.size()), start);
}

TEST(WireFramesTest, IdentifyAndSessionIdBodiesAreTheKitsOwn) {
  WireIdentify identify;
  identify.clientId = 0x01020304;
  identify.flags = 0x1679F;
  const auto body = WireIdentifyBody(identify);
  EXPECT_EQ(WireHex(body), "04 03 02 01 00 00 00 00 00 00 00 00 02 00 00 00 29 00 00 00 9F 67 01 00 00 00 00 00 00 00 00 00");
  const auto back = ReadWireIdentify(body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->clientId, 0x01020304u);
  EXPECT_EQ(back->flags, 0x1679Fu);
  EXPECT_FALSE(ReadWireIdentify({body.begin(), body.begin() + 31}).has_value());

  struct Case {
    std::string hex;
    std::optional<std::uint32_t> number;
    std::uint16_t key;
  };
  for (const Case& c : {Case{"08 00 34 12 4E 61 BC 00", 12345678u, 0x1234}, Case{"08 00 34 12 4E 61 BC", std::nullopt, 0},
                        Case{"04 00 34 12 4E 61 BC 00", std::nullopt, 0}}) {
    const auto id = ReadWireSessionIdBody(WireBytes(c.hex));
    ASSERT_EQ(id.has_value(), c.number.has_value()) << c.hex;
    if (id) {
      EXPECT_EQ(id->number, *c.number);
      EXPECT_EQ(id->key, c.key);
    }
  }
}

TEST(LoopbackBlockTest, PeersGetAddressesOfTheBlockAndATakenFixedPortMovesIt) {
  LoopbackBlock block;
  EXPECT_GE(block.A(), 1);
  EXPECT_LE(block.A(), 254);
  EXPECT_EQ(block.Address(9).to_bytes()[0], 127);
  EXPECT_EQ(block.Address(9).to_bytes()[3], 9);
  EXPECT_NE(LoopbackBlock(1).Address(1), LoopbackBlock(2).Address(1));

  boost::asio::io_context io;
  tcp::acceptor first(io);
  ASSERT_FALSE(block.Listen(first, 7, 0, 4));
  const tcp::endpoint taken = first.local_endpoint();
  EXPECT_EQ(taken.address(), block.Address(7));

  tcp::acceptor second(io);
  ASSERT_FALSE(block.Listen(second, 7, taken.port(), 4));
  EXPECT_EQ(second.local_endpoint().port(), taken.port());
  EXPECT_NE(second.local_endpoint().address(), taken.address()) << "moved to another block";
  EXPECT_EQ(first.local_endpoint(), taken) << "the first peer keeps its address";
}

TEST(PeerServerTest, PeersRecordEveryFrameAndAnswerBeepsWhenAsked) {
  LoopbackBlock block;
  PeerServer::Options options;
  options.answerBeeps = true;
  PeerServer server(block, options);
  ASSERT_TRUE(server.Listening());
  PeerClient client;
  auto connection = client.Connect(server.Endpoint());
  ASSERT_NE(connection, nullptr);

  connection->SendV2(27, {}, 1, 0, kWireFlagNumbered | kWireFlagAcknowledges);
  connection->SendV1(5, {1, 2, 3});
  ASSERT_TRUE(server.Log()->WaitFor([](const std::vector<FrameRecord>& frames) { return frames.size() == 3; }))
      << "two received, one answered";
  const auto received = server.Log()->Frames(FrameDirection::In);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].IsV2());
  EXPECT_EQ(received[0].header.commandNumber, 1u);
  EXPECT_EQ(received[1].body, (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_EQ(server.Log()->Frames(FrameDirection::Out).size(), 1u);
  EXPECT_EQ(server.Log()->Frames(FrameDirection::Out)[0].Type(), 27);

  ASSERT_TRUE(client.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    for (const FrameRecord& frame : frames) {
      if (frame.direction == FrameDirection::In && frame.Type() == 27) return true;
    }
    return false;
  }));
}

// The server's end of an HTTP carrier answers no beep: a connection from the
// tunnel's address gets none (its beep answers the tunnel's own), any other does.
TEST(PeerServerTest, BeepsThroughTheTunnelGoUnanswered) {
  LoopbackBlock block;
  PeerClient client;
  boost::asio::ip::address from;  // where the client's connections come from
  {
    PeerServer probe(block);
    ASSERT_NE(client.Connect(probe.Endpoint()), nullptr);
    const auto accepted = probe.WaitForConnection(0);
    ASSERT_NE(accepted, nullptr);
    from = accepted->RemoteEndpoint().address();
  }
  for (const bool tunnelled : {false, true}) {
    SCOPED_TRACE(tunnelled);
    PeerServer::Options options;
    options.answerBeeps = true;
    if (tunnelled) options.tunnelAddresses = {from};
    PeerServer server(block, options);
    ASSERT_TRUE(server.Listening());
    const auto connection = client.Connect(server.Endpoint());
    ASSERT_NE(connection, nullptr);
    connection->SendV1(27, {});
    connection->SendV1(5, {});
    ASSERT_TRUE(server.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
      return std::count_if(frames.begin(), frames.end(), [](const FrameRecord& frame) {
               return frame.direction == FrameDirection::In;
             }) == 2;
    }));
    EXPECT_EQ(server.Log()->Frames(FrameDirection::Out).size(), tunnelled ? 0u : 1u);
  }
}

TEST_F(PeerServerConnectedTest, AFramingErrorIsNotedAndTheRawBytesStay) {
  connection->SendRaw({0x00, 0x00, 0x17});
  ASSERT_TRUE(server.Log()->WaitForNote("framing error 7"));
  auto accepted = server.WaitForConnection(0);
  ASSERT_NE(accepted, nullptr);
  connection->SendV1(5);
  connection->Shutdown();
  ASSERT_TRUE(server.Log()->WaitForNote("closed by the device"));
  EXPECT_EQ(accepted->ReceivedBytes().size(), 3u + 5u);
  EXPECT_TRUE(server.Log()->Frames().empty()) << "nothing is parsed after the error";
}

// A log that lives long (KeepAtMost) holds a bounded amount whatever the
// frames carry: their count and their bodies' bytes, and a bulk frame's line
// shows its start and size; a connection that records into it keeps no copy
// of the raw bytes.
TEST(FrameLogTest, ALongLivedLogKeepsABoundedNumberOfFramesAndBytes) {
  FrameLog log;
  log.KeepAtMost(100);
  EXPECT_FALSE(log.KeepsEverything());
  std::size_t observed = 0;
  log.SetLineObserver([&](const std::string&, const FrameRecord* frame) { observed += frame ? 1 : 0; });
  constexpr std::size_t kBody = 60000;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    FrameRecord record;
    record.header.magic = 0x2417;
    record.header.commandType = 58;
    record.header.length = kBody;
    record.body.assign(kBody, static_cast<std::uint8_t>(i));
    log.Record(std::move(record));
  }
  EXPECT_EQ(observed, 1000u) << "observers see every frame";
  const std::vector<FrameRecord> frames = log.Frames();
  ASSERT_FALSE(frames.empty());
  std::size_t bytes = 0;
  for (const FrameRecord& frame : frames) bytes += frame.body.size();
  EXPECT_LE(frames.size(), 200u);
  EXPECT_LE(bytes, 2 * FrameLog::kKeptBodyBytes);
  EXPECT_EQ(frames.back().body[0], static_cast<std::uint8_t>(999)) << "the newest stay";
  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" ... (60000 bytes)"), std::string::npos) << lines.back();
  EXPECT_LT(lines.back().size(), 3 * FrameLog::kLineBodyBytes + 200);

  LoopbackBlock block;
  auto serverLog = std::make_shared<FrameLog>();
  serverLog->KeepAtMost(10);
  PeerServer server(block, PeerServer::Options(), serverLog);
  ASSERT_TRUE(server.Listening());
  PeerClient client;
  auto connection = client.Connect(server.Endpoint());
  ASSERT_NE(connection, nullptr);
  connection->SendV1(5, {1, 2, 3});
  connection->Shutdown();
  ASSERT_TRUE(serverLog->WaitForNote("closed by the device"));
  auto accepted = server.WaitForConnection(0);
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->ReceivedBytes().empty());
  ASSERT_EQ(serverLog->Frames(FrameDirection::In).size(), 1u);
}


// The bulk of a session (data-stream frames: a file's bytes) is neither kept
// nor written out in hex by a long-lived log, only its header and length;
// other frames keep their bodies there, and a test's log keeps everything.
TEST(FrameLogTest, ALongLivedLogKeepsNoStreamDataButATestsLogDoes) {
  const auto record = [](std::uint16_t type, std::size_t size) {
    FrameRecord frame;
    frame.header.magic = 0x3011;
    frame.header.commandType = type;
    frame.header.length = static_cast<std::uint32_t>(size);
    frame.body.assign(size, 0xAB);
    return frame;
  };
  FrameLog bounded;
  bounded.KeepAtMost(100);
  FrameLog everything;
  for (FrameLog* log : {&bounded, &everything}) {
    for (const std::uint16_t type : {std::uint16_t{107}, std::uint16_t{116}, std::uint16_t{118},
                                     std::uint16_t{119}, std::uint16_t{57}}) {
      log->Record(record(type, 1400));
    }
  }
  const std::vector<FrameRecord> frames = bounded.Frames();
  const std::vector<std::string> lines = bounded.Lines();
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(bounded.KeepsBodyOf(frames[i].Type()));
    EXPECT_TRUE(frames[i].body.empty()) << frames[i].Type();
    EXPECT_EQ(frames[i].header.length, 1400u);
    EXPECT_NE(lines[i].find("length 1400"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("AB AB"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("body"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(frames[4].body.size(), 1400u) << "a meeting command stays whole";
  EXPECT_NE(lines[4].find("body"), std::string::npos) << lines[4];
  for (const FrameRecord& frame : everything.Frames()) {
    EXPECT_TRUE(everything.KeepsBodyOf(frame.Type()));
    EXPECT_EQ(frame.body.size(), 1400u) << frame.Type();
  }
}

}  // namespace

}  // namespace oxtest::peer_kit_test
