/*
 * Lets tests run the keep-alive client over real TCP connections. Commands given to the channel go
 * to the client's queue, and the client calls CreateKeepaliveChannel when it wants a connection.
 * The session is returned before the connect has finished; the outcome reaches the client later
 * through the callbacks held by the session's command handler.
 */
#pragma once
// A minimal keep-alive client for tests: its connection attempt makes an
// outgoing TCP connection with a main keep-alive session (type 1) whose
// handler is the keep-alive handler with the five callbacks, and connects it
// to the keep-alive server; the connect completion goes to the handler's
// HandleKeepAliveConnect on the session's strand. A channel forwards to it.
// Needs RemoteSession::InstallFactoryHook.

#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/session/IRemoteSession.h"
#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include <boost/asio/dispatch.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::keepalivetest {

class TestKeepAliveClient : public oxasiolib::KeepAliveSessionOutgoing {
 public:
  using KeepAliveSessionOutgoing::KeepAliveSessionOutgoing;

  // Returns null when no TCP connection or no session could be made; in that case none of the
  // callbacks has been handed a connect result.
  std::shared_ptr<oxasiolib::IRemoteSession> CreateKeepaliveChannel(const std::string& host, std::int32_t port,
                                                                    SessionCallback connectSuccess,
                                                                    SessionCallback connectEnded,
                                                                    SessionCallback connectFailure,
                                                                    SessionCallback reconnect,
                                                                    SessionCallback channelInitialized) override {
    // Counted before anything can fail, so attempts that return null are included.
    ++attempts;
    oxasiolib::ConnectCallbacks callbacks;
    // Captures the callbacks by value because the factory can outlive this call. The captures are
    // const inside the lambda, so each handler gets its own copies.
    callbacks.commandHandlerFactory = [=](oxasiolib::IRemoteSession& session)
        -> std::unique_ptr<oxasiolib::IProcessCommandHandler> {
      return std::make_unique<oxasiolib::CProcessCommandHandlerKeepAlive>(session, connectSuccess, connectEnded,
                                                                          connectFailure, reconnect,
                                                                          channelInitialized);
    };
    auto connection = std::dynamic_pointer_cast<oxasiolib::CTcpConnectionBase>(
        oxasiolib::CTcpConnectionBase::CreateConnectionOutgoing(
            1, oxasiolib::IRemoteSession::SessionType_MainKeepAliveConnection, callbacks));
    if (!connection) return nullptr;
    std::shared_ptr<oxasiolib::IRemoteSession> session = connection->GetRemoteSession();
    if (!session) return nullptr;
    // The pending connect must not keep the session alive. If the session is gone when the result
    // arrives, the result is dropped.
    std::weak_ptr<oxasiolib::IRemoteSession> weak = session;
    // The cast keeps only the low 16 bits, so the port has to be within 0 to 65535.
    connection->Connect(host, static_cast<std::uint16_t>(port), std::nullopt,
                        [weak](oxasiolib::ConnectResult result) {
                          std::shared_ptr<oxasiolib::IRemoteSession> live = weak.lock();
                          if (!live) return;
                          // From here a strong reference is captured, so the session lasts until
                          // the handler has run on its strand.
                          boost::asio::dispatch(live->GetStrand(), [live, result]() {
                            // The cast gives null when the session has no handler or one of
                            // another type, and the result is then ignored.
                            if (auto* handler = dynamic_cast<oxasiolib::CProcessCommandHandlerKeepAlive*>(
                                    live->GetCommandHandler())) {
                              handler->HandleKeepAliveConnect(result, live, false, false);
                            }
                          });
                        },
                        10);
    return session;
  }

  // Atomic, so that a test can poll it while an attempt is being made on another thread.
  std::atomic<int> attempts{0};
};

// The process-wide channel over a keep-alive client.
class TestKeepAliveChannel : public oxasiolib::CKeepAliveChannel {
 public:
  // The client must not be null, as every send uses it unchecked.
  explicit TestKeepAliveChannel(std::shared_ptr<oxasiolib::KeepAliveSession> client) : client_(std::move(client)) {}
  void SendCommand(const oxhelper::CCommand& command, bool keep) override { client_->SendCommand(command, keep); }
  void SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keep) override {
    client_->SendCommands(commands, keep);
  }
  // The rvalue overloads move again, because a named parameter would otherwise select the client's
  // const reference overload.
  void SendCommand(oxhelper::CCommand&& command, bool keep) override { client_->SendCommand(std::move(command), keep); }
  void SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keep) override {
    client_->SendCommands(std::move(commands), keep);
  }

 private:
  // Shared ownership keeps the client alive for as long as the channel exists.
  std::shared_ptr<oxasiolib::KeepAliveSession> client_;
};

}  // namespace oxtest::keepalivetest
