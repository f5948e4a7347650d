// A partner's classical commands (types 200 to 255, paths and names of any
// bytes) into a serving instance over a documents folder of a fresh
// application home that holds a directory, a file, a link to a folder
// beside the home's root (outside) and a link to the directory (inside).
// The commands are read with SelectedCommands: bit 6 of the selector puts
// the partner's record into asking the device user each time, whose answer
// (given inside the query) is the selector's low two bits.
//
// The engine's chunk commands (type 63) of an upload or a download go to the
// instance's transfer protocol, a real one; a download's partner answers
// (205, 206, 253, 254 with any parameters) reach it by its operation id.
//
// Findings: an escaping exception; a queue that does not empty once the
// commands ran (every serving operation ends by itself: a delete when its
// walk ends; an upload or a download waits for the partner, so one left
// running is aborted first; a download that neither ends nor waits hangs
// the run); anything outside the documents folder opened, read, listed,
// touched, created, changed or removed (uploads included; an inotify watch
// on the home outside the documents folder and a tree beside it); a listing that names what lies outside (the
// outside link's own entry in the root's listing is fine); a download's
// announcement that names the file outside or a chunk that carries its
// bytes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationOutgoingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/OutsideWatch.h"

namespace oxfuzz::classical_file_transfer_server_fuzz {

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

constexpr std::size_t kMostCommands = 32;
const char kSecret[] = "oxfuzz-outside-7f3a9c";
const char kSecretContent[] = "kept outside";

class Session : public ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return false; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }
};

// Keeps what the instance sends (the delete's walker sends from its thread).
class Socket : public ITransferSocket {
 public:
  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback&, std::int32_t, std::uint32_t) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(command);
    return 1;
  }
  std::int32_t IsConnected() const override { return 1; }
  std::vector<oxhelper::BCommand> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<oxhelper::BCommand> sent_;
};

// Answers every query inside the call.
class Handler : public IClassicalFileTransferStatusHandlerServer {
 public:
  std::atomic<std::int32_t> answer{1};

  void OnDirectoryHandled(const std::shared_ptr<const File>&, const std::string&, bool) override {}
  void OnFileExistsResolved(const std::string&, std::int32_t) override {}
  void OnTransferAborted(const std::shared_ptr<FileTransferProgress>&, const std::string&, const std::string&,
                         std::int32_t) override {}
  void OnFileWrittenFromStart(const std::string&, std::int32_t) override {}
  void OnFileResumed(const std::string&, std::int32_t) override {}
  void OnFileCompleted(const std::shared_ptr<FileTransferProgress>&, const std::string&, const std::string&,
                       std::int32_t) override {}
  void OnRequestRefused(std::int32_t) override {}
  void OnTransferStarted(std::int32_t) override {}
  void OnRenamed(const std::string&, const std::string&, bool) override {}
  void OnTransferOperationEnded(std::int32_t) override {}
  void OnTransferProgress(const std::shared_ptr<FileTransferProgress>&, bool) override {}
  void OnTransferStatus(std::int32_t, const std::shared_ptr<FileTransferProgress>&, std::int32_t) override {}
  void QueryIncomingTransfer(const std::vector<std::string>&, const std::string&,
                             ClassicalFileTransferServerAnswer reply) override {
    reply(answer.load());
  }
  void QueryOutgoingTransfer(const std::vector<std::string>&, const std::string&,
                             ClassicalFileTransferServerAnswer reply) override {
    reply(answer.load());
  }
  void QueryDelete(const std::vector<std::string>&, const std::string&,
                   ClassicalFileTransferServerAnswer reply) override {
    reply(answer.load());
  }
  void QueryRename(const std::string&, const std::string&, ClassicalFileTransferServerAnswer reply) override {
    reply(answer.load());
  }
  void QueryCreateDirectory(const std::string&, ClassicalFileTransferServerAnswer reply) override {
    reply(answer.load());
  }
  void OnReset() override {}
  void OnFileDeleted(const std::string&, bool) override {}
  void OnFileDeleteFailed(const std::string&) override {}
  void OnOutgoingTransferPathInvalid(const std::string&) override {}
  void OnSessionStarted(const oxhelper::ParticipantIdentifier&) override {}
  void OnSessionEnded() override {}
  void OnSessionAccepted(const std::wstring&) override {}
  void OnSessionDenied(const std::wstring&) override {}
  void OnGetContentsFailed(std::int32_t, const std::string&) override {}
  void OnGetContentsSent(const std::string&) override {}
  void OnIncomingTransferAnswer(const std::string&) override {}
};

// Timers of the seam that expire at once, on a service of their own.
class ImmediateTimer : public oxhelper::IDeadlineTimer {
 public:
  explicit ImmediateTimer(boost::asio::io_context& io) : io_(io) {}
  void AsyncWait(const boost::posix_time::time_duration&, WaitHandler handler) override {
    boost::asio::post(io_, [handler = std::move(handler)] { handler({}); });
  }
  void Cancel() override {}

 private:
  boost::asio::io_context& io_;
};

