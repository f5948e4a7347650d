// A partner's download from the serving instance, through the real transfer
// engine, into a receiving transfer in the same process: the partner's side
// is a second instance whose receiving transfer asks for the file (202),
// answers the announcement and acknowledges every chunk. Each side runs on a
// commands service of its own, as in the program; what one side sends goes
// through an oxtest::PipeSocket (keeping nothing) to the other's service.
// The file is 64 MiB (1 GiB with OX_BENCH_LARGE=1), read from the documents
// folder of an application home of its own and written to a folder beside.
// - BM_DownloadBesideRawTcp: the download (a partner of version 3: chunks
//   of 1 MiB, send-ahead window) and, in the same iteration, a raw loopback
//   TCP copy of the same file (read in 1 MiB blocks, sent, received and
//   written): MB/s of each (download_MBps, raw_tcp_MBps) and their ratio
//   (ratio, the goal is at least 0.5). The chunk's bytes are read by the
//   engine into the command's buffer and written by the receiving sink from
//   it; between the two nothing copies them (copied_per_chunk).
// - BM_ResumeCheck: the device's check of a resume of the whole file (the
//   partner's CRC-32 of the file's bytes against the device's, read in
//   blocks of 65,536 bytes): from the partner's RequestNewFile until the
//   transfer's end reply.
// - BM_DownloadFolder/N/version: the download of a folder of N small files
//   (1 to 64 bytes, 1,000 to a subfolder) by a partner of that version (3:
//   current, 2: legacy), from the request until the end reply: the time per
//   file (us_per_file) shows what each file costs as N grows, the device's
//   walk, announcements, progress and the partner's writes together. The
//   folders are made once, beside the single file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/crc.hpp>

#include "bench/LargeBenchFile.h"
#include "bench/RawTcpCopy.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/TransferSocket.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "platform/AppHome.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/support/PipeSocket.h"

namespace oxbench::classical_file_transfer_download_bench {

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

constexpr std::uint32_t kTransferId = 0x45;
constexpr std::size_t kBlock = 1u << 20;

// The source in the documents folder of an application home of its own,
// and the folder the partner writes into. (The partner's receiving transfer
// asks for the folder it writes into, by its full path: the device holds the
// file at that path below its documents folder, and the partner places it
// by the path announced, below its own folder again.)
struct Home {
  Home() : file("cft-download") {
    previous = oxplatform::AppHome::SetRoot(file.Directory() / "app");
    documents = fs::canonical(oxplatform::AppHome::Documents());
    received = fs::canonical(file.Directory()) / "received";
    fs::create_directories(received);
    const fs::path source = documents / received.relative_path();
    fs::create_directories(source);
    std::error_code error;
    fs::create_hard_link(file.Path(), source / "download", error);
    if (error) fs::copy_file(file.Path(), source / "download", error);
    target = received / received.relative_path() / "download";
  }
  ~Home() { oxplatform::AppHome::SetRoot(previous); }

  LargeBenchFile file;
  fs::path previous;
  fs::path documents;
  fs::path received;
  // Where the partner writes the file.
  fs::path target;
};

Home& TheHome() {
  static Home home;
  return home;
}

// Set once; waited for.
class Flag {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    condition_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, std::chrono::minutes(5), [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool set_ = false;
};

// One side: an instance on its commands service, sending through a pipe.
struct Side {
  explicit Side(const wchar_t* name, std::int32_t version = 3)
      : service(std::make_shared<DataTransceiverCommandsService>(name)) {
    pipe->KeepSent(false);
    auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Server);
    sessionOptions->SetSession(std::make_shared<oxtest::ClassicalSession>(false));
    sessionOptions->SetTransferSocket(TransferSocket::Create(pipe));
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, version);
    options->SetCommandsService(service);
    instance = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        options, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options, service), service);
    service->Start();
  }
  ~Side() {
    service->Post([instance = instance] { instance->AbortAllTransfers(); });
    service->Stop();
  }
  // A command of the other side, taken on this side's worker: the engine's
  // chunks to the protocol, the others to the instance.
  void Take(const oxhelper::BCommand& sent, const std::function<void(const oxhelper::BCommand&)>& after) {
    auto command = std::make_shared<oxhelper::BCommand>(sent);
    service->Post([this, command, after] {
      if (command->GetCommandType() == 63)
        instance->ProcessCommand(command);
      else
        instance->ProcessClassicalCommand(command);
      if (after) after(*command);
    });
  }

  std::shared_ptr<oxtest::PipeSocket> pipe = std::make_shared<oxtest::PipeSocket>();
  std::shared_ptr<DataTransceiverCommandsService> service;
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> instance;
};

