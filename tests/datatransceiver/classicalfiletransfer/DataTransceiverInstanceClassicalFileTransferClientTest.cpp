// The client instance against a scripted partner: the session request and
// the root listing after it, the requests of the user interface and the
// partner's replies and errors, the busy state, a stream that never opens,
// EndSession, Reset, and what the instance tells the partner when it goes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "support/Eventually.h"
#include "support/HexText.h"
#include "support/IoThread.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalStreamProtocol.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"

namespace oxdatatransceiver {
namespace {

using oxhelper::BCommand;
using oxtest::Eventually;

// Timers of the seam that expire as soon as they are asked for (the wait's
// 30 s pass at once); every delay asked for is kept.
class ClientTestTimers : public std::enable_shared_from_this<ClientTestTimers> {
 public:
  // Each timer shares ownership of the recorder, so a delay can still be noted if a timer outlives
  // the fixture's own pointer. The io context is held by plain reference and must outlive the
  // timer.
  class Timer : public oxhelper::IDeadlineTimer {
   public:
    Timer(std::shared_ptr<ClientTestTimers> owner, boost::asio::io_context& io) : owner_(std::move(owner)), io_(io) {}
    void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) override {
      owner_->Requested(delay);
      // The handler gets a default error code, which reads as a normal expiry and not as a
      // cancellation. It is posted, not called here, so that it never runs inside the caller's own
      // AsyncWait, where the caller may still be setting up its wait or holding a lock.
      boost::asio::post(io_, [handler = std::move(handler)] { handler({}); });
    }
    // Nothing is withdrawn: once posted, a handler still runs after Cancel. Code using this seam
    // therefore meets an expiry even when it has just cancelled the timer.
    void Cancel() override {}

   private:
    std::shared_ptr<ClientTestTimers> owner_;
    boost::asio::io_context& io_;
  };

  // The returned factory keeps this object alive through `self`. shared_from_this needs an owner
  // that is already a shared_ptr, so the object has to be made with make_shared, as the fixture
  // does.
  oxhelper::DeadlineTimerFactory Factory() {
    auto self = shared_from_this();
    return [self](boost::asio::io_context& io) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
      return std::make_unique<Timer>(self, io);
    };
  }
  // Returns a copy taken under the lock, because a wait may be asked for on another thread while
  // the test reads the list.
  std::vector<long> Delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  // Delays are kept in whole milliseconds and in the order they were asked for, so a wait of 30 s
  // is stored as 30000.
  void Requested(const boost::posix_time::time_duration& delay) {
    std::lock_guard lock(mutex_);
    delays_.push_back(static_cast<long>(delay.total_milliseconds()));
  }

  mutable std::mutex mutex_;
  std::vector<long> delays_;
};

// A socket that fails on EndSession (the session is torn down under it).
class ClientTestThrowingSocket : public oxtest::RecordingTransferSocket {
 public:
  // The throw comes before the base class sees the command, so a failed EndSession is not recorded
  // as sent. Commands of other types take the normal path and are recorded.
  std::int32_t SendCommand(BCommand& command, const ReplyCallback& reply, std::int32_t priorityClass,
                           std::uint32_t processTypes) override {
    if (command.GetCommandType() == ClassicalFileTransferCommandType::EndSession)
      throw std::runtime_error("socket closed");
    return RecordingTransferSocket::SendCommand(command, reply, priorityClass, processTypes);
  }
};

// Plays the partner and the user interface around one client instance. Make builds the client, Got
// takes what it sent, Reply and Error build an answer to that request, Send feeds the answer in,
// and Called waits for the resulting call on the status handler. Begin runs the opening exchange
// for tests that start from an idle client.
class ClassicalClientTest : public ::testing::Test {
 protected:
  // The service is created by its member initializer, so it already exists when the body starts
  // it. The previous log level is kept because the level is global and the destructor has to put
  // it back for other tests.
  ClassicalClientTest() : level_(oxhelper::GetLogLevel()) {
    oxhelper::SetLogLevel(50);
    service->Start();
  }
  ~ClassicalClientTest() override {
    // The instance goes first, while the service it was given still runs; going is itself an
    // action that sends a command and calls the handler. After a test that already dropped the
    // instance this does nothing.
    instance.reset();
    service->Stop();
    oxhelper::SetLogLevel(level_);
  }