struct World {
  World() : work(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {
    std::ofstream(home.home / "beside" / kSecret) << kSecretContent;
    watch.emplace(home.home, home.documents);
    home.outside = EntriesOutside(home.home, home.documents);
  }
  ~World() {
    work.reset();
    io.stop();
    thread.join();
  }

  FuzzHome home{"oxfuzz_cft_server_"};
  std::optional<OutsideWatch> watch;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};

World& TheWorld() {
  static World world;
  return world;
}

void FillDocuments(const World& world) {
  const fs::path& documents = world.home.documents;
  std::error_code ignored;
  fs::create_directories(documents / "sub" / "deep", ignored);
  std::ofstream(documents / "sub" / "f") << "f";
  std::ofstream(documents / "sub" / "deep" / "g") << "g";
  std::ofstream(documents / "a") << "a";
  fs::create_symlink(world.home.home / "beside", documents / "out", ignored);
  fs::create_symlink("sub", documents / "in", ignored);
}

// The threads of the process now.
std::size_t ThreadCount() {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator entry("/proc/self/task", error), end; !error && entry != end; entry.increment(error)) ++count;
  return count;
}

bool SecretKept(const World& world) {
  std::ifstream in(world.home.home / "beside" / kSecret);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content == kSecretContent;
}

void Run(const std::uint8_t* data, std::size_t size) {
  World& world = TheWorld();
  const std::size_t threadsBefore = ThreadCount();
  world.home.ClearDocuments();
  FillDocuments(world);
  world.watch->Clear();

  auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Server);
  sessionOptions->SetSession(std::make_shared<Session>());
  auto socket = std::make_shared<Socket>();
  sessionOptions->SetTransferSocket(socket);
  auto options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, 3);
  auto handler = std::make_shared<Handler>();
  options->SetServerStatusHandler(handler);
  boost::asio::io_context& io = world.io;
  auto instance = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
      options, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options, nullptr), nullptr,
      [](boost::asio::io_context& service) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
        return std::make_unique<ImmediateTimer>(service);
      },
      &io);

  oxfuzz::SelectedCommands records(data, size, kMostCommands);
  while (const std::optional<oxfuzz::SelectedCommand> record = records.Next()) {
    if (record->command->GetCommandType() == kChunkCommandType) {
      instance->ProcessCommand(record->command);
      continue;
    }
    if (record->command->GetCommandType() < kFirstClassicalFileTransferCommandType) continue;
    options->GetAllowedOperations()->SetAccessModeForTesting(
        (record->selector & 0x40) != 0 ? ClassicalFileTransferServerAllowedOperations::kAccessAskEach
                                       : ClassicalFileTransferServerAllowedOperations::kAccessWithoutAsking);
    handler->answer.store(record->selector & 3);
    instance->ProcessClassicalCommand(record->command);
  }

  // A transfer waits for the partner: the device ends those left, also one
  // that starts only once the operations before it have ended. Every other
  // serving operation ends by itself: the queue empties.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (instance->GetOperationQueue()->Size() != 0 && std::chrono::steady_clock::now() < until) {
    const auto front = instance->GetOperationQueue()->Front();
    // (A finished one the queue must drop by itself.)
    if (front && !front->IsFinished() &&
        (std::dynamic_pointer_cast<ClassicalFileTransferOperationIncomingTransfer>(front) ||
         std::dynamic_pointer_cast<ClassicalFileTransferOperationOutgoingTransfer>(front)))
      instance->AbortAllTransfers();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Check(instance->GetOperationQueue()->Size() == 0);
  // The walks and the engine's workers a stopped transfer leaves end by
  // themselves (what they hold is not left to the leak check).
  instance.reset();
  const auto threadsUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < threadsUntil)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Check(ThreadCount() <= threadsBefore);

  // Nothing outside the documents folder was opened, read or touched (before
  // the checks below read it themselves).
  world.watch->CheckNothingTouched();
  Check(world.home.OnlyDocumentsChanged());
  Check(SecretKept(world));
  const std::shared_ptr<IClassicalFileTransferSerialization> serialization = options->GetSerialization();
  for (const oxhelper::BCommand& sent : socket->Sent()) {
    // No announcement names the file outside, no chunk carries its bytes (a
    // listing's entries are judged below, the outside link's own name is
    // fine; other replies may echo what the partner named).
    const std::uint8_t type = sent.GetCommandType();
    if (type != ClassicalFileTransferCommandType::GetContents) {
      const oxhelper::ByteArrayTuple bytes = sent.Serialize();
      const std::string_view all(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
      if (type == ClassicalFileTransferCommandType::NewFile || type == ClassicalFileTransferCommandType::NewDirectory) {
        std::string wide;
        for (const char c : std::string(kSecret)) wide += std::string{c, '\0'};
        Check(all.find(kSecret) == std::string_view::npos && all.find(wide) == std::string_view::npos);
      }
      if (type == kChunkCommandType || type == ClassicalFileTransferCommandType::FileChunk)
        Check(all.find(kSecretContent) == std::string_view::npos);
      continue;
    }
    const std::shared_ptr<FileGroup> listed = serialization->GetFileGroup(sent);
    for (const std::shared_ptr<File>& file : listed->GetFiles()) Check(file->GetPath().find(kSecret) == std::string::npos);
  }
}

}  // namespace

}  // namespace oxfuzz::classical_file_transfer_server_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(400, [&] { oxfuzz::classical_file_transfer_server_fuzz::Run(data, size); });
}