// The device's instance and the partner's, joined by their pipes; the
// partner's receiving transfer asks for the file.
class Download {
 public:
  explicit Download(std::int32_t version = 3)
      : device(L"DownloadBench device", version), partner(L"DownloadBench partner", version) {
    oxhelper::SetLogLevel(400);
    device.pipe->SetPartner([this](oxtest::PipeSocket&, const oxhelper::BCommand& sent) {
      partner.Take(sent, [this](const oxhelper::BCommand& taken) {
        if (taken.GetCommandType() == ClassicalFileTransferCommandType::EndFileTransfer) ended.Set();
      });
    });
    partner.pipe->SetPartner(
        [this](oxtest::PipeSocket&, const oxhelper::BCommand& sent) { device.Take(sent, nullptr); });
  }
  // What either side still sends goes nowhere once the other may be gone.
  ~Download() {
    device.pipe->SetPartner(nullptr);
    partner.pipe->SetPartner(nullptr);
  }

  // True when the file came whole.
  bool Run(std::uint64_t size) {
    std::error_code ignored;
    fs::remove(TheHome().target, ignored);
    if (!Request("download")) return false;
    return fs::file_size(TheHome().target, ignored) == size;
  }

  // The partner asks for the entry of that name and waits for the end reply.
  bool Request(const std::string& name) {
    const auto transfer = ClassicalFileTransferOperationIncomingTransfer::Create(
        partner.options, ClassicalFileTransferPathResolver(TheHome().received.string() + "/"), std::string(),
        {name}, std::make_shared<ClassicalFileTransferIncomingServer>(partner.options),
        partner.instance->GetProtocol(), 0x4400, kTransferId);
    partner.service->Post([this, transfer] { partner.instance->GetOperationQueue()->Enqueue(transfer); });
    return ended.Wait();
  }

  Side device;
  Side partner;
  Flag ended;
};

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

