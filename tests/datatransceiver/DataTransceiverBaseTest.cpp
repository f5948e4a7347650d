/*
 * Exercises the common base of the data transceivers through a recording clipboard. A participant
 * first gets its options, by joining or by an update, and an instance can then be made from those
 * options. Chunk commands go to the instance of their source participant. The doubles write what
 * they are asked to do into one shared journal, and the tests compare its entries in order. The
 * instance and the participant options are also built on their own, to pin what they answer when
 * the objects behind them are null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "datatransceiver/DataTransceiverBaseInstance.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/IFileTransferStatusHandler.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/TransferSocket.h"
#include "participants/ICommonParticipantManager.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/RecordingTransceivers.h"
#include "tests/datatransceiver/TestProtocol.h"
#include "tests/support/RecordingParticipantManager.h"

namespace oxtest::datatransceiver {
namespace {

using oxclientbase::RCAccessControl;
using oxdatatransceiver::TransferParticipantOptions;
using oxdatatransceiver::TransferSessionOptions;

// All three share session 5 and differ in the client number only, so 11, 12 and 13 give the
// ascending order that the journal checks rely on.
constexpr ParticipantIdentifier kAnnB = ParticipantIdentifier::FromClientAndSession(11, 5);
constexpr ParticipantIdentifier kBobB = ParticipantIdentifier::FromClientAndSession(12, 5);
constexpr ParticipantIdentifier kCidB = ParticipantIdentifier::FromClientAndSession(13, 5);

// A status handler that nobody listens to, of either kind.
template <class Interface, class Progress>
class QuietHandler : public Interface {
 public:
  using StatusSignal = typename Interface::StatusSignal;
  // Does nothing, because the tests compare handlers by pointer and never wait for a status.
  void NotifyStatus(oxdatatransceiver::TransferStatusEvent, const std::shared_ptr<Progress>&,
                    const ParticipantIdentifier&) override {}
  // Connects to a real signal, so a caller gets a working connection even though nothing here ever
  // emits it.
  boost::signals2::connection ConnectStatusSlot(const typename StatusSignal::slot_type& slot) override {
    return m_signal.connect(slot);
  }

 private:
  StatusSignal m_signal;
};
using DataHandler = QuietHandler<oxdatatransceiver::IDataTransferStatusHandler, oxdatatransceiver::DataTransferProgress>;
using FileHandler = QuietHandler<oxdatatransceiver::IFileTransferStatusHandler, oxdatatransceiver::FileTransferProgress>;

// Builds the type 7 command with which a participant joins. Parameter 74 carries the version; with
// nullopt it is left out altogether, and the participant is then expected to have version 0.
std::shared_ptr<BCommand> FirstCommand(std::optional<std::int32_t> version) {
  auto command = std::make_shared<BCommand>(7, 2, std::shared_ptr<const BCommand>());
  if (version) command->AddParamInt(74, *version);
  return command;
}

class DataTransceiverBaseTest : public testing::Test {
 protected:
  // Flattens each journal entry to its text and client number, for example "create instance 11".
  // The session is left out, which loses nothing here as every participant used with it has
  // session 5.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const Call& call : journal.Calls()) {
      calls.push_back(call.what + " " + std::to_string(call.participant.GetClientNumber()));
    }
    return calls;
  }
  // Gives the participant options without a version, but no instance; that takes a separate
  // CreateParticipantInstance or UpdateParticipants call.
  void Join(const ParticipantIdentifier& participant) {
    transceiver->ParticipantJoined(participant, FirstCommand(std::nullopt));
  }

  // Declared before the transceiver and so destroyed after it: the transceiver still records into
  // the journal while it is being destroyed.
  Journal journal;
  std::shared_ptr<RecordingClipboard> transceiver =
      std::make_shared<RecordingClipboard>(DataTransceiverType::Clipboard, nullptr, journal);
  const RCAccessControl profile{RCAccessControl::FullAccess};
};

TEST_F(DataTransceiverBaseTest, AParticipantsOptionsKeepTheFirstVersionAndTheHandlersOfTheirMaking) {
  const auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Server);
  // The session options and both handlers are set before the first join, because a participant's
  // options take over what is set when they are made.
  transceiver->SetTransferSessionOptions(sessionOptions);
  const auto data = std::make_shared<DataHandler>();
  const auto file = std::make_shared<FileHandler>();
  transceiver->SetDataTransferStatusHandler(data);
  transceiver->SetFileTransferStatusHandler(file);
  transceiver->ParticipantJoined(kAnnB, FirstCommand(std::nullopt));
  // Ann already has options from the join without a version, so this later 3 is ignored and she
  // stays at 0. Bob likewise keeps 3 when the update below says 5.
  transceiver->ParticipantJoined(kAnnB, FirstCommand(3));
  transceiver->ParticipantJoined(kBobB, FirstCommand(3));
  transceiver->UpdateParticipant(kBobB, 5);
  // Cleared between the making of Bob's and Cid's options: Ann still holds the old data handler
  // afterwards, while Cid gets null. The file handler is left alone, so Cid has it.
  transceiver->SetDataTransferStatusHandler(nullptr);
  // Cid never joins. An update for an unknown participant makes its options too, here with version
  // 2.
  transceiver->UpdateParticipant(kCidB, 2);

  const auto ann = transceiver->GetParticipantOptions(kAnnB);
  const auto bob = transceiver->GetParticipantOptions(kBobB);
  const auto cid = transceiver->GetParticipantOptions(kCidB);
  ASSERT_TRUE(ann && bob && cid);
  EXPECT_EQ(ann->GetPartnerVersion(), 0);
  EXPECT_EQ(bob->GetPartnerVersion(), 3);
  EXPECT_EQ(cid->GetPartnerVersion(), 2);
  EXPECT_EQ(ann->GetParticipantIdentifier(), kAnnB);
  EXPECT_EQ(ann->GetSessionOptions(), sessionOptions);
  EXPECT_EQ(ann->GetTransferKind(), 2);
  EXPECT_EQ(ann->GetDataTransferStatusHandler(), data);
  EXPECT_EQ(ann->GetFileTransferStatusHandler(), file);
  EXPECT_EQ(cid->GetDataTransferStatusHandler(), nullptr);
  EXPECT_EQ(cid->GetFileTransferStatusHandler(), file);
  // Options alone make no instance.
  EXPECT_FALSE(transceiver->HasInstances());
}

TEST_F(DataTransceiverBaseTest, APartnerCannotFillTheParticipantTable) {
  LogCapture log;
  constexpr auto kMax = RecordingClipboard::kMaxParticipants;
  // Fills the table exactly, with client numbers 1 to kMax. The last of them still fits, which is
  // why no line may have been logged after the loop.
  for (std::size_t i = 1; i <= kMax; ++i) {
    transceiver->UpdateParticipant(ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(i), 5), 3);
  }
  EXPECT_TRUE(log.Lines().empty());
  // With a limit of 1024 this is client 1025, the first one too many. It gets no options, and the
  // log names it.
  const auto refused = ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(kMax + 1), 5);
  transceiver->ParticipantJoined(refused, FirstCommand(3));
  EXPECT_EQ(transceiver->GetParticipantOptions(refused), nullptr);
  EXPECT_TRUE(log.Contains(L"DataTransceiverBase::UpdateParticipant: 1024 participants, " + refused.ToString() +
                               L" not added",
                           300));
  // Those in it are still served.
  const auto first = ParticipantIdentifier::FromClientAndSession(1, 5);
  // A full table refuses new participants only. The update finds client 1, and its version remains
  // the 3 of the loop rather than becoming 4.
  transceiver->UpdateParticipant(first, 4);
  ASSERT_NE(transceiver->GetParticipantOptions(first), nullptr);
  EXPECT_EQ(transceiver->GetParticipantOptions(first)->GetPartnerVersion(), 3);
}

TEST_F(DataTransceiverBaseTest, TheParticipantListDecidesWhoLeavesAndWhoGetsAnInstance) {
  for (const ParticipantIdentifier& participant : {kAnnB, kBobB}) {
    Join(participant);
    transceiver->CreateParticipantInstance(participant, profile);
  }
  journal.Clear();
  // Nobody listed: both leave (their transfers aborted first), nothing is made.
  transceiver->UpdateParticipants({}, profile);
  // One participant is finished before the next begins, in ascending order, and the removal is
  // recorded ahead of the aborts it causes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"remove participant 11", "abort participant 11", "instance abort 11",
                                               "remove participant 12", "abort participant 12",
                                               "instance abort 12"}));
  EXPECT_FALSE(transceiver->HasInstances());
  // The options went together with the instance, so both participants have to join again below
  // before they can get a new one.
  EXPECT_EQ(transceiver->GetParticipantOptions(kAnnB), nullptr);

  // Listed: those with options get an instance, in ascending order; the
  // one without options (Cid) gets none.
  Join(kBobB);
  Join(kAnnB);
  journal.Clear();
  // Bob joined first and the list is Cid, Bob, Ann, so the ascending order expected next can come
  // neither from the joins nor from the list.
  transceiver->UpdateParticipants({kCidB, kBobB, kAnnB}, profile);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"create instance 11", "create instance 12"}));
  EXPECT_TRUE(transceiver->HasInstance(kAnnB));
  EXPECT_TRUE(transceiver->HasInstance(kBobB));
  EXPECT_FALSE(transceiver->HasInstance(kCidB));
}

TEST_F(DataTransceiverBaseTest, AnInstanceIsAddedOnceAndChunksReachOnlyAnExistingOne) {
  Join(kAnnB);
  const auto options = transceiver->GetParticipantOptions(kAnnB);
  const auto protocol = std::make_shared<TestProtocol>();
  const auto first = std::make_shared<RecordingInstance>(DataTransceiverType::Clipboard, options, journal);
  const auto withProtocol =
      std::make_shared<RecordingInstance>(DataTransceiverType::Clipboard, options, journal, protocol);
  // Options exist but no instance does yet, and removing nothing is reported as false.
  EXPECT_FALSE(transceiver->RemoveInstance(kAnnB));
  EXPECT_TRUE(transceiver->AddInstance(kAnnB, withProtocol));
  // A second instance for the same participant is turned down and does not replace the first, as
  // the lookup below confirms.
  EXPECT_FALSE(transceiver->AddInstance(kAnnB, first));
  EXPECT_EQ(transceiver->GetInstance(kAnnB), withProtocol);

  auto fromAnn = std::make_shared<BCommand>(63, 4, std::shared_ptr<const BCommand>());
  fromAnn->SetSourceParticipant(kAnnB);
  // Copied before the source is changed, so the two commands differ in their sender only. Bob has
  // no instance, so his chunk goes nowhere, and a null command is skipped as well.
  auto fromBob = std::make_shared<BCommand>(*fromAnn);
  fromBob->SetSourceParticipant(kBobB);
  transceiver->ProcessChunkCommand(fromBob);
  transceiver->ProcessChunkCommand(nullptr);
  transceiver->ProcessChunkCommand(fromAnn);
  // Compares pointers: the very command object that was handed in must arrive, and only Ann's.
  EXPECT_EQ(protocol->processed, (std::vector<std::shared_ptr<BCommand>>{fromAnn}));

  // Its participant's transfers are the protocol's.
  transceiver->RemoveParticipant(kAnnB);
  EXPECT_EQ(protocol->aborts, 1);
  EXPECT_FALSE(transceiver->HasInstance(kAnnB));
}

TEST_F(DataTransceiverBaseTest, AnInstanceWithoutOptionsOrProtocolAnswersTheDefaults) {
  const RecordingInstance bare(DataTransceiverType::Clipboard, nullptr, journal);
  EXPECT_EQ(bare.GetParticipantIdentifier(), ParticipantIdentifier());
  EXPECT_FALSE(bare.IsAnyTransferActive());
  EXPECT_FALSE(bare.IsTransferActive(7));
  // Without options both flags read true, whereas fresh options below give true and false. Code
  // that depends on flag two therefore sees a difference between no options and new ones.
  EXPECT_TRUE(bare.GetOptionsFlagOne());
  EXPECT_TRUE(bare.GetOptionsFlagTwo());
  RecordingInstance mutableBare(DataTransceiverType::Clipboard, nullptr, journal);
  // With no protocol behind the instance both calls simply have to return; there is no result to
  // check.
  mutableBare.ProcessCommand(std::make_shared<BCommand>(63));
  mutableBare.AbortAllTransfers();

  // With options: their flags, 1 and 0 at first.
  const auto options = std::make_shared<TransferParticipantOptions>(3, nullptr, 3);
  // The identifier is not a constructor argument. The instance reads it from the options it was
  // given.
  options->SetParticipantIdentifier(kAnnB);
  const RecordingInstance withOptions(DataTransceiverType::Clipboard, options, journal);
  EXPECT_EQ(withOptions.GetParticipantIdentifier(), kAnnB);
  EXPECT_TRUE(withOptions.GetOptionsFlagOne());
  EXPECT_FALSE(withOptions.GetOptionsFlagTwo());
}

TEST_F(DataTransceiverBaseTest, AGoneTransceiverRemovesEveryParticipantFirst) {
  // Created with Bob first, so the ascending order at the end is the transceiver's own.
  for (const ParticipantIdentifier& participant : {kBobB, kAnnB}) {
    Join(participant);
    transceiver->CreateParticipantInstance(participant, profile);
  }
  journal.Clear();
  // Drops the only owner, so the destructor runs here. Only the instance aborts are expected,
  // without the "remove participant" and "abort participant" entries of an ordinary removal.
  transceiver.reset();
  // As the template removes them: transfers aborted, instance gone.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"instance abort 11", "instance abort 12"}));
}

TEST_F(DataTransceiverBaseTest, ParticipantOptionsReadTheSessionThroughTheSessionOptions) {
  // With null session options each of these getters has to fall back to an empty value instead of
  // following the pointer.
  const TransferParticipantOptions alone(2, nullptr, 0);
  EXPECT_EQ(alone.GetParticipantMode(), ParticipantMode::None);
  EXPECT_EQ(alone.GetOwnParticipantIdentifier(), ParticipantIdentifier());
  EXPECT_EQ(alone.GetTransferSocket(), nullptr);
  EXPECT_TRUE(alone.GetSession().expired());
  EXPECT_FALSE(alone.GetDumpClipboardFormats());
  EXPECT_TRUE(alone.GetParticipantAttributeText().empty());
  EXPECT_TRUE(alone.GetOwnAttributeText().empty());

  // A session whose participant manager knows the local participant.
  class Session : public oxdatatransceiver::ITransferSession {
   public:
    bool PartnerSupportsMeetingCommands() const override { return false; }
    std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return manager; }
    // Names Ann as the local participant, so the own identifier read through session options,
    // session and manager can be told from Bob, the partner set below.
    std::shared_ptr<RecordingParticipantManager> manager = std::make_shared<RecordingParticipantManager>(nullptr, kAnnB);
  };
  // Kept by the test until its end, since the options hand the session out as a weak pointer that
  // has to be locked.
  const auto session = std::make_shared<Session>();
  const auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  const auto socket = oxdatatransceiver::TransferSocket::Create(nullptr);
  sessionOptions->SetSession(std::static_pointer_cast<oxdatatransceiver::ITransferSession>(session));
  sessionOptions->SetTransferSocket(socket);
  sessionOptions->SetDumpClipboardFormats(true);
  TransferParticipantOptions options(3, sessionOptions, 3);
  options.SetParticipantIdentifier(kBobB);
  EXPECT_EQ(options.GetParticipantMode(), ParticipantMode::Client);
  EXPECT_EQ(options.GetOwnParticipantIdentifier(), kAnnB);
  EXPECT_EQ(options.GetTransferSocket(), socket);
  EXPECT_EQ(options.GetSession().lock().get(), session.get());
  EXPECT_TRUE(options.GetDumpClipboardFormats());
  // The expected texts are asked of the manager rather than written out. The last check rules out
  // that the two sides agree merely because both are empty.
  EXPECT_EQ(options.GetParticipantAttributeText(), session->manager->GetParticipantDisplayName(kBobB, 56));
  EXPECT_EQ(options.GetOwnAttributeText(), session->manager->GetParticipantDisplayName(kAnnB, 56));
  EXPECT_FALSE(options.GetParticipantAttributeText().empty());
}

}  // namespace
}  // namespace oxtest::datatransceiver
