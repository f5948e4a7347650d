// The file-transfer module over the device's session world: what it hands
// to the session's receiver, what it keeps for its information handler, and
// the information command each start sends on the session's socket.
#include "remotesupport/screen/CFiletransferModule_Server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "remotesupport/IFTModuleUIReceiverBase.h"
#include "remotesupport/screen/InfoCommandHandlerDesktopImplIOS.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::filetransfer_module_server_test {
namespace {

using oxhelper::BCommand;
using oxremotesupport::CFiletransferModuleBase;
using oxremotesupport::CFiletransferModule_Server;

// Keeps only the type of each command handed over, in order of arrival, which is enough to tell
// what was forwarded and what was held back.
class RecordingTransfers : public oxremotesupport::IFTModuleUIReceiverBase {
 public:
  void ReceiveFTModuleCommand(const std::shared_ptr<BCommand>& command) override {
    types.push_back(command->GetCommandType());
  }
  std::vector<int> types;
};

// The base alone: the forwarding without information exchange.
class PlainFiletransferModule : public CFiletransferModuleBase {
 public:
  using CFiletransferModuleBase::CFiletransferModuleBase;
};

// Builds a command of class 4, the class that InfoCommandsSent also looks for; only the type
// differs between the tests.
std::shared_ptr<BCommand> Stream(std::uint8_t type) {
  auto command = std::make_shared<BCommand>(type);
  command->SetCommandClass(4);
  return command;
}

// The process's client settings for the information handler, while it lives.
struct ProcessClientSettings {
  // The instance is global to the process, so the destructor clears it again and later tests don't
  // run with these settings.
  ProcessClientSettings() {
    oxclientbase::SetClientSettingsInstance(std::make_shared<oxclientbase::ClientSettings>(
        oxhelper::PropertyFlags{2, 0}, oxclientbase::ClientSettings::ConverterList{}, 0));
  }
  ~ProcessClientSettings() { oxclientbase::SetClientSettingsInstance(nullptr); }
};

// The information commands the device sent on the session's socket.
std::vector<PipeSocket::SentRecord> InfoCommandsSent(const RemoteSupportSessionWorld& world) {
  std::vector<PipeSocket::SentRecord> info;
  for (const PipeSocket::SentRecord& sent : world.Sent()) {
    // Type 7 within class 4 is the information command; whatever else the session sent is left
    // out, so the tests can count these exactly.
    if (sent.command.GetCommandClass() == 4 && sent.command.GetCommandType() == 7) info.push_back(sent);
  }
  return info;
}

TEST(CFiletransferModuleTest, TransferCommandsAndChunksGoToTheReceiverOtherTypesAreNotTaken) {
  RemoteSupportSessionWorld world;
  struct Case {
    std::uint8_t type;
    bool taken;
  };
  // The values sit on the edges of what is taken: 200 is in and 199 out, 63 is in and its
  // neighbour 62 out, and 255 is the largest value a type can have.
  const Case cases[] = {{199, false}, {200, true}, {255, true}, {63, true}, {62, false}, {0, false}, {6, false}};
  for (const bool server : {true, false}) {
    SCOPED_TRACE(server ? "server" : "base");
    std::shared_ptr<CFiletransferModuleBase> module =
        server ? std::shared_ptr<CFiletransferModuleBase>(std::make_shared<CFiletransferModule_Server>(0, 0, world.manager))
               : std::make_shared<PlainFiletransferModule>(0, 0, world.manager);
    // The module does not keep the receiver alive, as the next test shows, so this local variable
    // has to hold it while commands are processed.
    auto transfers = std::make_shared<RecordingTransfers>();
    module->SetFTModuleUIReceiver(transfers);
    std::vector<int> expected;
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.type));
      EXPECT_EQ(module->ProcessStreamCommand(Stream(c.type), world.session), c.taken);
      // One receiver serves all cases, so the list grows to 200, 255, 63; the base then adds 7,
      // while for the server it stays as it is.
      if (c.taken) expected.push_back(c.type);
    }
    // The partner's information command: the base hands it on, the server
    // keeps it for its handler (none before the start: dropped, still taken).
    LogCapture log;
    EXPECT_TRUE(module->ProcessStreamCommand(Stream(7), world.session));
    if (!server) expected.push_back(7);
    EXPECT_EQ(transfers->types, expected);
    EXPECT_EQ(module->GetModuleType(), 2);
    EXPECT_TRUE(module->TakesStreamType(1));
    // Stream types are numbered apart from command types: 6 is accepted here although a command of
    // type 6 was refused above.
    EXPECT_TRUE(module->TakesStreamType(6));
    EXPECT_FALSE(module->TakesStreamType(22));
  }
}

