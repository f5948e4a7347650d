// Routed commands: cutting into CMD_ROUTERCMD pieces with their router
// headers, the acknowledgement registration, and the reassembly with its
// duplicate, missing-piece and bound handling.

#include "core/commands/BitScramble.h"
#include "core/commands/RCmdAckMap.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/commands/RouterCmd.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::router_cmd_test {

using namespace oxhelper;
using boost::posix_time::seconds;

namespace {

// A command whose wire form is exactly `size` bytes (type, count, one parameter).
BCommand CommandOfSize(std::size_t size, std::uint8_t fill = 0x5A) {
  // Type, count and parameter framing take 7 bytes, so size 8 leaves one data byte. A size below 7
  // would wrap the unsigned subtraction; the check before the return confirms the arithmetic.
  BCommand command(21);
  std::vector<std::uint8_t> bytes(size - 7);
  // The pattern repeats after 256 bytes, while a full piece of 32744 bytes is 232 more than a
  // multiple of 256. Neighbouring pieces joined in the wrong order therefore do not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fill + i * 7);
  command.AddParam(1, bytes.data(), bytes.size());
  EXPECT_EQ(size, command.GetSerializedSize());
  return command;
}

tRouterCmd HeaderOf(const CCommand& piece) {
  tRouterCmd header;
  EXPECT_TRUE(header.ReadFrom(piece.GetData(), piece.GetLength()));
  return header;
}

// The defaults describe a well-formed header, so a test sets just the fields it wants to bend.
struct PieceSpec {
  std::uint32_t sender = 1;
  std::uint32_t number = 0;
  std::uint16_t flags = 0;
  std::string payload;
  std::uint16_t kind = RouterCmdPayload_BCommand;
  std::uint16_t headerSize = 24;
  std::uint16_t offsetToData = 0;
  std::size_t trailing = 0;      // bytes after the payload
  // Added to the length in the header but not to the body, so 1 makes the header claim a byte that
  // is not there.
  std::int32_t lengthExtra = 0;  // lengthOfData beyond the payload
};

CCommand Piece(const PieceSpec& piece) {
  tRouterCmd header;
  header.headerSize = piece.headerSize;
  header.payloadKind = piece.kind;
  header.senderId = piece.sender;
  header.targetId = 99;
  header.commandNumber = piece.number;
  header.lengthOfData = static_cast<std::uint16_t>(piece.payload.size() + piece.lengthExtra);
  header.offsetToData = piece.offsetToData;
  header.flags = piece.flags;
  // WriteTo needs 24 bytes even when the header claims fewer, so 24 is the floor. A header size of
  // 30 with offset 2 puts the payload at 32.
  const std::size_t start = std::max<std::size_t>(piece.headerSize, 24) + piece.offsetToData;
  // Everything outside header and payload stays 0xEE, so a reader starting at the wrong place
  // would pick up bytes that no payload here contains.
  std::vector<std::uint8_t> body(start + piece.payload.size() + piece.trailing, 0xEE);
  header.WriteTo(body.data());
  std::memcpy(body.data() + start, piece.payload.data(), piece.payload.size());
  return CCommand(RouterCmd::kCommandType, body.data(), static_cast<std::uint32_t>(body.size()));
}

CCommand Piece(std::uint32_t sender, std::uint32_t number, std::uint16_t flags, std::string payload) {
  PieceSpec piece;
  piece.sender = sender;
  piece.number = number;
  piece.flags = flags;
  piece.payload = std::move(payload);
  return Piece(piece);
}

// An empty result means that nothing was thrown. Exceptions of other types pass through and fail
// the test.
std::string ThrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const CException& e) {
    return e.what();
  }
  return "";
}

