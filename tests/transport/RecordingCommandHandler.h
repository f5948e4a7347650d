#pragma once
// A protocol command handler that records the carriers' hooks, with the
// answers of the two asking hooks set by the test.

#include "transport/IProcessCommandHandler.h"

#include <boost/asio/ip/address.hpp>

#include <mutex>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingCommandHandler : public oxasiolib::IProcessCommandHandler {
 public:
  bool OnPeerAddressChanged(const boost::asio::ip::address& address, oxhelper::CarrierType role) override {
    std::lock_guard lock(mutex_);
    peerAddresses_.emplace_back(address, role);
    return acceptPeerAddress_;
  }
  void OnReconnectStarted() override { Count(reconnectsStarted_); }
  void OnSessionTerminatedForcibly() override { Count(terminatedForcibly_); }
  void OnEndSessionReceived(oxhelper::CarrierType role, int reason) override {
    std::lock_guard lock(mutex_);
    endSessions_.emplace_back(role, reason);
  }
  void OnReconnectAwaited() override { Count(reconnectsAwaited_); }
  void OnReconnectedAsServer(int) override { Count(reconnectedAsServer_); }
  void OnReconnectedAsClient() override { Count(reconnectedAsClient_); }
  bool AcceptsReconnect() override {
    std::lock_guard lock(mutex_);
    return acceptsReconnect_;
  }

  void SetAcceptPeerAddress(bool accept) {
    std::lock_guard lock(mutex_);
    acceptPeerAddress_ = accept;
  }
  void SetAcceptsReconnect(bool accepts) {
    std::lock_guard lock(mutex_);
    acceptsReconnect_ = accepts;
  }

  std::vector<std::pair<boost::asio::ip::address, oxhelper::CarrierType>> PeerAddresses() const {
    std::lock_guard lock(mutex_);
    return peerAddresses_;
  }
  std::vector<std::pair<oxhelper::CarrierType, int>> EndSessions() const {
    std::lock_guard lock(mutex_);
    return endSessions_;
  }
  int ReconnectsStarted() const { return Read(reconnectsStarted_); }
  int TerminatedForcibly() const { return Read(terminatedForcibly_); }
  int ReconnectsAwaited() const { return Read(reconnectsAwaited_); }
  int ReconnectedAsServer() const { return Read(reconnectedAsServer_); }
  int ReconnectedAsClient() const { return Read(reconnectedAsClient_); }

 private:
  void Count(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
  }
  int Read(const int& counter) const {
    std::lock_guard lock(mutex_);
    return counter;
  }

  mutable std::mutex mutex_;
  bool acceptPeerAddress_ = true;
  bool acceptsReconnect_ = false;
  std::vector<std::pair<boost::asio::ip::address, oxhelper::CarrierType>> peerAddresses_;
  std::vector<std::pair<oxhelper::CarrierType, int>> endSessions_;
  int reconnectsStarted_ = 0;
  int terminatedForcibly_ = 0;
  int reconnectsAwaited_ = 0;
  int reconnectedAsServer_ = 0;
  int reconnectedAsClient_ = 0;
};

}  // namespace oxtest::transporttest
