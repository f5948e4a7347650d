// The classical file transfer's transceiver: the three branches of its
// command entry, the session-refused reply, the instance making per mode and
// per partner version, the instance count told to every instance, and Stop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverFactory.h"
#include "datatransceiver/IClassicalFileTransferTransceiver.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverClassicalFileTransfer.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalStreamProtocol.h"

namespace oxdatatransceiver {
namespace {

using oxhelper::ParticipantIdentifier;

const ParticipantIdentifier kPartner(7, 1);
const ParticipantIdentifier kOther(7, 2);
const wchar_t kServerNotFound[] =
    L"DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand: Recipient not found. CommandType 200";

// An instance that records the commands it is given and takes those it is told to.
class RecordingInstance : public DataTransceiverInstanceClassicalFileTransferBase {
 public:
  RecordingInstance(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options, bool startResult,
                    bool takes)
      : DataTransceiverInstanceClassicalFileTransferBase(options, std::make_shared<oxtest::ClassicalStreamProtocol>(),
                                                         nullptr),
        startResult_(startResult),
        takes_(takes) {}
  bool Start() override {
    ++starts;
    return startResult_;
  }
  bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    commands.push_back(command->GetCommandType());
    return takes_;
  }
  void SetSeveralParticipants(bool several) override { told.push_back(several); }
  oxtest::ClassicalStreamProtocol& Protocol() const {
    return static_cast<oxtest::ClassicalStreamProtocol&>(*GetProtocol());
  }

  int starts = 0;
  std::vector<std::uint8_t> commands;
  std::vector<bool> told;

 private:
  const bool startResult_;
  const bool takes_;
};

struct MakerSettings {
  bool client = true;
  bool server = true;
  bool startResult = true;
  bool takes = true;
};

class ClassicalTransceiverTest : public ::testing::Test {
 protected:
  ClassicalTransceiverTest() { oxhelper::SetLogLevel(50); }

  std::shared_ptr<DataTransceiverClassicalFileTransfer> Make(const std::shared_ptr<TransferSessionOptions>& options) {
    auto transceiver = std::make_shared<DataTransceiverClassicalFileTransfer>(
        nullptr, [this](ParticipantMode mode, const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& partner,
                        const std::shared_ptr<DataTransceiverCommandsService>&)
                     -> std::shared_ptr<DataTransceiverInstanceClassicalFileTransferBase> {
          if ((mode == ParticipantMode::Client && !maker.client) || (mode == ParticipantMode::Server && !maker.server))
            return nullptr;
          auto instance = std::make_shared<RecordingInstance>(partner, maker.startResult, maker.takes);
          made.push_back(instance);
          return instance;
        });
    if (options) transceiver->SetTransferSessionOptions(options);
    return transceiver;
  }

  static std::shared_ptr<oxhelper::BCommand> Command(std::uint8_t type, const ParticipantIdentifier& from = kPartner) {
    auto command = std::make_shared<oxhelper::BCommand>(type, kClassicalFileTransferCommandClass,
                                                        std::shared_ptr<const oxhelper::BCommand>());
    command->SetSourceParticipant(from);
    return command;
  }

  static std::shared_ptr<oxhelper::BCommand> RequestSession() {
    auto command = Command(ClassicalFileTransferCommandType::Session);
    command->AddParamInt(ClassicalFileTransferParam::OperationId, 0x11223344);
    return command;
  }

  static void ExpectRefusal(const oxtest::RecordingTransferSocket& socket) {
    const std::vector<oxtest::RecordingTransferSocket::Sent> sent = socket.Commands();
    ASSERT_EQ(sent.size(), 1u);
    const oxhelper::BCommand& reply = sent[0].command;
    EXPECT_EQ(sent[0].priorityClass, 136);
    EXPECT_EQ(sent[0].processTypes, 1u);
    EXPECT_EQ(reply.GetCommandType(), 253);
    EXPECT_EQ(reply.GetStreamType(), 2u);
    EXPECT_EQ(oxtest::HexText(reply.GetParam(0)), "02000000");
    EXPECT_EQ(oxtest::HexText(reply.GetParam(1)), "e9030000");
    EXPECT_EQ(oxtest::HexText(reply.GetParam(7)), "01000000");
    EXPECT_EQ(oxtest::HexText(reply.GetParam(36)), "44332211");
    EXPECT_EQ(oxtest::HexText(reply.GetParam(254)), "04");
    EXPECT_FALSE(reply.HasParam(246));
  }