// Wire form of a serialised carrier command: type, length, body (rotated when scrambled).
std::string SerializedCCommand(std::uint16_t type, std::string body) {
  // The prefix is 6 bytes, low byte first: two for the type, four for the length. "scrambled body"
  // has 14 characters, so its length goes out as 0E 00 00 00.
  std::string out(6, '\0');
  out[0] = static_cast<char>(type & 0xFF);
  out[1] = static_cast<char>(type >> 8);
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<char>(length >> (8 * i));
  // Works in place on the by-value copy, so the caller's text is unchanged. The length was taken
  // before and stays right, as the body keeps its size.
  if (IsScrambledCommandType(type)) BitScramble(reinterpret_cast<std::uint8_t*>(body.data()), length);
  return out + body;
}

class RouterCmdTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(0); }
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  // A table of its own for each test, so pending counts start at zero. It is built from io_ and
  // clock_ and has to be declared after them.
  std::shared_ptr<RCmdAckMap> acks_ = RCmdAckMap::Create(io_, clock_->Factory());
};

}  // namespace

TEST_F(RouterCmdTest, CutSizesNumbersAndFlags) {
  struct Case {
    std::size_t size;
    bool withHandler;
    std::vector<std::uint16_t> flags;
  };
  // A piece carries at most 32744 payload bytes, which with the 24-byte header makes 32768. Flag 1
  // marks the first piece and 2 the last; a handler adds 12 to the last one. So 32745 bytes with a
  // handler give 1 and 2 + 12 = 14, and 3 * 32744 + 1 bytes leave a fourth piece of a single byte.
  const std::vector<Case> cases = {
      {32744, false, {3}},
      {32745, false, {1, 2}},
      {32744, true, {15}},
      {32745, true, {1, 14}},
      {3 * 32744 + 1, false, {1, 0, 0, 2}},
      {8, true, {15}},
  };
  for (const Case& c : cases) {
    const BCommand command = CommandOfSize(c.size);
    const ByteArrayTuple wire = command.Serialize();
    std::vector<CCommand> pieces;
    oxrcmd::ReplyHandler handler;
    if (c.withHandler) handler = [](const boost::system::error_code&, const BCommand&) {};
    RouterCmd::CreateCCommands(pieces, command, 0x01020304, 0x0A0B0C0D, handler, seconds(30), *acks_);
    ASSERT_EQ(c.flags.size(), pieces.size()) << c.size;
    // Numbering carries on from earlier cuts, so the pieces are checked relative to the first one
    // and not against a fixed number.
    const std::uint32_t firstNumber = HeaderOf(pieces[0]).commandNumber;
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const tRouterCmd header = HeaderOf(pieces[i]);
      EXPECT_EQ(60, pieces[i].GetCommandType());
      EXPECT_EQ(3, pieces[i].GetFlags());  // the carrier's own flags are untouched
      EXPECT_EQ(136u, pieces[i].GetPriorityClass());
      EXPECT_EQ(24, header.headerSize);
      EXPECT_EQ(1, header.payloadKind);
      EXPECT_EQ(0x0A0B0C0Du, header.senderId);
      EXPECT_EQ(0x01020304u, header.targetId);
      EXPECT_EQ(firstNumber + i, header.commandNumber);
      EXPECT_EQ(0, header.offsetToData);
      EXPECT_EQ(0, header.reserved);
      EXPECT_EQ(c.flags[i], header.flags) << c.size << " piece " << i;
      EXPECT_EQ(24u + header.lengthOfData, pieces[i].GetLength());
      EXPECT_LE(header.lengthOfData, 32744);
      joined.append(reinterpret_cast<const char*>(pieces[i].GetData()) + 24, header.lengthOfData);
    }
    // The payloads put end to end must give the serialised command again, with nothing lost or
    // repeated at the cuts.
    EXPECT_EQ(ByteArrayView(wire), joined);
    // Little-endian on the wire: flags at body offset 20.
    EXPECT_EQ(c.flags.back(), pieces.back().GetData()[20] | (pieces.back().GetData()[21] << 8));
    // Cases with a handler leave it registered for 30 s; it is removed before the next case adds
    // its own.
    acks_->CancelAll();
  }
}

