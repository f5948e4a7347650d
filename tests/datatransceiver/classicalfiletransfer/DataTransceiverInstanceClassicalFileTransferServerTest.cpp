// The serving instance over a documents folder of its own: the session
// request, listings, directory creation, rename and delete, what Reset and
// Abort do to the queue, the allowed-operations record, and the
// confinement of every partner path to the documents folder.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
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
#include "tests/datatransceiver/classicalfiletransfer/RecordingServerStatusHandler.h"
#include "tests/datatransceiver/files/ConfinedHome.h"

namespace oxdatatransceiver {
namespace {

namespace fs = std::filesystem;
using oxhelper::BCommand;

// Timers of the seam that expire at once, or, while held, only when the
// test releases them. Every requested delay is kept.
class ServerTestTimers : public std::enable_shared_from_this<ServerTestTimers> {
 public:
  // Holds a shared reference to the ServerTestTimers that made it and hands each wait on to it, so
  // the delays of the timers made by one factory end up in one list, whichever timer asked.
  class Timer : public oxhelper::IDeadlineTimer {
   public:
    Timer(std::shared_ptr<ServerTestTimers> owner, boost::asio::io_context& io) : owner_(std::move(owner)), io_(io) {}
    void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) override {
      owner_->Requested(delay, io_, std::move(handler));
    }
    // Does nothing: a held wait ends through ReleaseAsCancelled, and one already posted still runs
    // with success.
    void Cancel() override {}

   private:
    std::shared_ptr<ServerTestTimers> owner_;
    boost::asio::io_context& io_;
  };

  // The returned function captures a shared reference to this object, so the object outlives the
  // code that keeps the factory. It must therefore be owned by a shared_ptr; on a plain object
  // shared_from_this throws.
  oxhelper::DeadlineTimerFactory Factory() {
    auto self = shared_from_this();
    return [self](boost::asio::io_context& io) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
      return std::make_unique<Timer>(self, io);
    };
  }
  // Takes effect for waits requested from now on. Those already posted to the I/O service are not
  // called back, so a test calls this before it sends the request whose pause it wants to catch.
  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Number of waits caught so far. Tests poll it to learn that the code under test has reached its
  // pause, as that happens on another thread.
  std::size_t Held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // The held waits end as cancelled.
  void ReleaseAsCancelled(boost::asio::io_context& io) {
    // The handlers are moved out under the lock and posted outside it. hold_ is cleared in the
    // same step, so a wait requested afterwards expires at once instead of being held with nobody
    // left to release it.
    std::vector<oxhelper::IDeadlineTimer::WaitHandler> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
      hold_ = false;
    }
    for (auto& handler : held)
      boost::asio::post(io, [handler] { handler(boost::asio::error::operation_aborted); });
  }
  // A copy in the order of the requests, held waits included.
  std::vector<long> Delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  void Requested(const boost::posix_time::time_duration& delay, boost::asio::io_context& io,
                 oxhelper::IDeadlineTimer::WaitHandler handler) {
    std::lock_guard lock(mutex_);
    // Recorded before the check of hold_, so a held wait counts among the delays just like one
    // that expires at once.
    delays_.push_back(static_cast<long>(delay.total_milliseconds()));
    if (hold_) {
      held_.push_back(std::move(handler));
      return;
    }
    // Posted and not called here: mutex_ is still locked, and a handler that asked for its next
    // wait would come back to Requested and lock the same non-recursive mutex again. Post also
    // keeps the handler from running inside AsyncWait.
    boost::asio::post(io, [handler = std::move(handler)] { handler({}); });
  }

  // Guards the three fields below, which are reached both from the test's thread and from the
  // threads that request waits.
  mutable std::mutex mutex_;
  bool hold_ = false;
  std::vector<oxhelper::IDeadlineTimer::WaitHandler> held_;
  std::vector<long> delays_;
};

// Puts a serving instance between a recording socket and a temporary documents folder. A test
// sends a partner's request with Send, reads the replies with Got, and checks the folder and the
// calls kept by the status handler. Members replaced by Make (options and protocol) belong to the
// instance made last.
class ClassicalServerTest : public oxtest::ConfinedHome {
 protected:
  void SetUp() override {
    ConfinedHome::SetUp();
    oxhelper::SetLogLevel(50);
    // Full paths in the replies are compared as root + "a", and Delete's entries are cut at
    // root.size(), so root has to end with its slash.
    root = oxhelper::WString2Utf8(GetDocumentsDirectory(), false);
    // Make fills options, which the next line uses; before it the pointer is null.
    instance = Make(3);
    options->SetServerStatusHandler(handler);
  }
  void TearDown() override {
    // The instance goes first, while its documents folder, options and I/O thread are still there.
    instance.reset();
    ConfinedHome::TearDown();
  }

