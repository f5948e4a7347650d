// A partner's upload into the serving instance, through the real transfer
// engine, the partner's side played in process: its request, announcement
// and chunk commands go straight to the instance; what the device sends
// (the engine's acknowledgements, the replies) goes to a socket that only
// counts it. The file is written into the documents folder of an
// application home of its own. A file of 64 MiB (1 GiB with
// OX_BENCH_LARGE=1):
// - in engine chunks of 1 MiB (a partner of version 3): MB/s; the data is
//   handed to the sink as it came, no byte copied in between;
// - in PublishFileChunk commands of 32,255 bytes (a legacy partner's
//   form): MB/s; each chunk's bytes are copied once, into the engine's
//   command (counter copied_per_chunk);
// - the answer to a file that exists already: the time until the question
//   (Error 4 with the CRC-32 of the whole device file, read in blocks of
//   65,536 bytes) is sent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/LargeBenchFile.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "platform/AppHome.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"

namespace oxbench::classical_file_transfer_upload_bench {

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

constexpr std::uint32_t kOperationId = 0x3300;
constexpr std::uint32_t kTransferId = 0x44;
constexpr std::size_t kEngineChunk = 1u << 20;
constexpr std::size_t kLegacyChunk = 32255;

// Counts what the device sends; keeps the last classical reply's type.
class CountingSocket : public ITransferSocket {
 public:
  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback&, std::int32_t, std::uint32_t) override {
    ++sent;
    if (command.GetCommandType() != kChunkCommandType) lastReply.store(command.GetCommandType());
    return 1;
  }
  std::int32_t IsConnected() const override { return 1; }

  std::atomic<std::uint64_t> sent{0};
  std::atomic<int> lastReply{0};
};

// The file and the application home whose documents folder receives it.
struct Home {
  Home() : file("cft-upload") {
    previous = oxplatform::AppHome::SetRoot(file.Directory() / "app");
    documents = fs::canonical(oxplatform::AppHome::Documents());
  }
  ~Home() { oxplatform::AppHome::SetRoot(previous); }

  LargeBenchFile file;
  fs::path previous;
  fs::path documents;
};

Home& TheHome() {
  static Home home;
  return home;
}

// One partner's upload of one file into a fresh serving instance.
class Upload {
 public:
  explicit Upload(std::int32_t version) {
    oxhelper::SetLogLevel(400);
    auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Server);
    sessionOptions->SetSession(std::make_shared<oxtest::ClassicalSession>(false));
    sessionOptions->SetTransferSocket(socket);
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, version);
    instance = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        options, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options, nullptr), nullptr);
  }

  // The request, the begin and the announcement; the type of the reply.
  int Announce(const std::string& name, std::uint64_t size) {
    auto request = Command(ClassicalFileTransferCommandType::IncomingTransfer);
    request->AddParamUInt(ClassicalFileTransferParam::TransferId, kTransferId);
    AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Target, "/");
    instance->ProcessClassicalCommand(request);
    instance->ProcessClassicalCommand(Command(ClassicalFileTransferCommandType::BeginFileTransfer));
    auto announcement = Command(ClassicalFileTransferCommandType::NewFile);
    announcement->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, 1);
    if (const auto serialization = options->GetSerialization()) {
      auto file = std::make_shared<File>(name);
      file->SetSize(size);
      serialization->AddFile(*announcement, file);
    }
    AddClassicalFileTransferPath(*announcement, ClassicalFileTransferPath::Item, "/" + name);
    instance->ProcessClassicalCommand(announcement);
    return socket->lastReply.load();
  }
  void SendEngineChunk(const std::uint8_t* bytes, std::size_t size) {
    auto chunk = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
    chunk->AddParamUInt(ChunkParam::TransferId, kTransferId);
    chunk->AddParamByte(ChunkParam::DataChunk, 0);
    chunk->AddParam(ChunkParam::ChunkData, bytes, size);
    chunk->AddParamByte(ChunkParam::TransferKind, 2);
    instance->ProcessCommand(chunk);
  }
  void SendLegacyChunk(const std::uint8_t* bytes, std::size_t size) {
    auto chunk = Command(ClassicalFileTransferCommandType::FileChunk);
    chunk->AddParam(ClassicalFileTransferParam::ChunkBytes, bytes, size);
    instance->ProcessClassicalCommand(chunk);
  }
  void EndFile() {
    auto end = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
    end->AddParamUInt(ChunkParam::TransferId, kTransferId);
    end->AddParamByte(ChunkParam::ItemEnd, kItemCompleted);
    end->AddParamByte(ChunkParam::TransferKind, 2);
    instance->ProcessCommand(end);
  }
  void End() { instance->ProcessClassicalCommand(Command(ClassicalFileTransferCommandType::EndFileTransfer)); }

  std::shared_ptr<CountingSocket> socket = std::make_shared<CountingSocket>();
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> instance;

 private:
  static std::shared_ptr<oxhelper::BCommand> Command(std::uint8_t type) {
    auto command = std::make_shared<oxhelper::BCommand>(type);
    command->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
    command->AddParamUInt(ClassicalFileTransferParam::OperationId, kOperationId);
    return command;
  }
};

// The source's bytes, in memory, as the partner's engine would read them.
const std::vector<std::uint8_t>& SourceBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> data(TheHome().file.Size());
    std::ifstream in(TheHome().file.Path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
  }();
  return bytes;
}

void RunUpload(benchmark::State& state, std::int32_t version, std::size_t chunk, bool legacy) {
  const std::vector<std::uint8_t>& source = SourceBytes();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(TheHome().documents / "upload", ignored);
    Upload upload(version);
    state.ResumeTiming();
    if (upload.Announce("upload", source.size()) != ClassicalFileTransferCommandType::NewFile) {
      state.SkipWithError("the file was not accepted");
      break;
    }
    for (std::size_t offset = 0; offset < source.size(); offset += chunk) {
      const std::size_t size = std::min(chunk, source.size() - offset);
      if (legacy)
        upload.SendLegacyChunk(source.data() + offset, size);
      else
        upload.SendEngineChunk(source.data() + offset, size);
    }
    if (!legacy) upload.EndFile();
    upload.End();
    state.PauseTiming();
    if (fs::file_size(TheHome().documents / "upload", ignored) != source.size())
      state.SkipWithError("the file is incomplete");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
  state.counters["chunk_bytes"] = static_cast<double>(chunk);
  state.counters["copied_per_chunk"] = legacy ? static_cast<double>(chunk) : 0.0;
}

void BM_UploadEngineChunks1MiB(benchmark::State& state) { RunUpload(state, 3, kEngineChunk, false); }
BENCHMARK(BM_UploadEngineChunks1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadPublishFileChunk32255(benchmark::State& state) { RunUpload(state, 3, kLegacyChunk, true); }
BENCHMARK(BM_UploadPublishFileChunk32255)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device holds the whole file: the announcement is answered with the
// question, after the CRC-32 of the whole file.
void BM_FileExistsAnswer(benchmark::State& state) {
  const fs::path existing = TheHome().documents / "existing";
  std::error_code ignored;
  if (!fs::exists(existing)) fs::copy_file(TheHome().file.Path(), existing, ignored);
  for (auto _ : state) {
    state.PauseTiming();
    Upload upload(3);
    state.ResumeTiming();
    if (upload.Announce("existing", TheHome().file.Size()) != ClassicalFileTransferCommandType::Error)
      state.SkipWithError("no question");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(TheHome().file.Size()));
}
BENCHMARK(BM_FileExistsAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace oxbench::classical_file_transfer_upload_bench
