// The client instance against the serving instance, each with its own
// transfer engine and commands service, the commands serialised between
// them: the session and root listing, a download resumed after the bytes
// already here (CRC-32 equal) or written anew (the first byte changed), an
// upload resumed after the device's equal prefix, transfers of both
// directions one after another, the copies ending equal.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/UncarriedBudget.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/RecordingServerStatusHandler.h"
#include "tests/support/FileBytes.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"

namespace oxdatatransceiver {
namespace {

namespace fs = std::filesystem;
using oxhelper::BCommand;
using oxtest::Eventually;

constexpr std::uint8_t kClientServerChunkType = 63;

// One side's socket: what it sends reaches the other side's instance, as
// the wire would carry it (serialised and parsed), on that side's commands
// service: the engine's chunk commands to its engine, the others to its
// classical entry.
class ClientServerSocket : public ITransferSocket {
 public:
  void Connect(std::shared_ptr<DataTransceiverCommandsService> service,
               std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> target) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
    target_ = std::move(target);
  }
  std::int32_t SendCommand(BCommand& command, const ReplyCallback&, std::int32_t, std::uint32_t) override {
    std::shared_ptr<BCommand> parsed = BCommand::CreateFromByteArray(command.Serialize());
    std::lock_guard lock(mutex_);
    types_.push_back(command.GetCommandType());
    if (!parsed || !service_) return 1;
    service_->Post([target = target_, parsed] {
      const auto instance = target.lock();
      if (!instance) return;
      if (parsed->GetCommandType() == kClientServerChunkType)
        instance->ProcessCommand(parsed);
      else
        instance->ProcessClassicalCommand(parsed);
    });
    return 1;
  }
  std::int32_t IsConnected() const override { return 1; }
  std::vector<int> Types() const {
    std::lock_guard lock(mutex_);
    return types_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DataTransceiverCommandsService> service_;
  std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> target_;
  std::vector<int> types_;
};

class ClassicalClientServerTest : public oxtest::ConfinedHome {
 protected:
  void SetUp() override {
    ConfinedHome::SetUp();
    deviceOptions = std::make_shared<ParticipantOptionsClassicalFileTransfer>(deviceSession, version_);
    partnerOptions = std::make_shared<ParticipantOptionsClassicalFileTransfer>(partnerSession, version_);
    level_ = oxhelper::GetLogLevel();
    oxhelper::SetLogLevel(300);
    deviceService->Start();
    partnerService->Start();

    deviceSession->SetSession(session);
    deviceSession->SetTransferSocket(deviceSocket);
    deviceOptions->SetServerStatusHandler(deviceHandler);
    deviceOptions->SetCommandsService(deviceService);
    device = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        deviceOptions, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(deviceOptions, deviceService),
        deviceService);

    partnerSession->SetSession(session);
    partnerSession->SetTransferSocket(partnerSocket);
    partnerOptions->SetClientStatusHandler(partnerHandler);
    partnerOptions->SetCommandsService(partnerService);
    partnerHandler->answerAtOnce = ClassicalFileTransferResumeType::Overwrite;
    partner = std::make_shared<DataTransceiverInstanceClassicalFileTransferClient>(
        partnerOptions, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(partnerOptions, partnerService),
        partnerService);

    deviceSocket->Connect(partnerService, partner);
    partnerSocket->Connect(deviceService, device);
    device->OpenStream();
    partner->OpenStream();
    ASSERT_TRUE(device->Start());
    ASSERT_TRUE(partner->Start());
    ASSERT_TRUE(Eventually([&] { return partnerHandler->LastListing() != nullptr; }))
        << ::testing::PrintToString(partnerHandler->Calls());
    ASSERT_TRUE(partnerHandler->Has("OnClientSessionStarted"));

    source = oxtest::RandomBytes(1 << 20, 20261215);
  }
  void TearDown() override {
    partnerSocket->Connect(nullptr, {});
    deviceSocket->Connect(nullptr, {});
    partner.reset();
    device.reset();
    partnerService->Stop();
    deviceService->Stop();
    oxhelper::SetLogLevel(level_);
    ConfinedHome::TearDown();
  }

  static void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const fs::path& path) {
    return oxtest::FileBytes(path);
  }
  // The n-th end of a transfer operation of the partner (2 receiving, 1 sending).
  bool Ended(const std::string& direction, std::size_t count) const {
    return Eventually([&] {
      std::size_t ended = 0;
      for (const std::string& call : partnerHandler->Calls()) ended += call == "OnTransferOperationEnded " + direction;
      return ended >= count;
    });
  }