  // Replaces the options and protocol members as a side effect and returns the instance without
  // storing it. After a second call, options and protocol describe the new instance, while the
  // member instance still runs on the old ones.
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> Make(std::int32_t version) {
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(session.options, version);
    protocol = std::make_shared<oxtest::ClassicalStreamProtocol>();
    return std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(options, protocol, nullptr,
                                                                                timers->Factory(), &io.io);
  }

  // Every request of a partner has an id of its own: one that names a
  // dropped operation is taken as a late reply to it.
  static std::uint32_t NextId() {
    // Starts above the literal ids used in the tests, such as 0x41 or 0x999, so a generated id
    // can't match one of them. The counter is shared by the tests of the process and isn't set
    // back between them.
    static std::atomic<std::uint32_t> next{0x1000};
    return next++;
  }
  // Base of the builders below. An id of 0 leaves the parameter out altogether, which is how a
  // test sends a Reset or Abort that names no operation.
  static std::shared_ptr<BCommand> Request(std::uint8_t type, std::uint32_t id = 0) {
    auto command = std::make_shared<BCommand>(type);
    command->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
    if (id != 0) command->AddParamUInt(ClassicalFileTransferParam::OperationId, id);
    return command;
  }
  // The default id is evaluated at each call, so two listings built without an id get two
  // different ones.
  static std::shared_ptr<BCommand> Listing(const std::string& path, bool listRoot, std::uint32_t id = NextId()) {
    auto command = Request(ClassicalFileTransferCommandType::GetContents, id);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Directory, path);
    // Left out when not asked for, so the false case is tested by the parameter's absence and not
    // by a 0.
    if (listRoot) command->AddParamByte(ClassicalFileTransferParam::ListRootOnFailure, 1);
    return command;
  }
  static std::shared_ptr<BCommand> Create(const std::string& path, std::uint32_t id = NextId()) {
    auto command = Request(ClassicalFileTransferCommandType::CreateDirectory, id);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Target, path);
    return command;
  }
  static std::shared_ptr<BCommand> Rename(const std::string& path, const std::string& from, const std::string& to,
                                          std::uint32_t id = NextId()) {
    auto command = Request(ClassicalFileTransferCommandType::Rename, id);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Directory, path);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::OldName, from);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::NewName, to);
    return command;
  }
  // Not static, unlike the other builders: the list of items is written by the serialization that
  // belongs to the current options. With no items the list parameter is missing, which the server
  // answers with an error.
  std::shared_ptr<BCommand> Delete(const std::string& path, const std::vector<std::string>& items,
                                   std::uint32_t id = NextId()) const {
    auto command = Request(ClassicalFileTransferCommandType::Delete, id);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Directory, path);
    if (!items.empty()) options->GetSerialization()->AddPathList(*command, items);
    return command;
  }

  // Handles the request on the test's thread. Listings, refusals and errors have their replies
  // recorded when this returns, so those tests call Got right after it; a delete that starts goes
  // on elsewhere and has to be waited for.
  bool Send(const std::shared_ptr<BCommand>& command) { return instance->ProcessClassicalCommand(command); }
  // What the partner got since the last call.
  std::vector<BCommand> Got() { return session.socket->TakeNew(); }
  // Looks without taking, so a test can poll it until the expected number is there and still read
  // the commands with Got afterwards.
  std::size_t GotCount() const { return session.socket->Commands().size(); }
  // Drops the first half of the pair. Where the presence of a parameter matters, the tests ask
  // HasParam instead.
  static std::int32_t Int(const BCommand& command, std::uint8_t id) { return command.GetParamInt(id).second; }
  static std::string Text(const BCommand& command, std::uint8_t id) { return command.GetParamStringA(id).second; }
  // The reply's listing: its base path and the names.
  std::pair<std::string, std::set<std::string>> Listed(const BCommand& reply) const {
    const auto group = options->GetSerialization()->GetFileGroup(reply);
    // A set, so the comparison doesn't depend on the order in which the file system hands out the
    // entries.
    std::set<std::string> names;
    for (const auto& file : group->GetFiles()) names.insert(file->GetPath());
    return {group->GetBasePath(), names};
  }
  // The temporary stream is closed at the end of the statement, so the file and its content are
  // there when this returns.
  void Touch(const fs::path& path) { std::ofstream(path) << "data"; }

  // Declared before io, the options and the instance, and so destroyed after them.
  oxtest::ClassicalSessionOptions session{false};
  oxtest::IoThread io;
  std::shared_ptr<ServerTestTimers> timers = std::make_shared<ServerTestTimers>();
  std::shared_ptr<oxtest::RecordingServerStatusHandler> handler = std::make_shared<oxtest::RecordingServerStatusHandler>();
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<oxtest::ClassicalStreamProtocol> protocol;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> instance;
  std::string root;
  oxtest::LogCapture log;
};

