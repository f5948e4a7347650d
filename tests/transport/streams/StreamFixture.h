#pragma once
// What the stream tests share: an I/O service that runs the completions a
// stream posts (on the test's thread, when the test says so), the stream's
// descriptor, its source participant, a prioritized command factory and a
// recording broadcaster.

#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>

namespace oxtest::transporttest {

// Participants of the stream tests' meetings: the source and two subscribers.
inline const oxhelper::ParticipantIdentifier kStreamSource(0x01020304, 123456789);
inline const oxhelper::ParticipantIdentifier kSubscriberP(21, 100000002);
inline const oxhelper::ParticipantIdentifier kSubscriberQ(22, 100000003);

class StreamFixture : public ::testing::Test {
 protected:
  StreamFixture() : StreamFixture(kStreamSource) {}
  explicit StreamFixture(const oxhelper::ParticipantIdentifier& sourceId) : source(sourceId) {
    descriptor.m_sourceParticipant = sourceId;
  }

  // Runs every completion posted so far.
  void RunCompletions() {
    io.restart();
    io.run();
  }

  boost::asio::io_context io;
  oxhelper::DataStream descriptor;
  StreamParticipant source;
  std::shared_ptr<oxasiolib::PrioritizedCommandFactory> factory =
      std::make_shared<oxasiolib::PrioritizedCommandFactory>();
  RecordingBroadcaster broadcaster;
};

}  // namespace oxtest::transporttest
