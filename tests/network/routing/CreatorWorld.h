#pragma once
// What a session creator's test stands on: the streams world whose session
// manager files the record the creator makes, the GUI connection that gets
// the creator's status, a recording remote sender for the record, and the
// record once made.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "network/session/OXSessionInformation.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"

namespace oxtest::routingtest {

struct CreatorWorld {
  CreatorWorld(std::uint32_t ownId, std::int32_t osSession)
      : ownId(ownId), connector(std::make_shared<RecordingConnector>(ownId, osSession)) {}

  // Takes the creator's record: it sends through the recording remote sender
  // and has the own device ID (which a test process has none of).
  void Adopt(std::shared_ptr<oxnetwork::OXSessionInformation> made) {
    session = std::move(made);
    if (!session) return;
    session->SetCurrentRemoteSender(remoteSender);
    session->ownDeviceId = ownId;
  }
  // The end reasons the record's session control was given.
  std::vector<std::int32_t> Ends() {
    auto& control = streamstest::SessionControlOf(*session);
    std::lock_guard lock(control.mutex);
    return control.ends;
  }

  const std::uint32_t ownId;
  streamstest::StreamsWorld world;
  std::shared_ptr<RecordingConnector> connector;
  std::shared_ptr<streamstest::RecordingRemoteSender> remoteSender =
      std::make_shared<streamstest::RecordingRemoteSender>();
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
};

}  // namespace oxtest::routingtest