TEST_F(ClassicalServerTest, SessionRequestAndEndSession) {
  const std::string partner = oxhelper::WString2Utf8(options->GetParticipantAttributeText(), true);
  // A wrong protocol value is reported, and the session still accepted.
  auto request = Request(ClassicalFileTransferCommandType::Session, 0x11);
  // Request has already added this parameter; the test relies on the value added here being the
  // one the server reads, as the error below shows.
  request->AddParamInt(ClassicalFileTransferParam::ProtocolValue, 1000);
  EXPECT_TRUE(Send(request));
  auto got = Got();
  // Two commands for one request: first the error, type 1 with 1001 in parameter 1, then the
  // acceptance, 200.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].GetCommandType(), 253);
  EXPECT_EQ(Int(got[0], 0), 1);
  EXPECT_EQ(Int(got[0], 1), 1001);
  EXPECT_TRUE(got[0].HasParam(5));
  // Parameter 36, which a listing's reply repeats from its request, is absent from this error.
  EXPECT_FALSE(got[0].HasParam(36));
  EXPECT_EQ(got[1].GetCommandType(), 200);
  EXPECT_EQ(oxtest::HexText(got[1].GetParam(21)), "01000100");
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnSessionAccepted " + partner}));

  // Sent twice: ending the session leaves the instance able to answer, and the second request gets
  // the same reply as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Send(Request(ClassicalFileTransferCommandType::EndSession)));
    got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCommandType(), 255);
    EXPECT_EQ(Int(got[0], 7), 1);
  }

  // A disabled record denies the session.
  handler->Clear();
  options->GetAllowedOperations()->SetEnabled(false);
  EXPECT_TRUE(Send(Request(ClassicalFileTransferCommandType::Session)));
  got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetCommandType(), 253);
  // Error type 2 is a refusal, and parameter 7 tells what was refused; for a session that is 1.
  EXPECT_EQ(Int(got[0], 0), 2);
  EXPECT_EQ(Int(got[0], 7), 1);
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnSessionDenied " + partner}));

  // Started, the status handler hears of the session's start and end.
  handler->Clear();
  EXPECT_TRUE(instance->Start());
  // This was the last reference, so the destructor runs here and reports the end of the session.
  // TearDown's own reset then finds a null pointer, which is harmless.
  instance.reset();
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnSessionStarted", "OnSessionEnded"}));
}

// A disabled record (the session's access control does not allow file
// transfer) refuses every request with what it refuses, and runs none.
TEST_F(ClassicalServerTest, ADisabledRecordRefusesEveryRequestAndRunsNone) {
  // Gives the rename and the delete something real to act on, so that a.txt still being there
  // afterwards proves that neither ran.
  Touch(documents_ / "a.txt");
  options->GetAllowedOperations()->SetEnabled(false);
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> request;
    std::int32_t refused;
  };
  // The listing asks for the root as a fallback too, and that is refused as well. The two
  // transfers carry nothing but an id: the refusal comes before their other parameters matter.
  const Case cases[] = {
      {"listing", Listing("/", true), ClassicalFileTransferRefusedRequest::None},
      {"create directory", Create("made"), ClassicalFileTransferRefusedRequest::CreateDirectory},
      {"rename", Rename("/", "a.txt", "b.txt"), ClassicalFileTransferRefusedRequest::Rename},
      {"delete", Delete("/", {"a.txt"}), ClassicalFileTransferRefusedRequest::Delete},
      {"download", Request(ClassicalFileTransferCommandType::OutgoingTransfer, NextId()),
       ClassicalFileTransferRefusedRequest::Download},
      {"upload", Request(ClassicalFileTransferCommandType::IncomingTransfer, NextId()),
       ClassicalFileTransferRefusedRequest::Upload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Send(c.request));
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCommandType(), 253);
    EXPECT_EQ(Int(got[0], 0), 2);
    EXPECT_EQ(Int(got[0], 7), c.refused);
    // The refusal carries the id of its request, by which the partner matches it to what it asked.
    EXPECT_EQ(got[0].GetParamUInt(ClassicalFileTransferParam::OperationId).second,
              c.request->GetParamUInt(ClassicalFileTransferParam::OperationId).second);
  }
  // A refused request doesn't stay behind in the queue, where it would block the ones after it.
  EXPECT_EQ(instance->GetOperationQueue()->Size(), 0u);
  EXPECT_FALSE(fs::exists(documents_ / "made"));
  EXPECT_TRUE(fs::exists(documents_ / "a.txt"));
  EXPECT_FALSE(fs::exists(documents_ / "b.txt"));
}