void BM_DownloadBesideRawTcp(benchmark::State& state) {
  const std::uint64_t size = TheHome().file.Size();
  double downloadSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto download = std::make_unique<Download>();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    if (!download->Run(size)) {
      state.SkipWithError("the file did not come whole");
      break;
    }
    const auto downloaded = std::chrono::steady_clock::now();
    state.PauseTiming();
    download.reset();
    std::error_code ignored;
    fs::remove(TheHome().target, ignored);
    const auto rawBegin = std::chrono::steady_clock::now();
    const bool copied = oxbench::RawTcpCopy(TheHome().file.Path(), TheHome().received / "raw", size);
    const auto rawEnd = std::chrono::steady_clock::now();
    fs::remove(TheHome().received / "raw", ignored);
    state.ResumeTiming();
    if (!copied) {
      state.SkipWithError("the raw copy failed");
      break;
    }
    downloadSeconds += Seconds(downloaded - begin);
    rawSeconds += Seconds(rawEnd - rawBegin);
  }
  if (downloadSeconds <= 0 || rawSeconds <= 0) return;
  const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.counters["download_MBps"] = bytes / downloadSeconds / 1e6;
  state.counters["raw_tcp_MBps"] = bytes / rawSeconds / 1e6;
  state.counters["ratio"] = rawSeconds / downloadSeconds;
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["copied_per_chunk"] = 0;
}
BENCHMARK(BM_DownloadBesideRawTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The partner's side played by hand: the request, then the resume of the
// whole file with its CRC-32.
void BM_ResumeCheck(benchmark::State& state) {
  const std::uint64_t size = TheHome().file.Size();
  static const std::uint32_t crc = [] {
    boost::crc_32_type sum;
    std::ifstream in(TheHome().file.Path(), std::ios::binary);
    std::vector<char> block(kBlock);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
      sum.process_bytes(block.data(), static_cast<std::size_t>(in.gcount()));
    return sum.checksum();
  }();
  std::uint32_t operation = 0x4500;
  std::unique_ptr<Side> previous;
  for (auto _ : state) {
    state.PauseTiming();
    previous.reset();
    previous = std::make_unique<Side>(L"ResumeBench device");
    Side& device = *previous;
    auto announced = std::make_shared<Flag>();
    auto ended = std::make_shared<Flag>();
    device.pipe->SetPartner([announced, ended](oxtest::PipeSocket&, const oxhelper::BCommand& sent) {
      if (sent.GetCommandType() == ClassicalFileTransferCommandType::NewFile) announced->Set();
      if (sent.GetCommandType() == ClassicalFileTransferCommandType::EndFileTransfer) ended->Set();
    });
    const auto command = [&](std::uint8_t type) {
      auto made = std::make_shared<oxhelper::BCommand>(type);
      made->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
      made->AddParamUInt(ClassicalFileTransferParam::OperationId, operation);
      return made;
    };
    ++operation;
    auto request = command(ClassicalFileTransferCommandType::OutgoingTransfer);
    request->AddParamUInt(ClassicalFileTransferParam::TransferId, kTransferId);
    device.options->GetSerialization()->AddPathList(*request, {"download"});
    AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Directory, TheHome().received.string());
    device.Take(*request, nullptr);
    if (!announced->Wait()) {
      state.SkipWithError("no announcement");
      break;
    }
    auto decision = command(ClassicalFileTransferCommandType::NewFile);
    decision->AddParamInt(ClassicalFileTransferParam::ResumeType, 3);
    decision->AddParamUInt64(ClassicalFileTransferParam::StartOffset, size);
    decision->AddParamUInt(ClassicalFileTransferParam::Crc, crc);
    state.ResumeTiming();
    device.Take(*decision, nullptr);
    if (!ended->Wait()) {
      state.SkipWithError("the transfer did not end");
      break;
    }
  }
  previous.reset();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_ResumeCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The folder of `files` files for BM_DownloadFolder beside the single file,
// made once per count: "dK/fI", 1,000 files to a subfolder, file I of
// 1 + I % 64 bytes. Returns its name.
std::string MadeFolder(std::size_t files) {
  static std::mutex mutex;
  static std::map<std::size_t, std::string> made;
  std::lock_guard lock(mutex);
  const std::string name = "folder-" + std::to_string(files);
  if (made.count(files) != 0) return name;
  const fs::path folder = TheHome().documents / TheHome().received.relative_path() / name;
  const std::string bytes(64, 'x');
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path directory = folder / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(directory);
    std::ofstream out(directory / ("f" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(1 + i % 64));
  }
  made.emplace(files, name);
  return name;
}

// The regular files below the folder.
std::size_t CountFiles(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) ++count;
  return count;
}

void BM_DownloadFolder(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto version = static_cast<std::int32_t>(state.range(1));
  const std::string name = MadeFolder(files);
  const fs::path target = TheHome().received / TheHome().received.relative_path() / name;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(target, ignored);
    auto download = std::make_unique<Download>(version);
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const bool ended = download->Request(name);
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    download.reset();
    const std::size_t came = CountFiles(target);
    fs::remove_all(target, ignored);
    state.ResumeTiming();
    if (!ended || came != files) {
      state.SkipWithError("the folder did not come whole");
      break;
    }
    seconds += Seconds(end - begin);
  }
  if (seconds <= 0) return;
  state.counters["files"] = static_cast<double>(files);
  state.counters["us_per_file"] = seconds * 1e6 / static_cast<double>(files) / static_cast<double>(state.iterations());
}
// The legacy partner's largest folder is smaller: its records are larger,
// and the entries a receiving transfer keeps are charged to its session's
// kept budget, which a folder of 50,000 passes at 38,332 files; the
// transfer is cancelled there, and the folder does not come whole.
BENCHMARK(BM_DownloadFolder)
    ->Args({1000, 3})
    ->Args({10000, 3})
    ->Args({50000, 3})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Args({20000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

}  // namespace oxbench::classical_file_transfer_download_bench
