/*
 * Tests the command class, its V1 and V2 frames and the one-bit rotation applied to most command
 * bodies on the wire. Frames are written into a stream buffer and parsed back by the test
 * support's FrameReader, so writer and reader check each other. A V1 frame comes from one call,
 * while a V2 frame needs its header written first, with the length and wire flags passed in by the
 * caller, and then the body. The rotation is compared with worked examples, with slow bit-by-bit
 * versions and, through a separately compiled program, as g++ builds it. Refusals and warnings are
 * observed through LogCapture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands/BitScramble.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "support/FrameReader.h"
#include "support/LogCapture.h"
#include "support/RequiredTool.h"
#include "support/SourceTree.h"
#include "tests/core/commands/BitScrambleCheck.h"

#include <boost/asio/buffers_iterator.hpp>

#include <algorithm>

#include <cstdlib>
#include <random>
#include <string>
#include <sstream>
#include <vector>

namespace oxtest::c_command_test {

using oxhelper::CCommand;

namespace {

// Takes ints so that the tests can list hex values without a cast on each one; only the low byte
// is kept.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<std::uint8_t> Written(const std::stringbuf& buf) {
  const std::string s = buf.str();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The seed is fixed by the caller and the output of mt19937 is laid down by the C++ standard, so a
// failing body comes back the same on each run.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Clone adds one to the value, so a test can tell a cloned attachment from a shared one and also
// see how many times it was cloned.
struct CountingAttachment : oxhelper::ICCommandAttachment {
  explicit CountingAttachment(int v) : value(v) {}
  std::shared_ptr<oxhelper::ICCommandAttachment> Clone() const override {
    return std::make_shared<CountingAttachment>(value + 1);
  }
  int value;
};

}  // namespace

TEST(BitScramble, WorkedExamplesAndInverse) {
  struct Case {
    std::vector<std::uint8_t> in, scrambled;
  };
  // The body is one bit string rotated right by one, with the last bit moving to the front. 01 80
  // is 00000001 10000000; its last bit is 0, so it becomes 00000000 11000000, which is 00 C0. 03
  // 01 ends in a 1, which becomes the top bit of the first byte: 81 80.
  const std::vector<Case> cases = {
      {Bytes({0x01, 0x80}), Bytes({0x00, 0xC0})},
      {Bytes({0x03, 0x01}), Bytes({0x81, 0x80})},
      {Bytes({0x01}), Bytes({0x80})},
      {Bytes({0xFE}), Bytes({0x7F})},
      {Bytes({0x00, 0x00, 0x01}), Bytes({0x80, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    auto data = c.in;
    oxhelper::BitScramble(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(data, c.scrambled);
    oxhelper::BitDescramble(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(data, c.in);
  }
}

TEST(BitScramble, RandomBodiesSurviveTheRoundTrip) {
  // The lengths lie just below, at and above 8 and 16 bytes, where a loop over wider blocks hands
  // over to its remainder, and go up to the largest body a frame may carry.
  for (std::size_t n : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 1000u, 32767u, 32768u}) {
    const auto original = RandomBytes(n, static_cast<unsigned>(n));
    auto data = original;
    oxhelper::BitScramble(data.data(), static_cast<std::uint32_t>(n));
    // A single byte may consist of equal bits, such as 00 or FF, and would then be the same after
    // the rotation.
    if (n > 1) EXPECT_NE(data, original);
    oxhelper::BitDescramble(data.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(data, original) << n;
  }
}

// The one-pass copies give what a copy followed by the in-place rotation
// gives, for every length around the word size and the largest body.
TEST(BitScramble, CopyingFormsEqualTheInPlaceOnes) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  lengths.insert(lengths.end(), {1000u, 32767u, 32768u});
  for (std::size_t n : lengths) {
    const auto original = RandomBytes(n, static_cast<unsigned>(n + 7));
    auto inPlace = original;
    oxhelper::BitScramble(inPlace.data(), static_cast<std::uint32_t>(n));
    // The target starts with a known filler instead of zeros, so bytes that the copy fails to
    // write stand out against the expected ones.
    std::vector<std::uint8_t> copied(n, 0xEE);
    oxhelper::BitScrambleCopy(original.data(), copied.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(copied, inPlace) << n;
    std::vector<std::uint8_t> back(n, 0xEE);
    oxhelper::BitDescrambleCopy(copied.data(), back.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(back, original) << n;
  }
}

// Every form of the rotation, in place and copying, at lengths around the
// block widths and at every offset of source and destination from a 64-byte
// boundary, gives the bit-by-bit reference and writes no byte outside its
// destination.
TEST(BitScramble, EveryFormEqualsTheBitByBitRotationAtAnyLengthAndOffset) {
  using oxtest::bit_scramble_check::BitScrambleReference;
  // Checks the reference before it is used as the measure: rotating right and then left must give
  // the sample back. 77 is not a multiple of 8, so the bytes past the last whole word are covered
  // too.
  const auto sample = RandomBytes(77, 5);
  ASSERT_EQ(BitScrambleReference(BitScrambleReference(sample, true), false), sample);
  // The result is a list of fault texts, and matching it against an empty list prints each of them
  // when the test fails.
  EXPECT_THAT(oxtest::bit_scramble_check::BitScrambleFaults({oxhelper::BitScramble, oxhelper::BitDescramble,
                                                             oxhelper::BitScrambleCopy, oxhelper::BitDescrambleCopy}),
              testing::IsEmpty());
}

// The same check on the rotation's source as the optimised product build
// compiles it (g++ -O2; these tests are built with clang), every version of
// its loops the processor runs: the two compilers have read the vector code
// differently before (g++ once made each block one 64-bit word and wrote the
// rest over the caller's saved registers).
TEST(BitScramble, TheOptimisedGccBuildOfEveryVersionEqualsTheBitByBitRotation) {
  // A machine without g++ skips this test; a missing OX_HOME, the directory that receives the
  // program, fails it.
  if (!oxtest::ToolOnPath("g++")) GTEST_SKIP() << "g++ is not installed";
  const char* home = std::getenv("OX_HOME");
  ASSERT_NE(home, nullptr);
  const std::string source = oxtest::SourceDir().string();
  const std::string program = std::string(home) + "/bit-scramble-check";
  const std::string compile = "g++ -std=c++20 -O2 -Wall -Wextra -I'" + source + "' '" + source +
                              "/tests/core/commands/BitScrambleOptimisedCheck.cpp' -o '" + program + "' 2>&1";
  // The tool's output comes back as text, so the shell appends the exit status for the checks to
  // search for. Compiler messages are redirected into the same text and are shown if the build
  // fails.
  const std::string compiled = oxtest::ToolOutput(compile + "; echo \"exit $?\"");
  // Has to be an ASSERT: after a failed build, a program left in the directory by an earlier run
  // could otherwise be started and reported as good.
  ASSERT_NE(compiled.find("exit 0"), std::string::npos) << compiled;
  const std::string ran = oxtest::ToolOutput("'" + program + "' 2>&1; echo \"exit $?\"");
  // The public forms are checked last, so this line shows that the program got to its end. The
  // exit status then covers the individual versions as well, since any fault makes it 1.
  EXPECT_NE(ran.find("public forms: 0 faults"), std::string::npos) << ran;
  EXPECT_NE(ran.find("exit 0"), std::string::npos) << ran;
}

TEST(BitScramble, EmptyAndNullInputs) {
  std::uint8_t byte = 0x5A;
  // Length 0 must leave the buffer alone; the rotation has no last bit to carry to the front.
  oxhelper::BitScramble(&byte, 0);
  oxhelper::BitDescramble(&byte, 0);
  EXPECT_EQ(byte, 0x5A);
  oxtest::LogCapture capture;
  // A null pointer with a length above 0 is logged at level 400 and the call returns without
  // touching memory.
  oxhelper::BitDescramble(nullptr, 4);
  EXPECT_TRUE(capture.Contains(L"oxhelper::BitDescramble(): sData passed to be descrambled is NULL!", 400));
}

TEST(CCommandFrames, DefaultCommandAsV1AfterTheTypeZeroLine) {
  oxtest::LogCapture capture;
  CCommand command;
  std::stringbuf out;
  ASSERT_TRUE(command.PushInStreambufV1(out));
  // The V1 header is the magic 17 24, one type byte and a 2-byte length. Type 0 is logged but
  // still written, unlike the types and lengths that are refused.
  EXPECT_EQ(Written(out), Bytes({0x17, 0x24, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(capture.Contains(L"CCommand::PushHeaderInStreambufV1: command type is 0. ulLength=0", 400));
}

TEST(CCommandFrames, V2HeaderLayout) {
  std::stringbuf out;
  // After the 2-byte magic come the type 16 in two bytes and then five 4-byte fields, least
  // significant byte first: length 4, command number 7, acknowledgement 5, flags 3 and the offset
  // of the body, 0x18 = 24, which is the header's own size.
  ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(out, 16, 4, 7, 5, 3));
  EXPECT_EQ(Written(out), Bytes({0x11, 0x30, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00}));

  oxtest::LogCapture capture;
  std::stringbuf zero;
  ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(zero, 0, 1, 2, 3, 4));
  EXPECT_EQ(zero.str().size(), 24u);
  EXPECT_TRUE(capture.Contains(
      L"CCommand::PushHeaderInStreambufV2: command type is 0. length=1 commandNumber=2 ackNumber=3 flags=4", 400));
}

// Every type is written and read back through the independent reader: the
// rotated types arrive rotated on the wire and restored after reading.
TEST(CCommandFrames, EveryTypeRoundTripsThroughTheReader) {
  // These types go out as they are and all others up to 127 are rotated. Both sides of a
  // connection have to agree on the list, because the frame carries no mark that says whether its
  // body was rotated.
  const std::vector<std::uint16_t> unrotated = {46, 71, 72, 92, 99, 106, 107, 116, 117, 118, 119};
  // A body of equal bytes 00 or FF would look the same rotated or not, so random bytes are needed
  // for the comparison of the wire body with the original.
  const auto body = RandomBytes(300, 7);
  for (std::uint16_t type = 1; type <= 127; ++type) {
    CCommand command(type, body.data(), static_cast<std::uint32_t>(body.size()));
    std::stringbuf out;
    ASSERT_TRUE(command.PushInStreambufV1(out));
    const auto wire = Written(out);
    ASSERT_EQ(wire.size(), command.GetSizeV1());
    // Cuts off the 5-byte V1 header to look at the body as it was sent.
    const std::vector<std::uint8_t> wireBody(wire.begin() + 5, wire.end());
    const bool rotated = std::find(unrotated.begin(), unrotated.end(), type) == unrotated.end();
    EXPECT_EQ(oxhelper::IsScrambledCommandType(type), rotated) << type;
    EXPECT_EQ(wireBody == body, !rotated) << type;
    // The command's own bytes are never changed.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), command.GetData()));

    oxtest::FrameReader reader;
    reader.Write(wire);
    CCommand read;
    oxtest::FrameHeader header;
    ASSERT_EQ(reader.ParseNext(read, header), 0) << type;
    EXPECT_EQ(read.GetCommandType(), type);
    EXPECT_EQ(header.magic, CCommand::kMagicV1);
    EXPECT_EQ(header.length, body.size());
    ASSERT_EQ(read.GetLength(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), read.GetData())) << type;
  }
}

TEST(CCommandFrames, V2FrameRoundTripsAndAppendBodyMatchesTheStream) {
  const auto body = RandomBytes(32768, 11);
  // 300 and 0xFFFE don't fit the single type byte of V1; only the 2-byte type of V2 can carry
  // them.
  for (std::uint16_t type : {std::uint16_t{16}, std::uint16_t{107}, std::uint16_t{300}, std::uint16_t{0xFFFE}}) {
    CCommand command(type, body.data(), static_cast<std::uint32_t>(body.size()));
    std::stringbuf out;
    // A new command has the flags 3, which are 8 + 16 = 24 on the wire, so the header carries 2 +
    // 24 = 26. The caller has to combine them, as this static method doesn't know the command.
    ASSERT_TRUE(CCommand::PushHeaderInStreambufV2(out, type, command.GetLength(), 9, 4, 2 | command.GetWireFlags()));
    command.PushBodyInStreambuf(out);
    auto wire = Written(out);

    std::vector<std::uint8_t> appended;
    command.AppendBodyTo(appended);
    // AppendBodyTo gives the body in its wire form without a header, so it is compared from byte
    // 24 on.
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), wire.begin() + 24));

    oxtest::FrameReader reader;
    CCommand read;
    oxtest::FrameHeader header;
    // One byte at a time: the command comes out exactly at its last byte.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
      // The reader keeps the bytes between calls, so the caller may hand them over in pieces of
      // any size; the command and header are looked at only once ParseNext has returned 0.
      reader.Write(&wire[i], 1);
      ASSERT_EQ(reader.ParseNext(read, header), oxtest::FrameReader::NotEnoughData);
    }
    reader.Write(&wire.back(), 1);
    ASSERT_EQ(reader.ParseNext(read, header), 0);
    EXPECT_EQ(header.commandType, type);
    EXPECT_EQ(header.commandNumber, 9u);
    EXPECT_EQ(header.ackNumber, 4u);
    EXPECT_EQ(header.flags, 2u | 8u | 16u);
    EXPECT_EQ(header.headerSize, 24u);
    ASSERT_EQ(read.GetLength(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), read.GetData()));
  }
}

TEST(CCommandFrames, AsioStreambufFormWritesTheSameBytes) {
  const auto body = RandomBytes(100, 3);
  CCommand command(oxhelper::CMD_PING, body.data(), 100);
  std::stringbuf plain;
  ASSERT_TRUE(command.PushInStreambufV1(plain));
  boost::asio::streambuf network;
  ASSERT_TRUE(command.PushInStreambufV1(network));
  // The data may be spread over several buffers, so it is read through byte iterators; nothing is
  // consumed from the stream buffer.
  const auto data = network.data();
  const std::string written(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
  EXPECT_EQ(written, plain.str());
}

// A reader widens V1 type bytes 0x80-0xFF to 0xFF80-0xFFFF and takes at most
// 32768 body bytes: such frames are refused instead of being sent truncated.
TEST(CCommandFrames, HeadersThatReadersCannotTakeBackAreRefused) {
  struct Case {
    std::uint16_t type;
    std::uint32_t length;
    bool v1Ok;
    bool v2Ok;
  };
  // V1 takes types up to 127 and both forms take at most 32768 body bytes. 65536 would be stored
  // as 0 in the 2-byte length of V1. The last case shows that the length limit holds for type 0
  // too, which is otherwise only logged.
  const std::vector<Case> cases = {
      {127, 32768, true, true},  {128, 1, false, true},      {255, 0, false, true},
      {256, 0, false, true},     {16, 32769, false, false},  {16, 65536, false, false},
      {300, 32768, false, true}, {0, 70000, false, false},
  };
  for (const auto& c : cases) {
    oxtest::LogCapture capture;
    std::stringbuf v1;
    EXPECT_EQ(CCommand::PushHeaderInStreambufV1(v1, c.type, c.length), c.v1Ok) << c.type << " " << c.length;
    EXPECT_EQ(v1.str().empty(), !c.v1Ok);
    std::stringbuf v2;
    EXPECT_EQ(CCommand::PushHeaderInStreambufV2(v2, c.type, c.length, 1, 0, 3), c.v2Ok) << c.type << " " << c.length;
    EXPECT_EQ(v2.str().empty(), !c.v2Ok);
    const bool anyRefused = !c.v1Ok || !c.v2Ok;
    // A refusal has to leave a line at level 400, and there must be none when both forms accept
    // the header; the caller otherwise learns of it only from the return value.
    bool logged400 = false;
    for (const auto& [level, text] : capture.Lines())
      if (level == 400 && text.find(L"refused") != std::wstring::npos) logged400 = true;
    EXPECT_EQ(logged400, anyRefused);
  }

  // The whole-command writers write nothing either.
  std::vector<std::uint8_t> big(40000, 0xAB);
  // 40000 would fit the 2-byte length field, so it is the limit of 32768 that refuses it here and
  // not the width of the field.
  CCommand tooLong(oxhelper::CMD_DATA, big.data(), static_cast<std::uint32_t>(big.size()));
  std::stringbuf out;
  EXPECT_FALSE(tooLong.PushInStreambufV1(out));
  EXPECT_TRUE(out.str().empty());
  boost::asio::streambuf network;
  EXPECT_FALSE(tooLong.PushInStreambufV1(network));
  // Nothing at all may stay in the buffer. A header left without its body would make the reader
  // take the start of the next frame for the missing bytes.
  EXPECT_EQ(network.size(), 0u);
  CCommand highType(200);
  EXPECT_FALSE(highType.PushInStreambufV1(out));
  EXPECT_TRUE(out.str().empty());
}

TEST(CCommandFrames, EveryNamedTypeFitsAV1Frame) {
  // CommandTypeToString gives the bare number for a type without a name, so a differing text means
  // the type is named. Giving a name to a type above 127 fails here, because V1 couldn't carry it.
  for (std::uint32_t type = 0; type <= 0xFFFF; ++type) {
    if (oxhelper::CommandTypeToString(type) != std::to_wstring(type)) EXPECT_LE(type, 127u);
  }
}

TEST(CCommandPredicates, TypeClasses) {
  // The counter is wider than the type on purpose: a 16-bit one would go from 0xFFFF back to 0 and
  // the loop would not end.
  for (std::uint32_t t = 0; t <= 0xFFFF; ++t) {
    const auto type = static_cast<std::uint16_t>(t);
    // The sets are checked over the whole 16-bit range, so a type added to or taken from one of
    // these predicates has to be changed here as well.
    EXPECT_EQ(oxhelper::IsNumberedCommandType(type), !(t == 55 || t == 56 || t == 63)) << t;
    // Besides the four data stream types this includes 112, so it can't be replaced by a test for
    // a stream header.
    EXPECT_EQ(oxhelper::IsFlowControlledCommandType(type), t == 107 || t == 112 || t == 116 || t == 118 || t == 119);
    EXPECT_EQ(oxhelper::IsUdpControlCommandType(type), t == 108 || t == 110 || t == 111 || t == 115);
    EXPECT_EQ(oxhelper::IsProtectedCommandType(type), t == 57 || t == 117);
  }
  EXPECT_TRUE(CCommand(57).IsProtected());
  EXPECT_FALSE(CCommand(58).IsProtected());
}

TEST(CCommandValue, ConstructionDefaultsAndSetData) {
  CCommand command;
  EXPECT_EQ(command.GetCommandType(), 0);
  EXPECT_EQ(command.GetLength(), 0u);
  EXPECT_EQ(command.GetData(), nullptr);
  EXPECT_EQ(command.GetPriorityClass(), 136u);
  EXPECT_EQ(command.GetFlags(), 3);
  EXPECT_EQ(command.GetAttachment(), nullptr);
  EXPECT_EQ(command.GetSizeV1(), 5u);

  const auto body = Bytes({1, 2, 3});
  command.SetFlags(1);
  command.SetPriorityClass(72);
  command.SetAttachment(std::make_shared<CountingAttachment>(1));
  // SetData starts the command afresh: flags, priority class and attachment go back to their
  // defaults. Code that fills a command has to set these after SetData, or they are lost.
  command.SetData(16, body.data(), 3);
  EXPECT_EQ(command.GetFlags(), 3);
  EXPECT_EQ(command.GetPriorityClass(), 136u);
  EXPECT_EQ(command.GetAttachment(), nullptr);
  EXPECT_EQ(command.GetSizeV1(), 8u);
  command.SetData(16, nullptr, 0);
  EXPECT_EQ(command.GetData(), nullptr);
}

TEST(CCommandValue, CopiesAreDeepAndCloneTheAttachment) {
  const auto body = Bytes({9, 8, 7, 6});
  CCommand source(oxhelper::CMD_DATA, body.data(), 4);
  source.SetFlags(5);
  source.SetPriorityClass(200);
  source.SetAttachment(std::make_shared<CountingAttachment>(10));

  CCommand copy(source);
  // Changes the copy and then looks at the source, which shows that the two have separate buffers.
  copy.GetData()[0] = 0;
  EXPECT_EQ(source.GetData()[0], 9);
  EXPECT_EQ(copy.GetFlags(), 5);
  EXPECT_EQ(copy.GetPriorityClass(), 200u);
  ASSERT_NE(copy.GetAttachment(), nullptr);
  EXPECT_NE(copy.GetAttachment(), source.GetAttachment());
  // 10 became 11, so the attachment was cloned exactly once and not shared.
  EXPECT_EQ(std::static_pointer_cast<CountingAttachment>(copy.GetAttachment())->value, 11);

  CCommand assigned;
  assigned = source;
  EXPECT_EQ(assigned.GetLength(), 4u);
  EXPECT_NE(assigned.GetData(), source.GetData());
  // Self-assignment through a reference. An assignment that released its buffer before copying
  // would lose the four bytes checked below.
  auto& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.GetLength(), 4u);
  EXPECT_EQ(assigned.GetData()[3], 6);
}

TEST(CCommandValue, MovesLeaveTheSourceReset) {
  const auto body = Bytes({1, 2});
  CCommand source(oxhelper::CMD_DATA, body.data(), 2);
  source.SetFlags(1);
  source.SetPriorityClass(64);
  source.SetAttachment(std::make_shared<CountingAttachment>(0));
  // Remembered to show that a move hands over the buffer itself and doesn't copy the bytes.
  const std::uint8_t* buffer = source.GetData();

  CCommand moved(std::move(source));
  EXPECT_EQ(moved.GetData(), buffer);
  EXPECT_EQ(moved.GetFlags(), 1);
  EXPECT_EQ(moved.GetPriorityClass(), 64u);
  EXPECT_NE(moved.GetAttachment(), nullptr);
  // The source of a move must look like a newly made command, defaults 136 and 3 included, so it
  // can be used again without being set up first.
  for (const CCommand* c : {&source}) {
    EXPECT_EQ(c->GetCommandType(), 0);
    EXPECT_EQ(c->GetLength(), 0u);
    EXPECT_EQ(c->GetPriorityClass(), 136u);
    EXPECT_EQ(c->GetFlags(), 3);
    EXPECT_EQ(c->GetAttachment(), nullptr);
  }

  CCommand target;
  target = std::move(moved);
  EXPECT_EQ(target.GetData(), buffer);
  EXPECT_EQ(moved.GetLength(), 0u);
  EXPECT_EQ(moved.GetFlags(), 3);

  CCommand other(5);
  // Swapping exchanges the buffers without copying: the pointer remembered at the start is now
  // held by the other command.
  swap(target, other);
  EXPECT_EQ(target.GetCommandType(), 5);
  EXPECT_EQ(other.GetData(), buffer);
}

TEST(CCommandValue, AllocateData) {
  CCommand command;
  // Asking for 0 bytes changes nothing and returns the current length, which is 0 with no buffer
  // here.
  EXPECT_EQ(command.AllocateData(0), 0u);
  EXPECT_EQ(command.GetData(), nullptr);
  EXPECT_EQ(command.AllocateData(20), 20u);
  EXPECT_NE(command.GetData(), nullptr);
  EXPECT_EQ(command.GetLength(), 20u);
  EXPECT_EQ(command.AllocateData(0), 20u);  // the current length again
  EXPECT_EQ(command.GetLength(), 20u);
}

TEST(CCommandValue, FlagsAndClasses) {
  CCommand command;
  // Three flag bits have a place on the wire, in a different order: bit 0 is sent as 8, bit 1 as
  // 16 and bit 2 as 4. The default 3 therefore gives 8 + 16 = 24.
  EXPECT_EQ(command.GetWireFlags(), 24u);
  // Replaces the three bits as a group: 4 sets bit 2 and clears the default bits 0 and 1.
  command.SetWireFlags(4);
  EXPECT_EQ(command.GetFlags(), 4);
  EXPECT_TRUE(command.IsFlagBit2Set());
  // 0xF9 has bit 0 and the five upper bits set. Wire value 16 turns the low three bits into 2 and
  // gives 0xFA; the upper bits are never sent, so reading from the wire must not clear them.
  command.SetFlags(0xF8 | 1);
  command.SetWireFlags(16);
  EXPECT_EQ(command.GetFlags(), 0xF8 | 2);  // bits 3-7 stay
  command.SetFlags(7);
  EXPECT_EQ(command.GetWireFlags(), 28u);

  EXPECT_TRUE(CCommand::IsDeflateClass(136));
  EXPECT_FALSE(CCommand::IsDeflateClass(128));
  EXPECT_STREQ(oxhelper::GWPToString(72), L"GWP_BelowNormalDeflate");
  // Values outside the known classes give a fallback text and not a null pointer, so the result
  // can go straight into a log line.
  EXPECT_STREQ(oxhelper::GWPToString(0), L"GWP_Undef");
  EXPECT_STREQ(oxhelper::GWPToString(137), L"NOOOOOO");
  EXPECT_STREQ(oxhelper::WireFlagToString(8), L"FIRST_CHUNK");
}

TEST(CCommandValue, LogCommandLine) {
  oxtest::LogCapture capture;
  const auto body = Bytes({1, 2, 3});
  CCommand command(oxhelper::CMD_OXCONNECTIONFAILED, body.data(), 3);
  command.SetPriorityClass(192);
  command.LogCommand();
  EXPECT_TRUE(capture.Contains(L"CCMD: 15 (CMD_OXCONNECTIONFAILED), size = 3 prio = GWP_AboveNormalRaw", 100));
}

// What the reader accepts besides what this writer produces: a longer V2 header
// is skipped, and the limits on lengths and offsets.
TEST(CCommandFrames, ReaderRulesForForeignHeaders) {
  const auto body = Bytes({0x10, 0x20, 0x30});
  CCommand command(oxhelper::CMD_PING, body.data(), 3);
  std::vector<std::uint8_t> wireBody;
  command.AppendBodyTo(wireBody);

  // Makes a header and then overwrites the length at byte 4 and the body offset at byte 20,
  // because the writer itself refuses a length above 32768 and puts 24 as the offset.
  auto v2 = [](std::uint32_t length, std::uint32_t offset) {
    std::stringbuf out;
    // Too long a length is passed as 0 here and patched in below. The writer would otherwise
    // refuse and leave nothing, and the patching would write into an empty vector.
    CCommand::PushHeaderInStreambufV2(out, oxhelper::CMD_PING, length > 32768 ? 0 : length, 1, 0, 3);
    auto h = Written(out);
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return h;
  };
  {
    auto wire = v2(3, 28);
    // Four filler bytes between the 24-byte header and the body, matching the offset 28. A reader
    // that assumed 24 would take them for the body.
    wire.insert(wire.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    wire.insert(wire.end(), wireBody.begin(), wireBody.end());
    oxtest::FrameReader reader;
    reader.Write(wire);
    CCommand read;
    oxtest::FrameHeader header;
    ASSERT_EQ(reader.ParseNext(read, header), 0);
    EXPECT_EQ(header.headerSize, 28u);
    ASSERT_EQ(read.GetLength(), 3u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), read.GetData()));
  }
  struct Case {
    std::vector<std::uint8_t> wire;
    int result;
  };
  // Offset 23 would lie inside the header and 16385 is above the reader's limit. Length 32768 is
  // allowed, so the reader merely waits for the body, while 32769 is refused at once. In the V1
  // case the length bytes 01 80 are 0x8001 = 32769. Two wrong magic bytes are enough for a
  // refusal, without waiting for a whole header.
  const std::vector<Case> cases = {
      {v2(3, 23), oxtest::FrameReader::OffsetTooShort},
      {v2(3, 16385), oxtest::FrameReader::OffsetTooLong},
      {v2(32769, 24), oxtest::FrameReader::LengthTooLong},
      {v2(32768, 24), oxtest::FrameReader::NotEnoughData},
      {Bytes({0x17, 0x24, 0x05, 0x01, 0x80}), oxtest::FrameReader::LengthTooLong},
      {Bytes({0x00, 0x00}), oxtest::FrameReader::WrongMagic},
  };
  for (const auto& c : cases) {
    oxtest::FrameReader reader;
    reader.Write(c.wire);
    CCommand read;
    oxtest::FrameHeader header;
    EXPECT_EQ(reader.ParseNext(read, header), c.result);
  }
  // A V1 type byte above 127 comes back as a different type: why V1 refuses it.
  oxtest::FrameReader reader;
  // The type byte FE is widened with its sign and arrives as 0xFFFE instead of 254.
  reader.Write(Bytes({0x17, 0x24, 0xFE, 0x00, 0x00}));
  CCommand read;
  oxtest::FrameHeader header;
  ASSERT_EQ(reader.ParseNext(read, header), 0);
  EXPECT_EQ(read.GetCommandType(), 0xFFFE);
}

// The word-wise rotation agrees with the bit-string definition at every length.
TEST(BitScramble, MatchesTheBitStringDefinition) {
  for (std::size_t n = 1; n <= 40; ++n) {
    const auto in = RandomBytes(n, static_cast<unsigned>(100 + n));
    // Holds one bit per element, the most significant bit of each byte first, so that the rotation
    // is a plain move by one index and owes nothing to the code under test.
    std::vector<int> bits;
    for (std::uint8_t b : in)
      for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
    std::vector<int> right(bits.size());
    // Bit k moves to k + 1 and the modulus takes the last one to the front: with one byte, bit 7
    // goes to (7 + 1) % 8 = 0.
    for (std::size_t k = 0; k < bits.size(); ++k) right[(k + 1) % bits.size()] = bits[k];
    std::vector<std::uint8_t> expected(n, 0);
    // Packs the bits again: k = 0 becomes the value 0x80 of byte 0, k = 8 the value 0x80 of byte
    // 1.
    for (std::size_t k = 0; k < right.size(); ++k) expected[k / 8] |= static_cast<std::uint8_t>(right[k] << (7 - k % 8));
    auto data = in;
    oxhelper::BitScramble(data.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(data, expected) << n;
    oxhelper::BitDescramble(data.data(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(data, in) << n;
  }
}

}  // namespace oxtest::c_command_test