TEST_F(ClassicalServerTest, ListingsOfTheDocumentsFolder) {
  Touch(documents_ / "a.txt");
  Touch(documents_ / ".hidden");
  Touch(documents_ / "x");
  fs::create_directories(documents_ / "sub");
  Touch(documents_ / "sub" / "inner");
  fs::create_directories(documents_ / ".etc");
  Touch(documents_ / ".etc" / "e");
  fs::create_symlink(home_ / "outside", documents_ / "out");
  fs::create_symlink("sub", documents_ / "in");
  // Hidden entries and links are listed like others. Even "out", which leads outside, appears by
  // name; what is refused is listing through it.
  const std::set<std::string> rootEntries = {"a.txt", ".hidden", "x", "sub", ".etc", "out", "in"};

  // One request and what it should lead to. The field refused stands for the log line and is
  // independent of the reply: "/out" with the fallback is refused in the log and still answered
  // with the root's listing.
  struct Case {
    const char* path;
    bool listRoot;
    // The base path and entries of the reply, or the error type when empty.
    const char* base;
    std::set<std::string> names;
    bool refused;
  };
  // In a successful reply the base path repeats the partner's text, as in "x" or "..etc", except
  // for an empty path and for the fallback, which both give "/". So "x" loses its only character
  // and lists the root, yet is still called "x".
  const std::vector<Case> cases = {
      {"", false, "/", rootEntries, false},
      {"/", false, "/", rootEntries, false},
      // Not a directory: the root instead, when asked for.
      {"/x/", true, "/", rootEntries, false},
      {"/x/", false, nullptr, {}, false},
      // The first character is dropped whatever it is.
      {"x", false, "x", rootEntries, false},
      {"/sub", false, "/sub", {"inner"}, false},
      // A link inside the root is followed; one leading out is not.
      {"/in", false, "/in", {"inner"}, false},
      {"/out", false, nullptr, {}, true},
      {"/out", true, "/", rootEntries, true},
      // Joined as "../etc": refused. "..etc" is ".etc", inside.
      {"/../etc", false, nullptr, {}, true},
      {"..etc", false, "..etc", {"e"}, false},
  };
  for (const Case& c : cases) {
    // Log and handler are emptied for each row; otherwise a refusal logged for an earlier path
    // would satisfy the check for this one.
    log.Clear();
    handler->Clear();
    const auto request = Listing(c.path, c.listRoot);
    EXPECT_TRUE(Send(request));
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].GetParamUInt(36).second, request->GetParamUInt(36).second);
    EXPECT_EQ(log.Contains(ClassicalFileTransferPathResolver::kRefusedLine, 300), c.refused) << c.path;
    if (c.base) {
      ASSERT_EQ(got[0].GetCommandType(), 201) << c.path;
      EXPECT_EQ(Listed(got[0]), std::make_pair(std::string(c.base), c.names)) << c.path;
      EXPECT_EQ(handler->Calls(), (std::vector<std::string>{std::string("OnGetContentsSent ") + c.base})) << c.path;
    } else {
      ASSERT_EQ(got[0].GetCommandType(), 253) << c.path;
      // The same error, type 3 with code 5, whether the path is no directory or leads outside. The
      // partner can't tell the two apart, and no path is sent in parameter 38.
      EXPECT_EQ(Int(got[0], 0), 3) << c.path;
      EXPECT_EQ(Int(got[0], 5), 5) << c.path;
      EXPECT_FALSE(got[0].HasParam(38)) << c.path;
      EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnGetContentsFailed 3 "})) << c.path;
    }
  }
}

TEST_F(ClassicalServerTest, DirectoryCreationAndRename) {
  // Taken before the requests and compared at the end, so that a "../x" that got through would
  // show up.
  const auto outsideBefore = Outside(documents_);
  struct Case {
    std::shared_ptr<BCommand> request;
    std::uint8_t type;
    std::int32_t errorType;
    std::int32_t code;
    // Parameter 38 of an error, when it carries one.
    std::string path;
  };
  fs::create_directories(documents_ / "olddir");
  Touch(documents_ / "f");
  // The rows run in order on one folder and build on each other: the second Create("a") fails with
  // 183 because the first made the directory. "b/c" fails since b doesn't exist and parents aren't
  // created. Error paths are root plus the partner's text, not normalised, as in root + "../x";
  // the renames refused with 123 carry no path.
  const std::vector<Case> cases = {
      {Create("a"), 211, 0, 0, root + "a"},
      {Create("a"), 253, 0, 183, root + "a"},
      {Create("b/c"), 253, 0, 5, root + "b/c"},
      {Create(""), 253, 7, 5, root},
      {Create("../x"), 253, 0, 5, root + "../x"},
      {Create("/../../x"), 253, 0, 5, root + "/../../x"},
      {Rename("", "", "n"), 253, 8, 5, root},
      {Rename("", "f", "../x"), 253, 8, 123, ""},
      {Rename("", "../../etc", "y"), 253, 8, 123, ""},
      {Rename("..", "app", "y"), 253, 8, 123, ""},
      {Rename("", "missing", "y"), 253, 11, static_cast<std::int32_t>(std::errc::no_such_file_or_directory),
       root + "missing"},
      {Rename("/", "olddir", "newdir"), 212, 0, 0, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(Send(c.request)) << i;
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u) << i;
    ASSERT_EQ(got[0].GetCommandType(), c.type) << i;
    // The last three columns count for errors alone; in the rows of type 211 and 212 they are not
    // compared. The paths in successful replies are checked in the next test.
    if (c.type == 253) {
      EXPECT_EQ(Int(got[0], 0), c.errorType) << i;
      EXPECT_EQ(Int(got[0], 5), c.code) << i;
      EXPECT_EQ(Text(got[0], 38), c.path) << i;
    }
  }
  EXPECT_TRUE(fs::is_directory(documents_ / "a"));
  EXPECT_TRUE(fs::is_directory(documents_ / "newdir"));
  // Still under its old name: the rename to "../x" didn't move it out.
  EXPECT_TRUE(fs::exists(documents_ / "f"));
  EXPECT_EQ(Outside(documents_), outsideBefore);
}

