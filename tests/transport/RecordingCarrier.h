#pragma once
// A carrier that records what its connections tell it: the bytes handed to
// ReceiveData (in order; the connection may read again at once), the connections removed, the EndCarrier calls, the
// addresses set and the commands sent through it. Its transport type, remote
// session and reconnect answer are given.

#include "core/commands/CCommand.h"
#include "transport/carrier/ICarrier.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/buffer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest::transporttest {

class RecordingCarrier : public oxasiolib::ICarrier {
 public:
  struct EndCall {
    bool endSession = false;
    std::shared_ptr<oxasiolib::IConnection> connection;
  };

  explicit RecordingCarrier(std::shared_ptr<oxasiolib::IRemoteSession> session, int type = Type_Tcp)
      : session_(std::move(session)), type_(type) {}

  // Takes the bytes at once, as a carrier's parse step does: the connection may read again.
  void ReceiveData(const std::shared_ptr<oxasiolib::ICmdBuffer>& buffer,
                   const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    {
      std::lock_guard lock(mutex_);
      for (const auto& range : buffer->GetDataBuffers()) {
        const auto* bytes = static_cast<const std::uint8_t*>(range.data());
        received_.insert(received_.end(), bytes, bytes + range.size());
      }
    }
    if (connection) connection->ReadConsumed();
  }
  void RemoveConnection(const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    std::lock_guard lock(mutex_);
    removed_.push_back(connection);
  }
  void EndCarrier(bool endSession, const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    std::lock_guard lock(mutex_);
    ends_.push_back({endSession, connection});
  }
  std::shared_ptr<oxasiolib::IRemoteSession> GetRemoteSession() const override { return session_; }
  void SetRemoteAddress(const boost::asio::ip::address& address) override {
    std::lock_guard lock(mutex_);
    addresses_.push_back(address);
  }
  int GetType() const override { return type_; }
  void SendCmd(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(command);
  }
  bool CanAwaitReconnect() override { return canAwaitReconnect_.load(); }
  bool WasEndSessionSent() const override { return endSessionSent_.load(); }

  void SetCanAwaitReconnect(bool can) { canAwaitReconnect_ = can; }
  void SetEndSessionSent(bool sent) { endSessionSent_ = sent; }
  std::vector<oxhelper::CCommand> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::vector<std::uint8_t> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::shared_ptr<oxasiolib::IConnection>> Removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  std::vector<EndCall> Ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  std::vector<boost::asio::ip::address> Addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  const std::shared_ptr<oxasiolib::IRemoteSession> session_;
  const int type_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> received_;
  std::vector<std::shared_ptr<oxasiolib::IConnection>> removed_;
  std::vector<EndCall> ends_;
  std::vector<boost::asio::ip::address> addresses_;
  std::vector<oxhelper::CCommand> sent_;
  std::atomic<bool> canAwaitReconnect_{false};
  std::atomic<bool> endSessionSent_{false};
};

}  // namespace oxtest::transporttest