// 40000 bytes make two pieces, of 32744 and 7256 bytes. The acknowledgement is tied to the second
// one's number.
TEST_F(RouterCmdTest, HandlerIsRegisteredUnderTheLastNumberAndSeesTheReply) {
  std::vector<CCommand> pieces;
  std::vector<std::pair<int, BCommand>> seen;
  RouterCmd::CreateCCommands(
      pieces, CommandOfSize(40000), 77, 5,
      [&seen](const boost::system::error_code& ec, const BCommand& reply) { seen.emplace_back(ec.value(), reply); },
      seconds(20), *acks_);
  ASSERT_EQ(2u, pieces.size());
  const std::uint32_t last = HeaderOf(pieces[1]).commandNumber;
  // One entry and one timer for the whole command, not one per piece.
  EXPECT_EQ(1u, acks_->PendingCount());
  EXPECT_EQ(std::vector<boost::posix_time::time_duration>{seconds(20)}, clock_->RequestedDelays());

  BCommand reply(8);
  reply.AddParamInt(2, 1234);
  // This is the first piece's number. Target and sender match, but the number is part of the key,
  // so the handler stays registered and silent.
  acks_->RemoveAckHandler(last - 1, 77, 5, 1, {});  // not the registered key
  EXPECT_TRUE(seen.empty());
  acks_->RemoveAckHandler(last, 77, 5, oxrcmd::AckResult_Success, reply.Serialize());
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(0, seen[0].first);
  EXPECT_EQ(reply, seen[0].second);

  // No handler: nothing registered.
  pieces.clear();
  RouterCmd::CreateCCommands(pieces, CommandOfSize(10), 77, 5, {}, seconds(20), *acks_);
  // Zero also shows that the reply above used up its entry.
  EXPECT_EQ(0u, acks_->PendingCount());
}

// One thread cuts 50 commands of three pieces, the other 50 of two, so 150 + 100 = 250 numbers are
// handed out.
TEST_F(RouterCmdTest, ConcurrentCuttingGetsDisjointNumberRanges) {
  std::mutex mutex;
  std::vector<std::vector<std::uint32_t>> ranges;
  const BCommand three = CommandOfSize(2 * 32744 + 5);
  const BCommand two = CommandOfSize(32744 + 5);
  auto cut = [&](const BCommand& command) {
    for (int i = 0; i < 50; ++i) {
      std::vector<CCommand> pieces;
      RouterCmd::CreateCCommands(pieces, command, 1, 2, {}, seconds(1), *acks_);
      std::vector<std::uint32_t> numbers;
      for (const auto& p : pieces) numbers.push_back(HeaderOf(p).commandNumber);
      // Guards just the result list. The cutting happens outside the lock, otherwise the two
      // threads would take turns and the numbering would not be put under contention.
      std::lock_guard lock(mutex);
      ranges.push_back(numbers);
    }
  };
  std::thread a(cut, std::cref(three)), b(cut, std::cref(two));
  a.join();
  b.join();
  std::set<std::uint32_t> all;
  std::size_t total = 0;
  for (const auto& numbers : ranges) {
    // Reassembly depends on consecutive numbers, so a command's range must have no gap from the
    // other thread.
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[0] + i, numbers[i]);
    all.insert(numbers.begin(), numbers.end());
    total += numbers.size();
  }
  EXPECT_EQ(250u, total);
  // The set drops repeats, so equal sizes prove that no number was given out twice.
  EXPECT_EQ(total, all.size());
}

