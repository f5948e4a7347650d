/*
 * Checks the exchange of unacknowledged commands when a UDP carrier is deactivated. One side's
 * state turns collected datagrams into flush commands; the other side's state takes these, skips
 * the numbers it has already acknowledged and delivers the rest to the remote session. The tests
 * write flush data by hand, or have it made from a collector, and then compare the commands
 * recorded by the session and the log lines. A state needs its acknowledgement number stored
 * before it processes a flush.
 */
#include "transport/udp/UdpCarrierDeactivationState.h"

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "platform/LittleEndian.h"
#include "support/LogCapture.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpPacketNumber.h"
#include "transport/udp/UdpStatistics.h"
#include "transport/udp/UnacknowledgedBufferCollector.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using oxasiolib::UdpCarrierDeactivationState;
using oxasiolib::UdpPacketNumber;
using oxhelper::CarrierType;
using oxtest::transporttest::RecordingRemoteSession;
using Bytes = std::vector<std::uint8_t>;

// The two Flush helpers share one layout: a header of 12 bytes, then 4 bytes for each number, then
// the frames in the same order as the numbers.
class UdpCarrierDeactivationStateTest : public ::testing::Test {
 protected:
  // The V1 frame of a command as a datagram carries it.
  Bytes Frame(std::uint16_t type, std::uint8_t mark) {
    // Both data bytes carry the mark, by which a test recognises the command after delivery.
    const std::uint8_t data[2] = {mark, mark};
    auto buffer = factory_->CreateCmdBuffer(oxhelper::CCommand(type, data, 2));
    const auto bytes = buffer->GetStreamBuf().data();
    const auto* begin = static_cast<const std::uint8_t*>(bytes.data());
    return Bytes(begin, begin + bytes.size());
  }
  // Flush data: the header fields as given, the numbers, the frames.
  static Bytes Flush(std::uint16_t headerSize, std::uint16_t serialized, std::uint32_t count,
                     const std::vector<std::uint32_t>& numbers, const std::vector<Bytes>& frames, bool last = true) {
    // At least 12 bytes are reserved even for a smaller header size, because the fields up to byte
    // 8 are written below in any case.
    Bytes data(headerSize < 12 ? 12 : headerSize, 0);
    oxplatform::PutUInt16LE(data.data(), headerSize);
    oxplatform::PutUInt16LE(data.data() + 2, serialized);
    oxplatform::PutUInt32LE(data.data() + 4, count);
    data[8] = last ? 1 : 0;
    for (std::uint32_t n : numbers) {
      std::uint8_t bytes[4];
      oxplatform::PutUInt32LE(bytes, n);
      data.insert(data.end(), bytes, bytes + 4);
    }
    for (const Bytes& frame : frames) data.insert(data.end(), frame.begin(), frame.end());
    return data;
  }
  // Well-formed flush data.
  static Bytes Flush(const std::vector<std::uint32_t>& numbers, const std::vector<Bytes>& frames) {
    // The serialized size covers the numbers and the frames but not the header. Two numbers, for
    // instance, add 8 bytes to the length of the frames.
    std::size_t serialized = 4 * numbers.size();
    for (const Bytes& frame : frames) serialized += frame.size();
    return Flush(12, static_cast<std::uint16_t>(serialized), static_cast<std::uint32_t>(numbers.size()), numbers,
                 frames);
  }
  // A state whose side acknowledged up to ack.
  std::shared_ptr<UdpCarrierDeactivationState> State(std::uint32_t ack) {
    // The collector holds no datagrams here; it only carries the acknowledgement number into the
    // state.
    auto state = std::make_shared<UdpCarrierDeactivationState>(CarrierType::UdpToPartner);
    oxasiolib::UnacknowledgedBufferCollector collector;
    collector.SetAcknowledgementNumber(UdpPacketNumber(ack));
    state->StoreCollected(collector);
    return state;
  }
  void Process(UdpCarrierDeactivationState& state, const Bytes& data) {
    state.ProcessRemoteDeactivationState(
        oxhelper::CCommand(113, data.data(), static_cast<std::uint32_t>(data.size())), session_);
  }
  // A command whose length is not 2 yields mark 0, which no test using this helper expects, so a
  // wrongly cut frame shows up in the comparison.
  std::vector<std::uint8_t> Marks() const {
    std::vector<std::uint8_t> marks;
    for (const auto& d : session_->DeliveredCommands()) {
      EXPECT_EQ(d.role, CarrierType::UdpToPartner);
      marks.push_back(d.command.GetLength() == 2 ? d.command.GetData()[0] : 0);
    }
    return marks;
  }
  static std::wstring Failure(const std::wstring& text) {
    return L"UdpCarrierDeactivationState[4711]::ProcessRemoteDeactivationState exception: " + text;
  }

