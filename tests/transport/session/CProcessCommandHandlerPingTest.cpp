#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/GlobalSettingsKeys.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "transport/session/CProcessCommandHandlerPing.h"
#include "transport/session/RemoteSessionManager.h"

namespace oxtest::c_process_command_handler_ping_test {

using oxasiolib::CProcessCommandHandlerPing;

namespace {

struct Outcomes {
  std::vector<bool> Get() const {
    std::lock_guard lock(mutex);
    return received;
  }
  CProcessCommandHandlerPing::ResultCallback Callback() {
    return [this](bool outcome) {
      std::lock_guard lock(mutex);
      received.push_back(outcome);
    };
  }
  mutable std::mutex mutex;
  std::vector<bool> received;
};

class CProcessCommandHandlerPingTest : public mastertest::MasterPeerFixture {
 protected:
  // The outcome of one ping to the peer's host at the port.
  std::optional<bool> PingOnce(std::uint16_t port, std::int32_t expectedId, bool sendPing, const std::string& host = "") {
    Outcomes outcomes;
    std::shared_ptr<oxasiolib::IRemoteSession> session;
    CProcessCommandHandlerPing::Ping(session, host.empty() ? peer->Host() : host, port, std::nullopt, expectedId,
                                     sendPing, outcomes.Callback());
    if (!oxtest::Eventually([&] { return !outcomes.Get().empty(); })) return std::nullopt;
    const auto received = outcomes.Get();
    EXPECT_EQ(received.size(), 1u);
    return received[0];
  }
};

std::vector<std::uint8_t> LittleEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

TEST_F(CProcessCommandHandlerPingTest, AnswerDecidesTheOutcome) {
  struct Case {
    std::vector<std::uint8_t> body;
    std::int32_t expectedId;
    bool outcome;
  };
  const std::vector<Case> cases = {
      {LittleEndian(100000001), 0, true},
      {LittleEndian(100000001), 100000001, true},
      {LittleEndian(100000001), 100000002, false},
      {LittleEndian(0), 0, false},
      {{1, 2, 3}, 0, false},
      {{1, 2, 3, 4, 5}, 0, false},
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    peer->SetPingOkBody(c.body);
    EXPECT_EQ(PingOnce(5938, c.expectedId, true), c.outcome) << c.expectedId << " " << c.body.size();
  }
  // Every ping carried the own client ID.
  const auto frames = peer->Log()->Frames(oxtest::peers::FrameDirection::In);
  std::size_t pings = 0;
  for (const auto& frame : frames) {
    if (frame.Type() != 16) continue;
    ++pings;
    EXPECT_EQ(frame.body, LittleEndian(static_cast<std::uint32_t>(published.settings->GetCachedClientID())));
  }
  EXPECT_EQ(pings, cases.size());
}

TEST_F(CProcessCommandHandlerPingTest, ConnectOnlyReportsTrueWithoutPinging) {
  EXPECT_EQ(PingOnce(5938, 0, false), true);
  for (const auto& frame : peer->Log()->Frames(oxtest::peers::FrameDirection::In)) EXPECT_NE(frame.Type(), 16);
}

TEST_F(CProcessCommandHandlerPingTest, FailedOrImpossibleConnectsReportFalse) {
  struct Case {
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      // Nothing listens there.
      {block.Address(2).to_string(), 5938},
      // The connection factory refuses the port's protocol with an exception.
      {"", 843},
      // No protocol for the port.
      {"", 1234},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PingOnce(c.port, 0, true, c.host), false) << c.port;
  }
}

// The session of an answered, a refused or an impossible ping ends and goes
// at once, also while the peer keeps its side of the connection the device
// has half-closed (the peer here never ends it): nothing is left that the
// network side's stop would wait for.
TEST_F(CProcessCommandHandlerPingTest, PingSessionsGoOnceTheOutcomeIsKnown) {
  using oxasiolib::RemoteSessionManager;
  struct Case {
    std::string host;
    std::uint16_t port;
    bool sendPing;
    bool outcome;
  };
  const std::vector<Case> cases = {
      {"", 5938, true, true},
      // Connected only: nobody holds the session after the outcome.
      {"", 5938, false, true},
      {block.Address(2).to_string(), 5938, true, false},
      {"", 1234, true, false},
  };
  const std::size_t indexed = RemoteSessionManager::GetRemoteSessionCount();
  const std::int64_t live = RemoteSessionManager::GetSessionCountGauge();
  peer->SetPingOkBody(LittleEndian(100000001));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << (c.sendPing ? " ping" : " connect only"));
    EXPECT_EQ(PingOnce(c.port, 0, c.sendPing, c.host), c.outcome);
    EXPECT_TRUE(oxtest::Eventually([&] {
      return RemoteSessionManager::GetRemoteSessionCount() == indexed &&
             RemoteSessionManager::GetSessionCountGauge() == live;
    })) << RemoteSessionManager::GetRemoteSessionCount() << " sessions listed, "
        << RemoteSessionManager::GetSessionCountGauge() << " alive";
  }
}

}  // namespace oxtest::c_process_command_handler_ping_test
