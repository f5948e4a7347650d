#pragma once
// Two device ends of a TCP carrier over a loopback socket, on one I/O service:
// a plain acceptor makes an accepted session (V2, end-session support, able to
// await a reconnect) with its TCP carrier for every connection it accepts,
// and Connect makes the outgoing end. The first accepted session is the one a
// reconnect may resume (session id and key below); the lookup is installed
// while the loopback lives. Sessions come from a factory, so that a caller
// may count instead of record. Timers run on the clock the caller gives.

#include "core/runtime/DeadlineTimer.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/ServiceRun.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionManager.h"
#include "transport/carrier/TcpCarrier.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace oxtest::transporttest {

class TcpCarrierLoopback {
 public:
  static constexpr std::uint32_t kSessionId = 12345678;
  static constexpr std::int32_t kSessionKey = 0x1234;

  struct End {
    std::shared_ptr<RecordingRemoteSession> session;
    std::unique_ptr<RecordingCommandHandler> handler;
    std::shared_ptr<oxasiolib::TcpCarrier> carrier;
    std::shared_ptr<oxasiolib::CTcpConnection> tcp;
  };
  using SessionFactory = std::function<std::shared_ptr<RecordingRemoteSession>(boost::asio::io_context&, std::uint64_t)>;

  TcpCarrierLoopback(boost::asio::io_context& io, oxhelper::DeadlineTimerFactory timers, SessionFactory factory = {})
      : io_(io), timers_(std::move(timers)), factory_(std::move(factory)), acceptor_(io) {
    if (!factory_) {
      factory_ = [](boost::asio::io_context& service, std::uint64_t id) {
        return std::make_shared<RecordingRemoteSession>(service, id, 77);
      };
    }
  }
  TcpCarrierLoopback(const TcpCarrierLoopback&) = delete;
  TcpCarrierLoopback& operator=(const TcpCarrierLoopback&) = delete;
  ~TcpCarrierLoopback() { Close(); }

  // Listens on the address (port chosen by the system) and accepts from now on.
  bool Listen(const boost::asio::ip::address& address) {
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint endpoint(address, 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(8, ec);
    if (ec) return false;
    oxasiolib::RemoteSessionManager::SetLookup([this](std::uint32_t id) -> std::shared_ptr<oxasiolib::IRemoteSession> {
      return id == kSessionId && !accepted_.empty() ? accepted_.front().session : nullptr;
    });
    AcceptNext();
    return true;
  }

  // The outgoing end, connected (reading started unless told not to); none
  // when the connect failed.
  End* Connect(std::uint32_t readSize = 65536, bool read = true) {
    End* end = ConnectTo(acceptor_.local_endpoint(), readSize, read);
    return end && RunUntil([this] { return !accepted_.empty(); }) ? end : nullptr;
  }

  // The outgoing end, connected to a listener elsewhere (another loopback's,
  // whose service accepts it); none when the connect failed.
  End* ConnectTo(const boost::asio::ip::tcp::endpoint& endpoint, std::uint32_t readSize = 65536, bool read = true) {
    End& end = ends_.emplace_back(MakeEnd(oxasiolib::IRemoteSession::Direction_Outgoing));
    end.session->SetSessionID(kSessionId, kSessionKey);  // as the accepting end told it (CMD_SESSIONID)
    end.session->SetReconnectEnabled(true);
    end.session->SetReadBufferSize(static_cast<std::int32_t>(readSize));
    end.tcp = std::make_shared<oxasiolib::CTcpConnection>(io_, oxasiolib::IConnection::PortClass_5938,
                                                          oxasiolib::IConnection::Tcp, timers_);
    end.tcp->setRemoteSession(end.carrier);
    end.carrier->AddConnection(end.tcp, readSize);
    std::optional<oxasiolib::ConnectResult> result;
    end.tcp->Connect(endpoint.address().to_string(), endpoint.port(), std::nullopt,
                     [&result](oxasiolib::ConnectResult r) { result = r; }, 5);
    if (!RunUntil([&result] { return result.has_value(); }) || *result != oxasiolib::ConnectResult::Connected) {
      return nullptr;
    }
    if (read) end.carrier->StartRead();
    return &end;
  }

  // Runs the service until the condition holds (socket work is real); false after a generous bound.
  template <class Condition>
  bool RunUntil(Condition done) {
    return RunServiceUntil(io_, std::move(done));
  }

  boost::asio::ip::tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }
  // The accepted ends, in order.
  std::deque<End>& Accepted() { return accepted_; }

  // Stops accepting, ends every carrier and lets the service finish.
  void Close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (std::deque<End>* list : {&ends_, &accepted_}) {
      for (End& end : *list) {
        if (end.tcp) end.tcp->Close(false);
        end.carrier->EndCarrier(false, nullptr);
      }
    }
    io_.restart();
    io_.poll();
    if (!ends_.empty() || !accepted_.empty()) oxasiolib::RemoteSessionManager::SetLookup({});
    ends_.clear();
    accepted_.clear();
    io_.restart();
    io_.poll();
  }

 private:
  End MakeEnd(int direction) {
    End end;
    end.session = factory_(io_, nextId_++);
    end.session->SetDirection(direction);
    end.session->SetEndSessionSupport(1);
    end.session->AddFeatureFlags(oxasiolib::IRemoteSession::Feature_CCmdV2);
    end.handler = std::make_unique<RecordingCommandHandler>();
    end.session->SetRoutingHandler(end.handler.get());
    end.carrier = std::make_shared<oxasiolib::TcpCarrier>(end.session, end.session->GetStrand(), timers_);
    end.session->SetRouterCarrier(end.carrier);
    return end;
  }

  void AcceptNext() {
    auto connection = std::make_shared<oxasiolib::CTcpConnection>(io_, oxasiolib::IConnection::PortClass_5938,
                                                                  oxasiolib::IConnection::Tcp, timers_);
    acceptor_.async_accept(connection->GetSocket(), [this, connection](const boost::system::error_code& error) {
      if (error) return;
      End& end = accepted_.emplace_back(MakeEnd(oxasiolib::IRemoteSession::Direction_Incoming));
      end.session->AddFeatureFlags(oxasiolib::IRemoteSession::Feature_Reconnect);
      end.handler->SetAcceptsReconnect(true);
      if (accepted_.size() == 1) end.session->SetSessionID(kSessionId, kSessionKey);
      end.tcp = connection;
      connection->setRemoteSession(end.carrier);
      end.carrier->AddConnection(connection, 65536);
      connection->HandleAcceptInternal();
      AcceptNext();
    });
  }

  boost::asio::io_context& io_;
  const oxhelper::DeadlineTimerFactory timers_;
  SessionFactory factory_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::deque<End> ends_;
  std::deque<End> accepted_;
  std::uint64_t nextId_ = 500;
};

}  // namespace oxtest::transporttest
