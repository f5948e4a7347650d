#pragma once
// The world of the instant-support handler's tests and fuzz target: a
// handler over a secure network that keeps the class-21 receiver (the world
// delivers to it, with an acknowledgement whose result it reads), the
// machine settings, and recorders of what the handler sends from which
// device ID, hands to the hub and starts. GUI processes are recording
// connectors. Without the test framework.

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "network/routing/CCreateInstantSupportSession.h"
#include "network/routing/InstantSupportCommandHandler.h"
#include "tests/network/routing/RoutingTestDoubles.h"

namespace oxtest::instantsupporttest {

// A secure network that keeps its receivers and sends nothing.
class ReceiverSecureNetwork : public oxencrypt::ISecureNetwork {
 public:
  void SendCommand(std::uint32_t, const oxhelper::BCommand&, CommandCompletion) override {}
  void SendBytes(std::uint32_t, std::uint32_t, const oxhelper::CByteArrayWrapper&, CommandCompletion) override {}
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass, DataCallback callback) override {
    classes.push_back(commandClass);
    return received.connect(std::move(callback));
  }
  void Shutdown() override {}
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t, DataCallback) override { return {}; }
  std::uint32_t GetOwnID() const override { return 0; }
  void GetCurrentTime(TimeCallback) override {}
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return nullptr; }
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override { return nullptr; }
  void RequestCertificateData(CertificateDataCallback) override {}
  void RequestNewCertificate(NewCertificateCallback) override {}

  std::vector<std::uint8_t> classes;
  boost::signals2::signal<void(const oxencrypt::SecureNetworkData&)> received;
};

class InstantSupportWorld {
 public:
  using Connector = routingtest::RecordingConnector;
  struct Sent {
    oxhelper::WendrakeID deviceId;
    std::uint32_t target;
    oxhelper::BCommand command;
  };

  static constexpr oxhelper::WendrakeID kClientId = 100000001;

  InstantSupportWorld() {
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, SettingsValue(static_cast<std::int32_t>(kClientId)),
                          true, oxhelper::ChangedByLogic);
    oxnetwork::InstantSupportHandlerCollaborators collaborators;
    collaborators.secureNetwork = network;
    collaborators.settings = settings;
    collaborators.send = [this](oxhelper::WendrakeID deviceId, std::uint32_t target, const oxhelper::BCommand& command) {
      sent.push_back(Sent{deviceId, target, command});
    };
    collaborators.registerAtHub = [this](const oxnetwork::InstantSupportHandlerCollaborators::CommandPtr& request,
                                         const oxnetwork::InstantSupportHandlerCollaborators::ConnectorPtr& connector) {
      if (!hubPresent) return false;
      hubRequests.emplace_back(*request, connector);
      return true;
    };
    collaborators.placeholder = [](oxhelper::WendrakeID deviceId) -> oxnetwork::InstantSupportHandlerCollaborators::ConnectorPtr {
      return std::make_shared<Connector>(deviceId);
    };
    collaborators.startSession = [this](const std::shared_ptr<oxnetwork::CCreateInstantSupportSession>& creator) {
      started.push_back(creator);
    };
    handler = oxnetwork::InstantSupportCommandHandler::Create(std::move(collaborators));
  }

  // The GUI process's registration request (control type 72) of the code.
  static oxhelper::BCommand Registration(std::int32_t code) {
    oxhelper::BCommand request(72, 1, std::shared_ptr<const oxhelper::BCommand>());
    request.AddParamInt(255, 1);
    request.AddParamInt(1, 0);
    request.AddParamInt(2, 17);
    request.AddParamByteArray(4, oxnetwork::InstantSupportCommandHandler::ProviderData(code).Serialize());
    return request;
  }
  // A process of the device ID that registered the code.
  std::shared_ptr<Connector> Register(oxhelper::WendrakeID deviceId, std::int32_t code) {
    auto process = std::make_shared<Connector>(deviceId);
    handler->RegisterSession(process, Registration(code));
    return process;
  }

  // Delivers the command as the secure network does, from the sender for the
  // client; the acknowledgement's result (none when it was never completed).
  std::optional<std::int32_t> Deliver(const oxhelper::BCommand& command, std::uint32_t sender,
                                      std::uint32_t client) {
    auto result = std::make_shared<std::optional<std::int32_t>>();
    {
      oxencrypt::SecureNetworkData data;
      data.senderID = sender;
      data.targetID = client;
      data.command = command;
      data.payload = oxencrypt::CreateBCommandPayload(command);
      data.acknowledgement =
          oxhelper::CRCmdAck::Create([result](const oxhelper::CRCmdAck::TContent& content) { *result = content.ackResult; });
      network->received(data);
    }
    return *result;
  }

  void SetLoggedIn(bool loggedIn) {
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(loggedIn), true,
                          oxhelper::ChangedByLogic);
  }

  std::shared_ptr<ReceiverSecureNetwork> network = std::make_shared<ReceiverSecureNetwork>();
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  bool hubPresent = true;
  std::vector<Sent> sent;
  std::vector<std::pair<oxhelper::BCommand, oxnetwork::InstantSupportHandlerCollaborators::ConnectorPtr>> hubRequests;
  std::vector<std::shared_ptr<oxnetwork::CCreateInstantSupportSession>> started;
  std::shared_ptr<oxnetwork::InstantSupportCommandHandler> handler;
};

}  // namespace oxtest::instantsupporttest
