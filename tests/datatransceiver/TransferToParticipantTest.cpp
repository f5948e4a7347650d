// The transfer protocol to a participant between two sides whose
// participant managers a stream broker serves, each side's commands crossing
// serialised to the other's commands service.
#include "datatransceiver/TransferToParticipant.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/ITransfer.h"
#include "datatransceiver/TransferStatusEvent.h"
#include "datatransceiver/TransferStreamController.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/ReadDataResult.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/ParticipantPair.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/Eventually.h"

namespace oxtest::datatransceiver::transfer_to_participant_test {

using oxdatatransceiver::ChunkParam::SessionEnd;
using oxdatatransceiver::ChunkParam::StreamId;
using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::ReadChunkByte;
using oxdatatransceiver::ReadChunkUInt;
using oxdatatransceiver::TransferToParticipant;
using oxhelper::BCommand;

// What a ready callback heard, and on which thread.
struct Ready {
  std::mutex mutex;
  std::vector<std::pair<bool, std::uint32_t>> calls;
  std::vector<std::thread::id> threads;

  oxdatatransceiver::ITransferProtocol::ReadyCallback Callback() {
    return [this](bool enabled, std::uint32_t stream) {
      std::lock_guard lock(mutex);
      calls.emplace_back(enabled, stream);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::pair<bool, std::uint32_t>> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

ParticipantPair::Options Clipboard(std::int32_t version) {
  ParticipantPair::Options options;
  options.type = DataTransceiverType::Clipboard;
  options.streamType = TransferToParticipant::kClipboardStreamType;
  options.streamTag = TransferToParticipant::kClipboardStreamTag;
  options.kind = 3;
  options.version = version;
  return options;
}

// The meeting registrations (command 1) a side's manager sent.
std::size_t Registrations(const ParticipantPair::Side& side) {
  return side.channel->SentOf(1, oxhelper::kMeetingCommandClass).size();
}

// The streams a side closed (close-stream commands on its socket).
std::vector<std::uint32_t> ClosedStreams(const ParticipantPair::Side& side) {
  std::vector<std::uint32_t> closed;
  for (const PipeSocket::SentRecord& sent : side.pipe->Sent()) {
    if (sent.command.GetCommandType() == oxdatatransceiver::TransferStreamController::kCloseStreamCommandType &&
        sent.command.GetCommandClass() == oxdatatransceiver::TransferStreamController::kStreamCommandClass) {
      closed.push_back(sent.command.GetParamUInt(oxdatatransceiver::TransferStreamController::kParamStreamId).second);
    }
  }
  return closed;
}

bool AnyAbort(const std::vector<BCommand>& sent) {
  for (const BCommand& command : sent) {
    if (ReadChunkByte(command, SessionEnd) == oxdatatransceiver::kSessionAbort) return true;
  }
  return false;
}

// A data-transfer status handler in front of another that holds the thread
// reporting the first event of a kind until the test lets it go, then hands
// the event on. Waits are bounded, so that a fault fails instead of hanging.
class HoldingDataStatusHandler : public oxdatatransceiver::IDataTransferStatusHandler {
 public:
  HoldingDataStatusHandler(std::shared_ptr<oxdatatransceiver::IDataTransferStatusHandler> next,
                           TransferStatusEvent held)
      : m_next(std::move(next)), m_held(held) {}

  void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<oxdatatransceiver::DataTransferProgress>& progress,
                    const oxhelper::ParticipantIdentifier& participant) override {
    bool hold = false;
    {
      std::unique_lock lock(m_mutex);
      hold = event == m_held && !m_reached;
      if (hold) {
        m_reached = true;
        m_thread = std::this_thread::get_id();
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_released; });
      }
    }
    m_next->NotifyStatus(event, progress, participant);
    if (!hold) return;
    std::lock_guard lock(m_mutex);
    m_handedOn = true;
    m_changed.notify_all();
  }
  boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type& slot) override {
    return m_next->ConnectStatusSlot(slot);
  }