  // A client of a partner of the version over a meeting session (commands
  // on the file stream); its stream opened as 5 unless told otherwise.
  void Make(std::int32_t version, bool openStream = true,
            std::shared_ptr<oxtest::RecordingTransferSocket> withSocket = nullptr) {
    // The socket, options and protocol are new on each call, while the service, timers, session
    // and handler are shared. After a second Make, Got therefore reads only the new client's
    // commands, but the handler may still hold calls from the old one.
    socket = withSocket ? withSocket : std::make_shared<oxtest::RecordingTransferSocket>();
    sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
    sessionOptions->SetSession(session);
    sessionOptions->SetTransferSocket(socket);
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, version);
    options->SetCommandsService(service);
    options->SetClientStatusHandler(handler);
    protocol = std::make_shared<oxtest::ClassicalStreamProtocol>();
    // On a second Make the new client is constructed before the assignment releases the old one.
    // The old client's closing call then lands in the shared handler, so a test that compares
    // calls exactly has to clear the handler first.
    instance = std::make_shared<DataTransceiverInstanceClassicalFileTransferClient>(options, protocol, service,
                                                                                   timers->Factory(), &io.io);
    // The order matters: OpenStream registers the request that Open then answers. Without the Open
    // the client stays without a stream, and whatever needs one runs into the timers.
    instance->OpenStream();
    if (openStream) protocol->Open(5);
  }

  // The commands the partner got since the last call, once there are `count`.
  std::vector<BCommand> Got(std::size_t count) {
    // Commands are gathered over several polls because TakeNew hands out each one only once. The
    // result can hold more than `count`, since everything new is taken. The check is an EXPECT
    // because a gtest ASSERT cannot be used in a function that returns a value.
    std::vector<BCommand> got;
    EXPECT_TRUE(Eventually([&] {
      for (BCommand& command : socket->TakeNew()) got.push_back(std::move(command));
      return got.size() >= count;
    })) << "got " << got.size() << " of " << count;
    return got;
  }
  // The partner's reply to the operation of `request`.
  static std::shared_ptr<BCommand> Reply(const BCommand& request, std::uint8_t type) {
    // The operation id copied from the request is what ties the reply to the waiting operation.
    // The protocol value must match too: a listing reply with another value ends the operation
    // without a report.
    auto reply = std::make_shared<BCommand>(type);
    reply->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
    reply->AddParamUInt(ClassicalFileTransferParam::OperationId, Id(request));
    return reply;
  }
  // Carries only the error type. Details such as the refused request or the result code are added
  // by the test, because which of them counts depends on the type.
  static std::shared_ptr<BCommand> Error(const BCommand& request, std::int32_t type) {
    auto error = Reply(request, ClassicalFileTransferCommandType::Error);
    error->AddParamInt(ClassicalFileTransferParam::ErrorType, type);
    return error;
  }
  static std::uint32_t Id(const BCommand& command) {
    return command.GetParamUInt(ClassicalFileTransferParam::OperationId).second;
  }
  // Gives the raw parameter bytes, so integers appear with the lowest byte first: stream 5 reads
  // 05000000.
  static std::string Hex(const BCommand& command, std::uint8_t id) { return oxtest::HexText(command.GetParam(id)); }
  // The result tells whether the client took the command as its own. It is false for a Reset
  // without an id and for a reply naming an unknown operation.
  bool Send(const std::shared_ptr<BCommand>& command) { return instance->ProcessClassicalCommand(command); }
  // Polls because the handler may be called on another thread, after Send has returned.
  bool Called(const std::string& call) const {
    return Eventually([&] { return handler->Has(call); });
  }
  // Starts and answers the session and the root listing.
  void Begin() {
    ASSERT_TRUE(instance->Start());
    // The listing request is sent only after the session reply, so the two have to be answered one
    // after the other.
    const BCommand session = Got(1)[0];
    Send(Reply(session, ClassicalFileTransferCommandType::Session));
    const BCommand listing = Got(1)[0];
    Send(Reply(listing, ClassicalFileTransferCommandType::GetContents));
    // The two spaces are intended: the root's path is empty and would stand between them.
    ASSERT_TRUE(Called("OnContentsReceived  0"));
    // The report can reach the handler before the operation has left the queue. Waiting for an
    // empty queue makes sure that the test's first request is sent at once and that queue sizes
    // start from zero.
    ASSERT_TRUE(Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
    handler->Clear();
  }

  const int level_;
  // Declared before the timers and the instance so that it is destroyed after them; the timers
  // refer to its io context.
  oxtest::IoThread io;
  std::shared_ptr<DataTransceiverCommandsService> service =
      std::make_shared<DataTransceiverCommandsService>(L"Handle incoming ClassicalFT commands");
  std::shared_ptr<ClientTestTimers> timers = std::make_shared<ClientTestTimers>();
  std::shared_ptr<oxtest::peers::RecordingClientStatusHandler> handler =
      std::make_shared<oxtest::peers::RecordingClientStatusHandler>();
  // This and the other pointers without an initializer stay null until Make fills them.
  std::shared_ptr<oxtest::RecordingTransferSocket> socket;
  std::shared_ptr<oxtest::ClassicalSession> session = std::make_shared<oxtest::ClassicalSession>(true);
  std::shared_ptr<TransferSessionOptions> sessionOptions;
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<oxtest::ClassicalStreamProtocol> protocol;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferClient> instance;
  oxtest::LogCapture log;
};

