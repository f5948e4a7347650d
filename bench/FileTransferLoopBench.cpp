// Files looped through two transfer protocols whose commands cross loopback
// TCP: the device's protocol sends from the platform's file source, the
// partner's receives into the platform's file sink; every command is written
// in its wire form (BCommand::SerializeTo) behind a 4-byte length and read
// back (TryDeserialize) on the shared I/O service, then handled on the
// side's commands service. A file of 64 MiB (1 GiB with OX_BENCH_LARGE=1) in
// chunks of 1 MiB with windows 100 and 10 (a second transmission holds the
// larger window), and in chunks of 32,255 bytes (window 0); 10,000 files of
// 1 KiB (files a second). The floor: the same bytes copied over loopback TCP
// in reads and writes of 1 MiB.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/LargeBenchFile.h"
#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/SendAheadControl.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/ParticipantPair.h"

namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;
using oxtest::datatransceiver::ParticipantPair;

// For the floor this is the upper bound of a read; a socket read may well return less.
constexpr std::size_t kCopyBlock = 1u << 20;

// One service for all the loops of the process. As a static it is made on first use and outlives
// the sockets that each benchmark creates on it.
oxhelper::BasicIOService& IoService() {
  static oxhelper::BasicIOService service(2, 5000, L"FileLoopBenchIO");
  return service;
}

// Two connected loopback sockets.
std::pair<std::shared_ptr<tcp::socket>, std::shared_ptr<tcp::socket>> ConnectedPair() {
  boost::asio::io_context& io = IoService().GetService();
  // Port 0 lets the system pick a free one, which local_endpoint then tells the client. The
  // blocking connect returns before accept is called, because the listening socket's queue
  // completes the connection, so one thread can do both.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  auto client = std::make_shared<tcp::socket>(io);
  auto server = std::make_shared<tcp::socket>(io);
  client->connect(acceptor.local_endpoint());
  acceptor.accept(*server);
  // Without this, small commands could be held back until earlier data is acknowledged, and the
  // wait would count as transfer time.
  client->set_option(tcp::no_delay(true));
  server->set_option(tcp::no_delay(true));
  return {client, server};
}

// One side's end of the link: commands written whole (length, wire form)
// under a lock; commands read on the I/O service and handed to the side's
// commands service, where its protocol handles them.
class CommandLink : public std::enable_shared_from_this<CommandLink> {
 public:
  CommandLink(std::shared_ptr<tcp::socket> socket, ParticipantPair::Side& side)
      : socket_(std::move(socket)), service_(side.service), protocol_(side.protocol) {}

  // The reads take shared_from_this, so the link must already be owned by a shared_ptr; the
  // constructor could not start them.
  void Start() { ReadLength(); }
  // Closing makes the pending read complete with an error, and its handler then lets go of the
  // link. The lock keeps the socket from being closed in the middle of a command. Errors are
  // ignored, since the other end may have closed first.
  void Close() {
    std::lock_guard lock(writeMutex_);
    boost::system::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
  }

