/*
 * Runs a StreamFactory over recording doubles and checks which stream it builds from a descriptor,
 * when it refuses to, and what the source participant is told. Each test sets flags on the
 * fixture's descriptor and calls Create, which builds the registration request from that
 * descriptor. The results are then read back from the returned stream, the source's recorded
 * sends, the cache file requests and the captured log. The last test also pushes data commands
 * through a double-layered stream to a subscriber.
 */
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/CacheFileDoubles.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "tests/transport/streams/StreamFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/BucketStreamClient.h"
#include "transport/streams/CachedStream.h"
#include "transport/streams/DoubleLayeredStream.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrivateStream.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/StreamFactory.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::stream_factory_test {
namespace {

using boost::system::error_code;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using namespace oxtest::transporttest;

// Session number first, then client number; the factory's log lines print them the other way
// round, here as [100000002,21].
const ParticipantIdentifier kTarget(21, 100000002);
constexpr std::uint32_t kStreamId = 15;
// The expected log lines spell this id and the stream id out as "[7]" and "StreamID 15", so a
// change here has to be made there too.
constexpr std::uint32_t kFactoryId = 7;

// The members are built in order: streams takes files, so files has to be declared before it,
// while io and factory come ready from the base class.
class StreamFactoryTest : public StreamFixture {
 protected:
  StreamFactoryTest() {
    oxhelper::SetLogLevel(0);
    descriptor.m_streamId = kStreamId;
    descriptor.m_streamType = 15;
  }

  // The flags are read from the descriptor at the time of the call, so a test has to set them
  // first. The synchronisation mark travels as a parameter of the request, not in the descriptor.
  std::shared_ptr<IStream> Create(const ParticipantIdentifier& targetId, const std::weak_ptr<IPrioritizedSender>& sender,
                                  bool notify, bool synchronisation = false) {
    oxhelper::BCommand request = MakeRegisterStreamCommand(descriptor);
    if (synchronisation) request.AddParamBool(oxhelper::MeetingParam::Synchronisation, true);
    return streams.CreateStream(source.remote, targetId, sender, descriptor, request, notify);
  }

  // The Error of each answer the source was sent, which must be its registration.
  std::vector<std::int32_t> Replies() const {
    // Collects from all sends still recorded, so answers add up over several calls unless the test
    // clears source.remote->sends. An answer without an error field is listed as -1, which keeps
    // it apart from a real code.
    std::vector<std::int32_t> errors;
    for (const auto& reply : MeetingCommandsSent(*source.remote)) {
      EXPECT_EQ(reply.type, kWireMeetingRegisterStream);
      EXPECT_EQ(ReadWireRegisterStream(reply)->streamId, kStreamId);
      EXPECT_EQ(WireGetBool(reply, kWireMeetingFromControl), true);
      errors.push_back(WireMeetingErrorOf(reply).value_or(-1));
    }
    return errors;
  }

