#pragma once
// Doubles of the routing handler's collaborators: an encryption negotiation
// that records how it was made and whether it was started and that the test
// completes, its factory, and the remote session's operations beyond
// IRemoteSession, recorded. They may be called on the I/O service's threads:
// read them under their mutex. Without the test framework.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "ipc/CProcessConnector.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/routing/NegotiateEncryptionBase.h"

namespace oxtest::routingtest {

class RecordingNegotiation : public oxnetwork::NegotiateEncryptionBase {
 public:
  RecordingNegotiation(oxnetwork::OXSessionInformation& session, std::int32_t version, std::int32_t role,
                       Completion completion, std::shared_ptr<std::atomic<int>> alive)
      : NegotiateEncryptionBase(session, role, std::move(completion)), version(version), m_alive(std::move(alive)) {
    ++*m_alive;
  }
  ~RecordingNegotiation() override { --*m_alive; }
  void Start() override { ++starts; }
  // The negotiation's outcome (called on the remote session's strand).
  void Finish(bool established) { Complete(established); }

  const std::int32_t version;
  std::atomic<int> starts{0};

 private:
  const std::shared_ptr<std::atomic<int>> m_alive;
};

// Makes RecordingNegotiations (none for the versions it is told to refuse).
class NegotiationRecorder {
 public:
  oxnetwork::NegotiationFactory Factory() {
    return [this](oxnetwork::NegotiateEncryptionBase::Completion completion, oxnetwork::OXSessionInformation& session,
                  std::int32_t version, std::int32_t role,
                  oxasiolib::IRemoteSession::Strand) -> std::shared_ptr<oxnetwork::NegotiateEncryptionBase> {
      std::lock_guard lock(mutex);
      if (!make) return nullptr;
      auto made = std::make_shared<RecordingNegotiation>(session, version, role, std::move(completion), alive);
      negotiations.push_back(made);
      return made;
    };
  }
  std::vector<std::weak_ptr<RecordingNegotiation>> Made() {
    std::lock_guard lock(mutex);
    return negotiations;
  }

  std::mutex mutex;
  bool make = true;
  std::vector<std::weak_ptr<RecordingNegotiation>> negotiations;
  // Negotiations not yet destroyed.
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
};

class RecordingRoutingOperations : public oxnetwork::IRoutingRemoteOperations {
 public:
  void ProcessPartnerDeactivationState(oxasiolib::IRemoteSession&, const oxhelper::CCommand& command) override {
    Record("deactivation", command.GetCommandType());
  }
  void ForwardUdpCommand(oxasiolib::IRemoteSession&, const oxhelper::CCommand& command) override {
    Record("udp", command.GetCommandType());
  }
  void DisconnectSwitchToUdp(oxasiolib::IRemoteSession&) override { Record("switch to udp", 0); }
  void ProcessCarrierSwitch(oxasiolib::IRemoteSession&, const oxhelper::CCommand& command) override {
    Record("carrier switch", command.GetCommandType());
  }
  void StartUdp(oxasiolib::IRemoteSession&) override { Record("start udp", 0); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }

 private:
  void Record(const std::string& call, std::uint16_t type) {
    std::lock_guard lock(mutex);
    calls.push_back(type == 0 ? call : call + " " + std::to_string(type));
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// The GUI's connection to which a connection request's creator reports: it
// records what it is sent, from the device and OS session given.
class RecordingConnector final : public oxhelper::CProcessConnector {
 public:
  explicit RecordingConnector(std::uint32_t device, std::int32_t osSession = 501) : CProcessConnector({}) {
    SetWendrakeID(device);
    SetSessionID(osSession);
  }
  bool Send(const oxhelper::BCommand& command) override {
    std::lock_guard lock(mutex);
    sent.push_back(command);
    return true;
  }
  std::shared_ptr<oxhelper::BCommand> ReceiveCommand() override { return nullptr; }
  void Stop() override {}
  void CloseConnection(int) override {}
  int GetConnectionType() const override { return 0; }
  std::optional<Strand> GetStrand() const override { return std::nullopt; }
  std::vector<oxhelper::BCommand> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The status texts (parameter 8) of what it was sent.
  std::vector<std::wstring> Statuses() {
    std::vector<std::wstring> texts;
    for (const oxhelper::BCommand& command : Sent()) texts.push_back(command.GetParamString(8).second);
    return texts;
  }

  std::mutex mutex;
  std::vector<oxhelper::BCommand> sent;
};

}  // namespace oxtest::routingtest
