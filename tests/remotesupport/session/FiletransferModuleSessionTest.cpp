// The file-transfer module in an incoming session made as the application
// makes it, with the device's own module factory: the partner subscribes the
// module, the module introduces the device, and the partner's file-transfer
// requests (written byte by byte with the peer kit) cross the module, the
// session, its file-transfer feature, the transceiver manager and the
// classical transceiver to the serving instance, whose answers come back on
// the session's socket. A download of two files crosses the same way, its
// chunk commands and the partner's acknowledgements too, the bytes intact.
// The partner's full client uploads and downloads through the session, and
// each file puts its line on the hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "core/settings/UserSettingsInstance.h"
#include "platform/AppHome.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/screen/CFiletransferModule_Server.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/session/IncomingRemoteSupportWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rssession {
namespace {

using oxhelper::BCommand;
using peers::RsPartnerScript;
using peers::WireBCommand;
using World = IncomingRemoteSupportWorld;

constexpr std::uint8_t kModuleClass = 4;
constexpr std::uint8_t kRequestSession = 200;
constexpr std::uint8_t kRequestGetContents = 201;
constexpr std::uint8_t kRequestOutgoingTransfer = 202;
constexpr std::uint8_t kBeginFileTransfer = 204;
constexpr std::uint8_t kNewFile = 205;
constexpr std::uint8_t kEndFileTransfer = 210;
constexpr std::uint8_t kChunk = 63;
constexpr std::uint8_t kParamProtocol = 1;
constexpr std::uint8_t kParamDirectoryUtf16 = 2;
constexpr std::uint8_t kParamOperation = 36;
constexpr std::uint8_t kParamDirectoryUtf8 = 37;
constexpr std::uint32_t kProtocol = 1001;

// The partner's request as the wire carries it, stamped with its sender as
// the router does.
std::shared_ptr<BCommand> FromPartner(const WireBCommand& wire) {
  const peers::WireBytesT bytes = wire.Serialize();
  std::shared_ptr<BCommand> command = BCommand::CreateFromByteArray(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size()));
  if (command) command->SetSourceParticipant(World::Partner());
  return command;
}

WireBCommand Request(std::uint8_t type, std::uint32_t operation) {
  WireBCommand wire(type, kModuleClass);
  wire.SetUInt(kParamProtocol, kProtocol);
  wire.SetUInt(kParamOperation, operation);
  return wire;
}

// The device's command of the type (answering the operation, when one is
// named) on the socket, once it came.
std::optional<BCommand> AwaitSent(World& world, std::uint8_t type, std::optional<std::uint32_t> operation) {
  std::optional<BCommand> found;
  Eventually([&] {
    world.Drain();
    for (const PipeSocket::SentRecord& sent : world.socket->Sent()) {
      if (sent.command.GetCommandClass() == kModuleClass && sent.command.GetCommandType() == type &&
          (!operation || sent.command.GetParamUInt(kParamOperation).second == *operation)) {
        found = sent.command;
        return true;
      }
    }
    return false;
  });
  return found;
}

