/*
 * Exercises CachedStream with doubles around it: data commands go into HandleIncomingCommand, are
 * written to a cache file and forwarded to subscribers, and a subscriber that joins when the file
 * already holds data replays it from there first. Stream, writer double and reader factory are
 * tied to one io context. Replay pieces and completions wait until a test runs that context, so a
 * test decides how far a replay has come when the next command arrives. The other subject is
 * restarting, during which data is dropped until a command flagged as a new beginning. Make
 * replaces the stream, so it has to come before subscribing.
 */
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/CacheFileDoubles.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "tests/transport/streams/StreamFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/CachedStream.h"
#include "transport/streams/CachedStreamSubscriberFactory.h"
#include "transport/streams/PrioritizedCommand.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::cached_stream_test {
namespace {

using boost::system::error_code;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using namespace oxtest::transporttest;

// The expected notices and log lines below are written for stream 15, so changing this id means
// changing those strings as well.
constexpr std::uint32_t kStreamId = 15;
constexpr std::uint32_t kFactoryId = 7;

// Compared as text with the output of BodyHex, so the spacing and upper-case digits matter. The
// MeetingStreamCommands tests expect the same two bodies from the restart and reset builders for
// stream 15.
const std::string kRestartNotice =
    "0A 05 03 04 00 00 00 0F 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 64 01 00 00 00 01 FE 01 00 00 00 06";
const std::string kResetNotice =
    "0E 04 03 04 00 00 00 0F 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 FE 01 00 00 00 06";

// The packet numbers of the data commands a participant's connection was handed, in order.
std::vector<std::uint32_t> PacketsReceived(const StreamParticipant& participant) {
  std::vector<std::uint32_t> packets;
  for (const auto& command : CommandsSent(*participant.remote)) {
    if (command.GetCommandType() != kWireDataStream) continue;
    const auto packet = ReadWireDataStreamBody(kWireDataStream, BodyBytes(command));
    // A body that cannot be read is recorded as 0xFFFFFFFF instead of being skipped, so it shows
    // up as a mismatch in the compared list.
    packets.push_back(packet ? packet->header.packetNumber : 0xFFFFFFFF);
  }
  return packets;
}

// Hex bodies of the meeting control commands sent to this participant, in order. Data commands are
// left out, so notices can be counted even after data has been forwarded.
std::vector<std::string> MeetingBodies(const StreamParticipant& participant) {
  std::vector<std::string> bodies;
  for (const auto& send : participant.remote->Sends()) {
    if (send.command.GetCommandType() == kWireMeetingControl) bodies.push_back(BodyHex(send.command));
  }
  return bodies;
}

// Holds one cached stream with its doubles. Members are destroyed in reverse order, so the stream
// member goes before the file factories it was built with.
class CachedStreamTest : public StreamFixture {
 protected:
  CachedStreamTest() {
    oxhelper::SetLogLevel(0);
    descriptor.m_streamId = kStreamId;
    descriptor.m_cached = true;
    descriptor.m_priority = 90;
    descriptor.m_prioritizedCommand = true;
    // Gives a test that needs no special writer a usable stream. Tests that depend on a replay
    // call Make again with a default-constructed writer.
    Make(std::make_shared<KeepingStreamWriter>(false));
  }

  // A new stream over the writer.
  void Make(std::shared_ptr<KeepingStreamWriter> writer) {
    // The same writer goes to the file factories, the subscriber factory and the stream, so that a
    // replay reads what this stream wrote. A different writer in one of the three places would
    // break that link.
    files->writer = writer;
    stream = std::make_shared<CachedStream>(
        source.remote, descriptor,
        std::make_unique<CachedStreamSubscriberFactory>(descriptor, kFactoryId, files, writer, factory), factory,
        writer, io.get_executor());
  }

  // The final false asks for no notice, which is why the restart test can expect exactly one
  // command at the source after two subscriptions. A failed ASSERT here leaves only this helper;
  // the calling test carries on.
  void Subscribe(const StreamParticipant& participant) {
    ASSERT_EQ(stream->AddSubscriber(participant.sender, participant.id, {}, false), oxhelper::MeetingError_Success);
  }

