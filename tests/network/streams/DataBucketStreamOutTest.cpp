// The sending half of a bucket stream: bucket packets, the store that resends
// the latest buckets, pausing and delivery reports.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/DataBucketStreamOut.h"
#include "network/streams/StreamManagerIncoming.h"
#include "platform/Clock.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::bucket_stream_out_test {
namespace {

namespace codec = oxtest::peers::streamcodec;
using codec::Bytes;
using oxnetwork::DataBucketStreamOut;
using Result = oxnetwork::DataStreamOut::GetOutgoingPacketResult;

std::vector<std::uint8_t> KeyVector() {
  std::vector<std::uint8_t> key(48);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}
codec::KeyBlock KeyBlock() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

std::shared_ptr<oxhelper::BCommand> Piece(const std::wstring& text, std::optional<std::int32_t> bucket,
                                          std::uint16_t flags = 0, std::int32_t id = 0) {
  auto command = std::make_shared<oxhelper::BCommand>(6);
  command->SetCommandClass(4);
  command->AddParamString(0, text);
  if (id) command->AddParamInt(oxhelper::BCommandParam::CommandId, id);
  if (bucket) command->SetBucketId(*bucket);
  command->SetFlags(flags);
  return command;
}

std::optional<codec::Packet> Read(const Result& result) {
  return codec::ReadPacket(result.command.GetCommandType(),
                           Bytes(result.command.GetData(), result.command.GetData() + result.command.GetLength()));
}

class DataBucketStreamOutTest : public ::testing::Test {
 protected:
  DataBucketStreamOutTest() {
    stream->m_streamId = 5;
    stream->m_sourceParticipant = oxhelper::ParticipantIdentifier::FromClientAndSession(424242, 3);
  }
  std::vector<Result> Take() {
    std::vector<Result> packets;
    Result result;
    while (stream->GetNextPacket(result)) packets.push_back(std::move(result));
    return packets;
  }
  // Kind and command ID of every report the GUI got.
  std::vector<std::pair<std::int32_t, std::int32_t>> Reports() {
    world.Pump();
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    for (const auto& command : world.gui->Received()) {
      if (command->GetCommandType() == 34 && command->GetCommandClass() == 2) {
        reports.emplace_back(command->GetParamInt(1).second, command->GetParamInt(2).second);
      }
    }
    return reports;
  }

  LogCapture log;
  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  StreamsWorld world;
  std::shared_ptr<DataBucketStreamOut> stream = std::make_shared<DataBucketStreamOut>(
      world.io, KeyVector(), 1, false, false, 2, world.hub, world.osSession, true, false, clock, world.clock->Factory());
  const oxhelper::ParticipantIdentifier partner = oxhelper::ParticipantIdentifier::FromClientAndSession(777, 1);
};

TEST_F(DataBucketStreamOutTest, BucketPacketsReachTheReceiverRenumberedWithTheirBuckets) {
  stream->AddSubscriber(partner);
  stream->QueueCommand(Piece(L"zero", 0, 0x08), 1400);
  stream->QueueCommand(Piece(L"one", 1, 0x10), 1400);
  std::vector<Result> packets = Take();
  ASSERT_EQ(packets.size(), 2u);
  const auto first = Read(packets[0]);
  const auto second = Read(packets[1]);
  EXPECT_EQ(first->header.type, 116);
  EXPECT_EQ(first->header.number, 0u);  // the send sequence
  EXPECT_EQ(first->header.flags & 0x01, 0x01);
  EXPECT_EQ(first->header.bucketId, 0u);
  EXPECT_EQ(first->header.cipherCounter, 1u);
  EXPECT_EQ(second->header.number, 1u);
  EXPECT_EQ(second->header.bucketId, 1u);
  EXPECT_EQ(second->header.cipherCounter, 2u);
  EXPECT_EQ(second->header.flags & 0x10, 0x10);

  codec::StreamDecoder decoder(KeyBlock(), 1);
  for (const Result& packet : packets) {
    const auto body = Bytes(packet.command.GetData(), packet.command.GetData() + packet.command.GetLength());
    ASSERT_TRUE(decoder.Decode(116, body));
  }

  auto session = world.Session();
  std::vector<oxhelper::BCommand> delivered;
  auto incoming = oxnetwork::StreamManagerIncoming::Create(
      session, world.io, [&](oxhelper::BCommand& command) { delivered.push_back(command); });
  oxhelper::BCommand registration(1);
  registration.AddParamUInt(3, 5);
  registration.AddParamInt(105, 1);
  incoming->StreamRegistered(*oxnetwork::StreamManagerIncoming::ReadRegistration(registration), KeyVector());
  incoming->StreamSubscribed(5, true);
  for (const Result& packet : packets) incoming->PostIncomingStreamCommand(packet.command);
  world.Pump();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].GetParamString(0).second, L"zero");
  EXPECT_EQ(delivered[0].GetBucketId(), std::optional<std::int32_t>(0));
  EXPECT_EQ(delivered[1].GetParamString(0).second, L"one");
  EXPECT_EQ(delivered[1].GetBucketId(), std::optional<std::int32_t>(1));
}

