/*
 * Drives the parser that turns a byte stream into commands, for the V1 and V2 frame layouts. Bytes
 * enter in two ways: Write buffers them and ParseNext then takes out one command per call, or Feed
 * does both and hands finished commands to a callback. The tests cover exact frames, limits and
 * error codes, Reset and the text dump, then compare long streams with an independent reader and
 * with the bodies that were sent. Streams are cut at many places because the parser must keep its
 * state between calls and give the same commands wherever a piece ends.
 */
#include "transport/connection/CCommandStreamParser.h"

#include "core/commands/CCommand.h"
#include "core/runtime/StringConversion.h"
#include "support/FrameReader.h"
#include "transport/connection/AsioLibCategory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace oxtest::c_command_stream_parser_test {

namespace {

using oxasiolib::CCommandFrameHeader;
using oxasiolib::CCommandStreamParser;
using oxhelper::CCommand;

// Takes int values so that byte literals such as 0xC0 and plain variables can be mixed in one
// list; each is cut to its low eight bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A command without data has a null pointer and length 0, which gives an empty range and so an
// empty vector.
std::vector<std::uint8_t> Body(const CCommand& command) {
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

// Codes as the tests below use them: 12 means more bytes are needed and is no failure, 7 a wrong
// magic, 8 a body length above the limit, 9 a header size that is too small and 10 one that is too
// large.
boost::system::error_code AsioLib(int code) { return oxasiolib::MakeAsioLibError(code); }

// A V2 header (little-endian) with the given fields.
std::vector<std::uint8_t> HeaderV2(std::uint16_t type, std::uint32_t length, std::uint32_t number, std::uint32_t ack,
                                   std::uint32_t flags, std::uint32_t headerSize) {
  // These are the bytes of magic 0x3011, low byte first. With the fields below the header comes to
  // 24 bytes.
  std::vector<std::uint8_t> out = {0x11, 0x30};
  // Writes the lowest byte first: 32769 (0x8001) in four bytes becomes 01 80 00 00.
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  put(type, 2);
  put(length, 4);
  put(number, 4);
  put(ack, 4);
  put(flags, 4);
  // The size is written as given and no extra bytes are added, so a caller can announce a header
  // longer than what follows, or one of an invalid size.
  put(headerSize, 4);
  return out;
}

TEST(CCommandStreamParser, V1FrameWholeAndByteByByte) {
  // Magic 0x2417, type 5, a two-byte length of 3, then the body: five header bytes and three of
  // data.
  const auto frame = Bytes({0x17, 0x24, 0x05, 0x03, 0x00, 0x00, 0xC0, 0x00});
  {
    CCommandStreamParser parser;
    parser.Write(frame.data(), frame.size());
    CCommand command;
    CCommandFrameHeader header;
    ASSERT_EQ(parser.ParseNext(command, header), boost::system::error_code());
    EXPECT_EQ(command.GetCommandType(), 5);
    // The whole body is turned left by one bit as a single run of bits: 00 C0 00 becomes 01 80 00,
    // the top bit of C0 moving into the byte before it.
    EXPECT_EQ(Body(command), Bytes({0x01, 0x80, 0x00})) << "type 5 travels rotated";
    // The fields are magic, type, length, command number, acknowledged number, flags and header
    // size. A V1 frame carries only the first three, so the others must be zero.
    EXPECT_EQ(header, (CCommandFrameHeader{0x2417, 5, 3, 0, 0, 0, 0}));
    EXPECT_EQ(parser.ParseNext(command, header), AsioLib(12));
    EXPECT_EQ(parser.GetBufferedSize(), 0u);
  }
  {
    CCommandStreamParser parser;
    CCommand command;
    CCommandFrameHeader header;
    int waits = 0;
    // One byte per call makes the parser stop inside the magic, the header and the body. The frame
    // has 8 bytes, so 7 calls must ask for more and only the last delivers.
    for (std::size_t i = 0; i < frame.size(); ++i) {
      parser.Write(&frame[i], 1);
      const auto result = parser.ParseNext(command, header);
      if (i + 1 < frame.size()) {
        EXPECT_EQ(result, AsioLib(12)) << i;
        ++waits;
      } else {
        EXPECT_EQ(result, boost::system::error_code());
      }
    }
    EXPECT_EQ(waits, 7);
    EXPECT_EQ(Body(command), Bytes({0x01, 0x80, 0x00}));
  }
}

TEST(CCommandStreamParser, V1TypeByteIsSignedAndSomeBodiesTravelAsTheyAre) {
  const struct {
    int typeByte;
    std::uint16_t type;
    std::vector<std::uint8_t> body;
  } cases[] = {
      {0x6B, 107, Bytes({0x00, 0xC0, 0x00})},  // a data stream: not rotated
      {0x05, 5, Bytes({0x01, 0x80, 0x00})},
      {0x7F, 127, Bytes({0x01, 0x80, 0x00})},
      {0xFE, 0xFFFE, Bytes({0x01, 0x80, 0x00})},
      {0x80, 0xFF80, Bytes({0x01, 0x80, 0x00})},
  };
  for (const auto& c : cases) {
    CCommandStreamParser parser;
    // The cases share one body and differ in the type byte alone. That byte is sign-extended to 16
    // bits: 0x7F stays 127, while 0xFE is -2 and becomes 0xFFFE.
    const auto frame = Bytes({0x17, 0x24, c.typeByte, 0x03, 0x00, 0x00, 0xC0, 0x00});
    parser.Write(frame.data(), frame.size());
    CCommand command;
    ASSERT_FALSE(parser.ParseNext(command)) << c.typeByte;
    EXPECT_EQ(command.GetCommandType(), c.type);
    EXPECT_EQ(Body(command), c.body) << c.typeByte;
  }

  // An empty body gives a command without data.
  CCommandStreamParser parser;
  const auto beep = Bytes({0x17, 0x24, 27, 0x00, 0x00});
  parser.Write(beep.data(), beep.size());
  // The command starts with another type and two bytes of data, so anything ParseNext failed to
  // clear would show up in the checks.
  CCommand command(5, Bytes({1, 2}).data(), 2);
  ASSERT_FALSE(parser.ParseNext(command));
  EXPECT_EQ(command.GetCommandType(), 27);
  EXPECT_EQ(command.GetLength(), 0u);
  EXPECT_EQ(command.GetData(), nullptr);
}

TEST(CCommandStreamParser, V2FrameSkipsTheLongerHeader) {
  // The header size field is 0x1C, 28 bytes: the 24 fixed ones and AA BB CC DD, which must be
  // skipped. The body 00 C0 then comes out rotated as 01 80.
  const auto frame = Bytes({0x11, 0x30, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x03, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0xC0});
  CCommandStreamParser parser;
  CCommand command;
  CCommandFrameHeader header;
  // Pieces that end inside the fixed header, inside the skipped bytes and inside the body.
  const std::size_t cuts[] = {10, 26, 29, 30};
  std::size_t done = 0;
  for (std::size_t cut : cuts) {
    parser.Write(frame.data() + done, cut - done);
    done = cut;
    const auto result = parser.ParseNext(command, header);
    // Only the cut at 30 completes the frame. Earlier pieces are written once and never repeated,
    // so the parser has to remember how far it got.
    if (cut < frame.size()) EXPECT_EQ(result, AsioLib(12)) << cut;
    else EXPECT_FALSE(result);
  }
  EXPECT_EQ(command.GetCommandType(), 5);
  EXPECT_EQ(Body(command), Bytes({0x01, 0x80}));
  EXPECT_EQ(header, (CCommandFrameHeader{0x3011, 5, 2, 1, 0, 3, 28}));
  // After a delivery the parser must be back at the magic, or the next frame would be read as part
  // of this one.
  EXPECT_EQ(parser.GetState(), CCommandStreamParser::State_ExpectMagic);
}

TEST(CCommandStreamParser, FramingErrorsAndLimits) {
  // The state shows the step reached: 1 magic, 2 V1 header, 3 V2 header, 4 skipping extra header
  // bytes, 5 body. An error leaves the state at the step that failed. The cases sit on both sides
  // of the limits: bodies up to 32768 bytes, header sizes from 24 to 16384.
  const struct {
    std::vector<std::uint8_t> bytes;
    int result;
    int state;
  } cases[] = {
      {Bytes({0x00, 0x00}), 7, 1},
      {Bytes({0x24, 0x17}), 7, 1},
      {Bytes({0x17, 0x24, 0x05, 0x01, 0x80}), 8, 2},   // V1 length 32769
      {Bytes({0x17, 0x24, 0x05, 0x00, 0x80}), 12, 5},  // V1 length 32768: the body is awaited
      {HeaderV2(5, 0, 0, 0, 0, 23), 9, 3},
      {HeaderV2(5, 0, 0, 0, 0, 16385), 10, 3},
      {HeaderV2(5, 32769, 0, 0, 0, 24), 8, 3},
      {HeaderV2(5, 32769, 0, 0, 0, 23), 9, 3},  // the header size is looked at first
      {HeaderV2(5, 32768, 0, 0, 0, 24), 12, 5},
      {HeaderV2(5, 0, 0, 0, 0, 16384), 12, 4},
  };
  for (const auto& c : cases) {
    CCommandStreamParser parser;
    parser.Write(c.bytes.data(), c.bytes.size());
    CCommand command;
    EXPECT_EQ(parser.ParseNext(command), AsioLib(c.result)) << c.result;
    EXPECT_EQ(parser.GetState(), c.state);
    EXPECT_EQ(parser.GetBufferedSize(), 0u) << "the bytes of the failed step are consumed";
  }

  // The largest body arrives and is delivered.
  CCommandStreamParser parser;
  // Type 107 is not rotated, so the filler bytes must arrive unchanged. With a rotated type the 5A
  // bytes written here would come out as B4.
  const auto header = HeaderV2(107, 32768, 9, 0, 0, 24);
  parser.Write(header.data(), header.size());
  const std::vector<std::uint8_t> body(32768, 0x5A);
  parser.Write(body.data(), body.size());
  CCommand command;
  ASSERT_FALSE(parser.ParseNext(command));
  EXPECT_EQ(Body(command), body);
}

TEST(CCommandStreamParser, ResetDropsEverythingAndStartsAtAFrame) {
  CCommandStreamParser parser;
  const auto garbage = Bytes({0x01, 0x02, 0x03});
  parser.Write(garbage.data(), garbage.size());
  CCommand command;
  // The wrong magic takes two of the three bytes and leaves the third buffered. Without the Reset
  // below it would stand in front of the next frame.
  EXPECT_EQ(parser.ParseNext(command), AsioLib(7));
  // The header announces ten body bytes and none are written, so the parser stops while waiting
  // for the body, with its header fields filled in.
  const auto partial = HeaderV2(5, 10, 1, 2, 3, 24);
  parser.Reset();
  parser.Write(partial.data(), partial.size());
  EXPECT_EQ(parser.ParseNext(command), AsioLib(12));
  EXPECT_EQ(parser.GetState(), CCommandStreamParser::State_ExpectBody);
  parser.Reset();
  EXPECT_EQ(parser.GetState(), CCommandStreamParser::State_ExpectMagic);
  EXPECT_EQ(parser.GetBufferedSize(), 0u);
  EXPECT_EQ(parser.GetCurrentHeader(), CCommandFrameHeader{});
  // A complete V1 frame after a V2 header that was cut short: it can only be read if the awaited
  // ten-byte body has been forgotten.
  const auto frame = Bytes({0x17, 0x24, 0x6B, 0x01, 0x00, 0x42});
  parser.Write(frame.data(), frame.size());
  ASSERT_FALSE(parser.ParseNext(command));
  EXPECT_EQ(Body(command), Bytes({0x42}));
}

TEST(CCommandStreamParser, ToStringShowsStateHeaderAndBufferedBytes) {
  CCommandStreamParser parser;
  // Ten body bytes are announced but only four follow, so those four stay buffered and appear in
  // the dump.
  auto bytes = HeaderV2(5, 10, 1, 2, 3, 24);
  const auto partialBody = Bytes({0xDE, 0xAD, 0xBE, 0xEF});
  bytes.insert(bytes.end(), partialBody.begin(), partialBody.end());
  parser.Write(bytes.data(), bytes.size());
  CCommand command;
  EXPECT_EQ(parser.ParseNext(command), AsioLib(12));
  // The two magic bytes are printed in decimal: 0x11 is 17 and 0x30 is 48.
  const std::wstring expectedHead = L"State: 5 MC: 17 48 CT: 5 L: 10 CN: 1 AN: 2 F: 3 O: 24\n";
  EXPECT_EQ(parser.ToString(0), expectedHead + oxhelper::HexDump(partialBody.data(), 4));
  // The argument limits how many buffered bytes are dumped; the line with the state and header
  // stays the same.
  EXPECT_EQ(parser.ToString(2), expectedHead + oxhelper::HexDump(partialBody.data(), 2));
  EXPECT_EQ(CCommandStreamParser().ToString(16), L"State: 1 MC: 0 0 CT: 0 L: 0 CN: 0 AN: 0 F: 0 O: 0\n" +
                                                     oxhelper::HexDump(nullptr, 0));
}

// Frames written by the command's own writers, cut at random places, read the
// same as the independent test reader reads them.
TEST(CCommandStreamParser, AgreesWithTheIndependentReaderOnWrittenStreams) {
  // A fixed seed makes a failing round come back in the next run.
  std::mt19937 rng(1705);
  for (int round = 0; round < 40; ++round) {
    std::stringbuf stream;
    std::vector<CCommand> sent;
    for (int i = 0; i < 30; ++i) {
      const bool v2 = rng() % 2 == 0;
      // A V1 type is a single signed byte, so a value above 127 would come back sign-extended and
      // not match what was sent. V2 has 16 bits for it and may go higher.
      const std::uint16_t type = static_cast<std::uint16_t>(v2 ? 1 + rng() % 200 : 1 + rng() % 127);
      // About a third of the bodies are empty on purpose; the others have up to 1999 bytes.
      std::vector<std::uint8_t> body(rng() % 3 == 0 ? 0 : rng() % 2000);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      CCommand command(type, body.data(), static_cast<std::uint32_t>(body.size()));
      if (v2) {
        ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(stream, type, command.GetLength(), i, i * 3, rng() % 32));
        command.PushBodyInStreambuf(stream);
      } else {
        ASSERT_TRUE(command.PushInStreambufV1(stream));
      }
      sent.push_back(command);
    }
    const std::string text = stream.str();
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());

    CCommandStreamParser parser;
    oxtest::FrameReader reader;
    // The reader gets the whole stream at once while the parser gets it in pieces. It is asked for
    // a frame only when the parser has delivered one, which keeps the two in step.
    reader.Write(bytes);
    std::size_t at = 0;
    std::size_t got = 0;
    while (at < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 3000);
      parser.Write(bytes.data() + at, piece);
      at += piece;
      // A piece of up to 3000 bytes can complete several frames or none, so the parser is emptied
      // until it asks for more. Any result other than 12 is a failure.
      for (;;) {
        CCommand command;
        CCommandFrameHeader header;
        const auto result = parser.ParseNext(command, header);
        if (result == AsioLib(12)) break;
        ASSERT_FALSE(result) << result.message();
        CCommand expected;
        oxtest::FrameHeader expectedHeader;
        ASSERT_EQ(reader.ParseNext(expected, expectedHeader), oxtest::FrameReader::Ok);
        // Checked before sent is indexed, so a surplus command ends the test instead of reading
        // past the vector.
        ASSERT_LT(got, sent.size());
        EXPECT_EQ(command.GetCommandType(), sent[got].GetCommandType());
        EXPECT_EQ(Body(command), Body(sent[got]));
        EXPECT_EQ(Body(command), Body(expected));
        // The sent commands do not hold numbers or flags, so these fields are compared with the
        // reader's header.
        EXPECT_EQ(header.magic, expectedHeader.magic);
        EXPECT_EQ(header.commandNumber, expectedHeader.commandNumber);
        EXPECT_EQ(header.ackNumber, expectedHeader.ackNumber);
        EXPECT_EQ(header.flags, expectedHeader.flags);
        EXPECT_EQ(header.headerSize, expectedHeader.headerSize);
        ++got;
      }
    }
    // The loop above would also end quietly if the parser stalled and kept asking for more; this
    // count catches that.
    EXPECT_EQ(got, sent.size());
    EXPECT_EQ(parser.GetBufferedSize(), 0u);
  }
}