TEST_F(RouterCmdTest, RoundTripThroughReassembly) {
  // Covers one small piece, one exactly full piece, a second piece of one byte, and seven pieces
  // for 200000 bytes (6 * 32744 = 196464, leaving 3536).
  for (std::size_t size : {8u, 32744u, 32745u, 200000u}) {
    const BCommand command = CommandOfSize(size, static_cast<std::uint8_t>(size));
    std::vector<CCommand> pieces;
    RouterCmd::CreateCCommands(pieces, command, 1, 42, {}, seconds(1), *acks_);
    RouterCmd router;
    // Writing the bound as i + 1 < size makes the loop empty for a single piece, whose only call
    // is the one after it.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(router.AddCCommand(pieces[i]));
    EXPECT_TRUE(router.AddCCommand(pieces.back()));
    EXPECT_EQ(0u, router.GetSenderCount());  // entry dropped once complete
    BCommand out;
    ASSERT_TRUE(router.DeserializeBCmd(out));
    EXPECT_EQ(command, out);
    // Deserialising takes the finished buffer away, which makes room for the next command.
    EXPECT_FALSE(router.IsFinished());
  }
  // AddCCommands gives the last result.
  std::vector<CCommand> pieces;
  RouterCmd::CreateCCommands(pieces, CommandOfSize(70000), 1, 42, {}, seconds(1), *acks_);
  RouterCmd router;
  EXPECT_TRUE(router.AddCCommands(pieces));
  // False although the command completed just before is still waiting: the result speaks of the
  // pieces passed in, not of the router's state.
  EXPECT_FALSE(router.AddCCommands({}));
}

TEST_F(RouterCmdTest, DuplicatesAndMissingPieces) {
  {
    oxtest::LogCapture log;
    RouterCmd router;
    EXPECT_FALSE(router.AddCCommand(Piece(3, 5, 1, "aaa")));
    EXPECT_FALSE(router.AddCCommand(Piece(3, 6, 0, "bbb")));
    // Repeats number 6 with other bytes. The number alone decides: the 4 new bytes are discarded
    // and the buffer stays at 3 + 3 = 6.
    EXPECT_FALSE(router.AddCCommand(Piece(3, 6, 0, "bbbb")));
    EXPECT_TRUE(log.Contains(L"RouterCmd::AddCCommand(): Received duplicate Command. Discard 4 Bytes.", 200));
    EXPECT_EQ(6u, router.GetBufferedBytes(3));
    // Number 7 is still the expected one, so the discarded duplicate did not move the sequence on.
    EXPECT_TRUE(router.AddCCommand(Piece(3, 7, 2, "c")));
    EXPECT_EQ(0u, router.GetSenderCount());
  }
  {
    RouterCmd router;
    router.AddCCommand(Piece(3, 5, 1, "aaa"));
    EXPECT_EQ("Chunk is missing from big command", ThrownText([&] { router.AddCCommand(Piece(3, 7, 2, "c")); }));
    EXPECT_EQ(0u, router.GetSenderCount());  // the failed command's entry is gone
    // The repeated first number is not a duplicate either.
    router.AddCCommand(Piece(3, 5, 1, "aaa"));
    router.AddCCommand(Piece(3, 6, 0, "aaa"));
    // Just the number received last counts as a duplicate. After 6, a 5 is out of sequence and
    // fails the command.
    EXPECT_EQ("Chunk is missing from big command", ThrownText([&] { router.AddCCommand(Piece(3, 5, 0, "x")); }));
    // Numbers 65536 or more apart.
    router.AddCCommand(Piece(3, 10, 1, "aaa"));
    EXPECT_EQ("Chunk is missing from big command",
              ThrownText([&] { router.AddCCommand(Piece(3, 10 + 65536, 0, "x")); }));
  }
  {
    oxtest::LogCapture log;
    RouterCmd router;
    // Sender 3 has no unfinished command, so a middle piece has nothing to join. It is refused
    // without creating an entry.
    EXPECT_EQ("First chunk is missing from big command", ThrownText([&] { router.AddCCommand(Piece(3, 6, 0, "b")); }));
    EXPECT_TRUE(log.Contains(
        L"RouterCmd::AddCCommand(): Discard command (0 Bytes) because first chunk was not received.", 200));
    EXPECT_EQ(0u, router.GetSenderCount());
  }
  {
    // A new first piece replaces an unfinished command.
    oxtest::LogCapture log;
    RouterCmd router;
    router.AddCCommand(Piece(4, 1, 1, "old!"));
    // The jump from 1 to 100 is no missing piece, because the first flag starts a new sequence;
    // the 4 bytes of "old!" are dropped.
    router.AddCCommand(Piece(4, 100, 1, "new"));
    EXPECT_TRUE(log.Contains(L"Received beginning of new stream, but previous was not finished. Discard old data (4 "
                             L"Bytes).",
                             200));
    EXPECT_TRUE(router.AddCCommand(Piece(4, 101, 2, "er")));
    // Senders are kept apart, numbers wrap around 2^32.
    router.DeserializeCCmd(*std::make_unique<CCommand>());
    router.AddCCommand(Piece(5, 0xFFFFFFFF, 1, "x"));
    router.AddCCommand(Piece(6, 1, 1, "y"));
    // 0xFFFFFFFF + 1 wraps to 0, which counts as the next number. The piece of sender 6 in between
    // does not disturb it and remains as the one open entry.
    EXPECT_TRUE(router.AddCCommand(Piece(5, 0, 2, "z")));
    EXPECT_EQ(1u, router.GetSenderCount());
  }
}

