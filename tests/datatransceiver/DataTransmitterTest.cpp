#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCarriage.h"
#include "datatransceiver/DataTransmitter.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/UncarriedBudget.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/support/Eventually.h"

namespace oxtest::datatransceiver::data_transmitter_test {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::DataTransmitter;
using oxdatatransceiver::ReadDataResult;
using oxdatatransceiver::SourceRequest;
using oxdatatransceiver::TransferControl;

constexpr std::uint32_t kMiB = 1024 * 1024;

// What a transmitter asked of its transfer: (kind, bytes).
class RecordedRequests {
 public:
  void Add(const SourceRequest& request) {
    std::lock_guard lock(m_mutex);
    m_requests.emplace_back(request.kind, request.data.first);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Get() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::size_t Count(std::uint32_t kind) const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& request : m_requests) count += request.first == kind ? 1 : 0;
    return count;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_requests;
};

using Requests = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A transmitter whose send loop the test runs itself, on its own thread:
// no worker, the window set by hand.
class SteppedTransmitter : public DataTransmitter {
 public:
  static std::shared_ptr<SteppedTransmitter> Create(std::shared_ptr<MemoryDataSource> source,
                                                    std::shared_ptr<TransferControl> control,
                                                    oxdatatransceiver::SourceRequestFunction request) {
    return TakeOwnership(new SteppedTransmitter(std::move(source), std::move(request), std::move(control)));
  }
  using DataTransmitter::ResetCounters;
  using DataTransmitter::ResumeTransmission;
  using DataTransmitter::SendChunks;

 private:
  SteppedTransmitter(std::shared_ptr<MemoryDataSource> source, oxdatatransceiver::SourceRequestFunction request,
                     std::shared_ptr<TransferControl> control)
      : DataTransmitter(7, std::move(source), std::move(request), std::move(control)) {}
};

class NoTarget : public oxdatatransceiver::ISendAheadTarget {
 public:
  void SetSendAheadPackages(std::uint32_t) override {}
};

class DataTransmitterTest : public testing::Test {
 protected:
  DataTransmitterTest() { oxhelper::SetLogLevel(50); }

  // 1 MiB chunks; the first transmission registered gets a window of 100.
  static std::shared_ptr<TransferControl> Version3() {
    return std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3);
  }
  // 32255-byte chunks and no send-ahead.
  static std::shared_ptr<TransferControl> Version2() {
    return std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 2);
  }

  std::shared_ptr<DataTransmitter> Make(std::shared_ptr<MemoryDataSource> source,
                                        std::shared_ptr<TransferControl> control) {
    return DataTransmitter::Create(
        7, std::move(source), [recorded = recorded_](const SourceRequest& r) { recorded->Add(r); },
        std::move(control));
  }

  LogCapture log;
  // Held by the transmitters' requests as well: a worker that a failed test
  // leaves running never records into a recorder gone.
  std::shared_ptr<RecordedRequests> recorded_ = std::make_shared<RecordedRequests>();
  RecordedRequests& requests = *recorded_;
};

TEST_F(DataTransmitterTest, ItSendsTheDataInChunksEndsItAndCountsTheAcknowledgements) {
  auto source = std::make_shared<MemoryDataSource>(std::string(2 * kMiB + 1, 'x'));
  auto transmitter = Make(source, Version3());
  transmitter->Transmit();
  // The worker ends once the data is sent, its last line written.
  ASSERT_TRUE(Eventually([&] { return source->ThreadsFinished() == 1; }));

  EXPECT_EQ(requests.Get(), (Requests{{1, kMiB}, {1, kMiB}, {1, 1}, {2, 0}}));
  EXPECT_TRUE(log.Contains(L"DataTransmitter:: Transmit: Start Transmission of 7", 70));
  EXPECT_TRUE(log.Contains(L"DataTransmitter::InitSendAhead: [7] Using 100 send ahead chunks of size 1048576", 70));
  EXPECT_TRUE(
      log.Contains(L"DataTransmitter::HandleDataChunkResult: Last package sent, data complete, "
                   L"transmission: 7. Total chunks: 3, total bytes: 2097153",
                   70));
  EXPECT_EQ(source->ThreadsStarted(), 1);
  EXPECT_EQ(source->TransmissionsEnded(), 1);

  const std::wstring last = L"DataTransmitter::Ack: Last package acknowledged, data complete, transmission: 7";
  transmitter->Ack();
  transmitter->Ack();
  EXPECT_FALSE(log.Contains(last));
  transmitter->Ack();
  EXPECT_TRUE(log.Contains(last, 70));
  EXPECT_TRUE(transmitter->IsRunning());
}