  // The session is built from the io_context, so this member has to stay declared before it, which
  // also makes it outlive the session.
  boost::asio::io_context io_;
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ =
      oxasiolib::UdpCmdBufferFactoryPlc::Create(std::make_shared<oxasiolib::UdpStatistics>(1));
};

// Every malformed header is refused before a byte past the data is read and
// before anything is delivered. A count of 2^30 wraps 4 n to 0 in 32 bits.
TEST_F(UdpCarrierDeactivationStateTest, MalformedFlushCommandsAreRefusedWithTheirReason) {
  const Bytes frame = Frame(107, 'a');
  // This is the correct serialized size for one number and one frame. The cases below depart from
  // it, or from another field, to reach the check they name.
  const std::uint16_t fits = static_cast<std::uint16_t>(4 + frame.size());
  // The data is cut to the 4 bytes its header claims. The length therefore agrees with the header
  // size, and what remains to refuse is a header below 12 bytes.
  Bytes shortHeader = Flush(4, 0, 0, {}, {});
  shortHeader.resize(4);
  Bytes longHeader = Flush(12, fits, 1, {1}, {frame});
  // A header size of 200 is more than the whole data, which is a 12-byte header, one number and
  // one short frame.
  oxplatform::PutUInt16LE(longHeader.data(), 200);
  struct Case {
    Bytes data;
    const wchar_t* text;
  };
  // In the last case the serialized size equals the whole length, so it passes when compared
  // alone. Only the sum with the 12 header bytes exceeds the data. In the case with size 2, one
  // number already needs 4 bytes.
  const std::vector<Case> cases = {
      {Bytes{12}, L"CheckValidFlushSendBufferCmd(): length < sizeof(uint16_t)"},
      {longHeader, L"CheckValidFlushSendBufferCmd(): length < headerSize"},
      {Flush(12, fits, 1000, {1}, {frame}), L"CheckValidFlushSendBufferCmd(): length < globalIDs"},
      {Flush(12, 60000, 1, {1}, {frame}), L"CheckValidFlushSendBufferCmd(): length < serializedBufferSize"},
      {shortHeader, L"CheckValidFlushSendBufferCmd(): headerSize < 12"},
      {Flush(12, 2, 1, {1}, {frame}), L"CheckValidFlushSendBufferCmd(): serializedBufferSize < globalIDs"},
      {Flush(12, 0, 0x40000000u, {1}, {frame}), L"CheckValidFlushSendBufferCmd(): length < globalIDs"},
      {Flush(12, static_cast<std::uint16_t>(12 + fits), 1, {1}, {frame}),
       L"CheckValidFlushSendBufferCmd(): headerSize + serializedBufferSize > length"},
  };
  for (const Case& c : cases) {
    session_->ClearRecords();
    oxtest::LogCapture log;
    // A new state and cleared records for each case keep an earlier case from hiding or causing a
    // failure.
    auto state = State(0);
    Process(*state, c.data);
    EXPECT_TRUE(log.Contains(Failure(c.text), 300)) << std::string(c.text, c.text + std::wcslen(c.text));
    EXPECT_TRUE(session_->DeliveredCommands().empty());
  }
}