TEST_F(RouterCmdTest, MalformedPiecesAreRefused) {
  struct Case {
    PieceSpec piece;
    std::size_t cut;  // body bytes kept (0: all)
    std::string text;
  };
  PieceSpec single;
  single.flags = 3;
  single.payload = "abc";
  // Changes a copy, so each row differs from the well-formed piece in what its lambda sets.
  auto with = [&](auto change) {
    PieceSpec s = single;
    change(s);
    return s;
  };
  // The rows go in the order of the header fields: body below 24 bytes, header size below 24,
  // header size 40 in a body of 30, length 4 with 3 bytes present, and an offset past the end. In
  // the last row 24 + 65535 would wrap to 23 in 16 bits and seem to fit into 30 bytes, so the sum
  // has to be wider.
  const std::vector<Case> cases = {
      {single, 23, "Command too short"},
      {with([](PieceSpec& s) { s.headerSize = 23; }), 0, "Header too short"},
      {with([](PieceSpec& s) { s.headerSize = 40; }), 30, "Not enough data for header"},
      {with([](PieceSpec& s) { s.lengthExtra = 1; }), 0, "Not enough data for offsetToData and lengthOfData"},
      {with([](PieceSpec& s) { s.offsetToData = 65535; s.payload = ""; }), 30,
       "Not enough data for offsetToData and lengthOfData"},
  };
  for (const Case& c : cases) {
    CCommand piece = Piece(c.piece);
    if (c.cut) piece = CCommand(60, piece.GetData(), static_cast<std::uint32_t>(c.cut));
    RouterCmd router;
    EXPECT_EQ(c.text, ThrownText([&] { router.AddCCommand(piece); }));
    EXPECT_FALSE(router.IsFinished());
  }
  RouterCmd router;
  // A carrier without a body gets the same refusal as one cut short, and the router stays usable
  // for the next piece.
  EXPECT_EQ("Command too short", ThrownText([&] { router.AddCCommand(CCommand(60)); }));

  // A larger header and an offset move the payload; bytes after it are logged.
  oxtest::LogCapture log;
  // Header size 30 and offset 2 place the payload at byte 32, followed by 5 bytes that belong to
  // nothing. Those are logged, not refused.
  PieceSpec moved = single;
  moved.headerSize = 30;
  moved.offsetToData = 2;
  moved.trailing = 5;
  BCommand command(9);
  command.AddParamInt(1, 77);
  // The view points into the temporary that Serialize returns, so the bytes are copied into the
  // string within the same statement.
  moved.payload = std::string(ByteArrayView(command.Serialize()));
  EXPECT_TRUE(router.AddCCommand(Piece(moved)));
  EXPECT_TRUE(log.Contains(L"RouterCmd::AddCCommand(): Data remaining (5 Bytes)", 300));
  BCommand out;
  ASSERT_TRUE(router.DeserializeBCmd(out));
  EXPECT_EQ(command, out);
}

