/*
 * Stands in for a session's command handler in carrier tests and keeps what it is told for later
 * checks. A carrier's hook calls end up either as an entry in a list, where the arguments matter,
 * or as a step of a counter. Tests read both back through getters that return copies, and set
 * beforehand what the two asking hooks will answer. One mutex guards the lists, counters and
 * answers, so hooks may run on another thread than the test. Route works the other way, from a
 * command to the carrier, and touches none of this recorded state.
 */
#pragma once
// A protocol command handler that records the carriers' hooks, with the
// answers of the two asking hooks set by the test. Route hands the commands
// that the carriers handle themselves to the carrier they arrived on, as a
// session's command handler does: CMD_DISCONNECT, CMD_KEEPALIVEBEEP,
// CMD_ENDSESSION, CMD_RECONNECT_TO_SESSION, and CMD_RECONNECT_TO_SESSION_ANSWER
// with more than 3 bytes (shorter ones are logged and dropped).

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IProcessCommandHandler.h"

#include <boost/asio/ip/address.hpp>

#include <boost/format.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingCommandHandler : public oxasiolib::IProcessCommandHandler {
 public:
  // The address is recorded whatever the answer is, so a refused change shows up in PeerAddresses
  // too.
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
  // Only the call is counted; the argument is dropped.
  void OnReconnectedAsServer(int) override { Count(reconnectedAsServer_); }
  void OnReconnectedAsClient() override { Count(reconnectedAsClient_); }
  bool AcceptsReconnect() override {
    std::lock_guard lock(mutex_);
    return acceptsReconnect_;
  }

  // On the carrier's strand.
  void Route(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::Carrier>& carrier) {
    using oxasiolib::Carrier;
    const std::uint16_t type = command.GetCommandType();
    // The length is tested before the carrier: an answer of 3 bytes ends here even without a
    // carrier, one of 4 bytes goes on.
    if (type == Carrier::kCmdReconnectToSessionAnswer && command.GetLength() <= 3) return;
    if (type == Carrier::kCmdReconnectToSessionAnswer && !carrier) {
      oxhelper::LogFormatted(boost::wformat(L"IProcessCommandHandler[%1%]::CmdReconnectToSessionAnswer(): received "
                                            L"for non-existing carrier %2%, ClientID: %3%") %
                                 0 % static_cast<int>(oxhelper::CarrierType::Router) % 0,
                             200);
      return;
    }
    // The other command types leave without a log entry when there is no carrier.
    if (!carrier) return;
    // The mutex is not held here, so a carrier may call the hooks above from within these calls;
    // the mutex is not recursive, and holding it would block them.
    switch (type) {
      case Carrier::kCmdDisconnect: carrier->ReceiveCmdDisconnect(); break;
      case Carrier::kCmdKeepAliveBeep: carrier->ReceiveKeepAliveBeep(); break;
      case Carrier::kCmdEndSession: carrier->CmdEndSession(command); break;
      case Carrier::kCmdReconnectToSession: carrier->ProcessReconnectToSession(command); break;
      case Carrier::kCmdReconnectToSessionAnswer: carrier->ProcessReconnectToSessionAnswer(command); break;
      default: break;
    }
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
  // Takes the counter by reference, so that the member itself is changed, and only under the lock.
  void Count(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
  }
  int Read(const int& counter) const {
    std::lock_guard lock(mutex_);
    return counter;
  }

  mutable std::mutex mutex_;
  // Until a test sets otherwise, address changes are accepted and reconnects are refused.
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
