// Feeds commands to the configuration over the channel and to the client's
// secure network. The input is records of one selector byte and one command
// in its wire form (SelectedCommands); the selector (modulo 8) chooses where
// the command goes:
//   0 the configuration handler (HandleDirectCommand, as from a process)
//   1 the GUI side's hub (HandleIPCResponse), which holds adapters of the
//     features 1, 5 and 9
//   2 an adapter's data (HandleConfigurationData with parameter 5's list)
//   3 the controller's answer processing: the oldest send still waiting is
//     answered with the command (a command of type 0 answers with an error)
//   4 UpdateDataInContainer with parameter 4's list
//   5 the client's secure network, a send result (type 76)
//   6 the client's secure network, data for a registration (type 80)
//   7 the controller's push handler (class 37 received)
// Between records the controller's posted work runs. An escaped exception or
// a bad read is a finding; so is a send of the client completed twice.

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/ConfigurationAdapter.h"
#include "ipc/ConfigurationController.h"
#include "ipc/ConfigurationHub.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "ipc/SecureNetwork.h"

namespace oxfuzz::configuration_command_fuzz {

namespace {

constexpr std::size_t kMaxRecords = 256;
constexpr std::size_t kMaxWaitingSends = 64;

// The controller's secure network: sends wait for the input to answer them.
class WaitingSecureNetwork : public oxencrypt::ISecureNetwork {
 public:
  void SendCommand(std::uint32_t, const oxhelper::BCommand&, CommandCompletion completion) override {
    if (waiting.size() < kMaxWaitingSends) waiting.push_back(std::move(completion));
  }
  void SendBytes(std::uint32_t, std::uint32_t, const oxhelper::CByteArrayWrapper&, CommandCompletion) override {}
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t, DataCallback callback) override {
    return received.connect(std::move(callback));
  }
  void Shutdown() override {}
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t, DataCallback) override { return {}; }
  std::uint32_t GetOwnID() const override { return 1000; }
  void GetCurrentTime(TimeCallback) override {}
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return nullptr; }
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override { return nullptr; }
  void RequestCertificateData(CertificateDataCallback) override {}
  void RequestNewCertificate(NewCertificateCallback) override {}

  std::deque<CommandCompletion> waiting;
  boost::signals2::signal<void(const oxencrypt::SecureNetworkData&)> received;
};

// The GUI side's hub, its commands to the handler given straight to it.
class DirectHub : public oxconfiguration::ConfigurationHub {
 public:
  explicit DirectHub(std::shared_ptr<oxconfiguration::ConfigurationIPCCommandHandler> handler)
      : m_handler(std::move(handler)) {}
  void SetDecisionDataValue(const oxconfiguration::DecisionData& data) override {
    SetDecisionDataValueInternal(data, 501);
  }
  void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) override {
    ClearDecisionDataValueInternal(keys, 501);
  }
  void SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) override {
    const oxhelper::BCommand answer = m_handler->HandleDirectCommand(*command);
    if (reply) reply(answer, 0);
  }

 private:
  const std::shared_ptr<oxconfiguration::ConfigurationIPCCommandHandler> m_handler;
};

class FuzzAdapter : public oxconfiguration::ConfigurationAdapter {
 public:
  using ConfigurationAdapter::ConfigurationAdapter;
  KeyValueTypes GetKeyValueTypes() const override {
    return {{1, oxconfiguration::ConfigurationValue::ByteArray}, {2, oxconfiguration::ConfigurationValue::Bool},
            {3, oxconfiguration::ConfigurationValue::UInt32}, {4, oxconfiguration::ConfigurationValue::Text}};
  }
};