// Feeding a stream in two pieces, cut at every place, delivers what Write and
// ParseNext give for it; only the piece of a frame that straddles the cut is
// buffered, and a frame lying whole in the fed bytes is never buffered.
TEST(CCommandStreamParser, FeedDeliversWhatWriteAndParseNextGiveWhereverTheStreamIsCut) {
  std::stringbuf stream;
  // Holds the stream position behind each frame. With 24-byte headers and bodies of 3, 2, 0 and 19
  // bytes these are 27, 53, 77 and 120.
  std::vector<std::size_t> frameEnds;
  for (const auto& [type, size] : std::vector<std::pair<std::uint16_t, std::size_t>>{{5, 3}, {99, 2}, {40, 0}, {7, 19}}) {
    std::vector<std::uint8_t> body(size);
    // The bytes depend on position and type, so a shifted or swapped body cannot pass for the
    // right one.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 37 + type);
    CCommand command(type, body.data(), static_cast<std::uint32_t>(size));
    ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(stream, type, command.GetLength(), type, 1, 3));
    command.PushBodyInStreambuf(stream);
    frameEnds.push_back(stream.str().size());
  }
  const std::string text = stream.str();
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::vector<std::pair<CCommandFrameHeader, std::vector<std::uint8_t>>> expected;
  {
    CCommandStreamParser parser;
    parser.Write(bytes.data(), bytes.size());
    CCommand command;
    CCommandFrameHeader header;
    while (!parser.ParseNext(command, header)) expected.emplace_back(header, Body(command));
  }
  // The reading loop stops on any error code, so this makes sure that the reference itself holds
  // all the frames.
  ASSERT_EQ(expected.size(), frameEnds.size());
  // Both ends are included, so Feed is also called with no bytes, once as the first piece and once
  // as the second.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    CCommandStreamParser parser;
    std::vector<std::pair<CCommandFrameHeader, std::vector<std::uint8_t>>> got;
    const auto collect = [&got](CCommand& command, const CCommandFrameHeader& header) {
      got.emplace_back(header, Body(command));
    };
    ASSERT_FALSE(parser.Feed(bytes.data(), cut, collect));
    // Finds the end of the last frame that lies whole before the cut. At cut 60 that is 53, so at
    // most 7 bytes may be buffered. It is an upper bound because header bytes already read no
    // longer count.
    std::size_t lastEnd = 0;
    for (std::size_t end : frameEnds) {
      if (end <= cut) lastEnd = end;
    }
    EXPECT_LE(parser.GetBufferedSize(), cut - lastEnd) << cut;
    ASSERT_FALSE(parser.Feed(bytes.data() + cut, bytes.size() - cut, collect));
    EXPECT_EQ(got, expected) << "cut at " << cut;
    EXPECT_EQ(parser.GetBufferedSize(), 0u);
  }
}