  // Data commands of the packets, with no handlers.
  void Feed(std::uint32_t first, std::uint32_t last, std::uint16_t flags = 0) {
    for (std::uint32_t packet = first; packet <= last; ++packet) {
      // The size argument 40 gives frames of 45 bytes in the file. The piece sizes 67 and 20 used
      // by the replay tests are chosen against that length.
      stream->HandleIncomingCommand(StreamDataCommand(kWireDataStream, kStreamId, flags, packet, 40), nullptr,
                                    nullptr);
    }
  }

  // Runs the readers' pieces and the completions until nothing is left; a
  // replay that keeps asking for pieces fails here instead of running on.
  void Drain() {
    // An io context that has run out of work counts as stopped, and poll_one would then return 0
    // at once. Restarting it lets Drain be called repeatedly in one test.
    io.restart();
    std::size_t handlers = 0;
    while (io.poll_one() > 0) {
      if (++handlers > 10'000) {
        ADD_FAILURE() << "the replay does not end";
        return;
      }
    }
  }

  std::shared_ptr<CacheFileFactories> files = std::make_shared<CacheFileFactories>(io.get_executor());
  std::shared_ptr<CachedStream> stream;
  StreamParticipant p{kSubscriberP};
  StreamParticipant q{kSubscriberQ};
  LogCapture log;
};

TEST_F(CachedStreamTest, ARestartAsksTheSourceAndEverySubscriberToBeginAnew) {
  EXPECT_EQ(stream->GetStreamKind(), StreamKind::Cached);
  Subscribe(p);
  Subscribe(q);
  EXPECT_FALSE(stream->IsRestartPending());
  stream->Restart();
  EXPECT_TRUE(stream->IsRestartPending());
  for (const StreamParticipant* participant : {&p, &q, &source}) {
    const auto sends = participant->remote->Sends();
    // Exactly one command each: the restart notice goes to both subscribers and to the source, and
    // the two earlier subscriptions sent nothing.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(BodyHex(sends[0].command), kRestartNotice);
    EXPECT_EQ(sends[0].selection, oxhelper::CarrierType::BestCarrier);
    EXPECT_FALSE(sends[0].handler);
  }
  stream->RepeatRestartNotice();
  for (const StreamParticipant* participant : {&p, &q, &source}) {
    EXPECT_EQ(MeetingBodies(*participant), (std::vector<std::string>{kRestartNotice, kRestartNotice}));
  }
  // One command flagged as a new beginning ends the restart, so the repeat that follows sends
  // nothing and the source stays at two notices.
  Feed(1, 1, CachedStream::kNewBeginning);
  EXPECT_FALSE(stream->IsRestartPending());
  stream->RepeatRestartNotice();
  EXPECT_EQ(MeetingBodies(source).size(), 2u) << "repeated only while restarting";
}

// Sends each case's flags as packets 100, 101 and so on to a restarted stream. In the first case
// packets 100 and 101 are dropped, 102 carries 0x04 and ends the restart, and 103 and 104 follow
// it through, which makes 3 forwarded out of 5 received. The end line is expected for 104 but not
// for 101, although both carry 0x02, because 101 was dropped.
TEST_F(CachedStreamTest, WhileRestartingOnlyANewBeginningGetsThrough) {
  const std::wstring endLine = L"CachedStream[15]::HandleIncomingCommand(): end of cached stream, packet=";
  struct Step {
    std::uint16_t flags;
    bool forwarded;
    bool endLogged;
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"plain and last data are dropped until 0x04", {{0x00, false, false}, {0x02, false, false}, {0x04, true, false},
                                                      {0x00, true, false}, {0x02, true, true}}},
      {"a new beginning that is also the last", {{0x06, true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer, stream and sender for each case make the counters start at zero, so they can
    // be compared with this case's steps alone.
    auto writer = std::make_shared<KeepingStreamWriter>(false);
    Make(writer);
    auto completing = std::make_shared<CompletingRemoteSender>();
    auto sender = std::make_shared<RecordingPrioritizedSender>(completing);
    ASSERT_EQ(stream->AddSubscriber(sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
    stream->Restart();
    std::size_t forwarded = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      // Cleared at each step, so an end line from an earlier packet cannot satisfy the check
      // below.
      log.Clear();
      SourceCompletions completions;
      stream->HandleIncomingCommand(
          StreamDataCommand(kWireDataStream, kStreamId, step.flags, static_cast<std::uint32_t>(100 + i)),
          completions.Sent(), completions.Acknowledged());
      RunCompletions();
      // The one-element list checks the count as well as the result: a handler that never ran, or
      // ran twice, fails here.
      EXPECT_EQ(completions.sent, std::vector<error_code>{error_code()}) << "dropped data completes with success too";
      EXPECT_EQ(completions.acknowledged, std::vector<error_code>{error_code()});
      if (step.forwarded) ++forwarded;
      EXPECT_EQ(sender->Count(), forwarded);
      EXPECT_EQ(writer->Writes(), forwarded) << "written exactly when forwarded";
      EXPECT_EQ(log.Contains(endLine + std::to_wstring(100 + i), 100), step.endLogged);
    }
    // Dropped commands count as received, but not as forwarded.
    EXPECT_EQ(stream->GetReceivedCount(), c.steps.size());
    EXPECT_EQ(stream->GetForwardedCount(), forwarded);
  }
}

TEST_F(CachedStreamTest, DataWhoseHeaderCannotBeReadCompletesWithSuccessUnsent) {
  auto writer = std::make_shared<KeepingStreamWriter>(false);
  Make(writer);
  Subscribe(p);
  const auto data = StreamDataCommand(kWireDataStream, kStreamId, 0, 1);
  SourceCompletions completions;
  // Only the first 8 bytes are passed on, too few for the header. The stream still counts the
  // command as received and completes both handlers once with success, but neither writes nor
  // forwards it.
  stream->HandleIncomingCommand(oxhelper::CCommand(kWireDataStream, data.GetData(), 8), completions.Sent(),
                                completions.Acknowledged());
  RunCompletions();
  EXPECT_EQ(completions.sent, std::vector<error_code>{error_code()});
  EXPECT_EQ(completions.acknowledged, std::vector<error_code>{error_code()});
  EXPECT_EQ(p.remote->total, 0u);
  EXPECT_EQ(writer->Writes(), 0u);
  EXPECT_EQ(stream->GetReceivedCount(), 1u);
}

// Data nobody receives completes with AsioLib 16 after it was written: with
// no subscriber, and also when every subscriber is still replaying the file
// (the source's handlers would otherwise never run).
TEST_F(CachedStreamTest, DataNobodyReceivesIsWrittenAndCompletesWithNoReceiver) {
  auto writer = std::make_shared<KeepingStreamWriter>();
  Make(writer);
  SourceCompletions alone;
  stream->HandleIncomingCommand(StreamDataCommand(kWireDataStream, kStreamId, 0, 1), alone.Sent(),
                                alone.Acknowledged());
  EXPECT_EQ(writer->Writes(), 1u);
  // The file holds packet 1 by now, so q starts out replaying. Nothing has run the io context
  // since, so q is still not live when packet 2 arrives.
  Subscribe(q);  // replays the one command written
  SourceCompletions replaying;
  stream->HandleIncomingCommand(StreamDataCommand(kWireDataStream, kStreamId, 0, 2), replaying.Sent(),
                                replaying.Acknowledged());
  EXPECT_EQ(writer->Writes(), 2u);
  EXPECT_EQ(stream->GetForwardedCount(), 0u);
  // Runs the pending completions as well as q's replay, which is why q holds both packets
  // afterwards while the forwarded count checked above was still 0.
  RunCompletions();
  for (const SourceCompletions* completions : {&alone, &replaying}) {
    EXPECT_EQ(completions->sent, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
    EXPECT_EQ(completions->acknowledged, std::vector<error_code>{MakeAsioLibError(AsioLib_NoStreamReceiver)});
  }
  EXPECT_EQ(PacketsReceived(q), (std::vector<std::uint32_t>{1, 2})) << "both from the file";
}

// Removes p with a notice and q without one. Either removal sets the restart pending; the last
// argument decides whether anything is sent about it.
TEST_F(CachedStreamTest, ASubscriberLeavingRestartsTheStream) {
  Subscribe(p);
  Subscribe(q);
  ASSERT_EQ(stream->RemoveSubscriber(p.sender, {}, true), oxhelper::MeetingError_Success);
  EXPECT_TRUE(stream->IsRestartPending());
  const auto toSource = MeetingBodies(source);
  // The order matters here: the source first gets the reset notice, then an unsubscribe notice
  // that names the leaving participant as its source.
  ASSERT_EQ(toSource.size(), 2u);
  EXPECT_EQ(toSource[0], kResetNotice);
  const auto notice = ReadWireSubscribeStream(MeetingCommandsSent(*source.remote).at(1));
  ASSERT_TRUE(notice.has_value());
  EXPECT_FALSE(notice->subscribed);
  EXPECT_EQ(notice->source, WireOf(kSubscriberP));
  EXPECT_EQ(MeetingBodies(p).size(), 1u);
  EXPECT_EQ(stream->GetSubscribers(), std::vector<ParticipantIdentifier>{kSubscriberQ});

  Feed(1, 1);
  EXPECT_TRUE(PacketsReceived(q).empty()) << "dropped while restarting";
  // Ends the restart caused by p leaving, so the pending restart seen after q's removal must come
  // from that second removal.
  Feed(2, 2, CachedStream::kNewBeginning);
  EXPECT_EQ(PacketsReceived(q), std::vector<std::uint32_t>{2});
  ASSERT_EQ(stream->RemoveSubscriber(q.sender, {}, false), oxhelper::MeetingError_Success);
  EXPECT_TRUE(stream->IsRestartPending());
  EXPECT_EQ(MeetingBodies(source).size(), 2u) << "nothing without notify";
  EXPECT_EQ(MeetingBodies(q).size(), 0u);
  EXPECT_EQ(stream->RemoveSubscriber(q.sender, {}, true), oxhelper::MeetingError_NotSubscribed);
}

TEST_F(CachedStreamTest, ALateSubscriberReplaysTheFileThenReceivesTheLiveData) {
  const struct Case {
    const char* name;
    // Bytes handed to the replay at a time. Four 45-byte frames make 180 bytes: pieces of 67
    // complete 1, 2 and then 4 frames at 67, 134 and 180 bytes, so each piece finishes at least
    // one. Pieces of 20 hold no whole frame at 20 or 40 bytes, which produces the log line, and
    // reach the first one at 60.
    std::size_t piece;
    bool partialPieceLogged;
  } cases[] = {
      {"the whole file at once", 4096, false},
      {"pieces of one and a half frames", 67, false},  // frames of 45 bytes
      {"pieces smaller than a frame", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Participants local to the case, so that their recorded commands start empty; the fixture's p
    // and q would collect them across cases.
    StreamParticipant early(kSubscriberP);
    StreamParticipant late(kSubscriberQ);
    files->piece = c.piece;
    files->readerRequests.clear();
    Make(std::make_shared<KeepingStreamWriter>());
    ASSERT_EQ(stream->AddSubscriber(early.sender, kSubscriberP, {}, false), oxhelper::MeetingError_Success);
    EXPECT_TRUE(files->readerRequests.empty()) << "an empty file needs no replay";
    Feed(1, 3);
    // Leaves just the request made by the late subscription to be compared below.
    files->readerRequests.clear();
    ASSERT_EQ(stream->AddSubscriber(late.sender, kSubscriberQ, {}, false), oxhelper::MeetingError_Success);
    EXPECT_EQ(files->readerRequests, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kFactoryId, kStreamId}}));
    Feed(4, 4);  // before any piece was read: reaches the late subscriber through the file
    EXPECT_TRUE(PacketsReceived(late).empty());
    log.Clear();
    if (c.piece == 67) {
      // Runs a single handler, the first piece of 67 bytes: one frame of 45 and 22 bytes of the
      // next, which have to be kept for the following piece.
      io.restart();
      ASSERT_EQ(io.poll_one(), 1u);
      EXPECT_EQ(PacketsReceived(late), std::vector<std::uint32_t>{1}) << "one frame; the half is kept";
    }
    Drain();
    EXPECT_EQ(PacketsReceived(late), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(log.Contains(L"CSubscriber::FileWasRead(): no complete command!", 200), c.partialPieceLogged);
    Feed(5, 6);
    Drain();
    EXPECT_EQ(PacketsReceived(late), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(PacketsReceived(early), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // Counted once per receiving subscriber: early got all 6 packets live, late only 5 and 6. A
    // total of 8 therefore also proves that late had gone live before packet 5.
    EXPECT_EQ(stream->GetForwardedCount(), 6u + 2u) << "the replay is not counted";

    // A replayed command is rebuilt from the file, yet carries the priority and attribute of the
    // stream's descriptor. It has no sent handler, as the source's completion for that data was
    // dealt with when it arrived.
    const auto replayed = late.sender->commands.front();
    EXPECT_EQ(replayed->priority, 90);
    EXPECT_TRUE(replayed->prioritizedAttribute);
    EXPECT_EQ(replayed->streamId, kStreamId);
    EXPECT_FALSE(replayed->sentHandler);
    EXPECT_EQ(BodyBytes(replayed->command), BodyBytes(StreamDataCommand(kWireDataStream, kStreamId, 0, 1, 40)));
  }
}

// A file the subscriber cannot read to its end ends the replay; the
// subscriber then receives the live data instead of waiting for ever.
TEST_F(CachedStreamTest, AReplayThatCannotGoOnTurnsTheSubscriberLive) {
  const struct Case {
    const char* name;
    WireBytesT damage;
    std::uint32_t claimedExtra;
    std::vector<std::uint32_t> replayed;
    std::wstring line;
    int level;
  } cases[] = {
      {"a frame beginning 17 25", WireBytes("17 25 6B 28 00 00 00"), 0, {}, L"CSubscriber::FileWasRead() invalid MagicCode",
       300},
      {"a file shorter than its writer says", {}, 10, {1, 2}, L"CSubscriber::FileWasRead(): no complete command!", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamParticipant late(kSubscriberQ);
    auto writer = std::make_shared<KeepingStreamWriter>();
    Make(writer);
    if (c.damage.empty()) {
      Feed(1, 2);
    } else {
      writer->AppendRaw(c.damage);
      writer->AppendRaw(WireFrameV1(kWireDataStream, BodyBytes(StreamDataCommand(kWireDataStream, kStreamId, 0, 9))));
    }
    writer->ClaimExtra(c.claimedExtra);
    ASSERT_EQ(stream->AddSubscriber(late.sender, kSubscriberQ, {}, false), oxhelper::MeetingError_Success);
    log.Clear();
    Drain();
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(PacketsReceived(late), c.replayed);
    // No Drain follows, so packet 3 can only have arrived live.
    Feed(3, 3);
    std::vector<std::uint32_t> expected = c.replayed;
    expected.push_back(3);
    EXPECT_EQ(PacketsReceived(late), expected);
  }
}

TEST_F(CachedStreamTest, ASubscriberWhoseReplayCannotStartIsRefused) {
  Make(std::make_shared<KeepingStreamWriter>());
  files->readerOutcome = CacheFileFactories::Outcome::Throw;
  // The reader factory is already set to throw, yet this succeeds because an empty file needs no
  // reader. It also leaves q in place as the subscriber that must survive the refusals below.
  EXPECT_EQ(stream->AddSubscriber(q.sender, kSubscriberQ, {}, false), oxhelper::MeetingError_Success) << "nothing to replay";
  Feed(1, 1);
  const struct Case {
    CacheFileFactories::Outcome outcome;
    std::wstring line;
  } cases[] = {
      {CacheFileFactories::Outcome::Throw, L"exception: gone"},
      {CacheFileFactories::Outcome::None, L"exception: no reader"},
  };
  for (const Case& c : cases) {
    files->readerOutcome = c.outcome;
    log.Clear();
    // Notices are asked for here, so finding nothing sent to p shows that the refusal comes before
    // any notice. A factory that throws and one that returns no reader end in the same error.
    EXPECT_EQ(stream->AddSubscriber(p.sender, kSubscriberP, {}, true), oxhelper::MeetingError_CacheFileFailed);
    EXPECT_TRUE(log.Contains(
        L"CachedStreamSubscriberFactory::CreateSubscriber(): CAsyncReadFile::CreateCacheFile() failed: " + c.line, 300));
    EXPECT_EQ(stream->GetSubscribers(), std::vector<ParticipantIdentifier>{kSubscriberQ});
    EXPECT_EQ(p.remote->total, 0u) << "no notice for a refused subscription";
  }
}

TEST_F(CachedStreamTest, ASubscriberThatLeavesEndsItsReplay) {
  files->piece = 67;
  Make(std::make_shared<KeepingStreamWriter>());
  Feed(1, 3);
  Subscribe(q);
  io.restart();
  // Stops the replay in the middle, with packet 1 delivered and 22 bytes of packet 2 read, so the
  // removal meets unfinished work.
  ASSERT_EQ(io.poll_one(), 1u);
  ASSERT_EQ(PacketsReceived(q), std::vector<std::uint32_t>{1});
  ASSERT_EQ(stream->RemoveSubscriber(q.sender, {}, false), oxhelper::MeetingError_Success);
  Drain();
  EXPECT_EQ(PacketsReceived(q), std::vector<std::uint32_t>{1});
  ASSERT_EQ(files->readers.size(), 1u);
  // After Drain no queued handler may still hold the reader; a leftover reference would keep it
  // alive and fail this check.
  EXPECT_TRUE(files->readers[0].expired()) << "the reader went with the subscriber";
}

// The replay catches up with the file after the stream found the late
// subscriber not ready for a command and before it wrote that command: the
// command then reaches the subscriber from the file, without waiting for the
// next one (and is not lost, as it would be if the replay turned the
// subscriber live when it caught up).
TEST_F(CachedStreamTest, ACommandWrittenJustAfterTheReplayCaughtUpIsReplayed) {
  auto writer = std::make_shared<KeepingStreamWriter>();
  Make(writer);
  Feed(1, 3);
  Subscribe(q);
  // Runs inside Feed, just before the writer stores packet 4, and lets the replay reach the end of
  // the file at packet 3. That places the catch-up exactly between the readiness check and the
  // write.
  writer->beforeWrite = [this] { Drain(); };
  Feed(4, 4);
  EXPECT_EQ(PacketsReceived(q), (std::vector<std::uint32_t>{1, 2, 3}));
  // Nothing new is fed before this, so writing packet 4 must itself have set the waiting replay
  // going again.
  Drain();
  EXPECT_EQ(PacketsReceived(q), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  Feed(5, 5);
  EXPECT_EQ(PacketsReceived(q), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(stream->GetForwardedCount(), 1u) << "only the last one live";
}

// Data keeps arriving on one thread while a late subscriber replays on
// another: every command reaches it exactly once, in order, from the file or live.
TEST_F(CachedStreamTest, TheHandOverFromTheFileToTheLiveDataLosesAndRepeatsNothing) {
  constexpr std::uint32_t kPackets = 3'000;
  files->piece = 100;
  Make(std::make_shared<KeepingStreamWriter>());
  std::atomic<std::uint32_t> fed{0};
  std::atomic<bool> stop{false};
  std::thread data([&] {
    for (std::uint32_t packet = 1; packet <= kPackets; ++packet) {
      stream->HandleIncomingCommand(StreamDataCommand(kWireDataStream, kStreamId, 0, packet, 20), nullptr, nullptr);
      fed.store(packet);
    }
  });
  std::thread reader([&] {
    // Keeps running replay pieces until told to stop. The restart is needed in each round because
    // the context stops whenever it runs dry.
    while (!stop.load()) {
      io.restart();
      io.poll();
      std::this_thread::yield();
    }
  });
  while (fed.load() < kPackets / 4) std::this_thread::yield();
  // Joins after at least 750 of the 3000 packets, so there is a file to replay while more data may
  // still be arriving. The ASSERT sits in a helper, so a failure does not leave the test with the
  // threads unjoined, which would terminate the program.
  Subscribe(q);
  data.join();
  stop = true;
  // Joined before Drain, because an io context must not be restarted while another thread is still
  // polling it.
  reader.join();
  Drain();
  // One more packet after the replay has finished shows that q also receives what comes after the
  // hand-over.
  Feed(kPackets + 1, kPackets + 1);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t packet = 1; packet <= kPackets + 1; ++packet) expected.push_back(packet);
  EXPECT_EQ(PacketsReceived(q), expected);
}

}  // namespace
}  // namespace oxtest::cached_stream_test
