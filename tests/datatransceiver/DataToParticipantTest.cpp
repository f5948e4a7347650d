// Plain data between two participants' transfer protocols: one block sent
// by the device's SendDataToParticipant and received by the partner's
// ReceiveDataFromParticipant, the commands crossing serialised.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/ParticipantPair.h"

namespace oxtest::datatransceiver::data_to_participant_test {

using oxdatatransceiver::ChunkParam::Acknowledgement;
using oxdatatransceiver::ChunkParam::ChunkData;
using oxdatatransceiver::ChunkParam::ItemEnd;
using oxdatatransceiver::ReadChunkByte;
using oxhelper::BCommand;

constexpr std::size_t kSmallChunk = 32255;

std::size_t CountWith(const std::vector<BCommand>& sent, std::uint8_t parameter) {
  std::size_t count = 0;
  for (const BCommand& command : sent) count += command.HasParam(parameter) ? 1 : 0;
  return count;
}

class DataToParticipantTest : public testing::Test {
 protected:
  DataToParticipantTest() { oxhelper::SetLogLevel(400); }
};

// Data of exactly one chunk (version 2: 32,255 bytes) goes as one chunk and
// an end of data 1; the receiver completes it and acknowledges once. Each
// side reports with the states running (2) and, at the end, closed (1); a
// side without a data-transfer status handler reports nothing and its
// progress keeps state 1, but its bytes still count.
TEST_F(DataToParticipantTest, DataOfExactlyOneChunkGoesAsOneChunkAndIsAcknowledgedOnce) {
  for (const bool handlers : {true, false}) {
    SCOPED_TRACE(handlers);
    ParticipantPair::Options options;
    options.version = 2;
    ParticipantPair pair(options);
    ASSERT_TRUE(pair.Start());
    if (!handlers) {
      pair.device.options->SetDataTransferStatusHandler(nullptr);
      pair.partner.options->SetDataTransferStatusHandler(nullptr);
    }
    const std::string data(kSmallChunk, 'q');
    auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{kSmallChunk}});
    pair.partner.protocol->RegisterReceivingData(5, sink);
    pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>(data), {});
    ASSERT_TRUE(Eventually([&] { return !sink->Finished().empty(); }));
    ASSERT_TRUE(Eventually([&] { return CountWith(pair.partner.Sent(), Acknowledgement) == 1; }));
    ASSERT_TRUE(pair.Settle());

    EXPECT_EQ(sink->Items()[0], data);
    EXPECT_EQ(sink->Finished(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 5}}));
    const std::vector<BCommand> sent = pair.device.Sent();
    EXPECT_EQ(CountWith(sent, ChunkData), 1u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(ReadChunkByte(sent.back(), ItemEnd), oxdatatransceiver::kItemCompleted);
    EXPECT_EQ(CountWith(pair.partner.Sent(), Acknowledgement), 1u);

    if (handlers) {
      const StatusLog::Entries sender = pair.device.dataEvents.Get();
      ASSERT_FALSE(sender.empty());
      EXPECT_EQ(sender.front().event, TransferStatusEvent::Started);
      EXPECT_EQ(pair.device.dataEvents.Count(TransferStatusEvent::Completed), 1u);
      for (const StatusEntry& entry : sender) {
        if (entry.event == TransferStatusEvent::Progress) {
          EXPECT_EQ(entry.state, 2);
          EXPECT_EQ(entry.bytes, kSmallChunk);
        }
      }
      EXPECT_EQ(pair.partner.dataEvents.Count(TransferStatusEvent::Progress), 1u);
      EXPECT_EQ(pair.partner.dataEvents.Count(TransferStatusEvent::Completed), 1u);
    } else {
      EXPECT_TRUE(pair.device.dataEvents.Get().empty());
      EXPECT_TRUE(pair.partner.dataEvents.Get().empty());
    }
  }
}

}  // namespace oxtest::datatransceiver::data_to_participant_test