TEST_F(RouterCmdTest, FinishedCommandMustBeTakenBeforeTheNext) {
  RouterCmd router;
  EXPECT_TRUE(router.AddCCommand(Piece(1, 1, 3, "one")));
  // Both commands are lost: the new one is refused and the waiting one is cleared, as the next
  // check shows. A caller has to take each command before adding a piece that completes another.
  EXPECT_EQ("Command already finished", ThrownText([&] { router.AddCCommand(Piece(1, 2, 3, "two")); }));
  EXPECT_FALSE(router.IsFinished());
  oxtest::LogCapture log;
  BCommand out;
  EXPECT_FALSE(router.DeserializeBCmd(out));
  EXPECT_TRUE(log.Contains(L"RouterCmd::DeserializeBCmd(): command not finished", 300));

  // The same when a big command completes over an untaken one.
  EXPECT_TRUE(router.AddCCommand(Piece(1, 3, 3, "one")));
  // Beginning a big command while another waits to be taken is accepted; the clash comes when its
  // last piece arrives.
  router.AddCCommand(Piece(2, 10, 1, "a"));
  EXPECT_EQ("Command already finished", ThrownText([&] { router.AddCCommand(Piece(2, 11, 2, "b")); }));
  EXPECT_FALSE(router.IsFinished());
  EXPECT_EQ(0u, router.GetSenderCount());
}

TEST_F(RouterCmdTest, SendersAndBufferedBytesAreBounded) {
  std::uint64_t now = 1000;
  RouterCmd::Limits limits;
  limits.maxSenders = 2;
  limits.maxBytesPerSender = 10;
  // Reads the test's variable by reference, so time moves just when the test changes it. The
  // variable is declared before the router and outlives it.
  limits.clock = [&now] { return now; };
  RouterCmd router(limits);
  router.AddCCommand(Piece(1, 1, 1, "aaaa"));
  // Gives the senders different ages, so which of them is the oldest is not in doubt.
  ++now;
  router.AddCCommand(Piece(2, 1, 1, "bbbb"));
  ++now;
  oxtest::LogCapture log;
  // A third sender takes the place of the one that went longest without a piece.
  EXPECT_FALSE(router.AddCCommand(Piece(3, 1, 1, "c")));
  EXPECT_TRUE(log.Contains(L"2 senders with unfinished commands, dropping the oldest for sender 3", 300));
  EXPECT_EQ(2u, router.GetSenderCount());
  EXPECT_EQ(0u, router.GetBufferedBytes(1));
  EXPECT_EQ(4u, router.GetBufferedBytes(2));
  // Sender 1's 4 bytes are gone, which leaves 4 from sender 2 and 1 from sender 3.
  EXPECT_EQ(5u, router.GetTotalBufferedBytes());
  // Single-piece commands need no entry.
  EXPECT_TRUE(router.AddCCommand(Piece(4, 1, 3, "d")));
  // Takes the finished command out of the way, so that a later completion does not throw.
  router.DeserializeCCmds(*std::make_unique<std::vector<CCommand>>());

  EXPECT_FALSE(router.AddCCommand(Piece(2, 2, 0, "bbbb")));
  // 4 + 4 = 8 bytes fit under the bound of 10, but 3 more make 11. The last piece is measured too,
  // and the whole entry goes with the refusal.
  EXPECT_EQ("Big command exceeds the buffer limit", ThrownText([&] { router.AddCCommand(Piece(2, 3, 2, "bbb")); }));
  EXPECT_EQ(1u, router.GetSenderCount());
  EXPECT_EQ(0u, router.GetBufferedBytes(2));
  // A completed command frees its sender's place and its bytes.
  EXPECT_TRUE(router.AddCCommand(Piece(3, 2, 2, "c")));
  EXPECT_EQ(0u, router.GetSenderCount());
  EXPECT_EQ(0u, router.GetTotalBufferedBytes());
}