  // The held event's thread, once it is held (none after a minute).
  std::thread::id WaitUntilHeld() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_reached; });
    return m_thread;
  }
  // Lets the held thread go; true once it has handed the event on.
  bool ReleaseAndWait() {
    std::unique_lock lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
    return m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_handedOn; });
  }

 private:
  const std::shared_ptr<oxdatatransceiver::IDataTransferStatusHandler> m_next;
  const TransferStatusEvent m_held;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_reached = false;
  bool m_released = false;
  bool m_handedOn = false;
  std::thread::id m_thread;
};

class TransferToParticipantTest : public testing::Test {
 protected:
  TransferToParticipantTest() { oxhelper::SetLogLevel(50); }
};

// The classical file transfer, and a partner before version 3, get no stream
// of their own: the sending transfer is made on the caller's thread, on the
// main stream, and ready hears (true, the main stream) before the call
// returns.
TEST_F(TransferToParticipantTest, ASendingTransferWithoutAStreamOfItsOwnIsMadeAtOnceOnTheMainStream) {
  for (const auto& options : {ParticipantPair::Options(), Clipboard(2)}) {
    SCOPED_TRACE(options.kind);
    ParticipantPair pair(options);
    ASSERT_TRUE(pair.Start());
    const std::uint32_t main = pair.device.protocol->GetStreamId();
    ASSERT_NE(main, 0u);
    EXPECT_EQ(main, pair.broker.StreamIdOf(kDevice, static_cast<std::uint32_t>(options.streamType)));
    auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{5}});
    pair.partner.protocol->RegisterReceivingData(5, sink);

    Ready ready;
    pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>("hello"), ready.Callback());
    ASSERT_EQ(ready.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{true, main}}));
    EXPECT_EQ(ready.threads[0], std::this_thread::get_id());
    EXPECT_FALSE(pair.device.protocol->IsOutgoingFileTransfer(5));
    EXPECT_TRUE(Eventually([&] { return sink->Items()[0] == "hello"; }));
    ASSERT_FALSE(pair.device.Sent().empty());
    EXPECT_EQ(ReadChunkUInt(pair.device.Sent()[0], StreamId), main);
    EXPECT_EQ(Registrations(pair.device), 1u);
  }
}

// The clipboard at version 3 registers a stream of the transfer's own and
// makes the transfer on the commands service once the partner has subscribed
// to it; later reports of that stream change nothing.
TEST_F(TransferToParticipantTest, AStreamOfTheTransfersOwnIsWaitedForUntilThePartnerSubscribes) {
  ParticipantPair pair(Clipboard(3));
  ASSERT_TRUE(pair.Start());
  const std::uint32_t main = pair.device.protocol->GetStreamId();
  auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{5}});
  pair.partner.protocol->RegisterReceivingData(5, sink);
  LogCapture log;

  Ready ready;
  pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>("hello"), ready.Callback());
  const std::uint32_t own = pair.broker.StreamIdOf(kDevice, TransferToParticipant::kClipboardStreamType);
  ASSERT_NE(own, main);
  EXPECT_TRUE(log.Contains(L"TransferToParticipant::OnStreamCreated: data stream created: " + std::to_wstring(own), 70));
  ASSERT_TRUE(pair.Settle());
  EXPECT_TRUE(ready.Calls().empty());
  EXPECT_FALSE(pair.device.protocol->IsTransferActive(5));

  pair.broker.Subscribe(kPeer, own);
  EXPECT_TRUE(log.Contains(L"OutgoingTransfer::CreateDataStreamAndWaitForSubscription: data stream " +
                               std::to_wstring(own) + L" subscribed. Enabled: 1",
                           70));
  ASSERT_TRUE(pair.Settle());
  ASSERT_EQ(ready.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{true, main}}));
  EXPECT_NE(ready.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(Eventually([&] { return sink->Items()[0] == "hello"; }));
  EXPECT_EQ(ReadChunkUInt(pair.device.Sent()[0], StreamId), own);

  // The stream reported again (left, then subscribed once more): ignored.
  pair.broker.Subscribe(kPeer, own, false);
  pair.broker.Subscribe(kPeer, own, true);
  ASSERT_TRUE(pair.Settle());
  EXPECT_EQ(ready.Calls().size(), 1u);
}

