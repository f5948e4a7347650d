// The file-transfer module in an incoming session made as the application
// makes it, with the device's own module factory: the partner subscribes the
// module, the module introduces the device, and the partner's file-transfer
// requests (written byte by byte with the peer kit) cross the module, the
// session, its file-transfer feature, the transceiver manager and the
// classical transceiver to the serving instance, whose answers come back on
// the session's socket. A download of two files crosses the same way, its
// chunk commands and the partner's acknowledgements too, the bytes intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "platform/AppHome.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/screen/CFiletransferModule_Server.h"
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

}  // namespace
}  // namespace oxtest::rssession