// All senders together hold no more than the total bound: a piece that would
// pass it drops the unfinished command that went longest without a piece.
// And an unfinished command that gets no piece for a minute is dropped.
TEST_F(RouterCmdTest, TotalBytesAreBoundedAndIdleCommandsExpire) {
  std::uint64_t now = 5000;
  RouterCmd::Limits limits;
  limits.maxSenders = 8;
  limits.maxBytesPerSender = 10;
  limits.maxTotalBytes = 12;
  limits.clock = [&now] { return now; };
  RouterCmd router(limits);
  router.AddCCommand(Piece(1, 1, 1, "aaaa"));
  now += 10;
  router.AddCCommand(Piece(2, 1, 1, "bbbb"));
  now += 10;
  // Brings the total to 8 + 4 = 12, which is allowed. It also renews sender 1's time to 5020, so
  // sender 2 with 5010 becomes the oldest although it started later.
  router.AddCCommand(Piece(1, 2, 0, "aaaa"));  // sender 1 is now the more recent one
  now += 10;
  oxtest::LogCapture log;
  // 12 + 4 would pass the bound. Dropping sender 2 leaves 8, and the new piece brings the total
  // back to exactly 12.
  router.AddCCommand(Piece(3, 1, 1, "cccc"));
  EXPECT_TRUE(log.Contains(L"unfinished commands hold 12 Bytes, dropping the oldest for sender 3", 300));
  EXPECT_EQ(0u, router.GetBufferedBytes(2));
  EXPECT_EQ(8u, router.GetBufferedBytes(1));
  EXPECT_EQ(12u, router.GetTotalBufferedBytes());
  // The rest of a dropped command is refused like a piece without a beginning.
  EXPECT_EQ("First chunk is missing from big command", ThrownText([&] { router.AddCCommand(Piece(2, 2, 2, "b")); }));

  // Sender 3 gets no piece for a minute; sender 1 keeps going.
  now += 30000;
  // An empty payload is a valid piece: it adds no bytes but renews the sender's time.
  router.AddCCommand(Piece(1, 3, 0, ""));
  now += 29999;
  // Sender 3's last piece came at 5030 and the clock stands at 65029. That is 59999 ms without a
  // piece, one short of the limit, so it is kept.
  router.AddCCommand(Piece(1, 4, 0, ""));
  EXPECT_EQ(2u, router.GetSenderCount());
  now += 1;
  // One millisecond later the idle time is 60000 ms and the entry expires while another sender's
  // piece is added.
  router.AddCCommand(Piece(1, 5, 0, ""));
  EXPECT_EQ(1u, router.GetSenderCount());
  EXPECT_EQ(0u, router.GetBufferedBytes(3));
  EXPECT_TRUE(log.Contains(L"1 unfinished commands (4 Bytes) expired without a piece for 60000 ms", 200));
  EXPECT_TRUE(router.AddCCommand(Piece(1, 6, 2, "a")));
  EXPECT_EQ(0u, router.GetTotalBufferedBytes());
}