TEST_F(ClassicalServerTest, TheRepliesNameTheDevicesFullPaths) {
  fs::create_directories(documents_ / "olddir");
  EXPECT_TRUE(Send(Create("a")));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Text(got[0], 38), root + "a");
  EXPECT_EQ(got[0].GetParamString(25).second, oxhelper::Utf82WString(root + "a", false));
  EXPECT_TRUE(Send(Rename("/", "olddir", "newdir")));
  got = Got();
  ASSERT_EQ(got.size(), 1u);
  // The partner's "/" is joined as it stands to a root that already ends in a slash, so the full
  // path holds two in a row. The comparison is by text, so normalising the path would fail here.
  EXPECT_EQ(Text(got[0], 40), root + "/olddir");
  EXPECT_EQ(Text(got[0], 41), root + "/newdir");
  // Parameter 31 is one byte that tells a directory from a file; olddir is a directory, so it is
  // 1.
  EXPECT_EQ(oxtest::HexText(got[0].GetParam(31)), "01");
  // For a creation the handler is told the folder the directory was made in, here the root, and
  // not the new directory itself.
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnDirectoryHandled " + root + " here",
                                                         "OnRenamed " + root + "/olddir " + root + "/newdir directory"}));
}

TEST_F(ClassicalServerTest, DeleteReportsEveryEntryAndItsEnd) {
  fs::create_directories(documents_ / "t" / "d");
  Touch(documents_ / "t" / "f1");
  Touch(documents_ / "t" / "f2");
  Touch(documents_ / "t" / "d" / "f3");
  EXPECT_TRUE(Send(Delete("", {"t"})));
  ASSERT_TRUE(oxtest::Eventually([&] { return !fs::exists(documents_ / "t"); }));
  // Seven commands: status 4 at the start, one for each of the five entries (t/d/f3, t/d, t/f1,
  // t/f2 and t), and status 5 at the end. The folder being gone isn't enough to wait for, as the
  // last replies may follow it.
  ASSERT_TRUE(oxtest::Eventually([&] { return GotCount() == 7; }));
  const auto got = Got();
  EXPECT_EQ(Int(got[0], 7), 4);
  std::vector<std::string> entries;
  // Skips the first and the last command, which report the delete as a whole and not an entry.
  for (std::size_t i = 1; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].GetCommandType(), 213);
    EXPECT_EQ(Int(got[i], 5), 0);
    const bool directory = got[i].GetParamByte(31).second != 0;
    // The status also tells the kind: 7 for a removed directory, 6 for a file.
    EXPECT_EQ(Int(got[i], 7), directory ? 7 : 6);
    entries.push_back(Text(got[i], 39).substr(root.size()));
  }
  // Every directory after what it holds.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.back(), "t");
  const auto position = [&](const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) - entries.begin();
  };
  // The order of the files within a folder is left open, since it comes from the file system; what
  // is fixed is that a directory follows its content.
  EXPECT_LT(position("t/d/f3"), position("t/d"));
  EXPECT_EQ(Int(got.back(), 7), 5);
  EXPECT_EQ(Int(got.back(), 5), 0);
  // A pause of 5 ms on the timer seam before each entry.
  EXPECT_EQ(timers->Delays(), std::vector<long>(5, 5));

  // No items: an error, and the next request runs at once.
  EXPECT_TRUE(Send(Delete("", {}, 0x41)));
  EXPECT_TRUE(Send(Listing("", false, 0x42)));
  const auto next = Got();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(Int(next[0], 0), 6);
  // The code 10, as four bytes with the lowest first.
  EXPECT_EQ(oxtest::HexText(next[0].GetParam(5)), "0a000000");
  EXPECT_EQ(next[1].GetCommandType(), 201);
}