TEST_F(UdpCarrierDeactivationStateTest, NumbersNotAfterTheAcknowledgementAreIgnoredEachOnce) {
  oxtest::LogCapture log;
  auto state = State(5);
  // With 5 acknowledged, the frame marked 'a' is skipped, and 6 and 7 bring 'b' and 'c'.
  Process(*state, Flush({5, 6, 7}, {Frame(107, 'a'), Frame(107, 'b'), Frame(107, 'c')}));
  EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{'b', 'c'}));
  EXPECT_TRUE(log.Contains(L"UdpCarrierDeactivationState[4711]: ignore globalID 5", 200));
  EXPECT_TRUE(log.Contains(L"UdpCarrierDeactivationState[4711]::ProcessCmdUdpFlushSendBuffer", 100));
  EXPECT_TRUE(log.Contains(
      L"UdpCarrierDeactivationState[4711]::ProcessCmdUdpFlushSendBuffer: partner successfully flushed UDP send buffer",
      100));
  // The same flush again, and a number repeated within one: nothing twice.
  Process(*state, Flush({5, 6, 7}, {Frame(107, 'a'), Frame(107, 'b'), Frame(107, 'c')}));
  // Delivering the first 8 moves the state's number on, so the second 8 is no longer after it and
  // its frame 'e' is skipped.
  Process(*state, Flush({8, 8}, {Frame(107, 'd'), Frame(107, 'e')}));
  EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{'b', 'c', 'd'}));
  EXPECT_TRUE(log.Contains(L"UdpCarrierDeactivationState[4711]: ignore globalID 8", 200));
}

TEST_F(UdpCarrierDeactivationStateTest, MissingFramesAreReportedAfterTheDeliveredOnes) {
  oxtest::LogCapture log;
  auto state = State(0);
  // The sizes in this flush agree with each other, so the header check passes. The third number
  // without a frame is noticed only during parsing, when 'a' and 'b' have already been delivered.
  Process(*state, Flush({1, 2, 3}, {Frame(107, 'a'), Frame(107, 'b')}));
  EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_TRUE(log.Contains(Failure(L"ProcessCmdUdpFlushSendBuffer: globalIDs.size() != #parsed ccmds"), 300));
  // Frames beyond the numbers are not delivered.
  session_->ClearRecords();
  // Number 4 lies after those delivered before, so 'c' passes; 'd' has no number to go with it.
  Process(*state, Flush({4}, {Frame(107, 'c'), Frame(107, 'd')}));
  EXPECT_EQ(Marks(), (std::vector<std::uint8_t>{'c'}));
}

// What one side collects at deactivation arrives on the other side in order.
TEST_F(UdpCarrierDeactivationStateTest, CollectedDatagramsAreDeliveredByThePeersState) {
  oxasiolib::UnacknowledgedBufferCollector collector;
  // The receiving state below has acknowledged 20 and would skip numbers up to there. All 60 can
  // arrive only if the collector numbers these datagrams from above 20.
  collector.SetHighestSentPacketNumber(UdpPacketNumber(20));
  std::deque<std::shared_ptr<oxasiolib::IUdpCmdBuffer>> pending;
  // 60 commands of 1000 bytes are meant to exceed what a single flush command takes, so that the
  // split into several is tested too.
  Bytes big(1000, 0);
  for (std::uint8_t mark = 0; mark < 60; ++mark) {
    big[0] = big[1] = mark;
    pending.push_back(
        factory_->CreateCmdBuffer(oxhelper::CCommand(107, big.data(), static_cast<std::uint32_t>(big.size()))));
  }
  collector.AddList(pending);
  UdpCarrierDeactivationState local(CarrierType::UdpToPartner);
  local.StoreCollected(collector);
  ASSERT_GT(local.GetFlushCommands().size(), 1u);

  auto remote = State(20);
  // The commands must be passed in the order they were made. Later numbers would move the state
  // past the earlier ones, which would then be ignored.
  for (const oxhelper::CCommand& command : local.GetFlushCommands()) {
    remote->ProcessRemoteDeactivationState(command, session_);
  }
  const auto delivered = session_->DeliveredCommands();
  // The test stops here on a wrong count, since the loop below takes the position in the list as
  // the expected mark.
  ASSERT_EQ(delivered.size(), 60u);
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].command.GetLength(), 1000u);
    EXPECT_EQ(delivered[i].command.GetData()[1], i);
  }
}

}  // namespace