// A transmitter's worker keeps its transfer, and so the options' handlers,
// while it reports: a report may come after the pair has gone. Here the
// worker's abort (its read failed) is held in the handler while the pair is
// destroyed, then handed on to the side's handler, which notes it in the
// side's log: that note must land in storage that still exists.
TEST_F(TransferToParticipantTest, AReportOfAWorkerThatOutlivesThePairLandsInStorageThatStillExists) {
  auto pair = std::make_unique<ParticipantPair>(Clipboard(2));
  ASSERT_TRUE(pair->Start());
  const auto holding = std::make_shared<HoldingDataStatusHandler>(pair->device.dataStatus, TransferStatusEvent::Aborted);
  pair->device.options->SetDataTransferStatusHandler(holding);
  auto source = std::make_shared<MemoryDataSource>("hello");
  source->AnswerRead(0, oxdatatransceiver::ReadDataResult::kFailed);

  pair->device.protocol->StartSendingData(5, source, {});
  const std::thread::id worker = holding->WaitUntilHeld();
  ASSERT_NE(worker, std::thread::id());
  ASSERT_NE(worker, std::this_thread::get_id());
  pair.reset();
  EXPECT_TRUE(holding->ReleaseAndWait());
  EXPECT_TRUE(Eventually([&] { return source->ThreadsFinished() == 1; }));
}

// The network side may subscribe the partner to the transfer's stream before
// it answers the registration (here the moment the stream is announced):
// that subscription still makes the transfer. The device's own, which comes
// first too, is not the partner's.
TEST_F(TransferToParticipantTest, APartnersSubscriptionBeforeTheRegistrationsAnswerMakesTheTransfer) {
  ParticipantPair pair(Clipboard(3));
  ASSERT_TRUE(pair.Start());
  const std::uint32_t main = pair.device.protocol->GetStreamId();
  auto sink = std::make_shared<MemoryDataSink>(MemoryDataSink::Options{{5}});
  pair.partner.protocol->RegisterReceivingData(5, sink);
  LogCapture log;
  const boost::signals2::scoped_connection announced =
      pair.device.manager->ConnectStreamRegistered([&](const oxhelper::DataStream& stream) {
        if (stream.m_streamType == TransferToParticipant::kClipboardStreamType && stream.m_streamId != main) {
          pair.broker.Subscribe(kPeer, stream.m_streamId);
        }
      });

  Ready ready;
  pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>("hello"), ready.Callback());
  const std::uint32_t own = pair.broker.StreamIdOf(kDevice, TransferToParticipant::kClipboardStreamType);
  ASSERT_NE(own, main);
  EXPECT_EQ(pair.broker.SubscribersOf(own), (std::set<oxhelper::ParticipantIdentifier>{kDevice, kPeer}));
  ASSERT_TRUE(pair.Settle());
  ASSERT_EQ(ready.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{true, main}}));
  EXPECT_TRUE(Eventually([&] { return !sink->Items().empty() && sink->Items()[0] == "hello"; }));
  EXPECT_EQ(ReadChunkUInt(pair.device.Sent()[0], StreamId), own);
}

