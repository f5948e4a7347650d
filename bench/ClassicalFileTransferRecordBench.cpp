// The classical file transfer's records and its operation queue: a listing
// of 10,000 entries written as a group record and read back (entries a
// second), and 100,000 replies routed by the queue to the operations they
// name, each reply finishing its operation so that the next one starts
// (commands a second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace {

using namespace oxdatatransceiver;

constexpr int kEntries = 10000;
constexpr std::uint32_t kReplies = 100000;

void BM_ListingWrittenAndRead(benchmark::State& state) {
  auto group = std::make_shared<FileGroup>("/home/user/Documents");
  for (int i = 0; i < kEntries; ++i) {
    auto file = MakeFile("folder/entry-" + std::to_string(i) + ".txt");
    file->SetSize(1000 + i);
    file->SetLastWriteTime(FileTime(1704164645 + i, 0));
    file->SetLastAccessTime(FileTime(1704164645 + i, 0));
    file->SetPermissions(FilePermissions(0644));
    group->AddFile(file);
  }
  const ClassicalFileTransferSerialization serialization;
  for (auto _ : state) {
    oxhelper::BCommand reply(201);
    serialization.AddFileGroup(reply, group);
    const std::shared_ptr<FileGroup> read = serialization.GetFileGroup(reply);
    if (read->GetFileCount() != kEntries) state.SkipWithError("entries lost");
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListingWrittenAndRead)->Unit(benchmark::kMillisecond);

// Finishes on its reply.
class ReplyOperation : public ClassicalFileTransferOperation {
 public:
  explicit ReplyOperation(std::uint32_t id) : ClassicalFileTransferOperation(id, nullptr) {}
  int StartOperation() override { return kStarted; }
  int AbortOperation() override {
    SetFinished();
    return 1;
  }
  CommandTypes GetHandledCommandTypes() const override { return {201}; }
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override { SetFinished(); }
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>&) override { SetFinished(); }
};

void BM_RepliesRoutedByTheQueue(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ClassicalFileTransferOperationQueue queue;
    std::uint64_t started = 0;
    queue.ConnectOperationStarted([&](const auto&) { ++started; });
    // Ten operations wait at any time.
    std::uint32_t next = 1;
    for (; next <= 10; ++next) queue.Enqueue(std::make_shared<ReplyOperation>(next));
    state.ResumeTiming();
    for (std::uint32_t id = 1; id <= kReplies; ++id) {
      auto reply = std::make_shared<oxhelper::BCommand>(201);
      reply->AddParamUInt(36, id);
      if (!queue.ProcessCommand(reply)) state.SkipWithError("reply not consumed");
      queue.Enqueue(std::make_shared<ReplyOperation>(next++));
    }
    benchmark::DoNotOptimize(started);
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
}
BENCHMARK(BM_RepliesRoutedByTheQueue)->Unit(benchmark::kMillisecond);

}  // namespace