TEST_F(DataTransmitterTest, DataOfWholeChunksEndsWithAnEmptyChunkThatIsNeverAcknowledged) {
  struct Case {
    std::size_t size;
    Requests expected;
  };
  const std::vector<Case> cases = {
      {2 * kMiB, {{1, kMiB}, {1, kMiB}, {1, 0}, {2, 0}}},
      {0, {{1, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RecordedRequests seen;
    log.Clear();
    auto transmitter = DataTransmitter::Create(
        7, std::make_shared<MemoryDataSource>(std::string(c.size, 'y')),
        [&seen](const SourceRequest& r) { seen.Add(r); }, Version3());
    transmitter->Transmit();
    ASSERT_TRUE(Eventually([&] { return seen.Count(SourceRequest::kEndOfData) == 1; }));
    EXPECT_EQ(seen.Get(), c.expected);
    // Every chunk with data acknowledged: the empty one stays unacknowledged.
    for (const auto& request : c.expected) {
      if (request.first == 1 && request.second != 0) transmitter->Ack();
    }
    EXPECT_FALSE(log.Contains(L"Last package acknowledged"));
    transmitter->Cancel();
  }
}

// A refused read ends the item, a failed one the transfer: the worker reads
// no more after it, also when an acknowledgement of the chunk before it wakes
// it (here it may come before the read or after it), and ends.
TEST_F(DataTransmitterTest, ARefusedReadIsAReadRefusalAndAFailedReadAnAbort) {
  const std::vector<std::pair<ReadDataResult, std::uint32_t>> cases = {
      {ReadDataResult::kRefused, SourceRequest::kReadRefused},
      {ReadDataResult::kFailed, SourceRequest::kAbort},
  };
  for (const auto& [result, kind] : cases) {
    SCOPED_TRACE(kind);
    // Held by the request too: a failed wait leaves no worker with a recorder gone.
    auto seen = std::make_shared<RecordedRequests>();
    auto source = std::make_shared<MemoryDataSource>(std::string(3 * 32255, 'z'));
    source->AnswerRead(1, result);
    auto transmitter = DataTransmitter::Create(
        7, source, [seen](const SourceRequest& r) { seen->Add(r); }, Version2());
    transmitter->Transmit();
    // Window 0: the second read waits for the first chunk's acknowledgement.
    ASSERT_TRUE(Eventually([&] { return seen->Get().size() == 1; }));
    transmitter->Ack();
    ASSERT_TRUE(Eventually([&] { return source->TransmissionsEnded() == 1; })) << seen->Get().size();
    transmitter->Ack();
    transmitter->Cancel();
    EXPECT_EQ(seen->Get(), (Requests{{1, 32255}, {kind, 0}}));
    EXPECT_EQ(source->Reads(), 2u);
  }
}

// The same with the send loop stepped by hand: an acknowledgement that comes
// after the refusal opens the window, and still nothing is read.
TEST_F(DataTransmitterTest, NoWakeUpAfterARefusedOrFailedReadReadsOn) {
  for (const ReadDataResult result : {ReadDataResult::kRefused, ReadDataResult::kFailed}) {
    SCOPED_TRACE(static_cast<int>(result));
    RecordedRequests seen;
    auto source = std::make_shared<MemoryDataSource>(std::string(5 * 32255, 'r'));
    source->AnswerRead(1, result);
    auto transmitter = SteppedTransmitter::Create(source, Version2(), [&seen](const SourceRequest& r) { seen.Add(r); });
    transmitter->SetSendAheadPackages(2);
    transmitter->ResumeTransmission();
    transmitter->SendChunks();
    EXPECT_EQ(source->Reads(), 2u);
    transmitter->Ack();
    transmitter->SendChunks();
    EXPECT_EQ(source->Reads(), 2u);
    EXPECT_EQ(seen.Count(SourceRequest::kChunk), 1u);
    // The next transmission reads again.
    transmitter->ResetCounters();
    transmitter->ResumeTransmission();
    transmitter->SendChunks();
    EXPECT_EQ(source->Reads(), 5u);
  }
}

TEST_F(DataTransmitterTest, OnlyATransmitterStillRunningReportsItsAbort) {
  auto transmitter = Make(std::make_shared<MemoryDataSource>(std::string(3 * 32255, 'a')), Version2());
  transmitter->Transmit();
  ASSERT_TRUE(Eventually([&] { return requests.Get().size() == 1; }));
  transmitter->Abort(false);
  EXPECT_TRUE(log.Contains(L"DataTransmitter:: Abort: Aborting transfer, id 7", 100));
  EXPECT_EQ(requests.Get(), (Requests{{1, 32255}, {5, 0}}));
  EXPECT_FALSE(transmitter->IsRunning());

  // Stopped already: nothing more, silent or not.
  log.Clear();
  transmitter->Abort(false);
  transmitter->Cancel();
  EXPECT_FALSE(log.Contains(L"Aborting transfer"));
  EXPECT_EQ(requests.Count(SourceRequest::kAbort), 1u);

  // Cancelled while running: silent.
  RecordedRequests quiet;
  auto cancelled = DataTransmitter::Create(
      8, std::make_shared<MemoryDataSource>(std::string(3 * 32255, 'a')),
      [&quiet](const SourceRequest& r) { quiet.Add(r); }, Version2());
  cancelled->Transmit();
  ASSERT_TRUE(Eventually([&] { return quiet.Get().size() == 1; }));
  cancelled->Cancel();
  cancelled.reset();
  EXPECT_EQ(quiet.Get(), (Requests{{1, 32255}}));
}

TEST_F(DataTransmitterTest, TheSendLoopKeepsAtMostTheWindowAndOneChunkUnacknowledged) {
  for (const std::uint32_t window : {0u, 10u}) {
    SCOPED_TRACE(window);
    RecordedRequests seen;
    auto source = std::make_shared<MemoryDataSource>(std::string(40 * 32255, 'w'));
    auto transmitter = SteppedTransmitter::Create(source, Version2(), [&seen](const SourceRequest& r) { seen.Add(r); });
    transmitter->SetSendAheadPackages(window);
    transmitter->ResumeTransmission();
    transmitter->SendChunks();
    EXPECT_EQ(seen.Count(SourceRequest::kChunk), window + 1);
    // A wake-up whose acknowledgement a pass has used already sends nothing.
    transmitter->SendChunks();
    EXPECT_EQ(seen.Count(SourceRequest::kChunk), window + 1);
    // Each acknowledgement lets one more go.
    for (std::uint32_t more = 1; more <= 2; ++more) {
      transmitter->Ack();
      transmitter->SendChunks();
      EXPECT_EQ(seen.Count(SourceRequest::kChunk), window + 1 + more);
    }
    EXPECT_EQ(source->Reads(), window + 3);
  }
}

// A session whose carrier lags: it keeps every chunk's carriage until the
// test lets go of it, while the partner acknowledges each chunk at once.
class DataTransmitterTestCarrier {
 public:
  void Take(const SourceRequest& request) {
    std::lock_guard lock(m_mutex);
    if (request.kind == SourceRequest::kChunk) ++m_chunks;
    if (request.kind == SourceRequest::kEndOfData) ++m_ends;
    if (request.carriage) m_carriages.push_back(request.carriage);
  }
  // Hands the oldest `count` chunks to the carrier.
  void Carry(std::size_t count) {
    std::vector<std::shared_ptr<oxdatatransceiver::ChunkCarriage>> carried;
    {
      std::lock_guard lock(m_mutex);
      count = std::min(count, m_carriages.size());
      carried.assign(m_carriages.begin(), m_carriages.begin() + static_cast<std::ptrdiff_t>(count));
      m_carriages.erase(m_carriages.begin(), m_carriages.begin() + static_cast<std::ptrdiff_t>(count));
    }
    for (const auto& carriage : carried) carriage->Release();
    std::lock_guard lock(m_mutex);
    m_carried += carried.size();
  }
  std::size_t Carried() const {
    std::lock_guard lock(m_mutex);
    return m_carried;
  }
  std::size_t Chunks() const {
    std::lock_guard lock(m_mutex);
    return m_chunks;
  }
  std::size_t Ends() const {
    std::lock_guard lock(m_mutex);
    return m_ends;
  }

 private:
  mutable std::mutex m_mutex;
  std::size_t m_chunks = 0;
  std::size_t m_ends = 0;
  std::size_t m_carried = 0;
  std::vector<std::shared_ptr<oxdatatransceiver::ChunkCarriage>> m_carriages;
};

TEST_F(DataTransmitterTest, ChunksNotYetCarriedHoldAtMostTheBoundWhateverTheWindowAndTheAcknowledgements) {
  constexpr std::size_t kBound = DataTransmitter::kMostUncarriedBytes / kMiB;
  DataTransmitterTestCarrier carrier;
  std::weak_ptr<DataTransmitter> weak;
  auto source = std::make_shared<MemoryDataSource>(std::string(40 * kMiB, 'c'));
  auto transmitter = SteppedTransmitter::Create(source, Version3(), [&carrier, &weak](const SourceRequest& r) {
    carrier.Take(r);
    if (const auto self = weak.lock(); self && r.kind == SourceRequest::kChunk) self->Ack();
  });
  weak = transmitter;
  transmitter->SetSendAheadPackages(100);
  transmitter->ResumeTransmission();
  transmitter->SendChunks();
  // Every chunk acknowledged and the window of 100 open: the bound stops the reads.
  EXPECT_EQ(carrier.Chunks(), kBound);
  transmitter->SendChunks();
  EXPECT_EQ(carrier.Chunks(), kBound);
  EXPECT_EQ(source->Reads(), kBound);
  // Each chunk carried lets one more go.
  carrier.Carry(3);
  transmitter->SendChunks();
  EXPECT_EQ(carrier.Chunks(), kBound + 3);
  EXPECT_EQ(source->Reads(), kBound + 3);

  // A send that keeps no carriage (the legacy channel, which tells nothing of
  // its carrier): its chunks count until the partner acknowledges them, so a
  // slow reader holds no more than the bound either, whatever the window.
  std::vector<std::uint32_t> kinds;
  std::weak_ptr<DataTransmitter> plainWeak;
  auto plain = SteppedTransmitter::Create(std::make_shared<MemoryDataSource>(std::string(40 * kMiB, 'q')), Version3(),
                                          [&kinds](const SourceRequest& r) { kinds.push_back(r.kind); });
  plainWeak = plain;
  plain->SetSendAheadPackages(100);
  plain->ResumeTransmission();
  plain->SendChunks();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), SourceRequest::kChunk), static_cast<std::ptrdiff_t>(kBound));
  for (int i = 0; i < 3; ++i) plain->Ack();
  plain->SendChunks();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), SourceRequest::kChunk), static_cast<std::ptrdiff_t>(kBound + 3));
  // Its end gives back what was carried, acknowledged or not.
  plain->Cancel();
  transmitter->Cancel();
}

