/*
 * Checks how transfer events travel from the reporting functions to listening handlers, and how a
 * data progress keeps its bytes and state. A report asks the participant options for the handler
 * and the participant, then calls the handler, which for file transfers passes the event to its
 * slots on the calling thread. File reports are tested with the real handler and data reports with
 * a recording one, each with and without a handler set. The last test leaves handlers out and adds
 * bytes from several threads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/FileTransferStatusHandler.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferStatusReporting.h"
#include "datatransceiver/files/FileGroups.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::DataTransferProgress;
using oxdatatransceiver::FileTransferProgress;
using oxdatatransceiver::FileTransferStatusHandler;
using oxdatatransceiver::TransferDirection;
using oxdatatransceiver::TransferParticipantOptions;
using oxdatatransceiver::TransferStatusEvent;
using oxhelper::ParticipantIdentifier;

constexpr ParticipantIdentifier kBob = ParticipantIdentifier::FromClientAndSession(2002, 9);

// The tests only compare the pointer that is passed along, so a progress over no groups and
// without a slot will do.
std::shared_ptr<FileTransferProgress> SomeProgress() {
  return FileTransferProgress::Factory(7, std::make_shared<oxdatatransceiver::FileGroups>(), TransferDirection::Sending,
                                       {});
}

TEST(FileTransferStatusHandlerTest, EverySlotHearsEveryEventInConnectionOrder) {
  const auto handler = FileTransferStatusHandler::Create();
  const auto progress = SomeProgress();
  // No slot: accepted, nothing happens.
  handler->NotifyStatus(TransferStatusEvent::Started, progress, kBob);

  std::vector<std::string> heard;
  // The name is captured by value, since the parameter is gone when the slot runs. heard is shared
  // by reference, so the entries of both slots land in one ordered list.
  const auto slot = [&heard](std::string name) {
    return [&heard, name](TransferStatusEvent event, const std::shared_ptr<FileTransferProgress>& with,
                          const ParticipantIdentifier& participant) {
      EXPECT_EQ(participant, kBob);
      EXPECT_NE(with, nullptr);
      heard.push_back(name + std::to_string(static_cast<int>(event)));
    };
  };
  // Only this connection is kept, for the disconnect below; dropping a boost connection object
  // does not disconnect its slot.
  boost::signals2::connection first = handler->ConnectStatusSlot(slot("a"));
  handler->ConnectStatusSlot(slot("b"));
  handler->NotifyStatus(TransferStatusEvent::ItemStarted, progress, kBob);
  handler->NotifyStatus(TransferStatusEvent::Closed, progress, kBob);
  // An entry is the slot name and the event's number: ItemStarted is 2 and Closed is 8. Both slots
  // hear one event before either hears the next.
  EXPECT_EQ(heard, (std::vector<std::string>{"a2", "b2", "a8", "b8"}));

  first.disconnect();
  handler->NotifyStatus(TransferStatusEvent::Aborted, progress, kBob);
  // Aborted is 4. The fifth entry comes from b alone, as a is disconnected.
  EXPECT_EQ(heard.back(), "b4");
  EXPECT_EQ(heard.size(), 5u);
}

TEST(FileTransferStatusHandlerTest, AReportAsksTheOptionsForTheHandlerEachTime) {
  const auto options = std::make_shared<TransferParticipantOptions>(2, nullptr, 3);
  options->SetParticipantIdentifier(kBob);
  const auto progress = SomeProgress();
  // Without a handler the event is dropped.
  EXPECT_FALSE(oxdatatransceiver::ReportFileTransferStatus(options, TransferStatusEvent::Started, progress));
  // Missing options count like a missing handler: the result is false.
  EXPECT_FALSE(oxdatatransceiver::ReportFileTransferStatus(nullptr, TransferStatusEvent::Started, progress));

  const auto handler = FileTransferStatusHandler::Create();
  std::vector<TransferStatusEvent> heard;
  // A default id belongs to no thread, so the comparison below also fails if the slot never ran.
  std::thread::id thread;
  handler->ConnectStatusSlot([&](TransferStatusEvent event, const std::shared_ptr<FileTransferProgress>& with,
                                 const ParticipantIdentifier& participant) {
    EXPECT_EQ(with, progress);
    EXPECT_EQ(participant, kBob);
    thread = std::this_thread::get_id();
    heard.push_back(event);
  });
  // Set only after reports were dropped, and taken away again before the last one, so a handler
  // looked up once and kept would give other results.
  options->SetFileTransferStatusHandler(handler);
  EXPECT_TRUE(oxdatatransceiver::ReportFileTransferStatus(options, TransferStatusEvent::Progress, progress));
  EXPECT_EQ(thread, std::this_thread::get_id());
  options->SetFileTransferStatusHandler(nullptr);
  EXPECT_FALSE(oxdatatransceiver::ReportFileTransferStatus(options, TransferStatusEvent::Completed, progress));
  EXPECT_EQ(heard, (std::vector<TransferStatusEvent>{TransferStatusEvent::Progress}));
}

// A data-transfer status handler as the options' owner supplies one.
class RecordingDataHandler : public oxdatatransceiver::IDataTransferStatusHandler {
 public:
  void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<DataTransferProgress>& progress,
                    const ParticipantIdentifier& participant) override {
    // The state is read during the call, so the list shows whether it was set before the handler
    // was told. -1 marks a report without a progress.
    heard.push_back({event, progress ? progress->GetState() : -1});
    EXPECT_EQ(participant, kBob);
  }
  // The connection returned is empty and refers to no slot; the tests read heard instead.
  boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type&) override { return {}; }
  std::vector<std::pair<TransferStatusEvent, std::int32_t>> heard;
};

TEST(FileTransferStatusHandlerTest, ADataReportSetsTheStateOnlyWithAHandler) {
  const auto options = std::make_shared<TransferParticipantOptions>(3, nullptr, 3);
  options->SetParticipantIdentifier(kBob);
  const auto progress = std::make_shared<DataTransferProgress>(kBob, TransferDirection::Receiving, 7, 500);
  EXPECT_EQ(progress->GetState(), DataTransferProgress::kStateClosed);
  // Without a handler the state stays, the bytes still count.
  EXPECT_FALSE(oxdatatransceiver::ReportDataTransferStatus(options, TransferStatusEvent::Progress, progress,
                                                           DataTransferProgress::kStateRunning));
  progress->AddTransferredBytes(100);
  EXPECT_EQ(progress->GetState(), DataTransferProgress::kStateClosed);
  EXPECT_EQ(progress->GetTransferredBytes(), 100u);

  const auto handler = std::make_shared<RecordingDataHandler>();
  options->SetDataTransferStatusHandler(handler);
  EXPECT_TRUE(oxdatatransceiver::ReportDataTransferStatus(options, TransferStatusEvent::Started, progress));
  // The state is set first and the handler told afterwards, so the handler already sees 4 for
  // kStateAborted.
  EXPECT_TRUE(oxdatatransceiver::ReportDataTransferStatus(options, TransferStatusEvent::Aborted, progress,
                                                          DataTransferProgress::kStateAborted));
  EXPECT_EQ(handler->heard, (std::vector<std::pair<TransferStatusEvent, std::int32_t>>{
                                {TransferStatusEvent::Started, 1}, {TransferStatusEvent::Aborted, 4}}));
}

TEST(FileTransferStatusHandlerTest, TheDataProgressKeepsItsCountsUnderItsLock) {
  const auto progress = std::make_shared<DataTransferProgress>(kBob, TransferDirection::Sending, 12, 1u << 20);
  EXPECT_EQ(progress->GetParticipant(), kBob);
  EXPECT_EQ(progress->GetDirection(), TransferDirection::Sending);
  EXPECT_EQ(progress->GetTransferId(), 12u);
  EXPECT_EQ(progress->GetTotalSize(), 1u << 20);

  // Chunks acknowledged on several threads at once all count.
  std::vector<std::thread> threads;
  // 4 threads times 1000 calls times 3 bytes make 12000; an addition lost between threads would
  // leave less.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) progress->AddTransferredBytes(3);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(progress->GetTransferredBytes(), 12000u);

  // A 64-bit count, wrapping at its top.
  progress->AddTransferredBytes(std::uint64_t{1} << 40);
  EXPECT_EQ(progress->GetTransferredBytes(), (std::uint64_t{1} << 40) + 12000u);
  // Adding 2^64 - 1 to an unsigned 64-bit count is the same as taking 1 away, so 12000 becomes
  // 11999. The total size does not cap the count either: 2^40 is far above 2^20.
  progress->AddTransferredBytes(~std::uint64_t{0});
  EXPECT_EQ(progress->GetTransferredBytes(), (std::uint64_t{1} << 40) + 11999u);
}

}  // namespace
}  // namespace oxtest::datatransceiver