  // The partner's version, both sides' (3 unless a fixture says otherwise).
  std::int32_t version_ = 3;
  int level_ = 0;
  std::string source;
  std::shared_ptr<oxtest::ClassicalSession> session = std::make_shared<oxtest::ClassicalSession>(false);
  std::shared_ptr<DataTransceiverCommandsService> deviceService =
      std::make_shared<DataTransceiverCommandsService>(L"Device ClassicalFT commands");
  std::shared_ptr<DataTransceiverCommandsService> partnerService =
      std::make_shared<DataTransceiverCommandsService>(L"Partner ClassicalFT commands");
  std::shared_ptr<ClientServerSocket> deviceSocket = std::make_shared<ClientServerSocket>();
  std::shared_ptr<ClientServerSocket> partnerSocket = std::make_shared<ClientServerSocket>();
  std::shared_ptr<TransferSessionOptions> deviceSession = std::make_shared<TransferSessionOptions>(ParticipantMode::Server);
  std::shared_ptr<TransferSessionOptions> partnerSession = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> deviceOptions;
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> partnerOptions;
  std::shared_ptr<oxtest::RecordingServerStatusHandler> deviceHandler =
      std::make_shared<oxtest::RecordingServerStatusHandler>();
  std::shared_ptr<oxtest::peers::RecordingClientStatusHandler> partnerHandler =
      std::make_shared<oxtest::peers::RecordingClientStatusHandler>();
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> device;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferClient> partner;
};

TEST_F(ClassicalClientServerTest, ADownloadResumesAfterAnEqualPrefixAndIsWrittenAnewAfterAChangedOne) {
  Write(documents_ / "out" / "big.bin", source);
  // The partner's own documents folder.
  const fs::path received = home_ / "outside" / "partner";
  fs::create_directories(received);
  partner->SetDownloadRoot(received.string() + "/");
  struct Case {
    const char* name;
    bool changeFirstByte;
  };
  const Case cases[] = {{"equal prefix", false}, {"changed prefix", true}};
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prefix = source.substr(0, 300000);
    if (c.changeFirstByte) prefix[0] = static_cast<char>(prefix[0] ^ 0x5A);
    Write(received / "out" / "big.bin", prefix);
    const std::size_t from = partnerHandler->Calls().size();
    partner->DownloadFiles("out", "", {"big.bin"});
    ASSERT_TRUE(Ended("2", ++runs));
    // The device's CRC-32 is the whole file's: the user is asked, and the
    // answer 1 keeps an equal prefix, whose CRC-32 the device checks.
    EXPECT_TRUE(partnerHandler->Has("QueryFileExists big.bin 1048576 300000 out/out/ " + received.string() + "/out/"))
        << ::testing::PrintToString(partnerHandler->Calls());
    // The engine's last write may follow the end of the operation.
    EXPECT_TRUE(Eventually([&] { return fs::file_size(received / "out" / "big.bin") >= source.size(); }));
    EXPECT_TRUE(Read(received / "out" / "big.bin") == source);
    // The user reads what became of the file: resumed after the kept prefix,
    // and, when the device refused it, written from the start after that.
    std::vector<std::string> told;
    const std::vector<std::string> calls = partnerHandler->Calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].rfind("OnFileResumed ", 0) == 0 || calls[i].rfind("OnFileWrittenFromStart ", 0) == 0)
        told.push_back(calls[i].substr(0, calls[i].find(' ')));
    }
    const std::vector<std::string> expected =
        c.changeFirstByte ? std::vector<std::string>{"OnFileResumed", "OnFileWrittenFromStart"}
                          : std::vector<std::string>{"OnFileResumed"};
    EXPECT_EQ(told, expected);
  }
}

// The client's side of an upload onto a file the device has: an equal
// prefix is resumed without a question and the file ends equal.
TEST_F(ClassicalClientServerTest, AnUploadResumesAfterTheDevicesEqualPrefix) {
  const fs::path sources = home_ / "outside" / "src";
  Write(sources / "up.bin", source);
  Write(documents_ / "in" / "up.bin", source.substr(0, 300000));
  partner->UploadFiles(sources.string(), "in", {"up.bin"});
  ASSERT_TRUE(Ended("1", 1));
  EXPECT_FALSE(partnerHandler->Has("QueryFileExists up.bin 300000 1048576 " + sources.string() + "/ in/"));
  // The device's side ends after the client's.
  EXPECT_TRUE(Eventually([&] { return fs::file_size(documents_ / "in" / "up.bin") >= source.size(); }));
  EXPECT_TRUE(Read(documents_ / "in" / "up.bin") == source);
}