TEST_F(RouterCmdTest, FinishedBufferAsCarrierCommands) {
  const std::string first = SerializedCCommand(10, "scrambled body");  // type 10 travels rotated
  const std::string second = SerializedCCommand(46, "plain");           // type 46 does not
  // Flags 3 make the payload a complete command in one piece. Sender and number are the same on
  // each call, which is accepted because a single piece has no sequence to fit into.
  auto finish = [](RouterCmd& router, const std::string& payload, std::uint16_t kind) {
    PieceSpec piece;
    piece.flags = 3;
    piece.kind = kind;
    piece.payload = payload;
    ASSERT_TRUE(router.AddCCommand(Piece(piece)));
  };
  RouterCmd router;
  std::vector<CCommand> commands;
  finish(router, first + second, 3);
  ASSERT_TRUE(router.DeserializeCCmds(commands));
  ASSERT_EQ(2u, commands.size());
  EXPECT_EQ(10, commands[0].GetCommandType());
  // The body comes back readable, so the router has undone the rotation for this type.
  EXPECT_EQ("scrambled body", std::string(reinterpret_cast<const char*>(commands[0].GetData()), commands[0].GetLength()));
  EXPECT_EQ(46, commands[1].GetCommandType());
  EXPECT_EQ("plain", std::string(reinterpret_cast<const char*>(commands[1].GetData()), commands[1].GetLength()));
  EXPECT_FALSE(router.IsFinished());

  // An incomplete second command: false, the first stays.
  commands.clear();
  // Eight bytes hold the second command's 6-byte prefix and 2 of its 5 body bytes. The commands
  // read before the break stay in the list, so a caller has to check the result and not just the
  // list.
  finish(router, first + second.substr(0, 8), 3);
  EXPECT_FALSE(router.DeserializeCCmds(commands));
  EXPECT_EQ(1u, commands.size());
  EXPECT_FALSE(router.IsFinished());

  // An empty buffer is an empty list.
  commands.clear();
  finish(router, "", 3);
  // An empty payload still counts as finished, so this is a success with no commands, unlike the
  // call on an unfinished router further down.
  EXPECT_TRUE(router.DeserializeCCmds(commands));
  EXPECT_TRUE(commands.empty());

  // One command: the rest of the buffer is dropped; a short one fails.
  CCommand one;
  finish(router, second + first, 2);
  ASSERT_TRUE(router.DeserializeCCmd(one));
  EXPECT_EQ(46, one.GetCommandType());
  EXPECT_FALSE(router.IsFinished());
  // Five bytes are one short of the prefix, so not even the length can be read.
  finish(router, first.substr(0, 5), 2);
  EXPECT_FALSE(router.DeserializeCCmd(one));
  EXPECT_FALSE(router.IsFinished());
  // A length far past the buffer.
  std::string huge = first;
  // Byte 5 is the highest of the length, which turns 14 into 0x7F00000E. The claimed length must
  // be refused against the bytes really present.
  huge[5] = '\x7F';
  finish(router, huge, 2);
  EXPECT_FALSE(router.DeserializeCCmd(one));

  oxtest::LogCapture log;
  // The failed parse above has already cleared the router, so these calls meet the unfinished
  // state, which is logged.
  EXPECT_FALSE(router.DeserializeCCmd(one));
  EXPECT_FALSE(router.DeserializeCCmds(commands));
  EXPECT_TRUE(log.Contains(L"RouterCmd::DeserializeCCmd(): command not finished", 300));
  EXPECT_TRUE(log.Contains(L"RouterCmd::DeserializeCCmds(): command not finished", 300));

  // A parameter command that does not parse: false, no line, state cleared.
  log.Clear();
  finish(router, "\x05\x01\x07", 1);
  BCommand out;
  EXPECT_FALSE(router.DeserializeBCmd(out));
  EXPECT_FALSE(router.IsFinished());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(RouterCmdProcessWideTest, HandlerGoesToTheProcessWideTable) {
  std::vector<CCommand> pieces;
  // -1 is none of the codes expected here, so a handler that was not called cannot pass for a
  // result.
  int code = -1;
  // Without a table argument the handler goes to the shared instance. The hour keeps the time-out
  // well away from the reply below.
  RouterCmd::CreateCCommands(
      pieces, CommandOfSize(100), 5, 6, [&code](const boost::system::error_code& ec, const BCommand&) { code = ec.value(); },
      boost::posix_time::hours(1));
  const std::uint32_t last = HeaderOf(pieces.back()).commandNumber;
  // Answering also removes the entry. It holds a reference to the local variable, so it must not
  // stay in the process-wide table after the test returns.
  RCmdAckMap::GetInstance().RemoveAckHandler(last, 5, 6, oxrcmd::AckResult_NoRoute, {});
  EXPECT_EQ(2, code);  // "No route"
}

}  // namespace oxtest::router_cmd_test
