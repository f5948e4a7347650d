// The master-message and invitation handlers, fed the class-3 commands the
// network side forwards through the GUI side's endpoint from the hub's end
// (process type 2), their signals received on the GUI backend's strand; and
// their jobs by themselves on a service the test runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/IOServiceStrandDispatcher.h"
#include "gui/backend/InvitationCommandHandler.h"
#include "gui/backend/MessageLayerCommandHandler.h"
#include "tests/gui/channel/GuiEndpointFixture.h"

namespace oxtest::server_message_handlers_test {

namespace {

using oxguibackend::Detail::InvitationCommandHandler;
using oxguibackend::Detail::MessageLayerCommandHandler;
using oxhelper::BCommand;
using Result = oxclientbase::CBCommandCallback::ECallbackResult;

// What the four signals delivered, each with whether it ran on the strand.
struct Received {
  std::string signal;
  std::shared_ptr<BCommand> command;
  // Filled by the answer signal alone; the other three signals carry no result, so it stays empty
  // for them.
  std::optional<Result> result;
  bool onStrand = false;
};

// Writes down what the handlers' four signals deliver. The slots can run on the strand's thread
// while the test reads from its own, so the list is reached under the mutex.
class Subscriber {
 public:
  // The handlers are used just to connect and are not kept, so a test can release them while the
  // subscriber lives on.
  Subscriber(MessageLayerCommandHandler& messages, InvitationCommandHandler& invitations,
             std::shared_ptr<oxclientbase::IDispatcher> strand)
      : m_strand(std::move(strand)) {
    m_connections.push_back(messages.GetMessageSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add("message", command); }));
    m_connections.push_back(messages.GetAnswerSignal().connect(
        [this](const std::shared_ptr<BCommand>& command, Result result) { Add("answer", command, result); }));
    m_connections.push_back(invitations.GetDirectSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add("direct", command); }));
    m_connections.push_back(invitations.GetInvitationSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add("invitation", command); }));
  }
  // Returns a copy made under the lock, so the caller can walk through it while more signals
  // arrive.
  std::vector<Received> All() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
  }

 private:
  void Add(const std::string& signal, const std::shared_ptr<BCommand>& command,
           std::optional<Result> result = std::nullopt) {
    // Asked in the slot itself, because the answer depends on the thread and the job that are
    // running at this moment.
    const bool onStrand = m_strand && m_strand->IsCurrent();
    std::lock_guard lock(m_mutex);
    m_received.push_back({signal, command, result, onStrand});
  }

  const std::shared_ptr<oxclientbase::IDispatcher> m_strand;
  mutable std::mutex m_mutex;
  std::vector<Received> m_received;
  // Declared last and so destroyed first: the slots are disconnected before the list and the mutex
  // they use go away.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

// Builds a class 3, type 31 command with the kind in parameter 7 and the mode in parameter 30. An
// absent value leaves its parameter out instead of writing 0, which lets a test tell a missing
// mode from an invalid one.
std::shared_ptr<BCommand> MessageToClient(std::optional<std::int32_t> kind, std::optional<std::int32_t> mode = {}) {
  auto command = std::make_shared<BCommand>(31, 3, std::shared_ptr<const BCommand>());
  if (kind) command->AddParamInt(7, *kind);
  if (mode) command->AddParamInt(30, *mode);
  return command;
}

// A join command of class 4, type 48 in its wire form.
BCommand JoinCommand() {
  BCommand join(48, 4, std::shared_ptr<const BCommand>());
  join.AddParamUInt(1, 4711);
  join.AddParamString(2, L"meeting m12-345-678");
  return join;
}

// Kind 16 marks an invitation, and parameter 34 carries the nested command as bytes. An empty
// vector leaves the parameter out altogether.
std::shared_ptr<BCommand> Invitation(const std::vector<std::uint8_t>& nested) {
  auto command = MessageToClient(16);
  if (!nested.empty()) command->AddParam(34, nested.data(), nested.size());
  return command;
}

// The serialized form is a length and a buffer; the bytes are copied because the buffer belongs to
// the local tuple.
std::vector<std::uint8_t> Bytes(const BCommand& command) {
  const oxhelper::ByteArrayTuple wire = command.Serialize();
  return std::vector<std::uint8_t>(wire.second.get(), wire.second.get() + wire.first);
}

class ServerMessageHandlersTest : public GuiEndpointFixture {
 protected:
  void SetUp() override {
    GuiEndpointFixture::SetUp();
    StartWithHub();
    // Both handlers register at the same endpoint and both deal with type 31 commands, so each has
    // to pass over the kind that belongs to the other.
    messages->RegisterForCommands(messages, endpoint);
    invitations->RegisterForCommands(invitations, endpoint);
  }
  void TearDown() override {
    // The strand's service is stopped before the base fixture takes the channel down, so no job is
    // still delivering signals during the rest of the teardown.
    strandService.Stop();
    GuiEndpointFixture::TearDown();
  }