// A stream the partner does not enable, or that cannot be made, makes no
// transfer: the data sender hears (false, the main stream), the file sender
// (false, the stream) or (false, 0).
TEST_F(TransferToParticipantTest, AStreamNotEnabledOrNotMadeMakesNoTransfer) {
  ParticipantPair pair(Clipboard(3));
  ASSERT_TRUE(pair.Start());
  const std::uint32_t main = pair.device.protocol->GetStreamId();
  LogCapture log;

  Ready data;
  pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>("x"), data.Callback());
  const std::uint32_t dataStream = pair.broker.StreamIdOf(kDevice, TransferToParticipant::kClipboardStreamType);
  // The device's own subscription came before its stream was made; its
  // leaving is the first report the stream gets (whose it is counts not).
  pair.broker.Subscribe(kDevice, dataStream, false);
  Ready files;
  pair.device.protocol->RegisterSendingFiles(6, nullptr, files.Callback(), {}, {});
  const std::uint32_t fileStream = pair.broker.StreamIdOf(kDevice, TransferToParticipant::kClipboardStreamType);
  pair.broker.Subscribe(kDevice, fileStream, false);
  EXPECT_TRUE(log.Contains(L"OutgoingTransfer::CreateDataStreamAndWaitForSubscription: data stream " +
                               std::to_wstring(fileStream) + L" subscribed. Enabled: 0",
                           70));

  // Registrations answered without a stream from now on.
  pair.device.channel->SetAnswer([](const BCommand&) {
    BCommand answer = oxhelper::CreateMeetingBCommand(1);
    answer.AddParamInt(4, 0);
    return std::optional<BCommand>(answer);
  });
  Ready failedData;
  pair.device.protocol->StartSendingData(7, std::make_shared<MemoryDataSource>("x"), failedData.Callback());
  EXPECT_TRUE(log.Contains(L"TransferToParticipant::OnStreamCreated: stream created failed", 300));
  EXPECT_TRUE(log.Contains(L"OutgoingTransfer::CreateDataStreamAndWaitForSubscription: data stream 0 subscribed. "
                           L"Enabled: 0",
                           70));
  Ready failedFiles;
  pair.device.protocol->RegisterSendingFiles(8, nullptr, failedFiles.Callback(), {}, {});

  ASSERT_TRUE(pair.Settle());
  EXPECT_EQ(data.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{false, main}}));
  EXPECT_EQ(files.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{false, fileStream}}));
  EXPECT_EQ(failedData.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{false, main}}));
  EXPECT_EQ(failedFiles.Calls(), (std::vector<std::pair<bool, std::uint32_t>>{{false, 0}}));
  for (const std::uint32_t id : {5u, 6u, 7u, 8u}) EXPECT_FALSE(pair.device.protocol->IsTransferActive(id)) << id;
  EXPECT_TRUE(pair.device.Sent().empty());
}

// Reinit closes the main stream it has and registers a new one; without one
// it closes nothing. The protocol's end closes the main stream.
TEST_F(TransferToParticipantTest, ReinitAndTheEndCloseOnlyAMainStreamThatExists) {
  ParticipantPair pair;
  auto noStream = [](const BCommand&) {
    BCommand answer = oxhelper::CreateMeetingBCommand(1);
    answer.AddParamInt(4, 0);
    return std::optional<BCommand>(answer);
  };
  pair.device.channel->SetAnswer(noStream);
  bool started = true;
  pair.device.protocol->Start(1, 1, [&started](bool success) { started = success; }, {}, pair.device.Send());
  EXPECT_FALSE(started);
  EXPECT_EQ(pair.device.protocol->GetStreamId(), 0u);

  pair.broker.Join(pair.device.channel, pair.device.manager, kDevice, L"Device");
  pair.device.protocol->Reinit(1, 1, [&started](bool success) { started = success; }, {}, pair.device.Send());
  EXPECT_TRUE(started);
  EXPECT_TRUE(ClosedStreams(pair.device).empty());
  const std::uint32_t first = pair.device.protocol->GetStreamId();
  ASSERT_NE(first, 0u);

  pair.device.protocol->Reinit(1, 1, {}, {}, pair.device.Send());
  const std::uint32_t second = pair.device.protocol->GetStreamId();
  EXPECT_NE(second, first);
  EXPECT_EQ(ClosedStreams(pair.device), std::vector<std::uint32_t>{first});
  EXPECT_EQ(Registrations(pair.device), 3u);

  pair.device.protocol.reset();
  EXPECT_EQ(ClosedStreams(pair.device), (std::vector<std::uint32_t>{first, second}));
}