// A framing error leaves the bytes after it buffered as Write would (for the
// error's dump); a Reset from a delivery drops the rest of what is fed.
TEST(CCommandStreamParser, FeedStopsAtAFramingErrorAndAfterAReset) {
  const auto frame = Bytes({0x17, 0x24, 0x6B, 0x01, 0x00, 0x42});
  std::vector<std::uint8_t> bytes = frame;
  const auto garbage = Bytes({0x01, 0x02, 0x03, 0x04});
  bytes.insert(bytes.end(), garbage.begin(), garbage.end());
  {
    CCommandStreamParser parser;
    int delivered = 0;
    // The frame is delivered first, then 01 02 is taken as a wrong magic, which leaves 03 04 in
    // the buffer.
    EXPECT_EQ(parser.Feed(bytes.data(), bytes.size(), [&](CCommand&, const CCommandFrameHeader&) { ++delivered; }),
              AsioLib(7));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(parser.GetBufferedSize(), 2u) << "the two bytes after the wrong magic";
  }
  {
    // Two whole frames and the first three bytes of a third. If the Reset did not drop the rest of
    // the fed bytes, the count would be 2 or the tail would leave the parser inside a frame.
    std::vector<std::uint8_t> twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    twice.insert(twice.end(), frame.begin(), frame.begin() + 3);
    CCommandStreamParser parser;
    int delivered = 0;
    EXPECT_FALSE(parser.Feed(twice.data(), twice.size(), [&](CCommand&, const CCommandFrameHeader&) {
      ++delivered;
      parser.Reset();
    }));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(parser.GetBufferedSize(), 0u);
    EXPECT_EQ(parser.GetState(), CCommandStreamParser::State_ExpectMagic);
  }
}