TEST_F(ClassicalServerTest, AnAbortStopsARunningDeleteAndTheQueueMovesOn) {
  for (int i = 0; i < 3; ++i) Touch(documents_ / ("f" + std::to_string(i)));
  // Has to come before the delete, so that its first pause is caught and the walk stands still
  // before anything is removed.
  timers->Hold();
  EXPECT_TRUE(Send(Delete("", {"f0", "f1", "f2"}, 0x50)));
  // The delete runs on a thread of its own; the Abort must not be sent until the walk is known to
  // be waiting in its pause.
  ASSERT_TRUE(oxtest::Eventually([&] { return timers->Held() == 1; }));
  // The partner's Abort names the delete: it ends there, without status 5.
  EXPECT_TRUE(Send(Request(ClassicalFileTransferCommandType::Abort, 0x50)));
  EXPECT_TRUE(Send(Listing("", false, 0x51)));
  // Ends the caught pause with operation_aborted, after the Abort has taken effect, so the walk
  // wakes up to find its operation gone.
  timers->ReleaseAsCancelled(io.io);
  const auto got = Got();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(Int(got[0], 7), 4);
  EXPECT_EQ(got.back().GetCommandType(), 201);
  // The start, status 4, is the one 213 allowed: neither a removed entry nor the end may have been
  // reported.
  for (const auto& command : got) EXPECT_FALSE(command.GetCommandType() == 213 && Int(command, 7) != 4);
  // Nothing was removed.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(documents_ / ("f" + std::to_string(i))));
}

// A pause whose timer never comes (the I/O service stopped, say) ends on
// the steady clock: the delete goes on instead of holding its walk for good.
TEST_F(ClassicalServerTest, APauseWhoseTimerNeverComesEndsOnTheSteadyClock) {
  Touch(documents_ / "f0");
  Touch(documents_ / "f1");
  // Both pauses are caught and none is released while the delete runs, so it can go on only by its
  // own limit on the wait.
  timers->Hold();
  EXPECT_TRUE(Send(Delete("", {"f0", "f1"}, 0x58)));
  // Four commands: start, two entries, end. The result is kept instead of asserted here, so that
  // the held handlers are released even when the wait fails; an ASSERT would leave the test before
  // that.
  const bool ended = oxtest::Eventually([&] { return GotCount() == 4; });
  timers->ReleaseAsCancelled(io.io);
  ASSERT_TRUE(ended);
  const auto got = Got();
  EXPECT_EQ(Int(got.back(), 7), 5);
  EXPECT_FALSE(fs::exists(documents_ / "f0"));
  EXPECT_FALSE(fs::exists(documents_ / "f1"));
}

TEST_F(ClassicalServerTest, ADeleteNeverLeavesTheDocumentsFolder) {
  Touch(documents_ / "keep");
  fs::create_directories(home_ / "outside" / "victim");
  Touch(home_ / "outside" / "victim" / "v");
  fs::create_symlink(home_ / "outside", documents_ / "out");
  // Taken after the link and the victim are in place, so the later comparison covers the file
  // behind the link.
  const auto outsideBefore = Outside(documents_);
  // The folder itself, its parent, a sibling reached with "..", an entry reached through a link
  // leading out, and a base path outside. In the first three the item is at fault, in the last two
  // the directory.
  for (const auto& [path, items] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"."}}, {"", {".."}}, {"", {"../outside"}}, {"/out", {"victim"}}, {"..", {"outside"}}}) {
    log.Clear();
    EXPECT_TRUE(Send(Delete(path, items)));
    const auto got = Got();
    // One command, the error: the delete is refused before it starts, so no status 4 precedes it.
    ASSERT_EQ(got.size(), 1u) << path;
    EXPECT_EQ(Int(got[0], 0), 8) << path;
    EXPECT_EQ(Int(got[0], 5), 123) << path;
    EXPECT_TRUE(log.Contains(ClassicalFileTransferPathResolver::kRefusedLine, 300)) << path;
  }
  // The link itself is an entry inside: it goes, what it leads to stays.
  EXPECT_TRUE(Send(Delete("", {"out"}, 0x60)));
  // Status 5 ends the delete. The earlier refusals are among the commands too, so the last one is
  // looked at and not the count.
  ASSERT_TRUE(oxtest::Eventually([&] {
    const auto all = session.socket->Commands();
    return !all.empty() && Int(all.back().command, 7) == 5;
  }));
  EXPECT_TRUE(fs::exists(documents_ / "keep"));
  EXPECT_EQ(Outside(documents_), outsideBefore);
}