// A file whose directory the device cannot make (a plain file in its way)
// is reported and skipped; the upload goes on, and the next file arrives
// whole.
TEST_F(ClassicalClientServerTest, AnUploadGoesOnPastAFileTheDeviceCannotMake) {
  const fs::path sources = home_ / "outside" / "src";
  Write(sources / "sub" / "f.bin", source.substr(0, 1000));
  Write(sources / "ok.bin", source);
  Write(documents_ / "in" / "sub", "in the way");
  partner->UploadFiles(sources.string(), "in", {"sub", "ok.bin"});
  ASSERT_TRUE(Ended("1", 1)) << ::testing::PrintToString(partnerHandler->Calls());
  bool reported = false;
  for (const std::string& call : partnerHandler->Calls()) reported = reported || call.rfind("OnTargetNotCreatable ", 0) == 0;
  EXPECT_TRUE(reported) << ::testing::PrintToString(partnerHandler->Calls());
  EXPECT_TRUE(Eventually([&] {
    std::error_code error;
    return fs::file_size(documents_ / "in" / "ok.bin", error) >= source.size();
  }));
  EXPECT_TRUE(Read(documents_ / "in" / "ok.bin") == source);
  EXPECT_EQ(Read(documents_ / "in" / "sub"), "in the way");
}

// A changed prefix: the user is asked, answers 1 (write anew), the device
// answers RequestNewFile {16: 0, 20: 1} and writes the file beside its old
// one, to replace it once the file's end comes. The client's engine reports
// the file complete before that end goes out when every chunk is
// acknowledged already; the client's end reply must still follow it (it
// overtook the end in most runs, and the device dropped the new copy while
// both sides reported the upload complete).
TEST_F(ClassicalClientServerTest, AnUploadWrittenAnewOverTheDevicesChangedPrefix) {
  const fs::path sources = home_ / "outside" / "src";
  Write(sources / "up.bin", source);
  std::string prefix = source.substr(0, 300000);
  prefix[0] = static_cast<char>(prefix[0] ^ 0x5A);
  Write(documents_ / "in" / "up.bin", prefix);
  partner->UploadFiles(sources.string(), "in", {"up.bin"});
  ASSERT_TRUE(Ended("1", 1));
  EXPECT_TRUE(partnerHandler->Has("QueryFileExists up.bin 300000 1048576 " + sources.string() + "/ in/"));
  EXPECT_TRUE(Eventually([&] { return fs::file_size(documents_ / "in" / "up.bin") >= source.size(); }));
  EXPECT_TRUE(Read(documents_ / "in" / "up.bin") == source);
}

// Transfers one after another in one session, each direction after the
// other: the device begins every next transfer (its status subscription, its
// engine's transfer and its queue are its own again), and every copy ends
// equal to its source.
TEST_F(ClassicalClientServerTest, DownloadsAndUploadsFollowOneAnotherInOneSession) {
  const fs::path received = home_ / "outside" / "partner";
  const fs::path sources = home_ / "outside" / "src";
  fs::create_directories(received);
  partner->SetDownloadRoot(received.string() + "/");
  std::size_t downloads = 0;
  std::size_t uploads = 0;
  for (const bool upload : {false, true, true, false, false, true}) {
    const std::string name = "f" + std::to_string(downloads + uploads) + ".bin";
    SCOPED_TRACE(name);
    const std::string bytes = source.substr(downloads + uploads);
    const fs::path from = upload ? sources / name : documents_ / "out" / name;
    const fs::path to = upload ? documents_ / "in" / name : received / "out" / name;
    Write(from, bytes);
    if (upload) {
      partner->UploadFiles(sources.string(), "in", {name});
      ASSERT_TRUE(Ended("1", ++uploads)) << ::testing::PrintToString(partnerHandler->Calls());
    } else {
      partner->DownloadFiles("out", "", {name});
      ASSERT_TRUE(Ended("2", ++downloads)) << ::testing::PrintToString(partnerHandler->Calls());
    }
    EXPECT_TRUE(Eventually([&] {
      std::error_code error;
      return fs::file_size(to, error) == bytes.size() && Read(to) == bytes;
    }));
  }
}

// Legacy records are the larger ones: a legacy partner's folder meets the
// receiving session's kept budget first.
class ClassicalLegacyClientServerTest : public ClassicalClientServerTest {
 protected:
  ClassicalLegacyClientServerTest() { version_ = 2; }
};