  // The returned function owns the link, so whoever keeps it keeps the link alive. The reply
  // callback is not used. A failed write is dropped, as happens to a command sent after Close.
  oxdatatransceiver::ITransferProtocol::SendFunction Send() {
    return [link = shared_from_this()](oxhelper::BCommand& command,
                                       const oxdatatransceiver::ITransferProtocol::ReplyCallback&) {
      boost::asio::streambuf buffer;
      // The length goes lowest byte first: 1,048,592 (0x00100010) is sent as 10 00 10 00 in
      // hexadecimal.
      const auto length = static_cast<std::uint32_t>(command.GetSerializedSize());
      const std::array<std::uint8_t, 4> prefix = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                                  static_cast<std::uint8_t>(length >> 16),
                                                  static_cast<std::uint8_t>(length >> 24)};
      buffer.sputn(reinterpret_cast<const char*>(prefix.data()), prefix.size());
      // The command is serialized into a buffer of its own before the lock is taken. The lock then
      // covers one write of length and body together, so commands from different threads cannot
      // mix their bytes.
      command.SerializeTo(buffer);
      std::lock_guard lock(link->writeMutex_);
      boost::system::error_code error;
      boost::asio::write(*link->socket_, buffer.data(), error);
    };
  }

 private:
  // ReadLength and ReadBody start each other in turn, so one read at most is pending. That is why
  // prefix_ and body_ need no lock, whichever thread of the service runs the handler.
  void ReadLength() {
    // The buffers are members, so the handler holds the link until the read has completed.
    auto self = shared_from_this();
    boost::asio::async_read(*socket_, boost::asio::buffer(prefix_),
                            [self](const boost::system::error_code& error, std::size_t) {
                              // No new read is started after an error, which ends the chain and
                              // drops its hold on the link.
                              if (error) return;
                              // Undoes the split in Send: 10 00 10 00 gives 0x10 + 0x100000 =
                              // 1,048,592. The top byte is widened to unsigned first, because a
                              // value of 128 or more shifted by 24 does not fit a signed int.
                              const std::uint32_t length = self->prefix_[0] | (self->prefix_[1] << 8) |
                                                           (self->prefix_[2] << 16) |
                                                           (std::uint32_t{self->prefix_[3]} << 24);
                              self->ReadBody(length);
                            });
  }
  void ReadBody(std::uint32_t length) {
    auto self = shared_from_this();
    // The vector keeps its capacity, so after the largest command so far no further allocation is
    // needed here.
    body_.resize(length);
    boost::asio::async_read(*socket_, boost::asio::buffer(body_),
                            [self](const boost::system::error_code& error, std::size_t) {
                              if (error) return;
                              auto command = std::make_shared<oxhelper::BCommand>();
                              // Zero means the bytes did not parse. Such a command is dropped and
                              // reading goes on, since the length has already marked where the
                              // next one begins.
                              if (command->TryDeserialize(self->body_.data(), self->body_.size()) != 0) {
                                // The weak pointer is locked only when the task runs, so a task
                                // still queued after the protocol is gone does nothing.
                                self->service_->Post([protocol = self->protocol_, command] {
                                  if (const auto alive = protocol.lock()) alive->ProcessCommand(command);
                                });
                              }
                              // The next read begins after the post, so commands are posted in the
                              // order they arrived.
                              self->ReadLength();
                            });
  }

  const std::shared_ptr<tcp::socket> socket_;
  const std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> service_;
  // Weak because the protocol is given Send(), which owns this link; a strong pointer back could
  // keep both alive for ever.
  const std::weak_ptr<oxdatatransceiver::TransferToParticipant> protocol_;
  // Guards writing and closing the socket, not the reads.
  std::mutex writeMutex_;
  std::array<std::uint8_t, 4> prefix_{};
  std::vector<std::uint8_t> body_;
};

// Holds the process's larger send-ahead window, so that the next
// transmission gets the standard one.
class WindowHolder : public oxdatatransceiver::ISendAheadTarget {
 public:
  // Nothing to adjust: the holder sends no data, and its registration is all that matters.
  void SetSendAheadPackages(std::uint32_t) override {}
};

// The two protocols, started with their commands crossing the link.
class Loop {
 public:
  // Both links read before either protocol starts, so the first command already finds a reader.
  explicit Loop(std::int32_t version) : pair_(Options(version)) {
    auto [a, b] = ConnectedPair();
    deviceLink_ = std::make_shared<CommandLink>(a, pair_.device);
    partnerLink_ = std::make_shared<CommandLink>(b, pair_.partner);
    deviceLink_->Start();
    partnerLink_->Start();
    // This callback is the one place where the device begins to send: Run starts only the
    // partner's incoming item, and the device answers with the transfer id and index it is handed
    // here.
    pair_.device.protocol->Start(
        1, 1, {},
        [](const std::shared_ptr<oxdatatransceiver::ITransferProtocol>& protocol, std::uint32_t id, std::uint32_t,
           std::uint32_t index) { protocol->StartOutgoingItem(id, index, false, 0); },
        deviceLink_->Send());
    // The partner only receives, so its callback for starting an outgoing item stays empty.
    pair_.partner.protocol->Start(1, 1, {}, {}, partnerLink_->Send());
    // The slot captures this, so the connection is kept for the destructor to cut.
    closedSlot_ = pair_.partner.fileStatus->ConnectStatusSlot(
        [this](oxdatatransceiver::TransferStatusEvent event,
               const std::shared_ptr<oxdatatransceiver::FileTransferProgress>&, const oxhelper::ParticipantIdentifier&) {
          // Only an end counts, good or bad; progress and other events must not wake Run.
          if (event != oxdatatransceiver::TransferStatusEvent::Closed &&
              event != oxdatatransceiver::TransferStatusEvent::Aborted) {
            return;
          }
          // The count and the failure change under the mutex that Run waits with, so Run sees both
          // together and cannot miss the wake-up.
          std::lock_guard lock(mutex_);
          ++ended_;
          if (event == oxdatatransceiver::TransferStatusEvent::Aborted) failed_ = true;
          changed_.notify_all();
        });
  }
  ~Loop() {
    // Disconnected first, so that events raised while the links close do not reach a Loop that is
    // being torn down. The links need an explicit Close because their pending reads own them:
    // dropping the pointers would not end those reads.
    closedSlot_.disconnect();
    deviceLink_->Close();
    partnerLink_->Close();
  }

