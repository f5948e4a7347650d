#pragma once
// The keep-alive client as the network side's senders reach it, for tests:
// registered as the process-wide client for its lifetime, with a scripted
// keep-alive session whose first connection is up, so that what is sent shows
// in the batches of that connection's recording session.

#include "network/keepalive/IKeepAliveClient.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

namespace oxtest::keepaliveclienttest {

class KeepAliveClientDouble final : public oxnetwork::IKeepAliveClient {
 public:
  explicit KeepAliveClientDouble(boost::asio::io_context& io)
      : session_(std::make_shared<keepalivetest::ScriptedKeepAliveClient>(io, clock_->Factory())) {}
  std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() override { return session_; }
  keepalivetest::ScriptedKeepAliveClient& Session() { return *session_; }
  // The recorded callbacks hold the session.
  void Forget() { session_->attempts.clear(); }

 private:
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  std::shared_ptr<keepalivetest::ScriptedKeepAliveClient> session_;
};

// Registers a client double with a running connection for its lifetime.
class RegisteredKeepAliveClient {
 public:
  explicit RegisteredKeepAliveClient(boost::asio::io_context& io) : io_(io), client_(std::make_shared<KeepAliveClientDouble>(io)) {
    oxnetwork::SetKeepAliveClient(client_);
    client_->Session().StartKeepAlive();
    Run();
    client_->Session().BringUp(0);
    Run();
  }
  ~RegisteredKeepAliveClient() {
    oxnetwork::SetKeepAliveClient(nullptr);
    client_->Forget();
  }
  RegisteredKeepAliveClient(const RegisteredKeepAliveClient&) = delete;
  RegisteredKeepAliveClient& operator=(const RegisteredKeepAliveClient&) = delete;

  void Run() {
    io_.restart();
    io_.poll();
  }
  // Every carrier command handed to the connection so far, in order.
  std::vector<oxhelper::CCommand> Sent() {
    Run();
    std::vector<oxhelper::CCommand> all;
    for (auto& batch : client_->Session().attempts.at(0).session->Batches()) {
      all.insert(all.end(), batch.commands.begin(), batch.commands.end());
    }
    return all;
  }

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<KeepAliveClientDouble> client_;
};

}  // namespace oxtest::keepaliveclienttest