// The bound is the session's: every sending transfer of it (several
// instances, each with its transfer control) draws on the one budget, so that
// a partner starting many transfers holds no more than one would.
TEST_F(DataTransmitterTest, TheTransfersOfOneSessionShareTheBoundOfChunksNotYetCarried) {
  constexpr std::size_t kBound = DataTransmitter::kMostUncarriedBytes / kMiB;
  auto budget = std::make_shared<oxdatatransceiver::UncarriedBudget>(DataTransmitter::kMostUncarriedBytes);
  const auto control = [&budget] {
    return std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3, budget);
  };
  constexpr std::size_t kTransfers = 3;
  std::vector<std::unique_ptr<DataTransmitterTestCarrier>> carriers;
  std::vector<std::shared_ptr<MemoryDataSource>> sources;
  // The partner acknowledges every chunk at once.
  std::vector<std::weak_ptr<DataTransmitter>> weaks(kTransfers);
  std::vector<std::shared_ptr<SteppedTransmitter>> transmitters;
  for (std::size_t i = 0; i < kTransfers; ++i) {
    carriers.push_back(std::make_unique<DataTransmitterTestCarrier>());
    sources.push_back(std::make_shared<MemoryDataSource>(std::string(40 * kMiB, static_cast<char>('a' + i))));
    DataTransmitterTestCarrier& carrier = *carriers.back();
    std::weak_ptr<DataTransmitter>& weak = weaks[i];
    transmitters.push_back(SteppedTransmitter::Create(sources.back(), control(), [&carrier, &weak](const SourceRequest& r) {
      carrier.Take(r);
      if (const auto self = weak.lock(); self && r.kind == SourceRequest::kChunk) self->Ack();
    }));
    weak = transmitters.back();
    transmitters.back()->SetSendAheadPackages(100);
    transmitters.back()->ResumeTransmission();
  }
  const auto chunks = [&] {
    std::size_t all = 0;
    for (const auto& carrier : carriers) all += carrier->Chunks();
    return all;
  };
  for (const auto& transmitter : transmitters) transmitter->SendChunks();
  // The first takes the whole bound; the others read nothing.
  EXPECT_EQ(chunks(), kBound);
  EXPECT_EQ(carriers[0]->Chunks(), kBound);
  EXPECT_EQ(budget->Used(), DataTransmitter::kMostUncarriedBytes);
  // Chunks of the first carried give room to another transfer of the session.
  carriers[0]->Carry(2);
  transmitters[2]->SendChunks();
  transmitters[1]->SendChunks();
  EXPECT_EQ(carriers[2]->Chunks(), 2u);
  EXPECT_EQ(carriers[1]->Chunks(), 0u);
  EXPECT_EQ(chunks(), kBound + 2);
  // A transfer that ends leaves its uncarried chunks charged until they are carried.
  transmitters[0]->Cancel();
  transmitters[0].reset();
  transmitters[1]->SendChunks();
  EXPECT_EQ(carriers[1]->Chunks(), 0u);
  carriers[0]->Carry(100);
  transmitters[1]->SendChunks();
  EXPECT_EQ(carriers[1]->Chunks(), kBound - 2);
  EXPECT_EQ(budget->Used(), DataTransmitter::kMostUncarriedBytes);
}