  // The command from the hub to the GUI, then a type-72 mark behind it: once
  // the mark's direct signal came, the command's jobs have run (the strand
  // keeps their order). What the command made, without the mark.
  std::vector<Received> Deliver(const std::shared_ptr<BCommand>& command) {
    subscriber.Clear();
    auto mark = std::make_shared<BCommand>(72, 3, std::shared_ptr<const BCommand>());
    // The number grows with each delivery, so a mark that arrives late from an earlier one is not
    // taken for this one.
    mark->AddParamUInt(1, ++marks);
    hub->SendCommand(command, 2, -1);
    hub->SendCommand(mark, 2, -1);
    const auto isMark = [&](const Received& received) {
      return received.signal == "direct" && received.command->GetParamUInt(1).second == marks;
    };
    std::vector<Received> made;
    // Each try takes a fresh copy, and the one that ends with the mark is kept, so the result and
    // the condition come from the same moment.
    const bool marked = Eventually([&] {
      made = subscriber.All();
      return !made.empty() && isMark(made.back());
    });
    EXPECT_TRUE(marked) << "the mark did not arrive";
    // The mark is removed only when it was seen; otherwise the last entry is a real signal and
    // stays in the result.
    if (marked) made.pop_back();
    return made;
  }

  // The order of these members matters: the strand needs the service, the handlers need the
  // strand, and the subscriber connects to both handlers as it is built.
  RunningService strandService;
  const std::shared_ptr<oxguibackend::IOServiceStrandDispatcher> strand =
      std::make_shared<oxguibackend::IOServiceStrandDispatcher>(strandService.io);
  const std::shared_ptr<MessageLayerCommandHandler> messages = std::make_shared<MessageLayerCommandHandler>(strand);
  const std::shared_ptr<InvitationCommandHandler> invitations = std::make_shared<InvitationCommandHandler>(strand);
  Subscriber subscriber{*messages, *invitations, strand};
  std::uint32_t marks = 0;
};

// ---- through the channel ---------------------------------------------------------------------

TEST_F(ServerMessageHandlersTest, AMasterMessageReachesItsSignalOnceByItsMode) {
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> command;
    std::vector<std::string> signals;
    const wchar_t* line;  // at level 100
  } cases[] = {
      {"mode 1", MessageToClient(6, 1), {"message"}, nullptr},
      {"mode 2", MessageToClient(6, 2), {"answer"}, nullptr},
      {"mode 3", MessageToClient(6, 3), {},
       L"MessageLayerCommandHandler::HandleMasterMessage(): Invalid mode (3) in MasterMessage."},
      {"no mode", MessageToClient(6), {},
       L"MessageLayerCommandHandler::HandleMasterMessage(): No mode info in MasterMessage."},
      {"another kind", MessageToClient(5, 1), {}, nullptr},
      {"no kind", MessageToClient(std::nullopt, 1), {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // For rows without signals the mark gives the result its meaning: the command has been dealt
    // with and made nothing, and is not merely still on its way.
    const std::vector<Received> made = Deliver(c.command);
    std::vector<std::string> signals;
    for (const Received& received : made) {
      signals.push_back(received.signal);
      EXPECT_TRUE(received.onStrand);
      // The command has crossed the channel and is a different object by now, so its contents are
      // compared and not the pointers.
      EXPECT_EQ(received.command->GetParamInt(30), c.command->GetParamInt(30));
      EXPECT_EQ(received.command->GetCommandType(), 31);
      if (received.signal == "answer") EXPECT_EQ(received.result, std::optional<Result>(Result::Result_Answer));
    }
    // Comparing the whole list also catches a signal sent twice or a second signal beside the
    // right one.
    EXPECT_EQ(signals, c.signals);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line, 100));
    } else {
      EXPECT_FALSE(log.Contains(L"MessageLayerCommandHandler::HandleMasterMessage()"));
    }
  }
}

TEST_F(ServerMessageHandlersTest, AnInvitationCarriesItsJoinCommandAndAGarbledOneOnlyALine) {
  const BCommand join = JoinCommand();
  // The join command is serialized into parameter 34 of a type 31 command, and the handler has to
  // unpack it again.
  std::vector<Received> made = Deliver(Invitation(Bytes(join)));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].signal, "invitation");
  EXPECT_TRUE(made[0].onStrand);
  // The signal delivers the nested class 4 command, not the type 31 command around it.
  EXPECT_EQ(*made[0].command, join);
  EXPECT_EQ(made[0].command->GetCommandClass(), 4);

  const std::wstring line =
      L"InvitationCommandHandler::HandleMessageToClientCommand(): deserialize Pennyfold command exception: "
      L"not enough data";
  // Two bytes are too short for a command, and the empty vector leaves parameter 34 out; both end
  // in the same line and no signal.
  for (const auto& nested : {std::vector<std::uint8_t>{0x01, 0x02}, std::vector<std::uint8_t>{}}) {
    SCOPED_TRACE(nested.size());
    log.Clear();
    EXPECT_TRUE(Deliver(Invitation(nested)).empty());
    EXPECT_TRUE(log.Contains(line, 300));
  }

  // Kind 6 is no invitation, kind 16 no master message.
  log.Clear();
  made = Deliver(MessageToClient(6, 1));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].signal, "message");
  // A kind 6 command has no parameter 34, so the invitation handler would log a failed read if it
  // unpacked before looking at the kind.
  EXPECT_FALSE(log.Contains(L"InvitationCommandHandler"));
  made = Deliver(Invitation(Bytes(join)));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].signal, "invitation");
  EXPECT_FALSE(log.Contains(L"MessageLayerCommandHandler"));
}

