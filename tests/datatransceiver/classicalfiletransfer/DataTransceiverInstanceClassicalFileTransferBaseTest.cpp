// The classical instances' stream: opening it, replacing it, and the waits of
// the commands that need it, which end when it opens, when it fails, after
// the limit on the timer seam's clock, or when the instance stops.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalStreamProtocol.h"

namespace oxdatatransceiver {
namespace {

const wchar_t kNotReady[] = L"DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady: stream not ready";

class TestInstance : public DataTransceiverInstanceClassicalFileTransferBase {
 public:
  using DataTransceiverInstanceClassicalFileTransferBase::DataTransceiverInstanceClassicalFileTransferBase;
  bool Start() override { return true; }
  bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>&) override { return false; }
  void SetSeveralParticipants(bool) override {}
};

class ClassicalInstanceStreamTest : public ::testing::Test {
 protected:
  ClassicalInstanceStreamTest()
      : world(true),
        options(std::make_shared<ParticipantOptionsClassicalFileTransfer>(world.options, 3)),
        protocol(std::make_shared<oxtest::ClassicalStreamProtocol>()),
        clock(oxtest::ManualClock::Create()),
        work(boost::asio::make_work_guard(io)),
        ioThread([this] { io.run(); }),
        instance(std::make_shared<TestInstance>(options, protocol, nullptr, clock->Factory(), &io)) {
    oxhelper::SetLogLevel(100);
  }
  ~ClassicalInstanceStreamTest() override {
    instance.reset();
    work.reset();
    ioThread.join();
  }

  // A worker that waits for the stream; Result() joins it.
  struct Waiter {
    explicit Waiter(TestInstance& instance)
        : thread([this, &instance] {
            ready = instance.WaitUntilStreamReady();
            done = true;
          }) {}
    bool Result() {
      thread.join();
      return ready;
    }
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    std::thread thread;
  };

  // Until the waiter's wait has armed the limit.
  void UntilLimitArmed() {
    while (clock->PendingWaits() == 0) std::this_thread::yield();
  }

  oxtest::ClassicalSessionOptions world;
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<oxtest::ClassicalStreamProtocol> protocol;
  std::shared_ptr<oxtest::ManualClock> clock;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread ioThread;
  std::shared_ptr<TestInstance> instance;
  oxtest::LogCapture log;
};

TEST_F(ClassicalInstanceStreamTest, OpenStreamAsksForTheStreamAndItsOpeningReleasesTheWaiter) {
  EXPECT_TRUE(instance->OpenStream());
  const std::vector<oxtest::ClassicalStreamProtocol::Opening> openings = protocol->Openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].call, "Start");
  EXPECT_EQ(openings[0].sendingFlag, 1);
  EXPECT_EQ(openings[0].receivingFlag, 1);
  EXPECT_TRUE(openings[0].requestHandler);
  EXPECT_FALSE(openings[0].send);
  EXPECT_FALSE(options->GetCommandSender()->IsReady());

  Waiter waiter(*instance);
  UntilLimitArmed();
  protocol->Open(9);
  EXPECT_TRUE(waiter.Result());
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 9u);
  EXPECT_TRUE(options->GetCommandSender()->IsReady());
  // The opening cancelled the limit; a later wait does not arm it again.
  EXPECT_TRUE(instance->WaitUntilStreamReady());
  EXPECT_EQ(clock->PendingWaits(), 0u);
  EXPECT_FALSE(log.Contains(L"ReinitComplete"));
}

TEST_F(ClassicalInstanceStreamTest, ReinitClosesTheStreamAndReinitCompleteReleasesEveryWaiter) {
  instance->OpenStream();
  protocol->Open(9);
  ASSERT_TRUE(instance->WaitUntilStreamReady());

  EXPECT_TRUE(instance->Reinit());
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverInstanceClassicalFileTransferBase::Reinit: Closing current Filetransfer-Stream with ID: 9", 100));
  EXPECT_EQ(instance->GetStreamState(), 0);
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 0u);
  ASSERT_EQ(protocol->Openings().size(), 2u);
  EXPECT_EQ(protocol->Openings()[1].call, "Reinit");
  EXPECT_EQ(protocol->Openings()[1].sendingFlag, 1);
  EXPECT_EQ(protocol->Openings()[1].receivingFlag, 1);

  Waiter first(*instance);
  Waiter second(*instance);
  UntilLimitArmed();
  protocol->Open(12);
  EXPECT_TRUE(first.Result());
  EXPECT_TRUE(second.Result());
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverInstanceClassicalFileTransferBase::ReinitComplete: Opened new Filetransfer-Stream with ID: 12",
      100));
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 12u);

  // ReinitComplete called directly does the same with the protocol's stream.
  instance->Reinit();
  protocol->SetStreamId(9);
  instance->ReinitComplete();
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverInstanceClassicalFileTransferBase::ReinitComplete: Opened new Filetransfer-Stream with ID: 9",
      100));
  EXPECT_TRUE(instance->WaitUntilStreamReady());
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 9u);
}