  // Sends the group from the root into the folder; false when it failed.
  bool Run(const std::shared_ptr<oxdatatransceiver::FileGroup>& group, const fs::path& root, const fs::path& into) {
    // Ids count from 1, one for each Run, so they equal the number of transfers that should have
    // ended: the third Run waits until ended_ is 3. This holds only while one Run is active at a
    // time.
    const std::uint32_t id = ++transferId_;
    auto received = std::make_shared<oxdatatransceiver::FileGroup>(into.string());
    for (const auto& file : group->GetFiles()) {
      // The receiving side gets File objects of its own, filled from the sender's, so the two
      // sides do not share them although they run in one process.
      auto copy = oxdatatransceiver::MakeFile(file->GetPath());
      copy->Assign(*file);
      received->AddFile(copy);
    }
    // Both sides are registered under the same id before the partner starts the item, so the
    // source is in place when its request reaches the device.
    pair_.partner.protocol->RegisterReceivingFiles(
        id,
        std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(
            std::make_shared<oxdatatransceiver::FileGroups>(received), true, false, true, into),
        {});
    pair_.device.protocol->RegisterSendingFiles(
        id,
        std::make_shared<oxdatatransceiver::FileDataSourceFileListDarwin>(
            0xFFFFFFFFu, std::make_shared<oxdatatransceiver::FileGroups>(group), root),
        {}, {}, {});
    pair_.partner.protocol->StartIncomingItem(id, 0, 0);
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a transfer that ended before this line does not
    // leave Run waiting.
    changed_.wait(lock, [this] { return ended_ == transferId_; });
    const bool ok = !failed_;
    // Cleared so that one aborted transfer does not make the next Run report a failure.
    failed_ = false;
    // Released before the clean-up, because the status slot takes the same mutex and an event
    // raised from those calls would block on it.
    lock.unlock();
    pair_.device.protocol->RemoveInactiveTransfers();
    pair_.partner.protocol->RemoveInactiveTransfers();
    return ok;
  }

 private:
  // Static because it is called while pair_ is being initialised, before the other members exist.
  static ParticipantPair::Options Options(std::int32_t version) {
    ParticipantPair::Options options;
    options.version = version;
    return options;
  }

  // Declared before the links, so it is built before they take its sides and destroyed after them.
  ParticipantPair pair_;
  std::shared_ptr<CommandLink> deviceLink_;
  std::shared_ptr<CommandLink> partnerLink_;
  boost::signals2::connection closedSlot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Used only by the thread that calls Run, unlike ended_ and failed_, which the slot also changes
  // and mutex_ guards.
  std::uint32_t transferId_ = 0;
  std::uint32_t ended_ = 0;
  bool failed_ = false;
};

const oxbench::LargeBenchFile& BenchFile() {
  static const oxbench::LargeBenchFile file("file-loop");
  return file;
}

// The path is relative to the bench file's directory, which is also the root handed to Run. The
// size has to be set here.
std::shared_ptr<oxdatatransceiver::FileGroup> OneFile() {
  auto file = oxdatatransceiver::MakeFile("data");
  file->SetSize(BenchFile().Size());
  return std::make_shared<oxdatatransceiver::FileGroup>(
      BenchFile().Directory().string(), std::vector<std::shared_ptr<oxdatatransceiver::File>>{file});
}

// A fresh folder to receive into.
fs::path ReceiveFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("ox-bench-file-loop-in-" + name + "-" + std::to_string(::getpid()));
  std::error_code ignored;
  // Clears what an earlier pass left under the same name; an absent folder is no error.
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  // Resolves symbolic links in the temporary path. The folder must exist for that, so this comes
  // after its creation.
  return fs::canonical(folder);
}