TEST_F(ClassicalServerTest, ResetAndAbortClearTheQueue) {
  options->GetAllowedOperations()->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  // A creation waits for the user; a listing waits behind it.
  EXPECT_TRUE(Send(Create("q", 0x70)));
  EXPECT_TRUE(Send(Listing("", false, 0x71)));
  // The running creation counts too; an operation stays in the queue until it has ended.
  EXPECT_EQ(instance->GetOperationQueue()->Size(), 2u);
  // Takes the callback for the user's answer out of the handler, so that it can be called after
  // the operation has been dropped.
  auto late = handler->TakeAnswer();
  ASSERT_TRUE(late);
  // Reset without id: offered to the running creation, then handled here.
  EXPECT_TRUE(Send(Request(ClassicalFileTransferCommandType::Reset)));
  EXPECT_EQ(instance->GetOperationQueue()->Size(), 0u);
  EXPECT_EQ(handler->Calls().back(), "OnReset");
  ASSERT_FALSE(protocol->Openings().empty());
  // A Reset from a partner of version 3 also sets up the stream anew.
  EXPECT_EQ(protocol->Openings().back().call, "Reinit");
  // The dropped creation's late answer has nowhere to go.
  late(1);
  EXPECT_TRUE(Got().empty());
  EXPECT_FALSE(fs::exists(documents_ / "q"));

  // An Abort naming no operation of ours aborts the current one.
  EXPECT_TRUE(Send(Create("q", 0x72)));
  EXPECT_TRUE(Send(Listing("", false, 0x73)));
  EXPECT_TRUE(Send(Request(ClassicalFileTransferCommandType::Abort, 0x999)));
  const auto got = Got();
  // The listing's reply alone: the aborted creation ends silently, and its place in the queue
  // passes to the listing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetCommandType(), 201);

  // A partner of version 2: the queue is cleared, the stream stays.
  auto old = Make(2);
  // Make has replaced protocol, so this counts the openings of the version 2 instance. It is read
  // before the Reset and compared after it.
  const std::size_t openings = protocol->Openings().size();
  EXPECT_TRUE(old->ProcessClassicalCommand(Request(ClassicalFileTransferCommandType::Reset)));
  EXPECT_EQ(protocol->Openings().size(), openings);
}

TEST_F(ClassicalServerTest, TheRecordDecidesAndTheUserMayBeAsked) {
  const auto record = options->GetAllowedOperations();
  record->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  // Asking each time without a handler refuses.
  options->SetServerStatusHandler(nullptr);
  EXPECT_TRUE(Send(Create("q", 0x80)));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Int(got[0], 0), 2);
  // 6 stands for a refused creation; a refused rename, further down, gives 5.
  EXPECT_EQ(Int(got[0], 7), 6);

  // A handler that refuses inside the query: refused at once, the queue
  // moves on.
  options->SetServerStatusHandler(handler);
  // The handler answers 0 from within the query itself, so the operation ends while it is still
  // being started. The queue has to cope with that and still run the listing.
  handler->answerAtOnce = 0;
  EXPECT_TRUE(Send(Rename("", "a", "b", 0x81)));
  EXPECT_TRUE(Send(Listing("", false, 0x82)));
  got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Int(got[0], 7), 5);
  EXPECT_EQ(got[1].GetCommandType(), 201);

  // A disabled record refuses once, without asking.
  handler->Clear();
  record->SetEnabled(false);
  EXPECT_TRUE(Send(Create("q", 0x83)));
  got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Int(got[0], 7), 6);
  // The record is looked at before the user is asked, so not even a query is recorded.
  EXPECT_TRUE(handler->Calls().empty());
  record->SetEnabled(true);

  // Answered 2 on another thread, later: this request runs, the queue moves
  // on to the next, and later requests run without asking.
  handler->answerAtOnce.reset();
  EXPECT_TRUE(Send(Create("q", 0x84)));
  EXPECT_TRUE(Send(Listing("", false, 0x85)));
  auto answer = handler->TakeAnswer();
  ASSERT_TRUE(answer);
  std::thread user([&] { answer(2); });
  // No commands service is set in this test, so the listing runs on the answering thread right
  // after the creation. Both replies are therefore there once the join returns.
  user.join();
  got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].GetCommandType(), 211);
  EXPECT_EQ(got[1].GetCommandType(), 201);
  handler->Clear();
  EXPECT_TRUE(Send(Create("r", 0x86)));
  // Answered inside Send, without a new question: the 2 given earlier holds for later requests as
  // well, whereas a 1 allows a single one.
  EXPECT_EQ(Got()[0].GetCommandType(), 211);
  // rfind with position 0 matches at the start of the text and nowhere else, so npos means that
  // the call isn't a query.
  for (const auto& call : handler->Calls()) EXPECT_EQ(call.rfind("Query", 0), std::string::npos);
}