  MakerSettings maker;
  std::vector<std::shared_ptr<RecordingInstance>> made;
  oxtest::LogCapture log;
};

TEST_F(ClassicalTransceiverTest, ARequestSessionNoInstanceTakesIsRefused) {
  struct Case {
    const char* name;
    bool known;
    std::int32_t version;
    bool serverMaker;
    bool startResult;
    int instancesMade;
    const wchar_t* extraLine;
  };
  const Case cases[] = {
      {"session start fails", true, 3, true, false, 1, nullptr},
      {"partner without options", false, 3, true, true, 0, nullptr},
      {"legacy partner whose session start fails", true, 0, true, false, 1, nullptr},
      {"no serving instance yet", true, 3, false, true, 0,
       L"DataTransceiverClassicalFileTransfer::CreateInstance: no instance for mode 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made.clear();
    log.Clear();
    maker.server = c.serverMaker;
    maker.startResult = c.startResult;
    oxtest::ClassicalSessionOptions world(true);
    auto transceiver = Make(world.options);
    if (c.known) transceiver->UpdateParticipant(kPartner, c.version);
    transceiver->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
    EXPECT_EQ(static_cast<int>(made.size()), c.instancesMade);
    if (!made.empty()) {
      EXPECT_EQ(made[0]->starts, 1);
      EXPECT_EQ(made[0]->Protocol().Openings().size(), 1u);  // its stream was asked for
    }
    EXPECT_FALSE(transceiver->HasInstances());
    EXPECT_TRUE(log.Contains(kServerNotFound, 300));
    if (c.extraLine) EXPECT_TRUE(log.Contains(c.extraLine, 300));
    ExpectRefusal(*world.socket);
  }
}

TEST_F(ClassicalTransceiverTest, ARequestSessionTakenByANewInstanceGetsNoReply) {
  oxtest::ClassicalSessionOptions world(true);
  auto transceiver = Make(world.options);
  transceiver->ParticipantJoined(kPartner, RequestSession());  // no parameter 74: version 0
  EXPECT_TRUE(std::dynamic_pointer_cast<ClassicalFileTransferSerializationLegacy>(
      transceiver->GetParticipantOptions(kPartner)->GetSerialization()));
  transceiver->RemoveParticipant(kPartner);

  auto current = Make(world.options);
  current->UpdateParticipant(kPartner, 3);
  current->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(current->HasInstance(kPartner));
  EXPECT_EQ(made[0]->commands, std::vector<std::uint8_t>{200});
  EXPECT_TRUE(world.socket->Commands().empty());
  EXPECT_EQ(made[0]->GetClassicalOptions()->GetCommandsService(), nullptr);
  // A running transfer: a second RequestSession does not start the session again.
  made[0]->Protocol().SetActive(true);
  current->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
  EXPECT_EQ(made[0]->starts, 1);
  EXPECT_EQ(made[0]->commands.size(), 2u);
}

TEST_F(ClassicalTransceiverTest, WithoutASocketTheRefusalIsLogged) {
  oxtest::ClassicalSessionOptions world(true, false);
  auto transceiver = Make(world.options);
  transceiver->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
  EXPECT_TRUE(log.Contains(L"CFileTransferThreadServer::SendSessionStartFailedReply: Socket is null.", 300));
  // Without session options there is no reply at all.
  log.Clear();
  auto bare = Make(nullptr);
  bare->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
  EXPECT_TRUE(log.Contains(kServerNotFound, 300));
  EXPECT_FALSE(log.Contains(L"Socket is null"));
}

TEST_F(ClassicalTransceiverTest, CommandsWithoutRecipient) {
  oxtest::ClassicalSessionOptions world(true);
  auto transceiver = Make(world.options);
  transceiver->ReceivedLegacyCommand(Command(ClassicalFileTransferCommandType::EndSession), ParticipantMode::Server);
  transceiver->ReceivedLegacyCommand(Command(ClassicalFileTransferCommandType::EndSession), ParticipantMode::Client);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(world.socket->Commands().empty());

  transceiver->ReceivedLegacyCommand(Command(63), ParticipantMode::Client);
  EXPECT_TRUE(log.Contains(L"DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand: Unexpected CommandType 63", 300));
  transceiver->ReceivedLegacyCommand(Command(ClassicalFileTransferCommandType::GetContents), ParticipantMode::Client);
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand: Recipient not found. CommandType 201", 200));
  transceiver->ReceivedLegacyCommand(Command(ClassicalFileTransferCommandType::GetContents),
                                     static_cast<ParticipantMode>(3));
  EXPECT_TRUE(world.socket->Commands().empty());

  // A client-side command its instance does not take is logged too.
  maker.takes = false;
  auto clientOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  auto client = Make(clientOptions);
  client->UpdateParticipant(kPartner, 3);
  client->CreateParticipantInstance(kPartner, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  ASSERT_TRUE(client->HasInstance(kPartner));
  log.Clear();
  client->ReceivedLegacyCommand(Command(ClassicalFileTransferCommandType::Delete), ParticipantMode::Client);
  EXPECT_EQ(made.back()->commands, std::vector<std::uint8_t>{213});
  EXPECT_TRUE(log.Contains(L"Recipient not found. CommandType 213", 200));
}

TEST_F(ClassicalTransceiverTest, SessionCommandsSetWhetherFileTransferIsAllowed) {
  auto bare = Make(nullptr);
  bare->ReceivedLegacyCommand(Command(29), ParticipantMode::None);
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverClassicalFileTransfer::ReceivedLegacySessionCommand: serverInstanceOptions not set", 300));

  oxtest::ClassicalSessionOptions world(true);
  auto transceiver = Make(world.options);
  auto announcement = Command(29);
  announcement->AddParamByte(1, 1);
  transceiver->ReceivedLegacyCommand(announcement, ParticipantMode::None);
  EXPECT_TRUE(transceiver->IsFileTransferAllowed());
  transceiver->ReceivedLegacyCommand(Command(29), ParticipantMode::None);  // no parameter: unchanged
  EXPECT_TRUE(transceiver->IsFileTransferAllowed());
  transceiver->UpdateParticipant(kPartner, 3);
  transceiver->CreateParticipantInstance(kPartner, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  EXPECT_TRUE(transceiver->GetParticipantOptions(kPartner)->GetFlagTwo());

  auto off = Command(29);
  off->AddParamByte(1, 0);
  transceiver->ReceivedLegacyCommand(off, ParticipantMode::None);
  EXPECT_FALSE(transceiver->IsFileTransferAllowed());
}

// The serving instance that a partner's session request makes takes the
// session's access control: only an Allowed file-transfer item enables its
// record (a disabled one refuses the session and every request), and a later
// change reaches the instance made.
TEST_F(ClassicalTransceiverTest, TheServingInstanceIsMadeWithTheSessionsAccessControl) {
  using oxclientbase::RCAccessControl;
  struct Case {
    const char* name;
    std::optional<std::int32_t> profile;
    bool enabled;
  };
  const Case cases[] = {
      {"never told", std::nullopt, false},
      {"view and show", RCAccessControl::ViewAndShow, false},
      {"confirm all", RCAccessControl::ConfirmAll, false},
      {"deny access", RCAccessControl::DenyAccess, false},
      {"full access", RCAccessControl::FullAccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made.clear();
    oxtest::ClassicalSessionOptions world(true);
    auto transceiver = Make(world.options);
    if (c.profile) transceiver->SetSessionAccessControl(RCAccessControl(*c.profile));
    transceiver->UpdateParticipant(kPartner, 3);
    transceiver->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
    ASSERT_EQ(made.size(), 1u);
    const auto record = transceiver->GetParticipantOptions(kPartner)->GetAllowedOperations();
    EXPECT_EQ(record->IsEnabled(), c.enabled);
    transceiver->SetSessionAccessControl(RCAccessControl(c.enabled ? RCAccessControl::ViewAndShow
                                                                   : RCAccessControl::FullAccess));
    EXPECT_EQ(record->IsEnabled(), !c.enabled);
  }
}

TEST_F(ClassicalTransceiverTest, EveryInstanceIsToldWhetherItHasCompany) {
  oxtest::ClassicalSessionOptions world(true);
  auto transceiver = Make(world.options);
  transceiver->UpdateParticipant(kPartner, 3);
  transceiver->UpdateParticipant(kOther, 3);
  transceiver->UpdateParticipants({kPartner, kOther}, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->told.back(), true);
  EXPECT_EQ(made[1]->told.back(), true);

  transceiver->UpdateParticipants({kOther}, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  EXPECT_FALSE(transceiver->HasInstance(kPartner));
  EXPECT_FALSE(transceiver->GetParticipantOptions(kPartner));
  EXPECT_EQ(made[1]->told.back(), false);
  EXPECT_EQ(made.size(), 2u);  // the staying partner keeps its instance
}

TEST_F(ClassicalTransceiverTest, StopEndsTheStreamWaitsOfEveryInstanceAndOfThoseMadeLater) {
  oxtest::ClassicalSessionOptions world(true);
  auto transceiver = Make(world.options);
  transceiver->UpdateParticipant(kPartner, 3);
  transceiver->UpdateParticipant(kOther, 3);
  transceiver->CreateParticipantInstance(kPartner, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  transceiver->Stop();
  EXPECT_EQ(made[0]->GetStreamState(), DataTransceiverInstanceClassicalFileTransferBase::kStreamStopped);
  EXPECT_FALSE(made[0]->WaitUntilStreamReady());
  transceiver->CreateParticipantInstance(kOther, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_FALSE(made[1]->WaitUntilStreamReady());
}

TEST_F(ClassicalTransceiverTest, TheProductsFactoryMakesTheClassicalTransceiver) {
  const DataTransceiverFactory factory = DefaultDataTransceiverFactory();
  ASSERT_TRUE(factory.classicalFileTransfer);
  const std::shared_ptr<IClassicalFileTransferTransceiver> transceiver = factory.classicalFileTransfer(nullptr);
  ASSERT_TRUE(transceiver);
  oxtest::ClassicalSessionOptions world(true);
  transceiver->SetTransferSessionOptions(world.options);
  transceiver->UpdateParticipant(kPartner, 3);
  // No stream opens here: stopped, the serving instance's wait for it ends
  // at once, and the instance goes again.
  transceiver->Stop();
  transceiver->ReceivedLegacyCommand(RequestSession(), ParticipantMode::Server);
  EXPECT_FALSE(log.Contains(L"DataTransceiverClassicalFileTransfer::CreateInstance: no instance for mode 2", 300));
  EXPECT_TRUE(
      log.Contains(L"DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady: stream not ready", 300));
  EXPECT_TRUE(log.Contains(kServerNotFound, 300));
  ExpectRefusal(*world.socket);
}

}  // namespace
}  // namespace oxdatatransceiver