TEST_F(DataTransmitterTest, TheWorkerWaitsForTheCarrierAndSendsTheWholeDataAsItCatchesUp) {
  DataTransmitterTestCarrier carrier;
  std::weak_ptr<DataTransmitter> weak;
  auto source = std::make_shared<MemoryDataSource>(std::string(40 * kMiB + 5, 'd'));
  auto transmitter = DataTransmitter::Create(
      7, source,
      [&carrier, &weak](const SourceRequest& r) {
        carrier.Take(r);
        if (const auto self = weak.lock(); self && r.kind == SourceRequest::kChunk) self->Ack();
      },
      Version3());
  weak = transmitter;
  transmitter->Transmit();
  const std::size_t bound = DataTransmitter::kMostUncarriedBytes / kMiB;
  ASSERT_TRUE(Eventually([&] { return carrier.Chunks() == bound; }));
  // The carrier catches up a few chunks at a time; no chunk waits uncarried beyond the bound.
  while (carrier.Ends() == 0) {
    const std::size_t seen = carrier.Chunks();
    EXPECT_LE(seen, carrier.Carried() + bound);
    carrier.Carry(4);
    ASSERT_TRUE(Eventually([&] { return carrier.Chunks() >= std::min<std::size_t>(seen + 4, 41) || carrier.Ends() == 1; }));
  }
  carrier.Carry(100);
  EXPECT_EQ(carrier.Chunks(), 41u);
  EXPECT_EQ(source->Reads(), 41u);
  transmitter->Cancel();
}

