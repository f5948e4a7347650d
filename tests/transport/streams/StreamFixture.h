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

class StreamFixture : public ::testing::Test {
 protected:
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