TEST_F(DataBucketStreamOutTest, ACommandWithoutAUsableBucketMakesNoPacket) {
  stream->AddSubscriber(partner);
  stream->QueueCommand(Piece(L"none", std::nullopt, 0x10), 1400);
  EXPECT_TRUE(log.Contains(L"DataBucketStreamOut::FillStreamData: BucketID missing for CC=4 CT=6", 300));
  stream->QueueCommand(Piece(L"far", 1024, 0x10), 1400);
  EXPECT_TRUE(log.Contains(L"DataBucketStreamOut::FillStreamData: BucketID 1024 out of range", 300));
  EXPECT_TRUE(stream->IsQueueEmpty());
  stream->QueueCommand(Piece(L"kept", 1023, 0x10), 1400);
  EXPECT_EQ(Take().size(), 1u);
}

// The texts of the commands in the packets, read by the partner's codec.
std::vector<std::wstring> TextsOf(const std::vector<Result>& packets) {
  codec::StreamDecoder decoder(KeyBlock(), 1);
  std::vector<std::wstring> texts;
  for (const Result& packet : packets) {
    const auto body = Bytes(packet.command.GetData(), packet.command.GetData() + packet.command.GetLength());
    auto commands = decoder.Decode(116, body);
    if (!commands) return {L"unreadable"};
    for (const auto& command : *commands) {
      const Bytes& utf16 = command.params.at(0);
      std::wstring text;
      for (std::size_t i = 0; i + 2 < utf16.size(); i += 2) text.push_back(utf16[i]);  // UTF-16LE, terminated
      texts.push_back(text);
    }
  }
  return texts;
}

TEST_F(DataBucketStreamOutTest, WithoutReceiversPacketsWaitInTheStoreAndTheLatestBucketsGoOutAgain) {
  stream->QueueCommand(Piece(L"old", 0, 0x08 | 0x10), 1400);
  stream->QueueCommand(Piece(L"new", 0, 0x10), 1400);
  stream->QueueCommand(Piece(L"other", 1, 0x10), 1400);
  EXPECT_FALSE(stream->IsReadyToSend());
  EXPECT_TRUE(Take().empty());  // parked in the store

  stream->AddSubscriber(partner);
  EXPECT_TRUE(stream->IsReadyToSend());
  EXPECT_FALSE(stream->IsQueueEmpty());
  std::vector<Result> packets = Take();
  EXPECT_EQ(TextsOf(packets), (std::vector<std::wstring>{L"old", L"new", L"other"}));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(Read(packets[0])->header.flags & 0x01, 0x01);
  EXPECT_EQ(Read(packets[0])->header.number, 0u);
  EXPECT_EQ(Read(packets.back())->header.number, packets.size() - 1);

  // A receiver that comes later gets the latest content of each bucket only.
  stream->RemoveSubscriber(partner);
  EXPECT_TRUE(Take().empty());
  stream->AddSubscriber(partner);
  packets = Take();
  EXPECT_EQ(TextsOf(packets), (std::vector<std::wstring>{L"new", L"other"}));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(Read(packets[0])->header.flags & 0x01, 0x01);
  EXPECT_EQ(Read(packets[0])->header.number, 3u);  // the send sequence goes on
  EXPECT_EQ(Read(packets[0])->header.cipherCounter, 2u);  // as made: deciphers unchanged
}

