/*
 * Drives RemoteSession over loopback TCP with a scripted wire peer, checking which identified
 * versions are sent a reconnect identifier and how a reconnect that uses one is answered. The
 * fixture's acceptor creates a session and a TCP connection per accept, ties them together through
 * the Router carrier and stores both, so a test finds its session by accept order. Effects arrive
 * asynchronously, so the tests wait for them with RunUntil before reading sessions_, the session's
 * state or the peer's frame log.
 */
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/connection/IConnection.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::remote_session_peer_test {
namespace {

using oxasiolib::RemoteSession;
using oxasiolib::RemoteSessionManager;
using oxtest::peers::PeerClient;
using oxtest::peers::WireIdentify;

// A device that listens on loopback and makes an incoming remote session,
// with its TCP carrier, for every connection it accepts.
class RemoteSessionPeerTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so runs side by side don't collide; Endpoint()
    // reads the chosen one back.
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen(8);
    AcceptNext();
  }
  void TearDown() override {
    // The acceptor closes first so that no new session can appear while the existing ones are
    // being ended. The error_code overload keeps a failed close from throwing out of the teardown.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) connection->Close(false);
    for (const auto& session : sessions_) session->EndLiveCarriers(false);
    // The manager is shared by the whole process, so a session still registered here would be
    // counted by later tests.
    RunUntil([] { return RemoteSessionManager::GetRemoteSessionCount() == 0; });
    sessions_.clear();
    connections_.clear();
    Poll();
  }
  void AcceptNext() {
    auto connection = std::make_shared<oxasiolib::CTcpConnection>(io_, oxasiolib::IConnection::PortClass_5938,
                                                                  oxasiolib::IConnection::Tcp, clock_->Factory());
    // The handler holds the connection because the accept fills its socket later. It holds the
    // fixture by bare pointer, which is why TearDown polls once more before the members go.
    acceptor_.async_accept(connection->GetSocket(), [this, connection](const boost::system::error_code& error) {
      // Closing the acceptor completes the waiting accept with an error; returning here ends the
      // chain instead of arming another accept.
      if (error) return;
      std::shared_ptr<RemoteSession> session;
      RemoteSession::CreateRemoteSession(connection, oxasiolib::ConnectCallbacks{}, session,
                                         RemoteSession::Environment{&io_, clock_->Factory()});
      connection->setRemoteSession(session->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)));
      connection->HandleAcceptInternal();
      sessions_.push_back(session);
      connections_.push_back(connection);
      AcceptNext();
    });
  }
  boost::asio::ip::tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }

  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::shared_ptr<RemoteSession>> sessions_;
  std::vector<std::shared_ptr<oxasiolib::CTcpConnection>> connections_;
};

}  // namespace

TEST_F(RemoteSessionPeerTest, APeerGetsAReconnectIdentifierFromMinorVersion37) {
  struct Case {
    std::uint32_t minor;
    bool v2;
    bool sessionId;
  };
  // sessions_ keeps the sessions of earlier cases, so the index advances by one per case to reach
  // the session just accepted.
  std::size_t index = 0;
  for (const Case& c : {Case{36, false, false}, Case{37, false, true}, Case{41, true, true}}) {
    PeerClient peer;
    auto connection = peer.Connect(Endpoint());
    ASSERT_TRUE(connection);
    // The client's connect can finish before the accept handler has run, so the session may not
    // exist yet.
    ASSERT_TRUE(RunUntil([&] { return sessions_.size() > index; }));
    WireIdentify identify;
    identify.clientId = 4000 + c.minor;
    identify.minor = c.minor;
    identify.flags = 0x10;
    connection->SendIdentify(identify, c.v2);
    ASSERT_TRUE(RunUntil([&] { return sessions_[index]->GetClientID() == identify.clientId; }));
    // The V2 peer announced 0x4 with its flags: flags from minor version 41 replace the peer flags.
    if (c.minor >= 41) {
      EXPECT_EQ(sessions_[index]->GetPeerFlags(), 0x14u);
    }
    if (!c.sessionId) {
      // A command the device sends now arrives after anything the identify made it send.
      sessions_[index]->SendCmd(oxhelper::CCommand(36), {}, {}, oxhelper::CarrierType::Router);
      ASSERT_TRUE(RunUntil([&] {
        for (const auto& frame : peer.Log()->Frames(oxtest::peers::FrameDirection::In, connection->Id())) {
          if (frame.Type() == 36) return true;
        }
        return false;
      }));
      EXPECT_FALSE(connection->SessionIdReceived().has_value());
      // This path also used up a session, so it has to advance the index before it skips the
      // identifier checks.
      ++index;
      continue;
    }
    ASSERT_TRUE(RunUntil([&] { return connection->SessionIdReceived().has_value(); }));
    const auto id = *connection->SessionIdReceived();
    EXPECT_EQ(id.number, sessions_[index]->GetReconnectID().number);
    EXPECT_EQ(id.key, sessions_[index]->GetReconnectID().key);
    EXPECT_GE(id.number, 10000000u);
    EXPECT_LE(id.number, 99999999u);
    ++index;
  }
}

TEST_F(RemoteSessionPeerTest, AClientReconnectsWithTheIdentifierItWasGiven) {
  PeerClient peer;
  auto first = peer.Connect(Endpoint());
  ASSERT_TRUE(first);
  WireIdentify identify;
  identify.clientId = 777;
  identify.minor = 41;
  first->SendIdentify(identify, false);
  ASSERT_TRUE(RunUntil([&] { return first->SessionIdReceived().has_value(); }));
  const auto id = *first->SessionIdReceived();
  ASSERT_EQ(RemoteSessionManager::FindRemoteSession(id.number), sessions_.at(0));

  auto second = peer.Connect(Endpoint());
  ASSERT_TRUE(second);
  // The second connection first gets a session of its own, as every accept does here; the
  // reconnect request then names the first one.
  ASSERT_TRUE(RunUntil([&] { return sessions_.size() == 2; }));
  second->SendReconnectToSession(id.number, id.key);
  auto answered = [&] {
    for (const auto& frame : peer.Log()->Frames(oxtest::peers::FrameDirection::In, second->Id())) {
      if (frame.Type() == oxtest::peers::kWireReconnectAnswer) return true;
    }
    return false;
  };
  ASSERT_TRUE(RunUntil(answered));
  for (const auto& frame : peer.Log()->Frames(oxtest::peers::FrameDirection::In, second->Id())) {
    if (frame.Type() == oxtest::peers::kWireReconnectAnswer) {
      // The wait above has already found an answer, so this comparison runs at least once.
      EXPECT_EQ(oxtest::peers::WireHex(frame.body), "04 00 01 00");
    }
  }
}

}  // namespace oxtest::remote_session_peer_test