TEST_F(ServerMessageHandlersTest, ATypeSeventyTwoReachesTheDirectSignalWithItsParameters) {
  auto direct = std::make_shared<BCommand>(72, 3, std::shared_ptr<const BCommand>());
  // Parameters 7 and 30 hold what a mode 1 master message would hold. The type has to decide
  // first, so the command gives one direct signal and no message signal.
  direct->AddParamInt(7, 6);
  direct->AddParamInt(30, 1);
  direct->AddParamString(9, L"whatever it holds");
  const std::vector<Received> made = Deliver(direct);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].signal, "direct");
  EXPECT_TRUE(made[0].onStrand);
  for (const std::uint8_t id : {7, 30, 9}) EXPECT_EQ(made[0].command->GetParam(id), direct->GetParam(id)) << int(id);
}

// ---- the jobs by themselves ------------------------------------------------------------------

struct Jobs {
  // No thread runs this service, so posted jobs wait until the test calls run and the state before
  // them can be checked without any timing.
  boost::asio::io_context io;
  std::shared_ptr<oxguibackend::IOServiceStrandDispatcher> strand =
      std::make_shared<oxguibackend::IOServiceStrandDispatcher>(io);
  std::shared_ptr<MessageLayerCommandHandler> messages = std::make_shared<MessageLayerCommandHandler>(strand);
  std::shared_ptr<InvitationCommandHandler> invitations = std::make_shared<InvitationCommandHandler>(strand);
  Subscriber subscriber{*messages, *invitations, strand};
};

TEST(ServerMessageHandlerJobsTest, TheHandlersAnswerAtOnceAndTheirJobsRunOnTheStrandLater) {
  Jobs jobs;
  const auto direct = std::make_shared<BCommand>(72, 3, std::shared_ptr<const BCommand>());
  // The return value says that the command was accepted, not that its signal was sent; the empty
  // list below shows that the job is still waiting.
  EXPECT_TRUE(jobs.invitations->HandleIpcCommand(direct));
  EXPECT_TRUE(jobs.messages->HandleIpcCommand(MessageToClient(6, 1)));
  EXPECT_TRUE(jobs.subscriber.All().empty());
  // Runs the waiting jobs on this thread and returns when none are left. Both handlers post to one
  // strand, so the direct signal comes before the message, as they were posted.
  jobs.io.run();
  const std::vector<Received> made = jobs.subscriber.All();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].signal, "direct");
  // The pointers are compared here: without the channel nothing is serialized, so the subscriber
  // gets the very object that was handed in.
  EXPECT_EQ(made[0].command, direct) << "the command itself";
  EXPECT_EQ(made[1].signal, "message");
  EXPECT_TRUE(made[0].onStrand && made[1].onStrand);
}

TEST(ServerMessageHandlerJobsTest, AHandlerReleasedBeforeItsJobRanMakesNothing) {
  Jobs jobs;
  // With living handlers these three commands would give an answer, an invitation and a direct
  // signal, so an empty list is due to the release alone.
  EXPECT_TRUE(jobs.messages->HandleIpcCommand(MessageToClient(6, 2)));
  EXPECT_TRUE(jobs.invitations->HandleIpcCommand(Invitation(Bytes(JoinCommand()))));
  EXPECT_TRUE(jobs.invitations->HandleIpcCommand(std::make_shared<BCommand>(72, 3, std::shared_ptr<const BCommand>())));
  // These are the last owners the test holds. A waiting job must not keep its handler alive, or
  // the signals would still be sent when the service runs.
  jobs.messages.reset();
  jobs.invitations.reset();
  jobs.io.run();
  EXPECT_TRUE(jobs.subscriber.All().empty());
}

TEST(ServerMessageHandlerJobsTest, AHandlerNotOwnedBySharedPointerRefusesWithBadWeakPtr) {
  boost::asio::io_context io;
  // The handlers stand on the stack without a shared owner, so they cannot obtain the weak
  // reference to themselves that their jobs need. The caller gets the exception at once, not a job
  // that does nothing.
  MessageLayerCommandHandler messages(std::make_shared<oxguibackend::IOServiceStrandDispatcher>(io));
  InvitationCommandHandler invitations(std::make_shared<oxguibackend::IOServiceStrandDispatcher>(io));
  EXPECT_THROW(messages.HandleIpcCommand(MessageToClient(6, 1)), std::bad_weak_ptr);
  EXPECT_THROW(invitations.HandleIpcCommand(MessageToClient(16)), std::bad_weak_ptr);
  // poll returns the number of jobs it ran, so 0 shows that both calls threw before they had
  // posted anything.
  EXPECT_EQ(io.poll(), 0u);
}

}  // namespace

}  // namespace oxtest::server_message_handlers_test