// Chunk and window are not passed directly. They follow from the protocol version and from whether
// the holder is registered: version 3 gives 1 MiB chunks with window 100, or 10 when the larger
// window is taken, and version 2 gives 32,255 bytes with window 0.
void LoopOneFile(benchmark::State& state, std::int32_t version, bool holdLargerWindow) {
  oxhelper::SetLogLevel(400);
  const auto group = OneFile();
  Loop loop(version);
  const auto control = oxdatatransceiver::SendAheadControl::Acquire();
  const auto holder = std::make_shared<WindowHolder>();
  // Registered before the first transfer, so that the transfer comes second. The id lies far above
  // those of Loop, which count up from 1.
  if (holdLargerWindow) control->RegisterTransmission(0xFFFFFFF0u, holder);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path into = ReceiveFolder("one");
    state.ResumeTiming();
    if (!loop.Run(group, BenchFile().Directory(), into)) state.SkipWithError("the transfer failed");
  }
  // Undone with the same id and holder before the control is released, so the larger window is
  // free again for the next benchmark.
  if (holdLargerWindow) control->UnregisterTransmission(0xFFFFFFF0u, holder);
  oxdatatransceiver::SendAheadControl::Release();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BenchFile().Size()));
  std::error_code ignored;
  // ReceiveFolder is called here for its path: it empties and recreates the folder, which is then
  // removed.
  fs::remove_all(ReceiveFolder("one"), ignored);
}

void BM_LoopChunk1MiBWindow100(benchmark::State& state) { LoopOneFile(state, 3, false); }
// The transfer runs on other threads while this one waits in Run, so its processor time would miss
// nearly all the work.
BENCHMARK(BM_LoopChunk1MiBWindow100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopChunk1MiBWindow10(benchmark::State& state) { LoopOneFile(state, 3, true); }
BENCHMARK(BM_LoopChunk1MiBWindow10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopChunk32255Window0(benchmark::State& state) { LoopOneFile(state, 2, false); }
BENCHMARK(BM_LoopChunk32255Window0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Loop10000FilesOf1KiB(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  const fs::path root = ReceiveFolder("small-source");
  auto group = std::make_shared<oxdatatransceiver::FileGroup>(root.string());
  const std::string bytes(1024, 'k');
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "f" + std::to_string(i);
    // The temporary stream is closed at the end of the statement, so the file is complete and its
    // descriptor freed before the next one.
    std::ofstream(root / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto file = oxdatatransceiver::MakeFile(name);
    file->SetSize(bytes.size());
    group->AddFile(file);
  }
  Loop loop(3);
  for (auto _ : state) {
    state.PauseTiming();
    // The source files and their group serve all passes; only the receiving folder is fresh, and
    // Run builds a new receiving group each time.
    const fs::path into = ReceiveFolder("small");
    state.ResumeTiming();
    if (!loop.Run(group, root, into)) state.SkipWithError("the transfer failed");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::remove_all(ReceiveFolder("small"), ignored);
}
BENCHMARK(BM_Loop10000FilesOf1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the file read and written over loopback TCP in blocks of 1 MiB,
// the reading side writing what it reads into a file.
void BM_LoopbackTcpCopy1MiB(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The sending side is shut down at the end of a pass, so each pass needs a new connection.
    auto [a, b] = ConnectedPair();
    const fs::path into = ReceiveFolder("copy");
    state.ResumeTiming();
    // Reading needs a thread of its own: with nobody reading, the writes below would block once
    // the socket buffers are full.
    std::thread reader([socket = b, path = into / "data"] {
      std::ofstream out(path, std::ios::binary);
      std::vector<char> block(kCopyBlock);
      boost::system::error_code error;
      while (true) {
        const std::size_t read = socket->read_some(boost::asio::buffer(block), error);
        // What arrived is written before the error is looked at; the end of the stream is reported
        // as an error too and ends the loop.
        if (read > 0) out.write(block.data(), static_cast<std::streamsize>(read));
        if (error) break;
      }
    });
    std::ifstream in(BenchFile().Path(), std::ios::binary);
    std::vector<char> block(kCopyBlock);
    // A short last block makes the read fail but still leaves its bytes in gcount. A file of 2.5
    // MiB gives two full blocks and one of half a MiB, and the read after that yields 0 and ends
    // the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      boost::asio::write(*a, boost::asio::buffer(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Tells the reader that no more will come; without it the join below would wait for ever.
    a->shutdown(tcp::socket::shutdown_send);
    // Joined inside the measurement, so a pass lasts until the reader has taken and written the
    // last byte.
    reader.join();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BenchFile().Size()));
  std::error_code ignored;
  fs::remove_all(ReceiveFolder("copy"), ignored);
}
BENCHMARK(BM_LoopbackTcpCopy1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