TEST(CFiletransferModuleTest, WithoutAReceiverOrWithOneGoneACommandIsRefusedWithALine) {
  RemoteSupportSessionWorld world;
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "receiver gone" : "none given");
    auto module = std::make_shared<CFiletransferModule_Server>(0, 0, world.manager);
    if (given) {
      auto transfers = std::make_shared<RecordingTransfers>();
      module->SetFTModuleUIReceiver(transfers);
      // Drops the only owner while the module still refers to the receiver. The outcome must be
      // the same as if none had been set: the command is refused, and the logged line ends with
      // its type, 200.
      transfers.reset();
    }
    LogCapture log;
    EXPECT_FALSE(module->ProcessStreamCommand(Stream(200), world.session));
    EXPECT_TRUE(log.Contains(L"FT UIReceiver: m_UIReceiver is NULL. 200", 100));
  }
}

TEST(CFiletransferModuleTest, EachStartMakesANewInfoHandlerAndSendsTheDevicesInfoCommandOnTheSocket) {
  // Declared before the world so that it is destroyed after it: the settings stay in place for as
  // long as the session and module exist.
  ProcessClientSettings settings;
  RemoteSupportSessionWorld world;
  auto module = std::make_shared<CFiletransferModule_Server>(0, 0, world.manager);
  auto transfers = std::make_shared<RecordingTransfers>();
  module->SetFTModuleUIReceiver(transfers);
  // The handler comes into being with start, not with the module's construction.
  EXPECT_EQ(module->GetInfoHandler(), nullptr);

  // The start runs on the session's strand, and the checks that follow count on it having finished
  // when OnStrand returns.
  world.OnStrand([&] { EXPECT_TRUE(module->start(world.session)); });
  const auto first = module->GetInfoHandler();
  ASSERT_NE(first, nullptr);
  std::vector<PipeSocket::SentRecord> info = InfoCommandsSent(world);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].priorityClass, 136);
  EXPECT_EQ(info[0].processTypes, 1u);
  EXPECT_EQ(info[0].command.GetParamInt(60).second, 13);
  // Only the lowest flag bit is checked; other bits may be set or not.
  EXPECT_EQ(info[0].command.GetFlags() & 1, 1);

  // The partner's information command reaches the handler, not the receiver.
  auto partnerInfo = Stream(7);
  // Taken as before the start, but now there is a handler to note it, and the receiver's list
  // stays empty.
  EXPECT_TRUE(module->ProcessStreamCommand(partnerInfo, world.session));
  EXPECT_TRUE(first->IsInfoReceived());
  EXPECT_TRUE(transfers->types.empty());

  // Starts again with no stop in between. The new handler knows nothing of the information its
  // predecessor received, and the socket's record now holds one command per start, two in total.
  world.OnStrand([&] { EXPECT_TRUE(module->start(world.session)); });
  EXPECT_NE(module->GetInfoHandler(), first);
  EXPECT_FALSE(module->GetInfoHandler()->IsInfoReceived());
  EXPECT_EQ(InfoCommandsSent(world).size(), 2u);
}

}  // namespace
}  // namespace oxtest::filetransfer_module_server_test