// A text's UTF-16LE bytes without terminator (an element of a string list).
peers::WireBytesT Utf16(const std::string& ascii) {
  peers::WireBytesT bytes;
  for (const char c : ascii) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// The item list of a transfer request: a file-group record (class 40, type
// 2) whose entries are file records (type 3) naming one element each.
peers::WireBytesT ItemList(const std::vector<std::string>& names) {
  std::vector<peers::WireBytesT> entries;
  for (const std::string& name : names) {
    WireBCommand entry(3, 40);
    entry.SetByteArrayList(1, {Utf16(name)});
    entries.push_back(entry.Serialize());
  }
  WireBCommand group(2, 40);
  group.SetByteArrayList(1, entries);
  return group.Serialize();
}

peers::WireBytesT UInt64(std::uint64_t value) {
  peers::WireBytesT bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

// The process's user settings while it lives.
struct UserSettingsFor {
  explicit UserSettingsFor(std::shared_ptr<oxclientbase::ClientSettings> settings) {
    UserSettingsInstance.Set(std::move(settings));
  }
  ~UserSettingsFor() { UserSettingsInstance.Reset(); }
  UserSettingsFor(const UserSettingsFor&) = delete;
  UserSettingsFor& operator=(const UserSettingsFor&) = delete;
};

// An incoming session made with the device's module factory, and a partner
// that subscribes the file-transfer module (RS 7, RS 9) when run: started,
// the module is the session's receiver and has sent the device's
// information command.
struct ModuleSession {
  ModuleSession() : world(MakeOptions()), userSettings(world.settings) {
    world.CreateSession();
    world.Start();
    RsPartnerScript::Options script;
    script.subscribe = std::vector<std::int32_t>{2};
    script.stopAfter = RsPartnerScript::Step::Confirmation;
    script.self = World::Partner();
    partner = std::make_unique<RsPartnerScript>(*world.transport, script);
  }
  static World::Options MakeOptions() {
    World::Options options;
    options.moduleFactory = std::make_shared<oxgui::RSModuleServerFactory>(
        oxgui::RSModuleServerFactory::Collaborators{std::make_shared<RecordingPlatformNotifications>()});
    return options;
  }

  World world;
  // The session's transfers take the GUI side's user settings, as in the program.
  const UserSettingsFor userSettings;
  std::unique_ptr<RsPartnerScript> partner;
};

// The partner's full client (the product's client instance, with its own
// commands service and engine) over the world's transport: what it sends is
// queued and carried by Pump on the test's thread, stamped with the partner
// as the router does; the device's commands go to it on its service (the
// engine's chunk command to its engine, the others to its classical entry).
class FiletransferModuleSessionPartnerClient {
 public:
  FiletransferModuleSessionPartnerClient(World& world, const std::filesystem::path& downloadRoot)
      : world_(world),
        service_(std::make_shared<oxdatatransceiver::DataTransceiverCommandsService>(L"Partner ClassicalFT commands")),
        session_(std::make_shared<oxtest::ClassicalSession>(false)),
        socket_(std::make_shared<Socket>()),
        handler_(std::make_shared<peers::RecordingClientStatusHandler>()) {
    using namespace oxdatatransceiver;
    service_->Start();
    auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
    sessionOptions->SetSession(session_);
    sessionOptions->SetTransferSocket(socket_);
    options_ = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, 3);
    options_->SetClientStatusHandler(handler_);
    options_->SetCommandsService(service_);
    handler_->answerAtOnce = ClassicalFileTransferResumeType::Overwrite;
    instance_ = std::make_shared<DataTransceiverInstanceClassicalFileTransferClient>(
        options_, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options_, service_), service_);
    std::filesystem::create_directories(downloadRoot);
    instance_->SetDownloadRoot(downloadRoot.string() + "/");
  }
  ~FiletransferModuleSessionPartnerClient() {
    instance_.reset();
    service_->Stop();
  }
  FiletransferModuleSessionPartnerClient(const FiletransferModuleSessionPartnerClient&) = delete;
  FiletransferModuleSessionPartnerClient& operator=(const FiletransferModuleSessionPartnerClient&) = delete;

  oxdatatransceiver::DataTransceiverInstanceClassicalFileTransferClient& Instance() { return *instance_; }
  // Carries both ways until the n-th end of a transfer operation of the
  // direction ("1" up, "2" down, "" the root listing) is reported.
  bool PumpUntilEnded(const std::string& direction, std::size_t count) {
    return Eventually([&] {
      Pump();
      std::size_t ended = 0;
      for (const std::string& call : handler_->Calls()) {
        ended += direction.empty() ? call.rfind("OnContentsReceived", 0) == 0
                                   : call == "OnTransferOperationEnded " + direction;
      }
      return ended >= count;
    });
  }
  std::vector<std::string> Calls() const { return handler_->Calls(); }

 private:
  class Socket : public oxdatatransceiver::ITransferSocket {
   public:
    std::int32_t SendCommand(BCommand& command, const ReplyCallback&, std::int32_t, std::uint32_t) override {
      std::lock_guard lock(mutex_);
      queued_.push_back(command);
      return 1;
    }
    std::int32_t IsConnected() const override { return 1; }
    std::vector<BCommand> Take() {
      std::lock_guard lock(mutex_);
      return std::exchange(queued_, {});
    }

   private:
    std::mutex mutex_;
    std::vector<BCommand> queued_;
  };

  void Pump() {
    for (BCommand& command : socket_->Take()) {
      command.SetSourceParticipant(World::Partner());
      world_.transport->Send(command);
    }
    while (std::optional<BCommand> received = world_.transport->Receive(std::chrono::milliseconds(0))) {
      if (received->GetCommandClass() != kModuleClass ||
          (received->GetCommandType() != kChunk && received->GetCommandType() < kRequestSession))
        continue;
      const std::weak_ptr<oxdatatransceiver::DataTransceiverInstanceClassicalFileTransferClient> weak = instance_;
      auto command = std::make_shared<BCommand>(std::move(*received));
      service_->Post([weak, command] {
        const auto instance = weak.lock();
        if (!instance) return;
        if (command->GetCommandType() == kChunk)
          instance->ProcessCommand(command);
        else
          instance->ProcessClassicalCommand(command);
      });
    }
  }

  World& world_;
  const std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> service_;
  const std::shared_ptr<oxtest::ClassicalSession> session_;
  const std::shared_ptr<Socket> socket_;
  const std::shared_ptr<peers::RecordingClientStatusHandler> handler_;
  std::shared_ptr<oxdatatransceiver::ParticipantOptionsClassicalFileTransfer> options_;
  std::shared_ptr<oxdatatransceiver::DataTransceiverInstanceClassicalFileTransferClient> instance_;
};