TEST_F(ClassicalServerTest, AnOperationEndingLaterMovesTheQueueOnThroughTheCommandsService) {
  auto service = std::make_shared<DataTransceiverCommandsService>(L"Handle incoming ClassicalFT commands");
  // The service's worker must be running, as the listing below is carried out there.
  service->Start();
  options->SetCommandsService(service);
  options->GetAllowedOperations()->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  EXPECT_TRUE(Send(Create("q")));
  EXPECT_TRUE(Send(Listing("", false)));
  auto answer = handler->TakeAnswer();
  ASSERT_TRUE(answer);
  // The user answers on a thread of its own: the creation's reply goes out
  // there, the listing behind it runs on the commands service's worker.
  std::thread user([&] { answer(1); });
  user.join();
  // The join covers the creation's reply but not the listing's, which comes from the worker, so it
  // has to be waited for.
  ASSERT_TRUE(oxtest::Eventually([&] { return GotCount() == 2; }));
  const auto got = Got();
  EXPECT_EQ(got[0].GetCommandType(), 211);
  EXPECT_EQ(got[1].GetCommandType(), 201);
  // The listing leaves the queue on the worker once its reply went out.
  EXPECT_TRUE(oxtest::Eventually([&] { return instance->GetOperationQueue()->Size() == 0; }));
}

TEST_F(ClassicalServerTest, TheRequestsWaitingAreCapped) {
  options->GetAllowedOperations()->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  // The first waits for the user, the others behind it.
  EXPECT_TRUE(Send(Create("q")));
  // Starts at 1 because the creation already takes one place: with a limit of 256 this adds 255
  // listings and fills the queue exactly.
  for (std::size_t i = 1; i < DataTransceiverInstanceClassicalFileTransferServer::kMostWaitingOperations; ++i)
    EXPECT_TRUE(Send(Listing("", false)));
  EXPECT_TRUE(Got().empty());
  // Kept in a variable so that its id can be compared with the one in the refusal.
  const auto refused = Create("r");
  EXPECT_TRUE(Send(refused));
  EXPECT_TRUE(Send(Listing("", false)));
  auto got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].GetParamUInt(36).second, refused->GetParamUInt(36).second);
  EXPECT_EQ(Int(got[0], 0), 2);
  // The refusal looks like one by the record, type 2 with what was refused: 6 for the creation and
  // 0 for the listing.
  EXPECT_EQ(Int(got[0], 7), 6);
  EXPECT_EQ(Int(got[1], 7), 0);
  EXPECT_TRUE(log.Contains(L"DataTransceiverInstanceClassicalFileTransferServer::ProcessCommand: 256 operations "
                           L"waiting, requests refused",
                           300));
  // Still at the limit: the two refused requests took no place.
  EXPECT_EQ(instance->GetOperationQueue()->Size(), DataTransceiverInstanceClassicalFileTransferServer::kMostWaitingOperations);
  // Once there is room again, the run of refusals is counted.
  instance->GetOperationQueue()->Clear();
  // The first request accepted after the refusals triggers the line with their number, here 2: the
  // creation "r" and the listing after it.
  EXPECT_TRUE(Send(Listing("", false)));
  EXPECT_TRUE(log.Contains(
      L"DataTransceiverInstanceClassicalFileTransferServer::ProcessCommand: 2 requests refused, too many operations "
      L"waiting",
      300));
}

TEST_F(ClassicalServerTest, WithoutADocumentsFolderEveryPathIsRefused) {
  ClassicalFileTransferPathResolver none{std::string()};
  EXPECT_FALSE(none.HasRoot());
  EXPECT_FALSE(none.Allows("/"));
  EXPECT_FALSE(none.Resolve(root + "a"));
  // A root that doesn't exist counts as no root.
  ClassicalFileTransferPathResolver missing{(home_ / "nowhere/").string()};
  EXPECT_FALSE(missing.HasRoot());
  const auto documents = ClassicalFileTransferPathResolver::ForServerRoot();
  EXPECT_EQ(documents.GetRootText(), root);
  EXPECT_TRUE(documents.Allows(root));
  // The folder itself may be listed but isn't an entry in it, so it can't be renamed or deleted;
  // this is what stops a delete of ".".
  EXPECT_FALSE(documents.AllowsEntry(root));
  // The length of 3 keeps the zero byte in the string; without it the text would end after "a" and
  // be an ordinary name.
  EXPECT_FALSE(documents.AllowsEntry(root + std::string("a\0b", 3)));
  // A name may have up to 255 bytes: 256 is refused here, and 255 passes in the next line.
  EXPECT_FALSE(documents.AllowsEntry(root + std::string(256, 'n')));
  EXPECT_TRUE(documents.AllowsEntry(root + std::string(255, 'n')));
  // A link is judged by where its target leads from the folder that holds the link: "sub/x" stays
  // below the root, "../../x" climbs out of it, and "/" is absolute and lies outside.
  EXPECT_TRUE(documents.AllowsLink(root + "l", "sub/x"));
  EXPECT_FALSE(documents.AllowsLink(root + "l", "../../x"));
  EXPECT_FALSE(documents.AllowsLink(root + "l", "/"));
}

}  // namespace
}  // namespace oxdatatransceiver