// Bodies that go on beyond the bytes fed are taken piece by piece into the
// command they become; rotated types are turned back across every join and
// at the wrap-around. Frames of rotated and unrotated types, of lengths
// around the vector width and the largest, fed in pieces of random sizes
// (single bytes among them), with written pieces in between, give the
// bodies that were sent; a Reset in the middle of such a body drops it.
TEST(CCommandStreamParser, BodiesFedInPiecesArriveAsTheyWereSent) {
  // Looks up the lowest type whose bodies are not rotated, so the test does not depend on a fixed
  // number; type 5 stands for the rotated ones.
  std::uint16_t unrotated = 1;
  while (oxhelper::IsScrambledCommandType(unrotated)) ++unrotated;
  std::mt19937 rng(3217);
  for (const std::uint16_t type : {std::uint16_t{5}, unrotated}) {
    for (const std::uint32_t length : {1u, 2u, 3u, 33u, 64u, 65u, 4097u, 32768u}) {
      std::stringbuf stream;
      std::vector<std::vector<std::uint8_t>> sent;
      for (int i = 0; i < 3; ++i) {
        // The middle body has 7 bytes whatever the length under test, so sizes change from frame
        // to frame within one parser.
        std::vector<std::uint8_t> body(i == 1 ? 7 : length);
        for (auto& b : body) b = static_cast<std::uint8_t>(rng());
        const CCommand command(type, body.data(), static_cast<std::uint32_t>(body.size()));
        ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(stream, type, command.GetLength(), i + 1, 0, 3));
        command.PushBodyInStreambuf(stream);
        sent.push_back(body);
      }
      const std::string text = stream.str();
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      CCommandStreamParser parser;
      std::vector<std::vector<std::uint8_t>> got;
      const auto collect = [&got](CCommand& command, const CCommandFrameHeader& header) {
        // Frames are numbered from 1 in sending order, so a lost or repeated frame is noticed at
        // its delivery.
        EXPECT_EQ(header.commandNumber, got.size() + 1);
        got.push_back(Body(command));
      };
      std::size_t at = 0;
      while (at < bytes.size()) {
        // A quarter of the pieces are single bytes. The others are kept near a third of the
        // length: for 32768 at most 10924 bytes, so a long body needs at least three pieces.
        const std::size_t limit = rng() % 4 == 0 ? 1 : length / 3 + 2;
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + rng() % limit);
        // One piece in five goes through Write and ParseNext, often in the middle of a body that
        // Feed began, so both ways must continue from the same state.
        if (rng() % 5 == 0) {
          parser.Write(bytes.data() + at, piece);
          CCommand command;
          CCommandFrameHeader header;
          while (!parser.ParseNext(command, header)) collect(command, header);
        } else {
          ASSERT_FALSE(parser.Feed(bytes.data() + at, piece, collect));
        }
        at += piece;
        // Body bytes already moved into the unfinished command still count as buffered, so the
        // bound is one header and one body.
        EXPECT_LE(parser.GetBufferedSize(), 24 + std::size_t{length});
      }
      EXPECT_EQ(got, sent) << "type " << type << ", length " << length;
      EXPECT_EQ(parser.GetBufferedSize(), 0u);

      // Cut off in the first body, then started again at a frame: only the
      // frames after the reset arrive.
      if (length < 3) continue;
      CCommandStreamParser again;
      got.clear();
      const std::size_t firstEnd = 24 + length;
      // One byte short of the first frame, so nothing is delivered. The header is used up and the
      // other length - 1 body bytes are held.
      ASSERT_FALSE(again.Feed(bytes.data(), firstEnd - 1, collect));
      EXPECT_EQ(again.GetBufferedSize(), length - 1u);
      again.Reset();
      EXPECT_EQ(again.GetBufferedSize(), 0u);
      // Feeding resumes at the second frame, whose number is 2 while got is empty. The number
      // check in collect would fail here, so a plain callback is used.
      ASSERT_FALSE(again.Feed(bytes.data() + firstEnd, bytes.size() - firstEnd, [&got](CCommand& command, const CCommandFrameHeader&) {
        got.push_back(Body(command));
      }));
      EXPECT_EQ(got, std::vector<std::vector<std::uint8_t>>(sent.begin() + 1, sent.end()));
    }
  }
}

}  // namespace

}  // namespace oxtest::c_command_stream_parser_test