TEST_F(ClassicalClientTest, StartRequestsTheSessionWhoseReplySetsThePartnerFlagAndListsTheRoot) {
  struct Case {
    const char* name;
    const char* value;  // parameter 21 of the reply, hex; none when null
    std::uint8_t flag;
  };
  // The values are bytes in wire order, lowest first: 00000100 is 0x00010000 and gives flag 0,
  // 01000100 is 0x00010001 and gives flag 1. A reply without the parameter counts as current.
  const Case cases[] = {{"old session value", "00000100", 0}, {"current", "01000100", 1}, {"none", nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler->Clear();
    Make(3);
    // Starts from the opposite of the expected flag, so that the final check can only pass if the
    // reply wrote it. This matters most for the reply without a value, where leaving the flag
    // alone would otherwise go unnoticed.
    options->SetPartnerFlag(c.flag == 0 ? 1 : 0);
    ASSERT_TRUE(instance->Start());
    const BCommand session = Got(1)[0];
    EXPECT_EQ(session.GetCommandType(), 200);
    EXPECT_EQ(Hex(session, 1), "e9030000");
    EXPECT_EQ(Hex(session, 21), "01000100");
    EXPECT_EQ(Hex(session, 246), "05000000");
    EXPECT_TRUE(session.HasParam(36));

    auto reply = Reply(session, ClassicalFileTransferCommandType::Session);
    if (c.value) {
      const std::string bytes = c.value;
      std::uint32_t value = 0;
      // Reads the byte pairs from the last to the first, since the lowest byte comes first. For
      // 00000100 the steps are 00, 01, 00, 00, which makes 0x00010000.
      for (int i = 3; i >= 0; --i) value = (value << 8) | std::stoul(bytes.substr(2 * i, 2), nullptr, 16);
      reply->AddParamUInt(ClassicalFileTransferParam::SessionVersion, value);
    }
    EXPECT_TRUE(Send(reply));
    const BCommand listing = Got(1)[0];
    EXPECT_EQ(listing.GetCommandType(), 201);
    EXPECT_EQ(Hex(listing, 42), "00");
    EXPECT_EQ(Hex(listing, 2), "0000");  // "" with its terminator
    // Every operation needs an id of its own, or a reply to the session could be taken for one to
    // the listing.
    EXPECT_NE(Id(listing), Id(session));
    EXPECT_TRUE(Called("OnClientSessionStarted"));
    EXPECT_EQ(options->GetPartnerFlag(), c.flag);
  }
}

TEST_F(ClassicalClientTest, ListingsAppendASlashToAPathWithoutOne) {
  Make(3);
  Begin();
  struct Case {
    std::string path;
    std::string sent;
  };
  // Only a non-empty path that ends in neither kind of slash is changed. A trailing backslash
  // counts as a separator and is kept as it is, and the empty root path must stay empty.
  const Case cases[] = {{"a", "a/"}, {"", ""}, {"/", "/"}, {"\\", "\\"}, {"a\\", "a\\"}, {"x/y/", "x/y/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    handler->Clear();
    instance->GetContents(c.path, 1);
    const BCommand request = Got(1)[0];
    // The path travels twice, as UTF-8 in parameter 37 and as UTF-16 in parameter 2, and both must
    // carry the appended slash.
    EXPECT_EQ(request.GetParamStringA(37).second, c.sent);
    EXPECT_EQ(request.GetParamString(2).second, oxhelper::StringToWString(c.sent));
    EXPECT_EQ(Hex(request, 42), "01");
    auto reply = Reply(request, ClassicalFileTransferCommandType::GetContents);
    auto group = std::make_shared<FileGroup>(c.sent);
    group->AddFile(MakeFile("one"));
    options->GetSerialization()->AddFileGroup(*reply, group);
    EXPECT_TRUE(Send(reply));
    EXPECT_TRUE(Eventually([&] {
      const auto listing = handler->LastListing();
      return handler->Calls().size() >= 2 && listing && listing->GetFileCount() == 1;
    }));
  }
  // The root was among the cases too, but its listing held one file, so it did not count as empty.
  EXPECT_FALSE(handler->Has("OnEmptyRootListing"));

  // An empty root listing is reported as such first; a reply whose
  // protocol value is not ours ends the listing silently.
  handler->Clear();
  instance->GetContents("", 0);
  EXPECT_TRUE(Send(Reply(Got(1)[0], ClassicalFileTransferCommandType::GetContents)));
  EXPECT_TRUE(Called("OnContentsReceived  0"));
  const std::vector<std::string> calls = handler->Calls();
  const auto empty = std::find(calls.begin(), calls.end(), "OnEmptyRootListing");
  // A missing call makes find return the end, which is not less than any position, so this fails
  // both when the empty-root report is absent and when it comes too late.
  EXPECT_LT(empty, std::find(calls.begin(), calls.end(), "OnContentsReceived  0"));
  handler->Clear();
  instance->GetContents("b", 0);
  auto foreign = Reply(Got(1)[0], ClassicalFileTransferCommandType::GetContents);
  // Reply has already added the right protocol value, so it is removed before the other one goes
  // in.
  foreign->RemoveParam(ClassicalFileTransferParam::ProtocolValue);
  foreign->AddParamInt(ClassicalFileTransferParam::ProtocolValue, 1000);
  EXPECT_TRUE(Send(foreign));
  // The empty queue shows that the reply was handled. Without this wait the next check could pass
  // merely because nothing had been processed yet.
  EXPECT_TRUE(Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
  EXPECT_FALSE(handler->Has("OnContentsReceived  0"));
}

TEST_F(ClassicalClientTest, ErrorsEndTheOperationsThatExpectThem) {
  Make(3);
  Begin();
  struct Case {
    const char* name;
    std::uint8_t request;
    std::int32_t errorType;
    const char* call;  // null: the operation keeps waiting
  };
  // The same error type can mean different things to different requests: 11 ends a rename but
  // leaves a delete waiting. The numbers in the expected calls, 6 and 183, come from parameters
  // added to the error below.
  const Case cases[] = {
      {"listing failed", ClassicalFileTransferCommandType::GetContents, 3, "OnContentsFailed"},
      {"listing of an empty path", ClassicalFileTransferCommandType::GetContents, 7, "OnContentsFailed"},
      {"listing refused", ClassicalFileTransferCommandType::GetContents, 2, "OnRequestRefused 6"},
      {"create failed", ClassicalFileTransferCommandType::CreateDirectory, 0, "OnDirectoryCreateResult in 183"},
      {"rename invalid", ClassicalFileTransferCommandType::Rename, 8, "OnRequestInvalid"},
      {"rename failed", ClassicalFileTransferCommandType::Rename, 11, "OnRenameFailed 183"},
      {"delete invalid", ClassicalFileTransferCommandType::Delete, 8, "OnRequestInvalid"},
      {"delete, unlisted error", ClassicalFileTransferCommandType::Delete, 11, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler->Clear();
    switch (c.request) {
      case ClassicalFileTransferCommandType::GetContents:
        instance->GetContents("dir", 0);
        break;
      case ClassicalFileTransferCommandType::CreateDirectory:
        instance->CreateDirectory("in");
        break;
      case ClassicalFileTransferCommandType::Rename:
        instance->Rename("dir", L"a", L"b");
        break;
      default:
        instance->Delete("dir", {"a"});
        break;
    }
    const BCommand request = Got(1)[0];
    EXPECT_EQ(request.GetCommandType(), c.request);
    auto error = Error(request, c.errorType);
    error->AddParamInt(ClassicalFileTransferParam::RefusedRequest, 6);  // also parameter 7 of the refusal
    // All details go into every error, whatever its type, so the expected call also shows which of
    // them the client reads for that type.
    error->AddParamInt(ClassicalFileTransferParam::Result, 183);
    error->AddParamString(ClassicalFileTransferPath::Target.utf16, L"in");
    EXPECT_TRUE(Send(error));
    if (c.call) {
      EXPECT_TRUE(Called(c.call));
      EXPECT_TRUE(Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
    } else {
      // An error the delete does not expect must leave it in the queue. It is then aborted, which
      // is what ends it and produces the finished report.
      EXPECT_EQ(instance->GetOperationQueue()->Size(), 1u);
      instance->AbortTransfer();
      EXPECT_TRUE(Called("OnDeleteFinished"));
      Got(1);  // its Abort
    }
  }
}

// The errors that end an operation end it whether or not anyone hears of
// them: with no status handler (the user interface gone) the queue moves on
// all the same, instead of the operation waiting for a reply that never
// comes.
TEST_F(ClassicalClientTest, ErrorsEndTheirOperationsWithoutAStatusHandler) {
  Make(3);
  Begin();
  // Has to come after Begin, which waits for calls on the handler. The fixture keeps its own
  // pointer, so the test can check at the end that nothing reached it.
  options->SetClientStatusHandler(nullptr);
  struct Case {
    const char* name;
    std::uint8_t request;
    std::int32_t errorType;
  };
  // Holds only errors that end their operation; one that left it waiting would block all the cases
  // after it.
  const Case cases[] = {
      {"listing refused", ClassicalFileTransferCommandType::GetContents, 2},
      {"listing failed", ClassicalFileTransferCommandType::GetContents, 3},
      {"listing of an empty path", ClassicalFileTransferCommandType::GetContents, 7},
      {"create refused", ClassicalFileTransferCommandType::CreateDirectory, 2},
      {"create failed", ClassicalFileTransferCommandType::CreateDirectory, 0},
      {"rename refused", ClassicalFileTransferCommandType::Rename, 2},
      {"rename invalid", ClassicalFileTransferCommandType::Rename, 8},
      {"rename failed", ClassicalFileTransferCommandType::Rename, 11},
      {"delete refused", ClassicalFileTransferCommandType::Delete, 2},
      {"delete invalid", ClassicalFileTransferCommandType::Delete, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.request) {
      case ClassicalFileTransferCommandType::GetContents:
        instance->GetContents("dir", 0);
        break;
      case ClassicalFileTransferCommandType::CreateDirectory:
        instance->CreateDirectory("in");
        break;
      case ClassicalFileTransferCommandType::Rename:
        instance->Rename("dir", L"a", L"b");
        break;
      default:
        instance->Delete("dir", {"a"});
        break;
    }
    const BCommand request = Got(1)[0];
    // Stops the test here because a request of another type would mean that the cases are out of
    // step, and later answers would go to the wrong operation.
    ASSERT_EQ(request.GetCommandType(), c.request);
    auto error = Error(request, c.errorType);
    error->AddParamInt(ClassicalFileTransferParam::RefusedRequest, 6);
    error->AddParamInt(ClassicalFileTransferParam::Result, 183);
    EXPECT_TRUE(Send(error));
    // The next case's request would wait behind this one.
    ASSERT_TRUE(Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
  }
  EXPECT_TRUE(handler->Calls().empty()) << ::testing::PrintToString(handler->Calls());
}

TEST_F(ClassicalClientTest, RepliesOfCreateRenameAndDelete) {
  Make(3);
  Begin();
  instance->CreateDirectory("in");
  BCommand request = Got(1)[0];
  EXPECT_EQ(request.GetParamStringA(38).second, "in");
  EXPECT_EQ(request.GetParamString(25).second, L"in");
  auto created = Reply(request, ClassicalFileTransferCommandType::CreateDirectory);
  // No result parameter is set, and the client reports that success as 0, where the failed
  // creation elsewhere reports the code it was sent.
  created->AddParamString(25, L"in");
  EXPECT_TRUE(Send(created));
  EXPECT_TRUE(Called("OnDirectoryCreateResult in 0"));

  instance->Rename("dir", L"\u00e4.txt", L"b.txt");
  request = Got(1)[0];
  EXPECT_EQ(request.GetParamStringA(37).second, "dir");
  EXPECT_EQ(request.GetParamStringA(40).second, "\xC3\xA4.txt");
  EXPECT_EQ(request.GetParamString(27).second, L"\u00e4.txt");
  EXPECT_EQ(request.GetParamStringA(41).second, "b.txt");
  auto renamed = Reply(request, ClassicalFileTransferCommandType::Rename);
  // The old name comes in one encoding only and the new name through the path helper; the expected
  // call needs both to be read. Parameter 31 marks the entry as a directory.
  renamed->AddParamString(27, L"old");  // UTF-16 only
  AddClassicalFileTransferPath(*renamed, ClassicalFileTransferPath::NewName, "new");
  renamed->AddParamBool(31, true);
  EXPECT_TRUE(Send(renamed));
  EXPECT_TRUE(Called("OnRenamed old new directory"));

  instance->Delete("dir", {"a", "b"});
  request = Got(1)[0];
  EXPECT_EQ(options->GetSerialization()->GetPathList(request), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request.GetParamStringA(37).second, "dir");
  // One delete gets several replies under the same id. Parameter 7 holds the state: 4 reports the
  // start, 6 and 7 each report an entry, and 5 finishes the operation. Parameter 5 is the result
  // shown at the end of the entry calls; start and finish carry no path.
  const auto state = [&](std::int32_t value, const std::string& path, bool directory) {
    auto reply = Reply(request, ClassicalFileTransferCommandType::Delete);
    reply->AddParamInt(7, value);
    reply->AddParamInt(5, 0);
    if (!path.empty()) AddClassicalFileTransferPath(*reply, ClassicalFileTransferPath::Item, path);
    reply->AddParamBool(31, directory);
    return reply;
  };
  EXPECT_TRUE(Send(state(4, "", false)));
  EXPECT_TRUE(Send(state(6, "dir/a", false)));
  EXPECT_TRUE(Send(state(7, "dir/b", true)));
  EXPECT_TRUE(Send(state(5, "", false)));
  EXPECT_TRUE(Called("OnDeleteFinished"));
  std::vector<std::string> deleteCalls;
  // Keeps only the calls about the delete, picked by prefix, so that their exact order can be
  // compared without the busy-state changes and the earlier create and rename reports.
  for (const std::string& call : handler->Calls())
    if (call.rfind("OnDelete", 0) == 0 || call.rfind("OnEntry", 0) == 0) deleteCalls.push_back(call);
  EXPECT_EQ(deleteCalls, (std::vector<std::string>{"OnDeleteStarted", "OnEntryDeleted dir/a 0",
                                                   "OnEntryDeleted dir/b directory 0", "OnDeleteFinished"}));
}

TEST_F(ClassicalClientTest, AbortingARunningDeleteTellsThePartnerAndEndsItAtOnce) {
  Make(3);
  Begin();
  instance->Delete("dir", {"a"});
  const BCommand request = Got(1)[0];
  // Waits behind the delete and is not sent yet. Its request appearing after the Abort shows that
  // the queue moved on without any answer from the partner.
  instance->GetContents("next", 0);
  instance->AbortTransfer();
  const std::vector<BCommand> sent = Got(2);
  EXPECT_EQ(sent[0].GetCommandType(), 254);
  EXPECT_EQ(Id(sent[0]), Id(request));
  EXPECT_EQ(sent[1].GetCommandType(), 201);  // the next one runs
  EXPECT_TRUE(Called("OnDeleteFinished"));
  // The partner's late replies for it change nothing.
  handler->Clear();
  auto late = Reply(request, ClassicalFileTransferCommandType::Delete);
  // State 5 would normally finish a delete. The reply is still taken, because the id was once this
  // client's, but it must not report a second finish.
  late->AddParamInt(7, 5);
  EXPECT_TRUE(Send(late));
  EXPECT_FALSE(handler->Has("OnDeleteFinished"));
}

TEST_F(ClassicalClientTest, TheBusyStateFollowsTheQueue) {
  Make(3);
  Begin();
  instance->CreateDirectory("in");
  const BCommand request = Got(1)[0];
  EXPECT_TRUE(Called("OnOperationRunningChanged 1"));
  // The request is still unanswered, so the client must not have reported itself idle yet; only
  // the reply below brings that about.
  EXPECT_FALSE(handler->Has("OnOperationRunningChanged 0"));
  auto created = Reply(request, ClassicalFileTransferCommandType::CreateDirectory);
  EXPECT_TRUE(Send(created));
  EXPECT_TRUE(Called("OnOperationRunningChanged 0"));
}

TEST_F(ClassicalClientTest, AStreamThatNeverOpensCostsOneWaitAndTheQueueMovesOn) {
  Make(3, false);
  socket->connected = false;  // what goes out on no stream is lost
  instance->GetContents("a", 0);
  instance->GetContents("b", 0);
  EXPECT_TRUE(Eventually([&] {
    return log.Contains(
        L"DataTransceiverInstanceClassicalFileTransferClient::EnqueueOperation: invalid StreamID for sending Data.",
        300);
  }));
  EXPECT_TRUE(Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
  EXPECT_TRUE(socket->Commands().empty());
  // Two requests but a single delay of 30000 ms: the first wait marks the stream as failed, and
  // the second request fails on that mark without asking for a timer.
  EXPECT_EQ(timers->Delays(), std::vector<long>{30000});
  EXPECT_FALSE(instance->Start());
}

TEST_F(ClassicalClientTest, EndSessionReasons) {
  Make(3);
  struct Case {
    std::optional<std::int32_t> reason;
    std::int32_t reported;
    bool logged;
  };
  // Reasons 1 and 8 are known and are reported as 1 and 2. Any other tried here, or none at all,
  // is reported as 0 with a log line.
  const Case cases[] = {{1, 1, false}, {8, 2, false}, {5, 0, true}, {std::nullopt, 0, true}};
  for (const Case& c : cases) {
    handler->Clear();
    log.Clear();
    auto end = std::make_shared<BCommand>(ClassicalFileTransferCommandType::EndSession);
    if (c.reason) end->AddParamInt(7, *c.reason);
    EXPECT_TRUE(Send(end));
    // Compares the whole list right after Send, so the call has to be made before Send returns and
    // has to be the only one.
    EXPECT_EQ(handler->Calls(), std::vector<std::string>{"OnEndSessionReceived " + std::to_string(c.reported)});
    EXPECT_EQ(log.Contains(L"CFileTransferThreadClient::stateRequestEndSession: Unexpected end session reason", 200),
              c.logged);
  }
  // The log was last cleared before the case without a reason, so this line belongs to that case:
  // a missing reason is logged as 0.
  EXPECT_TRUE(log.Contains(L"CFileTransferThreadClient::stateRequestEndSession: Unexpected end session reason 0", 200));
}

TEST_F(ClassicalClientTest, AResetWithoutIdIsNotTheClientsToTake) {
  Make(3);
  Begin();
  instance->Delete("dir", {"a"});
  Got(1);
  // A refused command must also leave the client as it was, so the running delete has to stay in
  // the queue.
  EXPECT_FALSE(Send(std::make_shared<BCommand>(ClassicalFileTransferCommandType::Reset)));
  EXPECT_EQ(instance->GetOperationQueue()->Size(), 1u);
  // Nor is a reply naming an operation it never had.
  auto stranger = std::make_shared<BCommand>(ClassicalFileTransferCommandType::GetContents);
  stranger->AddParamUInt(36, 0xABCDEF);
  EXPECT_FALSE(Send(stranger));
}

TEST_F(ClassicalClientTest, ResetSessionByThePartnersVersion) {
  Make(2);
  Begin();
  instance->Delete("dir", {"a"});
  Got(1);
  // With a version 2 partner the Reset goes out at once on the existing stream and without an
  // operation id, followed by the Abort of the running delete.
  instance->ResetSession();
  std::vector<BCommand> sent = Got(2);
  EXPECT_EQ(sent[0].GetCommandType(), 233);
  EXPECT_FALSE(sent[0].HasParam(36));
  EXPECT_EQ(sent[1].GetCommandType(), 254);

  Make(3);
  Begin();
  // With a version 3 partner the stream is replaced first. The second opening is the Reinit, after
  // the one from Make, and the Reset follows only once the new stream is open, naming it: stream 6
  // reads 06000000.
  instance->ResetSession();
  EXPECT_TRUE(Eventually([&] { return protocol->Openings().size() == 2; }));
  EXPECT_EQ(protocol->Openings()[1].call, "Reinit");
  EXPECT_TRUE(socket->TakeNew().empty());  // no Reset before the new stream
  protocol->Open(6);
  sent = Got(1);
  EXPECT_EQ(sent[0].GetCommandType(), 233);
  EXPECT_EQ(Hex(sent[0], 246), "06000000");
}

TEST_F(ClassicalClientTest, GoingTellsThePartnerOnTheInfoStreamAndTheUserInterface) {
  Make(3);
  Begin();
  // Drops the fixture's reference, and the client's destructor does the rest. The EndSession
  // leaves on stream 2 and not on file stream 5, with reason 2 in parameter 7.
  instance.reset();
  const BCommand end = Got(1)[0];
  EXPECT_EQ(end.GetCommandType(), 255);
  EXPECT_EQ(end.GetStreamId(), 2);
  EXPECT_EQ(Hex(end, 7), "02000000");
  EXPECT_TRUE(Called("OnClientSessionClosed"));

  // A failure in one step is logged and the others still run.
  handler->Clear();
  handler->throwOnClose = true;
  // Now both closing steps throw, the socket on EndSession and the handler on the closing call.
  // Neither exception may leave the destructor, and the second step must run although the first
  // one failed.
  Make(3, true, std::make_shared<ClientTestThrowingSocket>());
  instance.reset();
  EXPECT_TRUE(handler->Has("OnClientSessionClosed"));
  EXPECT_TRUE(log.Contains(L"EndSession failed: socket closed", 400));
  EXPECT_TRUE(log.Contains(L"OnClientSessionClosed failed: the user interface is gone", 400));
}

}  // namespace
}  // namespace oxdatatransceiver