  std::shared_ptr<CacheFileFactories> files = std::make_shared<CacheFileFactories>(io.get_executor());
  StreamFactory streams{kFactoryId, factory, files, files, io.get_executor()};
  StreamParticipant target{kTarget};
  LogCapture log;
};

// Private wins over cached, cached over bucket, and regular is what remains. Double layering is
// independent of that choice: it wraps the chosen stream, and the wrapper reports the kind of the
// stream inside.
TEST_F(StreamFactoryTest, TheDescriptorChoosesTheKindFirstMatchWinning) {
  const struct Case {
    const char* name;
    bool privateStream, cached, bucket, doubleLayered;
    StreamKind kind;
  } cases[] = {
      {"regular", false, false, false, false, StreamKind::Regular},
      {"private", true, false, false, false, StreamKind::Private},
      {"private and cached", true, true, false, false, StreamKind::Private},
      {"cached", false, true, false, false, StreamKind::Cached},
      {"cached and bucket", false, true, true, false, StreamKind::Cached},
      {"bucket", false, false, true, false, StreamKind::Bucket},
      {"double-layered regular", false, false, false, true, StreamKind::Regular},
      {"double-layered bucket", false, false, true, true, StreamKind::Bucket},
      {"double-layered private", true, false, false, true, StreamKind::Private},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four flags are written in each round because the descriptor is shared and would
    // otherwise carry over the previous case.
    descriptor.m_private = c.privateStream;
    descriptor.m_cached = c.cached;
    descriptor.m_bucket = c.bucket;
    descriptor.m_doubleLayered = c.doubleLayered;
    const auto stream = Create(kTarget, target.sender, true);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetStreamKind(), c.kind);
    EXPECT_EQ(stream->GetStreamID(), kStreamId);
    EXPECT_EQ(stream->GetSource(), kStreamSource);
    const auto layered = std::dynamic_pointer_cast<DoubleLayeredStream>(stream);
    EXPECT_EQ(layered != nullptr, c.doubleLayered);
    // The concrete class is checked on the wrapped stream if there is one, since the wrapper
    // itself is none of the three classes.
    const IStream& inner = layered ? *layered->GetWrapped() : *stream;
    EXPECT_EQ(dynamic_cast<const PrivateStream*>(&inner) != nullptr, c.kind == StreamKind::Private);
    EXPECT_EQ(dynamic_cast<const CachedStream*>(&inner) != nullptr, c.kind == StreamKind::Cached);
    EXPECT_EQ(dynamic_cast<const BucketStreamClient*>(&inner) != nullptr, c.kind == StreamKind::Bucket);
  }
  // Every call asked for notification, yet a successful creation sends no answer from the factory.
  EXPECT_TRUE(Replies().empty());
  // Two of the nine cases are of kind Cached, hence two equal pairs {7, 15}. The case that is both
  // private and cached asks for no file, because private is chosen first.
  EXPECT_EQ(files->writerRequests,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>(2, {kFactoryId, kStreamId})))
      << "a cache file for each cached stream only";
}

// A target is invalid if it is the source, lacks either number, or comes without a sender. The
// notify flag decides more than the answer here: with it the stream is refused, without it the
// same target gets a stream.
TEST_F(StreamFactoryTest, APrivateStreamWithAnInvalidTargetIsRefusedWhenTheMeetingAnswers) {
  descriptor.m_private = true;
  const struct Case {
    const char* name;
    ParticipantIdentifier target;
    bool withSender;
    std::wstring printed;
  } cases[] = {
      {"the source itself", kStreamSource, true, L"[123456789,16909060]"},
      {"no session number", ParticipantIdentifier(0, 100000002), true, L"[100000002,0]"},
      {"no client number", ParticipantIdentifier(21, 0), true, L"[0,21]"},
      {"no sender", kTarget, false, L"[100000002,21]"},
  };
  std::vector<std::int32_t> replies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::weak_ptr<IPrioritizedSender> sender =
        c.withSender ? std::weak_ptr<IPrioritizedSender>(target.sender) : std::weak_ptr<IPrioritizedSender>();
    // Cleared for each case so that the line found below comes from this call.
    log.Clear();
    EXPECT_FALSE(Create(c.target, sender, true));
    EXPECT_TRUE(log.Contains(L"StreamFactory[7]::CreatePrivateStream(): private stream target invalid " + c.printed, 300));
    // The sends are not cleared between cases, so the expected list grows along: {9}, then {9, 9},
    // up to four entries.
    replies.push_back(9);
    EXPECT_EQ(Replies(), replies);

    const auto made = Create(c.target, sender, false);
    ASSERT_TRUE(made) << "made anyway when the meeting does not answer";
    EXPECT_EQ(made->GetStreamKind(), StreamKind::Private);
    // The unchanged list shows that the call without notification added no answer.
    EXPECT_EQ(Replies(), replies);
  }
  // Checks the raw field once: error 9 travels as four bytes, lowest byte first.
  const auto reply = MeetingCommandsSent(*source.remote).at(0);
  EXPECT_EQ(WireHex(reply.params.at(kWireMeetingError)), "09 00 00 00");
}