// Ten commands behind a stream that never opens cost one limit, not ten;
// the failure is logged once; the stream opening later makes it ready again.
TEST_F(ClassicalInstanceStreamTest, AStreamThatNeverOpensCostsOneLimitForEveryCommandBehindIt) {
  instance->OpenStream();
  Waiter first(*instance);
  UntilLimitArmed();
  clock->Advance(DataTransceiverInstanceClassicalFileTransferBase::StreamWaitLimit() - boost::posix_time::seconds(1));
  clock->Advance(boost::posix_time::seconds(1));
  EXPECT_FALSE(first.Result());
  EXPECT_EQ(instance->GetStreamState(), DataTransceiverInstanceClassicalFileTransferBase::kStreamFailed);
  for (int command = 1; command < 10; ++command) EXPECT_FALSE(instance->WaitUntilStreamReady());
  EXPECT_EQ(clock->RequestedDelays(),
            std::vector<boost::posix_time::time_duration>{DataTransceiverInstanceClassicalFileTransferBase::StreamWaitLimit()});
  int notReadyLines = 0;
  for (const auto& [level, text] : log.Lines()) notReadyLines += (text.find(kNotReady) != std::wstring::npos && level == 300);
  EXPECT_EQ(notReadyLines, 1);

  protocol->Open(9);
  EXPECT_TRUE(instance->WaitUntilStreamReady());
  // A second failure after a Reinit is logged again.
  instance->Reinit();
  Waiter again(*instance);
  UntilLimitArmed();
  clock->Advance(DataTransceiverInstanceClassicalFileTransferBase::StreamWaitLimit());
  EXPECT_FALSE(again.Result());
  notReadyLines = 0;
  for (const auto& [level, text] : log.Lines()) notReadyLines += (text.find(kNotReady) != std::wstring::npos);
  EXPECT_EQ(notReadyLines, 2);
}

TEST_F(ClassicalInstanceStreamTest, StopEndsAWaitAtOnceAndForGood) {
  instance->OpenStream();
  Waiter waiter(*instance);
  UntilLimitArmed();
  instance->Stop();  // the clock stands still
  EXPECT_FALSE(waiter.Result());
  EXPECT_EQ(instance->GetStreamState(), DataTransceiverInstanceClassicalFileTransferBase::kStreamStopped);
  EXPECT_TRUE(log.Contains(kNotReady, 300));
  // A stream that opens after the stop does not revive the instance.
  protocol->Open(9);
  instance->Reinit();
  EXPECT_EQ(instance->GetStreamState(), DataTransceiverInstanceClassicalFileTransferBase::kStreamStopped);
  EXPECT_FALSE(instance->WaitUntilStreamReady());
}

// An interruption of the commands service (the partner's Abort) ends a
// wait for the stream while the clock stands still; the stream is not ready
// then, and a later wait waits anew until it opens.
TEST_F(ClassicalInstanceStreamTest, AnInterruptionEndsAWaitAndALaterWaitWaitsAnew) {
  auto service = std::make_shared<DataTransceiverCommandsService>(L"ClassicalInstanceStreamTest");
  service->Start();
  auto served = std::make_shared<TestInstance>(options, protocol, service, clock->Factory(), &io);
  served->OpenStream();
  Waiter waiter(*served);
  UntilLimitArmed();
  service->InterruptOperations();
  const bool ended = oxtest::Eventually([&] { return waiter.done.load(); });
  if (!ended) clock->Advance(DataTransceiverInstanceClassicalFileTransferBase::StreamWaitLimit());
  EXPECT_FALSE(waiter.Result());
  ASSERT_TRUE(ended) << "the wait ran to its limit";
  EXPECT_EQ(served->GetStreamState(), DataTransceiverInstanceClassicalFileTransferBase::kStreamNotReady);
  EXPECT_FALSE(log.Contains(kNotReady, 300));

  // Once the interruption's reset ran, a wait waits for the stream again.
  auto reset = std::make_shared<std::promise<void>>();
  service->Post([reset] { reset->set_value(); });
  reset->get_future().wait();
  Waiter again(*served);
  protocol->Open(9);
  EXPECT_TRUE(again.Result());
  served->Stop();
  service->Stop();
}

// A protocol that could not make the stream is not a ready stream: the
// commands waiting fail now instead of being sent on stream 0.
TEST_F(ClassicalInstanceStreamTest, AStreamThatCouldNotBeMadeFailsTheWaitAtOnce) {
  instance->OpenStream();
  protocol->Open(0, false);
  EXPECT_FALSE(instance->WaitUntilStreamReady());
  EXPECT_EQ(clock->PendingWaits(), 0u);
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 0u);
  EXPECT_TRUE(log.Contains(kNotReady, 300));
}

TEST_F(ClassicalInstanceStreamTest, AnInstanceGoneBeforeItsStreamOpensIgnoresTheCallback) {
  instance->OpenStream();
  std::weak_ptr<TestInstance> weak = instance;
  instance.reset();
  EXPECT_TRUE(weak.expired());
  protocol->Open(9);
  EXPECT_EQ(options->GetCommandSender()->GetStreamId(), 0u);
}

}  // namespace
}  // namespace oxdatatransceiver