void ReadAdapter(const FuzzAdapter& adapter) {
  for (std::uint32_t key = 0; key < 6; ++key) {
    oxhelper::ByteArrayTuple bytes;
    std::string text;
    adapter.TryGetBytesValue(key, bytes);
    adapter.TryGetStringValue(key, text);
    (void)adapter.GetValue(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] {
    boost::asio::io_context io;
    auto network = std::make_shared<WaitingSecureNetwork>();
    oxconfiguration::ConfigurationController::Create(network, &io);
    oxconfiguration::ConfigurationController::Init();

    std::vector<oxhelper::BCommand> toProcesses;
    auto networkHub = oxconfiguration::ConfigurationHubNetwork::Create(nullptr);
    auto handler = oxconfiguration::ConfigurationIPCCommandHandler::Create(
        networkHub, [&toProcesses](const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t, std::int32_t) {
          if (toProcesses.size() < kMaxRecords) toProcesses.push_back(*command);
          return true;
        });
    auto guiHub = std::make_shared<DirectHub>(handler);
    std::vector<std::shared_ptr<FuzzAdapter>> adapters;
    for (const std::uint32_t feature : {1u, 5u, 9u}) {
      adapters.push_back(std::make_shared<FuzzAdapter>(feature, guiHub, &io));
      adapters.back()->Register();
    }
    oxconfiguration::ConfigurationController::UpdateProviderRegistration(true);

    std::set<std::uint32_t> completed;
    std::vector<oxhelper::BCommand> clientSent;
    auto client = std::make_shared<oxinterprocessbase::SecureNetwork>([&clientSent](oxhelper::BCommand& command) {
      if (clientSent.size() < kMaxRecords) clientSent.push_back(command);
      return true;
    });
    for (std::uint32_t i = 0; i < 4; ++i) {
      client->SendBCommand(13, oxhelper::BCommand(1), [&completed, i](const boost::system::error_code&,
                                                                          const oxhelper::BCommand&) {
        oxfuzz::Check(completed.insert(i).second);
      });
    }

    oxfuzz::SelectedCommands records(data, size, kMaxRecords);
    while (const auto record = records.Next()) {
      const oxhelper::BCommand& command = *record->command;
      switch (record->selector % 8) {
        case 0:
          handler->HandleDirectCommand(record->command, nullptr);
          break;
        case 1:
          guiHub->HandleIPCResponse(command);
          break;
        case 2:
          adapters[command.GetCommandType() % adapters.size()]->HandleConfigurationData(
              command.GetParamVectorOfByteArray(5).second);
          break;
        case 3:
          if (!network->waiting.empty()) {
            auto completion = std::move(network->waiting.front());
            network->waiting.pop_front();
            if (command.GetCommandType() == 0) {
              completion(make_error_code(boost::asio::error::timed_out), oxhelper::BCommand());
            } else {
              completion(boost::system::error_code(), command);
            }
          }
          break;
        case 4: {
          oxconfiguration::DecisionData decisionData;
          oxconfiguration::ConfigurationControllerImpl::UpdateDataInContainer(
              decisionData, command.GetParamVectorOfByteArray(4).second);
          break;
        }
        case 5:
          client->HandleAcknowledge(record->command);
          break;
        case 6:
          client->HandleBCmdCallback(record->command);
          break;
        case 7: {
          oxencrypt::SecureNetworkData received;
          received.command = command;
          received.acknowledgement = oxhelper::CRCmdAck::Create([](const oxhelper::CRCmdAck::TContent&) {});
          network->received(received);
          break;
        }
      }
      io.restart();
      io.poll();
    }
    for (const auto& adapter : adapters) ReadAdapter(*adapter);
    oxconfiguration::ConfigurationController::WithInstalled([](oxconfiguration::ConfigurationControllerImpl& controller) {
      (void)controller.MakeParameterList(501);
      (void)controller.MakeParameterList(0);
    });
    client.reset();
    oxfuzz::Check(completed.size() == 4);
    adapters.clear();
    oxconfiguration::ConfigurationController::Shutdown();
    io.restart();
    io.poll();
  });
}

}  // namespace oxfuzz::configuration_command_fuzz