// The file-transfer lines of the process's event hub (1045): the session
// they name, kind, text, the file's path.
class FiletransferModuleSessionFileLines {
 public:
  using Line = std::tuple<std::int32_t, std::int32_t, std::wstring, std::wstring>;
  FiletransferModuleSessionFileLines()
      : connection_(oxshared::CEventHub::GetInstance()->ConnectEvent(
            oxshared::EventRemoteSupportMessage,
            [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
              if (!p) return;
              std::lock_guard lock(mutex_);
              lines_.emplace_back(p->HasValue(oxshared::EventParam::SessionId)
                                      ? p->GetInt(oxshared::EventParam::SessionId)
                                      : -1,
                                  p->GetInt(oxshared::EventParam::MessageKind),
                                  p->GetString(oxshared::EventParam::MessageText),
                                  p->GetString(oxshared::EventParam::MessageAction));
            })) {}
  std::vector<Line> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  boost::signals2::scoped_connection connection_;
};

bool Contains(const BCommand& command, const std::string& text) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  const std::string all(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
  std::string wide;
  for (const char c : text) wide += std::string{c, '\0'};
  return all.find(text) != std::string::npos || all.find(wide) != std::string::npos;
}

TEST(FiletransferModuleSessionTest, ThePartnersRequestsCrossTheModuleToTheServingInstanceAndAreAnswered) {
  std::ofstream(oxplatform::AppHome::Documents() / "notes.txt") << "some notes";
  ModuleSession moduleSession;
  World& world = moduleSession.world;
  RsPartnerScript& partner = *moduleSession.partner;
  ASSERT_TRUE(partner.Run()) << partner.Failure();
  const std::vector<BCommand> started = partner.ReceivedOf(50);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].GetParamVectorOfInt(1).second, std::vector<std::int32_t>{2});
  const auto module = std::dynamic_pointer_cast<oxremotesupport::CFiletransferModule_Server>(
      world.RemoteSupport()->GetModuleManager()->GetModule(2));
  ASSERT_NE(module, nullptr);
  EXPECT_NE(module->GetInfoHandler(), nullptr);
  std::vector<PipeSocket::SentRecord> info;
  for (const PipeSocket::SentRecord& sent : world.socket->Sent()) {
    if (sent.command.GetCommandClass() == kModuleClass && sent.command.GetCommandType() == 7) info.push_back(sent);
  }
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].priorityClass, 136);
  EXPECT_EQ(info[0].processTypes, 1u);
  EXPECT_EQ(info[0].command.GetParamInt(60).second, 13);

  // RequestSession: the serving instance opens its stream and answers.
  ASSERT_TRUE(world.transport->Send(*FromPartner(Request(kRequestSession, 0x5101))));
  const std::optional<BCommand> session = AwaitSent(world, kRequestSession, std::nullopt);
  ASSERT_TRUE(session) << "no ReplySession";
  EXPECT_EQ(session->GetParamInt(21).second, 65537);

  // A listing of the shared folder's root names what it holds.
  WireBCommand listing = Request(kRequestGetContents, 0x5102);
  listing.params[kParamDirectoryUtf8] = {'/'};
  listing.SetText(kParamDirectoryUtf16, u"/");
  ASSERT_TRUE(world.transport->Send(*FromPartner(listing)));
  const std::optional<BCommand> contents = AwaitSent(world, kRequestGetContents, 0x5102);
  ASSERT_TRUE(contents) << "no listing";
  EXPECT_TRUE(Contains(*contents, "notes.txt"));

  // The partner ends the session: its end stops the session's feature, and
  // the manager removes its transceivers.
  VerboseTestLines verbose;
  LogCapture log;
  ASSERT_TRUE(partner.End()) << partner.Failure();
  EXPECT_TRUE(Eventually([&] {
    world.Drain();
    return log.Contains(L"DataTransceiverManager::RemoveTransceiver: ClassicalFileTransfer", 70);
  }));
}