TEST_F(DataBucketStreamOutTest, AResetResendSendsTheWholeStoreAgain) {
  stream->AddSubscriber(partner);
  stream->QueueCommand(Piece(L"a", 0, 0x08), 1400);
  stream->QueueCommand(Piece(L"b", 1, 0x10), 1400);
  ASSERT_EQ(Take().size(), 2u);
  EXPECT_TRUE(stream->IsQueueEmpty());
  stream->ResetResend();
  EXPECT_FALSE(stream->IsQueueEmpty());
  std::vector<Result> again = Take();
  EXPECT_EQ(TextsOf(again), (std::vector<std::wstring>{L"a", L"b"}));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(Read(again[0])->header.flags & 0x01, 0x01);  // the receiver restarts with it
  EXPECT_EQ(Read(again[0])->header.number, 2u);
}

// What the store keeps after the hand-over (the latest content of every
// bucket, all of it while acknowledgements stall) is charged to the
// session's byte budget with the queue, and given back when the stream goes.
TEST_F(DataBucketStreamOutTest, WhatTheStoreKeepsIsChargedToTheSessionsBudget) {
  oxnetwork::SessionByteBudget budget;
  const auto held = [&] { return budget.Held(oxnetwork::SessionByteBudget::kStreamSendQueues); };
  stream->AddSubscriber(partner);
  stream->QueueCommand(Piece(L"first of bucket zero", 0, 0x08), 1400);
  stream->QueueCommand(Piece(L"bucket one", 1, 0x10), 1400);
  const std::vector<Result> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(stream->IsQueueEmpty());
  ASSERT_TRUE(stream->ChargeQueue(budget));
  EXPECT_EQ(held(), std::uint64_t{sent[0].command.GetLength()} + sent[1].command.GetLength());

  // A newer bucket 0 replaces what the store kept of the older one.
  stream->QueueCommand(Piece(L"zero", 0, 0x10), 1400);
  const std::vector<Result> newer = Take();
  ASSERT_EQ(newer.size(), 1u);
  ASSERT_TRUE(stream->ChargeQueue(budget));
  EXPECT_EQ(held(), std::uint64_t{sent[1].command.GetLength()} + newer[0].command.GetLength());

  // Past the session's budget the charge says so; the stream's end gives it back.
  budget.SetLimit(held() - 1);
  EXPECT_FALSE(stream->ChargeQueue(budget));
  stream->ReleaseCharge(budget);
  EXPECT_EQ(held(), 0u);
}

TEST_F(DataBucketStreamOutTest, DeliveryIsReportedWhenHandedOverReplacedOrPaused) {
  stream->AddSubscriber(partner);
  world.gui->ClearReceived();
  stream->QueueCommand(Piece(L"first", 0, 0x08 | 0x10, 11), 1400);
  stream->QueueCommand(Piece(L"second", 0, 0x10, 12), 1400);  // before 11 was handed over
  EXPECT_EQ(Reports(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 11}}));
  EXPECT_EQ(Take().size(), 2u);
  EXPECT_EQ(Reports(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 11}, {1, 12}}));

  // A bucket outstanding for more than 5 s pauses the stream at the next bucket end.
  clock->AdvanceMilliseconds(6000);
  stream->QueueCommand(Piece(L"third", 0, 0x10, 13), 1400);
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_EQ(Reports().back(), (std::pair<std::int32_t, std::int32_t>{1, 13}));
  world.gui->ClearReceived();
  stream->QueueCommand(Piece(L"paused", 0, 0x10, 14), 1400);
  EXPECT_EQ(Reports(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 14}}));
  Result result;
  EXPECT_FALSE(stream->GetNextPacket(result));
  EXPECT_GT(result.retryDelay, 0);
}