// Unlike an invalid private target, a missing cache file refuses the stream whether or not
// notification is asked for; the flag only decides if the source gets an answer. A writer factory
// that throws gives error 1, one that returns no writer gives error 10.
TEST_F(StreamFactoryTest, ACachedStreamWithoutCacheFileIsRefused) {
  descriptor.m_cached = true;
  const struct Case {
    const char* name;
    CacheFileFactories::Outcome outcome;
    std::wstring line;
    std::int32_t error;
  } cases[] = {
      {"making the writer throws", CacheFileFactories::Outcome::Throw,
       L"StreamFactory[7]::CreateCachedStream: StreamID 15 CAsyncWriteFile::CreateCacheFile() failed: disk", 1},
      {"no writer", CacheFileFactories::Outcome::None,
       L"StreamFactory[7]::CreateCachedStream(): StreamID 15 CAsyncWriteFile::CreateCacheFile() failed: not enoug free "
       L"disk space",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files->writerOutcome = c.outcome;
    for (const bool notify : {true, false}) {
      // Without this the answer from the notify round would still be counted in the silent round,
      // which expects none.
      source.remote->sends.clear();
      log.Clear();
      EXPECT_FALSE(Create(kTarget, target.sender, notify));
      EXPECT_TRUE(log.Contains(c.line, 300));
      EXPECT_EQ(Replies(), notify ? std::vector<std::int32_t>{c.error} : std::vector<std::int32_t>{});
    }
  }
}

TEST_F(StreamFactoryTest, ACachedStreamRegisteredAsASynchronisationStartsRestarting) {
  descriptor.m_cached = true;
  const auto plain = std::dynamic_pointer_cast<CachedStream>(Create(kTarget, target.sender, true));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->IsRestartPending());
  // Sending nothing for the plain stream also matters for the count below: the single command
  // found there must come from the synchronised one.
  EXPECT_TRUE(source.remote->Sends().empty());

  const auto synchronised = std::dynamic_pointer_cast<CachedStream>(Create(kTarget, target.sender, true, true));
  ASSERT_TRUE(synchronised);
  EXPECT_TRUE(synchronised->IsRestartPending());
  const auto toSource = MeetingCommandsSent(*source.remote);
  ASSERT_EQ(toSource.size(), 1u);
  // The one command is the restart request, so no registration answer accompanies it although
  // notify is true.
  EXPECT_EQ(toSource[0].type, kWireMeetingRestartCachedStream);
}

TEST_F(StreamFactoryTest, ADoubleLayeredStreamPassesOnlyItsOwnTwoTypes) {
  descriptor.m_doubleLayered = true;
  const auto stream = Create(kTarget, target.sender, true);
  ASSERT_TRUE(stream);
  // Subscribing goes through the wrapper, and the subscriber list read from it must show the
  // result.
  ASSERT_EQ(stream->AddSubscriber(target.sender, kTarget, {}, false), oxhelper::MeetingError_Success);
  EXPECT_EQ(stream->GetSubscribers(), std::vector<ParticipantIdentifier>{kTarget});
  const struct Case {
    std::uint16_t type;
    bool passed;
  } cases[] = {{kWireDataStreamDoubleLayered, true},
               {kWireDataBucketStreamDoubleLayered, true},
               {kWireDataStream, false},
               {kWireDataBucketStream, false}};
  // Sends to the target add up over the cases, so this is the expected total: 1, 2, then still 2
  // after both refused types.
  std::size_t passed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const oxhelper::CCommand command = StreamDataCommand(c.type, kStreamId, 0, 1);
    SourceCompletions completions;
    stream->HandleIncomingCommand(command, completions.Sent(), completions.Acknowledged());
    const auto sends = target.remote->Sends();
    if (c.passed) {
      ++passed;
      ASSERT_EQ(sends.size(), passed);
      EXPECT_EQ(sends.back().command.GetCommandType(), c.type);
      EXPECT_EQ(BodyBytes(sends.back().command), BodyBytes(command));
      // The recording remote leaves the handlers to the test, so they are called here as a
      // finished send and its acknowledgement would. For a refused type nothing was sent, and the
      // stream has to complete both itself.
      sends.back().handler({});
      sends.back().ackHandler({});
    }
    EXPECT_EQ(sends.size(), passed);
    // Completions are posted to the I/O service, so they have to be run before the lists are
    // compared. Each list must then hold exactly one entry.
    RunCompletions();
    const error_code expected = c.passed ? error_code() : MakeAsioLibError(AsioLib_NoStreamReceiver);
    EXPECT_EQ(completions.sent, std::vector<error_code>{expected});
    EXPECT_EQ(completions.acknowledged, std::vector<error_code>{expected});
  }
  EXPECT_EQ(stream->GetReceivedCount(), 2u) << "the wrapped stream saw only its two types";
}

}  // namespace
}  // namespace oxtest::stream_factory_test