// A registration under an id in use ends the transfer it replaces without a
// message to the peer and without a status report, also while someone else
// still holds that transfer: its transmitter's worker ends, its receiver's
// item ends.
TEST_F(TransferToParticipantTest, ARegistrationUnderAnIdInUseEndsTheReplacedTransferQuietly) {
  // The classical transfer at version 2: one chunk, then the sender waits
  // for an acknowledgement that never comes (nobody receives transfer 5).
  ParticipantPair::Options options;
  options.version = 2;
  ParticipantPair pair(options);
  ASSERT_TRUE(pair.Start());
  std::mutex mutex;
  std::vector<std::shared_ptr<oxdatatransceiver::ITransfer>> held;
  const auto hold = [&mutex, &held](const std::weak_ptr<oxdatatransceiver::ITransfer>& transfer) {
    std::lock_guard lock(mutex);
    if (const auto alive = transfer.lock()) held.push_back(alive);
  };
  boost::signals2::scoped_connection dataSlot = pair.device.dataStatus->ConnectStatusSlot(
      [&hold](TransferStatusEvent event, const std::shared_ptr<oxdatatransceiver::DataTransferProgress>& progress,
              const oxhelper::ParticipantIdentifier&) {
        if (event == TransferStatusEvent::Started) hold(progress->GetTransfer());
      });
  boost::signals2::scoped_connection fileSlot = pair.partner.fileStatus->ConnectStatusSlot(
      [&hold](TransferStatusEvent event, const std::shared_ptr<oxdatatransceiver::FileTransferProgress>& progress,
              const oxhelper::ParticipantIdentifier&) {
        if (event == TransferStatusEvent::Started) hold(progress->GetTransfer());
      });

  auto first = std::make_shared<MemoryDataSource>(std::string(200000, 'a'));
  pair.device.protocol->StartSendingData(5, first, {});
  ASSERT_TRUE(Eventually([&] { return first->Reads() == 1; }));
  const std::filesystem::path directory = MakeTestDirectory("replaced");
  const auto sinkOf = [&directory](const std::string& name) {
    auto file = oxdatatransceiver::MakeFile(name);
    file->SetSize(3);
    auto group = std::make_shared<oxdatatransceiver::FileGroup>(directory.string(),
                                                               std::vector<std::shared_ptr<oxdatatransceiver::File>>{file});
    return std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(
        std::make_shared<oxdatatransceiver::FileGroups>(group), true, false, true, directory);
  };
  pair.partner.protocol->RegisterReceivingFiles(6, sinkOf("a"), {});
  pair.partner.protocol->StartIncomingItem(6, 0, 0);
  ASSERT_TRUE(pair.Settle());
  ASSERT_EQ(held.size(), 2u);
  const std::size_t partnerSent = pair.partner.Sent().size();

  pair.device.protocol->StartSendingData(5, std::make_shared<MemoryDataSource>(""), {});
  pair.partner.protocol->RegisterReceivingFiles(6, sinkOf("b"), {});
  // The replaced sender's worker has ended: its source heard of it.
  EXPECT_EQ(first->ThreadsFinished(), 1);
  EXPECT_FALSE(held[0]->IsActive());
  EXPECT_FALSE(held[1]->IsActive());
  ASSERT_TRUE(pair.Settle());
  EXPECT_FALSE(AnyAbort(pair.device.Sent()));
  EXPECT_EQ(pair.partner.Sent().size(), partnerSent);
  EXPECT_EQ(pair.device.dataEvents.Count(TransferStatusEvent::Aborted), 0u);
  EXPECT_EQ(pair.device.dataEvents.Count(TransferStatusEvent::ItemCanceled), 0u);
  EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::Aborted), 0u);
  EXPECT_EQ(pair.device.dataEvents.Count(TransferStatusEvent::Started), 2u);
}

}  // namespace oxtest::datatransceiver::transfer_to_participant_test