// The receiving side's session has spent its kept budget (others hold all
// but `room` bytes): the entry it cannot keep is refused and the transfer
// cancelled, and the sending side ends too, whichever it is: the serving
// side, which after the refusal's error waits for the partner's Abort; the
// client's upload, which goes on to the next file by itself. The receiving
// kinds: the client's download, a receiver with the serving side's transfer
// object (a partner instance as the download benchmark makes it), the
// device receiving an upload.
TEST_F(ClassicalLegacyClientServerTest, AnEntryPastTheReceiversKeptBudgetEndsTheTransferOnBothSides) {
  enum class Receiver { ClientDownload, ServingKindDownload, DeviceUpload };
  struct Case {
    const char* name;
    Receiver receiver;
    std::uint64_t room;
  };
  const Case cases[] = {
      {"client download, the folder itself refused", Receiver::ClientDownload, 0},
      {"client download, a file refused", Receiver::ClientDownload, 1500},
      {"serving-kind receiver, the folder itself refused", Receiver::ServingKindDownload, 0},
      {"serving-kind receiver, a file refused", Receiver::ServingKindDownload, 1500},
      {"device receiving an upload, the folder itself refused", Receiver::DeviceUpload, 0},
      {"device receiving an upload, a file refused", Receiver::DeviceUpload, 1500},
  };
  constexpr int kFiles = 40;
  const auto partnerReceiver = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
      partnerOptions, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(partnerOptions, partnerService),
      partnerService);
  const auto count = [](const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oxtest::LogCapture log;
    const std::string folder = "many" + std::to_string(run++);
    const fs::path received = home_ / "outside" / ("partner" + std::to_string(run));
    const fs::path sources = home_ / "outside" / "src";
    fs::create_directories(received);
    fs::path from;
    fs::path to;
    switch (c.receiver) {
      case Receiver::ClientDownload:
        from = documents_ / "out" / folder;
        to = received / "out" / folder;
        break;
      case Receiver::ServingKindDownload:
        // The serving side holds the folder at the receiver's path below its
        // documents folder; the receiver places it by that path again.
        from = documents_ / received.relative_path() / folder;
        to = received / received.relative_path() / folder;
        break;
      case Receiver::DeviceUpload:
        from = sources / folder;
        to = documents_ / "in" / folder;
        break;
    }
    for (int i = 0; i < kFiles; ++i) Write(from / ("f" + std::to_string(i)), "abc");
    const std::shared_ptr<UncarriedBudget> budget =
        (c.receiver == Receiver::DeviceUpload ? deviceSession : partnerSession)->GetKeptBudget();
    const std::uint64_t spent = TransferSessionOptions::kMostKeptBytes - budget->Used() - c.room;
    ASSERT_TRUE(budget->Reserve(spent));
    // Each side's handler names the direction of its own side's transfer.
    const std::vector<std::string> deviceBefore = deviceHandler->Calls();
    // The partner's session is a client's: its handler hears of either kind.
    const auto partnerCalls = [&] { return partnerHandler->Calls(); };
    const std::vector<std::string> partnerBefore = partnerCalls();
    const std::string deviceEnd = c.receiver == Receiver::DeviceUpload ? "OnTransferOperationEnded 2" : "OnTransferOperationEnded 1";
    const std::string partnerEnd = c.receiver == Receiver::DeviceUpload ? "OnTransferOperationEnded 1" : "OnTransferOperationEnded 2";
    switch (c.receiver) {
      case Receiver::ClientDownload:
        partner->SetDownloadRoot(received.string() + "/");
        partner->DownloadFiles("out", "", {folder});
        break;
      case Receiver::ServingKindDownload: {
        deviceSocket->Connect(partnerService, partnerReceiver);
        const auto transfer = ClassicalFileTransferOperationIncomingTransfer::Create(
            partnerOptions, ClassicalFileTransferPathResolver(received.string() + "/"), std::string(), {folder},
            std::make_shared<ClassicalFileTransferIncomingServer>(partnerOptions), partnerReceiver->GetProtocol(),
            0x4400 + static_cast<std::uint32_t>(run), 0x45);
        partnerService->Post([partnerReceiver, transfer] { partnerReceiver->GetOperationQueue()->Enqueue(transfer); });
        break;
      }
      case Receiver::DeviceUpload:
        partner->UploadFiles(sources.string(), "in", {folder});
        break;
    }
    EXPECT_TRUE(Eventually([&] { return count(deviceHandler->Calls(), deviceEnd) > count(deviceBefore, deviceEnd); }))
        << ::testing::PrintToString(deviceHandler->Calls());
    EXPECT_TRUE(Eventually([&] { return count(partnerCalls(), partnerEnd) > count(partnerBefore, partnerEnd); }))
        << ::testing::PrintToString(partnerCalls());
    EXPECT_TRUE(log.Contains(L"ClassicalFileTransferOperationIncomingTransfer: 1 entries refused, the session keeps too much",
                             300));
    // The folder did not come whole: the transfer ended at the refused entry.
    std::size_t came = 0;
    std::error_code error;
    for (fs::directory_iterator it(to, error), end; !error && it != end; it.increment(error)) ++came;
    EXPECT_LT(came, static_cast<std::size_t>(kFiles));
    deviceSocket->Connect(partnerService, partner);
    // What the transfer kept is given back when it ends.
    EXPECT_TRUE(Eventually([&] { return budget->Used() == spent; })) << budget->Used();
    budget->Release(spent);
  }
  partnerService->Post([partnerReceiver] { partnerReceiver->AbortAllTransfers(); });
}

}  // namespace
}  // namespace oxdatatransceiver