TEST_F(DataTransmitterTest, AnAcknowledgementOfNothingSentOpensNoWindow) {
  RecordedRequests seen;
  auto transmitter = SteppedTransmitter::Create(std::make_shared<MemoryDataSource>(std::string(40 * 32255, 'w')),
                                                Version2(), [&seen](const SourceRequest& r) { seen.Add(r); });
  transmitter->SetSendAheadPackages(0);
  transmitter->ResumeTransmission();
  transmitter->Ack();
  transmitter->Ack();
  transmitter->SendChunks();
  EXPECT_EQ(seen.Count(SourceRequest::kChunk), 1u);
  transmitter->SendChunks();
  EXPECT_EQ(seen.Count(SourceRequest::kChunk), 1u);
}

TEST_F(DataTransmitterTest, TheWorkerWaitsForAcknowledgementsOnceTheWindowIsFull) {
  // A second transmission registered gets the standard window of 10.
  auto control = Version3();
  auto first = std::make_shared<NoTarget>();
  control->RegisterTransmission(1, first);
  auto source = std::make_shared<MemoryDataSource>(std::string(20 * kMiB, 'v'));
  auto transmitter = Make(source, control);
  transmitter->Transmit();
  ASSERT_TRUE(Eventually([&] { return requests.Count(SourceRequest::kChunk) == 11; }));
  EXPECT_TRUE(log.Contains(L"DataTransmitter::InitSendAhead: [7] Using 10 send ahead chunks of size 1048576", 70));
  transmitter->Ack();
  ASSERT_TRUE(Eventually([&] { return requests.Count(SourceRequest::kChunk) == 12; }));
  transmitter->Cancel();
  // The cancel joined the worker: it never went past its window.
  EXPECT_EQ(requests.Count(SourceRequest::kChunk), 12u);
  EXPECT_EQ(source->Reads(), 12u);
  control->UnregisterTransmission(1, first);
}