// The send loop takes packets on one thread while the receiver's
// acknowledgements arrive on another and the stream's strand queues the
// commands: every command goes out once and in order, every acknowledgement
// finds the bucket it answers, and the stream never pauses (the clock stands
// still and the receiver keeps up).
TEST_F(DataBucketStreamOutTest, PacketsTakenWhileAcknowledgementsArriveOnAnotherThread) {
  stream->AddSubscriber(partner);
  world.io.restart();
  auto work = boost::asio::make_work_guard(world.io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { world.io.run(); });

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::uint32_t> toAcknowledge;
  bool finished = false;
  std::atomic<std::size_t> acknowledged{0};
  std::thread receiver([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return finished || !toAcknowledge.empty(); });
      if (toAcknowledge.empty()) return;
      const std::uint32_t number = toAcknowledge.front();
      toAcknowledge.pop_front();
      lock.unlock();
      stream->UpdateAcknowledged(number, 1);  // short durations: the estimate only grows
      ++acknowledged;
      lock.lock();
    }
  });

  constexpr int kCommands = 300;
  for (int i = 0; i < kCommands; ++i) {
    stream->Post([stream = stream, i] {
      stream->QueueCommand(Piece(std::to_wstring(i), i % 8, 0x08 | 0x10), 1400);
    });
  }
  std::vector<Result> packets;
  bool paused = false;
  bool numbered = true;
  EXPECT_TRUE(Eventually([&] {
    Result result;
    while (stream->GetNextPacket(result)) {
      const auto header = Read(result);
      numbered = numbered && header && header->header.number == packets.size();
      if (header && (header->header.flags & 0x10)) {
        std::lock_guard lock(mutex);
        toAcknowledge.push_back(header->header.number);
        wake.notify_one();
      }
      packets.push_back(std::move(result));
      result = Result{};
    }
    paused = paused || result.retryDelay > 0;
    return paused || !numbered || packets.size() >= static_cast<std::size_t>(kCommands);
  }));
  {
    std::lock_guard lock(mutex);
    finished = true;
    wake.notify_one();
  }
  receiver.join();
  work.reset();
  world.io.stop();
  for (std::thread& thread : threads) thread.join();
  world.io.restart();

  EXPECT_FALSE(paused);
  EXPECT_TRUE(numbered);
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kCommands));
  EXPECT_EQ(acknowledged.load(), packets.size());
  std::vector<std::wstring> expected;
  for (int i = 0; i < kCommands; ++i) expected.push_back(std::to_wstring(i));
  EXPECT_EQ(TextsOf(packets), expected);
  EXPECT_FALSE(log.Contains(L"Received ack for unknown packet"));
  EXPECT_TRUE(stream->IsQueueEmpty());
}

// The stream manager asks for the bytes waiting (a close waits for them) from
// another thread while commands open new buckets: the buckets' table grows
// under the guard, and the count reads it under the guard too (it read a table
// being moved: a use after free under the address sanitizer).
TEST_F(DataBucketStreamOutTest, TheBytesWaitingAreCountedWhileCommandsOpenNewBuckets) {
  std::atomic<bool> done{false};
  std::thread counter([&] {
    while (!done.load()) (void)stream->GetPendingBytes();
  });
  for (std::int32_t bucket = 0; bucket < static_cast<std::int32_t>(DataBucketStreamOut::kBucketIdLimit); ++bucket) {
    stream->QueueCommand(Piece(L"b", bucket), 1400);
  }
  done = true;
  counter.join();
  // Every command went into packets: nothing waits in the buckets.
  EXPECT_EQ(stream->GetPendingBytes(), 0u);
  EXPECT_GE(stream->GetQueuedBytes(), DataBucketStreamOut::kBucketIdLimit * 20u);
}

}  // namespace
}  // namespace oxtest::streamstest::bucket_stream_out_test
