// The chunk peer on its own: its parameter-9 list form, and what it says to
// commands of a device written here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/peers/partner/ChunkPeer.h"

namespace oxtest::peers::chunk_peer_test {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// A device's chunk command for transfer 7 with the given parameters.
Bytes DeviceCommand(const std::map<std::uint8_t, Bytes>& params) {
  // Only parameter 2 and the given ones are set, with no flag, kind or stream, since the peer
  // sorts commands by type, class and the parameters present.
  WireBCommand command(63, 4);
  command.SetUInt(2, 7);
  for (const auto& [id, bytes] : params) command.params[id] = bytes;
  return command.Serialize();
}

TEST(ChunkPeerTest, AByteArrayListIsEachEntrysLengthAndBytesWithoutACount) {
  WireBCommand command(63, 4);
  command.SetByteArrayList(9, {Bytes{'a', 'b'}, Bytes{}, Bytes{'x', 'y', 'z'}});
  // The three entries have lengths 2, 0 and 3; the empty one is just its four length bytes.
  EXPECT_EQ(Hex(command.params.at(9)),
            "02000000616200000000030000007879"
            "7a");
  EXPECT_EQ(command.GetByteArrayList(9), (std::vector<Bytes>{{'a', 'b'}, {}, {'x', 'y', 'z'}}));
  // The length says two bytes but one follows; the next case has too few bytes for a length at
  // all. Either makes the whole list unreadable.
  command.params[9] = {2, 0, 0, 0, 'a'};
  EXPECT_FALSE(command.GetByteArrayList(9));
  command.params[9] = {2, 0, 0};
  EXPECT_FALSE(command.GetByteArrayList(9));
  // An empty list removes the parameter, and reading an absent one gives an empty list rather than
  // the failure above.
  command.SetByteArrayList(9, {});
  EXPECT_EQ(command.params.count(9), 0u);
  EXPECT_EQ(command.GetByteArrayList(9), std::vector<Bytes>{});
}

TEST(ChunkPeerTest, AsReceiverItAcknowledgesEachChunkOfDataAndCompletesAtTheEndOfData) {
  std::vector<Bytes> said;
  ChunkPeer::Options options;
  options.ackDelay = 1;
  // The send function runs on the calling thread inside Flush, so said is complete when each call
  // returns and no Wait is needed.
  ChunkPeer peer(options, [&said](const Bytes& bytes) { said.push_back(bytes); });
  peer.RequestItem(0xFFFFFFFF, 3);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(Hex(said[0]),
            "3f0702040000000700000003040000000300000008040000"
            "00ffffffff640100000001650100000002f60400000005000000fe0100000004");

  peer.Receive(DeviceCommand({{11, {0}}, {4, {'a', 'b', 'c'}}, {10, {1}}}));
  // With ackDelay 1 the acknowledgement of the first data chunk is held back; the chunk after it
  // has no data and earns none.
  EXPECT_EQ(said.size(), 1u);
  peer.Receive(DeviceCommand({{11, {0}}}));
  peer.Receive(
      DeviceCommand({{11, {0}}, {4, {'d'}}, {9, {14, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}}}));
  // The second chunk with data makes two owed, so one goes. Its record entry is 14 bytes: 12 of
  // header and two of content.
  ASSERT_EQ(said.size(), 2u);
  // The acknowledgement is the device's own form of one.
  EXPECT_EQ(Hex(said[1]),
            "3f080204000000070000000304000000000000000501000000000804000000ffffffff6401000000016501"
            "00000002f60400000005000000fe0100000004");
  peer.Receive(DeviceCommand({{6, {1}}}));
  // The end of data releases the held acknowledgement first and then draws item complete.
  ASSERT_EQ(said.size(), 4u);
  EXPECT_EQ(said[2], said[1]);
  EXPECT_EQ(WireBCommand::Parse(said[3])->params.at(6), Bytes{1});

  EXPECT_EQ(peer.ReceivedData(), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(peer.ReceivedChunkSizes(), (std::vector<std::uint32_t>{3, 0, 1}));
  EXPECT_EQ(peer.Restarts(), 1u);
  ASSERT_EQ(peer.ReceivedRecords().size(), 1u);
  EXPECT_EQ(peer.ReceivedRecords()[0].itemIndex, 2u);
  EXPECT_EQ(peer.ReceivedRecords()[0].content, (Bytes{'h', 'i'}));
  EXPECT_EQ(peer.ItemEnds(), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(peer.Received().size(), 4u);
}

TEST(ChunkPeerTest, AsSenderItKeepsItsWindowAndEndsTheItemAfterItsLastChunk) {
  std::vector<WireBCommand> said;
  ChunkPeer::Options options;
  options.chunkSize = 4;
  options.firstChunkSize = 2;
  options.window = 1;
  options.dataStream = 9;
  ChunkPeer peer(options, [&said](const Bytes& bytes) { said.push_back(*WireBCommand::Parse(bytes)); });
  ChunkPeer::Item item;
  item.data = Bytes(11, 'q');
  item.extendedData = {ChunkPeer::WriteRecord({0xFFFFFFFF, 1, {'z'}})};
  item.restart = true;
  item.end = 9;
  peer.SendItem(item);
  // Eleven bytes are cut into 2, 4, 4 and 1, and window 1 lets two chunks go unacknowledged.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].params.at(4).size(), 2u);
  EXPECT_EQ(said[0].params.at(10), Bytes{1});
  EXPECT_EQ(said[1].params.count(10), 0u);
  EXPECT_EQ(said[0].GetUInt(246), 9u);

  const Bytes acknowledgement = DeviceCommand({{5, {0}}, {3, {0, 0, 0, 0}}, {8, {0xFF, 0xFF, 0xFF, 0xFF}}});
  peer.Receive(acknowledgement);
  ASSERT_EQ(said.size(), 3u);
  peer.Receive(acknowledgement);
  // This acknowledgement frees the last chunk, of one byte, and the end follows at once although
  // two chunks are still in flight.
  ASSERT_EQ(said.size(), 5u);
  EXPECT_EQ(said[3].params.at(4).size(), 1u);
  EXPECT_EQ(said[3].GetByteArrayList(9)->size(), 1u);
  EXPECT_EQ(said[4].params.at(6), Bytes{9});
  EXPECT_TRUE(peer.ItemSent());
  EXPECT_EQ(peer.MostInFlight(), 2u);

  // The device's answer to the item is recorded, not answered.
  peer.Receive(DeviceCommand({{6, {1}}}));
  peer.EndSession(2);
  // The device's 6 drew no item complete, so EndSession adds just the sixth command; it travels on
  // mainStream, 5, while the chunks used 9.
  EXPECT_EQ(said.size(), 6u);
  EXPECT_EQ(said[5].params.at(7), Bytes{2});
  EXPECT_EQ(said[5].GetUInt(246), 5u);
}

}  // namespace oxtest::peers::chunk_peer_test