TEST_F(DataTransmitterTest, AnAbortFromWithinARequestLetsTheWorkerEndByItself) {
  auto source = std::make_shared<MemoryDataSource>(std::string(5 * 32255, 'u'));
  std::shared_ptr<DataTransmitter> transmitter;
  std::mutex mutex;
  bool aborted = false;
  transmitter = DataTransmitter::Create(
      7, source,
      [&](const SourceRequest& r) {
        requests.Add(r);
        if (r.kind != SourceRequest::kChunk) return;
        std::shared_ptr<DataTransmitter> self;
        {
          std::lock_guard lock(mutex);
          self = transmitter;
        }
        self->Abort(false);
        std::lock_guard lock(mutex);
        aborted = true;
      },
      Version3());
  transmitter->Transmit();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return aborted;
  }));
  ASSERT_TRUE(Eventually([&] { return source->ThreadsFinished() == 1; }));
  EXPECT_FALSE(transmitter->IsRunning());
  // Aborted within its last chunk: no end of data follows.
  EXPECT_EQ(requests.Get(), (Requests{{1, 5 * 32255}, {5, 0}}));
  std::lock_guard lock(mutex);
  transmitter.reset();
}

TEST_F(DataTransmitterTest, ATransmitterLetGoWhileItsWorkerRunsIsDestroyedByTheWorker) {
  // Let go by the test while the worker waits for an acknowledgement, and by
  // a request on the worker itself (as when its transfer goes there).
  for (const bool fromTheWorker : {false, true}) {
    SCOPED_TRACE(fromTheWorker);
    RecordedRequests seen;
    auto source = std::make_shared<MemoryDataSource>(std::string(5 * 32255, 't'));
    auto owner = std::make_shared<std::shared_ptr<DataTransmitter>>();
    std::mutex mutex;
    *owner = DataTransmitter::Create(
        7, source,
        [&seen, &mutex, owner, fromTheWorker](const SourceRequest& r) {
          seen.Add(r);
          if (!fromTheWorker || r.kind != SourceRequest::kChunk) return;
          std::shared_ptr<DataTransmitter> last;
          std::lock_guard lock(mutex);
          last = std::move(*owner);
        },
        Version2());
    {
      std::shared_ptr<DataTransmitter> transmitter;
      {
        std::lock_guard lock(mutex);
        transmitter = *owner;
      }
      transmitter->Transmit();
    }
    ASSERT_TRUE(Eventually([&] { return seen.Get().size() >= 1; }));
    if (!fromTheWorker) {
      std::lock_guard lock(mutex);
      owner->reset();
    }
    // Its destruction aborts it, once the worker has ended.
    ASSERT_TRUE(Eventually([&] { return seen.Count(SourceRequest::kAbort) == 1; }));
    EXPECT_TRUE(Eventually([&] { return source->ThreadsFinished() == 1; }));
    EXPECT_EQ(seen.Get(), (Requests{{1, 32255}, {5, 0}}));
  }
}

}  // namespace oxtest::datatransceiver::data_transmitter_test