TEST(FiletransferModuleSessionTest, APartnerDownloadsTwoFilesThroughTheSession) {
  std::string first(1536 * 1024, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>((i * 7919) >> 3);
  const std::string second = "the second file";
  std::ofstream(oxplatform::AppHome::Documents() / "first.bin", std::ios::binary) << first;
  std::filesystem::create_directories(oxplatform::AppHome::Documents() / "sub");
  std::ofstream(oxplatform::AppHome::Documents() / "sub" / "second.txt", std::ios::binary) << second;
  ModuleSession session;
  World& world = session.world;
  ASSERT_TRUE(session.partner->Run()) << session.partner->Failure();
  ASSERT_TRUE(world.transport->Send(*FromPartner(Request(kRequestSession, 0x5201))));
  ASSERT_TRUE(AwaitSent(world, kRequestSession, std::nullopt)) << "no ReplySession";
  WireBCommand listing = Request(kRequestGetContents, 0x5202);
  listing.params[kParamDirectoryUtf8] = {'/'};
  listing.SetText(kParamDirectoryUtf16, u"/");
  ASSERT_TRUE(world.transport->Send(*FromPartner(listing)));
  ASSERT_TRUE(AwaitSent(world, kRequestGetContents, 0x5202)) << "no listing";

  constexpr std::uint32_t kDownload = 0x5203;
  constexpr std::uint32_t kTransfer = 0x77;
  WireBCommand download = Request(kRequestOutgoingTransfer, kDownload);
  download.SetUInt(33, kTransfer);
  download.params[35] = ItemList({"first.bin", "sub/second.txt"});
  download.params[kParamDirectoryUtf8] = {'/'};
  download.SetText(kParamDirectoryUtf16, u"/");
  ASSERT_TRUE(world.transport->Send(*FromPartner(download)));

  // The partner's side: each announced file is asked for from its
  // beginning, each chunk acknowledged, until the end reply.
  std::vector<std::string> names;
  std::vector<std::string> files;
  std::size_t seen = 0;
  bool ended = false;
  bool begun = false;
  ASSERT_TRUE(Eventually([&] {
    world.Drain();
    const std::vector<PipeSocket::SentRecord> sent = world.socket->Sent();
    for (; seen < sent.size(); ++seen) {
      const BCommand& command = sent[seen].command;
      if (command.GetCommandClass() != kModuleClass) continue;
      if (command.GetCommandType() == kBeginFileTransfer) begun = true;
      if (command.GetCommandType() == kEndFileTransfer) ended = true;
      if (command.GetCommandType() == kNewFile) {
        EXPECT_EQ(command.GetParamUInt(kParamOperation).second, kDownload);
        names.push_back(command.GetParamStringA(39).second);
        files.emplace_back();
        WireBCommand decision = Request(kNewFile, kDownload);
        decision.SetUInt(20, 1);
        decision.params[16] = UInt64(0);
        EXPECT_TRUE(world.transport->Send(*FromPartner(decision)));
      }
      if (command.GetCommandType() == kChunk && command.HasParam(11) && !files.empty()) {
        const oxhelper::ByteArrayTuple data = command.GetParam(4);
        if (data.first != 0) files.back().append(reinterpret_cast<const char*>(data.second.get()), data.first);
        WireBCommand acknowledgement(kChunk, kModuleClass);
        acknowledgement.SetUInt(2, kTransfer);
        acknowledgement.SetUInt(3, 0);
        acknowledgement.params[5] = {0};
        acknowledgement.params[101] = {2};
        EXPECT_TRUE(world.transport->Send(*FromPartner(acknowledgement)));
      }
    }
    return ended;
  })) << names.size() << " files announced";
  EXPECT_TRUE(begun);
  EXPECT_EQ(names, (std::vector<std::string>{"first.bin", "sub/second.txt"}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0] == first) << files[0].size() << " bytes of " << first.size();
  EXPECT_EQ(files[1], second);
  ASSERT_TRUE(session.partner->End()) << session.partner->Failure();
}

// The partner's full client uploads a file into the shared folder and
// downloads one from it through the session: the device's file-transfer
// status handler (the session's, from the transceiver manager) puts a
// received-file line and a sent-file line on the hub, each with the file's
// path on the device.
TEST(FiletransferModuleSessionTest, APartnerClientsUploadAndDownloadPutTheirLinesOnTheHub) {
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  const std::filesystem::path partnerFiles = documents.parent_path() / "partner";
  std::filesystem::create_directories(documents / "out");
  std::ofstream(documents / "out" / "down.txt", std::ios::binary) << "to the partner";
  std::filesystem::create_directories(partnerFiles / "sources");
  std::ofstream(partnerFiles / "sources" / "up.txt", std::ios::binary) << "from the partner";
  const FiletransferModuleSessionFileLines lines;
  ModuleSession session;
  World& world = session.world;
  ASSERT_TRUE(session.partner->Run()) << session.partner->Failure();
  FiletransferModuleSessionPartnerClient client(world, partnerFiles / "received");
  client.Instance().OpenStream();
  ASSERT_TRUE(client.Instance().Start());
  ASSERT_TRUE(client.PumpUntilEnded("", 1)) << ::testing::PrintToString(client.Calls());

  client.Instance().UploadFiles((partnerFiles / "sources").string(), "in", {"up.txt"});
  ASSERT_TRUE(client.PumpUntilEnded("1", 1)) << ::testing::PrintToString(client.Calls());
  client.Instance().DownloadFiles("out", "", {"down.txt"});
  ASSERT_TRUE(client.PumpUntilEnded("2", 1)) << ::testing::PrintToString(client.Calls());

  const std::wstring received = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_FILE_RECEIVED"));
  const std::wstring sent = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_FILE_HAS_BEEN_SENT"));
  // Each names the session.
  const FiletransferModuleSessionFileLines::Line upLine{World::kSessionId, 3, received,
                                                        oxhelper::StringToWString((documents / "in" / "up.txt").string())};
  const FiletransferModuleSessionFileLines::Line downLine{
      World::kSessionId, 0, sent + L" down.txt", oxhelper::StringToWString((documents / "out" / "down.txt").string())};
  EXPECT_TRUE(Eventually([&] {
    world.Drain();
    const auto all = lines.Lines();
    return std::count(all.begin(), all.end(), upLine) == 1 && std::count(all.begin(), all.end(), downLine) == 1;
  })) << lines.Lines().size() << " lines";
  std::ifstream up(documents / "in" / "up.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(up), std::istreambuf_iterator<char>()), "from the partner");
  ASSERT_TRUE(session.partner->End()) << session.partner->Failure();
}

// A partner whose session does not allow the file transfer (the profile's
// item not Allowed, or the module never subscribed) sends its requests on
// stream 0, where no module takes them: the fallback for unclaimed commands
// does not hand them to the transceivers, each request is refused (Error
// type 2), nothing is listed and no folder is made.
TEST(FiletransferModuleSessionTest, FileTransferRequestsOutsideTheModuleAreRefusedWhateverTheProfile) {
  struct Case {
    const char* name;
    std::int32_t profile;
  };
  const Case cases[] = {
      {"full access, module 2 not subscribed", oxclientbase::RCAccessControl::FullAccess},
      {"confirm all", oxclientbase::RCAccessControl::ConfirmAll},
      {"view and show", oxclientbase::RCAccessControl::ViewAndShow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("made-") + std::to_string(c.profile);
    World::Options options = ModuleSession::MakeOptions();
    options.serverProfile = c.profile;
    World world(options);
    const UserSettingsFor userSettings(world.settings);
    world.CreateSession();
    world.Start();
    RsPartnerScript::Options script;
    script.subscribe = std::vector<std::int32_t>{3};
    script.stopAfter = RsPartnerScript::Step::Confirmation;
    script.self = World::Partner();
    RsPartnerScript partner(*world.transport, script);
    ASSERT_TRUE(partner.Run()) << partner.Failure();

    ASSERT_TRUE(world.transport->Send(*FromPartner(Request(kRequestSession, 0x5301))));
    WireBCommand listing = Request(kRequestGetContents, 0x5302);
    listing.params[kParamDirectoryUtf8] = {'/'};
    listing.SetText(kParamDirectoryUtf16, u"/");
    ASSERT_TRUE(world.transport->Send(*FromPartner(listing)));
    WireBCommand create = Request(211, 0x5303);
    create.params[38] = std::vector<std::uint8_t>(folder.begin(), folder.end());
    ASSERT_TRUE(world.transport->Send(*FromPartner(create)));

    for (const std::uint32_t operation : {0x5301u, 0x5302u, 0x5303u}) {
      const std::optional<BCommand> refused = AwaitSent(world, 253, operation);
      ASSERT_TRUE(refused) << "operation " << operation << " not refused";
      EXPECT_EQ(refused->GetParamInt(0).second, 2);
    }
    for (const PipeSocket::SentRecord& sent : world.socket->Sent()) {
      if (sent.command.GetCommandClass() != kModuleClass || sent.command.GetCommandType() < 200) continue;
      EXPECT_EQ(sent.command.GetCommandType(), 253) << "the device answered a request";
    }
    EXPECT_FALSE(std::filesystem::exists(oxplatform::AppHome::Documents() / folder));
    ASSERT_TRUE(partner.End()) << partner.Failure();
  }
}

}  // namespace
}  // namespace oxtest::rssession
