/*
 * Lets tests drive the configuration controller with no real network. A command the controller
 * sends is stored with its completion, and nothing more happens until a test ends it by index
 * through Answer; a command for the controller goes the other way, through Receive and the signal
 * its receivers joined. The fixture runs no thread for its io_context, so posted work waits for
 * Run, and a test therefore alternates Run, a look at what was sent, and Answer. The free
 * functions build the nested commands that go in and take requests apart again for comparison.
 */
#pragma once
// The configuration controller installed over a secure network that records
// its sends (the test answers them) and lets the test push commands of a
// class, with the controller's posted work on a private io_context.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/ConfigurationController.h"

namespace oxtest {

class ServiceRecordingSecureNetwork : public oxencrypt::ISecureNetwork {
 public:
  struct Sent {
    std::uint32_t target;
    oxhelper::BCommand command;
    CommandCompletion completion;
  };

  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override {
    // The completion is kept and not called, so the test decides when the send ends and with which
    // answer or error.
    sent.push_back(Sent{targetID, command, std::move(completion)});
  }
  void SendBytes(std::uint32_t, std::uint32_t, const oxhelper::CByteArrayWrapper&, CommandCompletion) override {}
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass, DataCallback callback) override {
    // The class is noted but filters nothing: the callbacks share one signal, so Receive reaches a
    // receiver whatever class it asked for.
    registeredClasses.push_back(commandClass);
    return received.connect(std::move(callback));
  }
  void Shutdown() override {}
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t, DataCallback) override { return {}; }
  std::uint32_t GetOwnID() const override { return ownID; }
  void GetCurrentTime(TimeCallback) override {}
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return nullptr; }
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override { return nullptr; }
  void RequestCertificateData(CertificateDataCallback) override {}
  void RequestNewCertificate(NewCertificateCallback) override {}

  // Completes the index-th send.
  void Answer(std::size_t index, const oxhelper::BCommand& answer,
              const boost::system::error_code& error = boost::system::error_code()) {
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    ASSERT_LT(index, sent.size());
    // Taken out before the call for two reasons: a second Answer for the same index finds it
    // empty, and a completion that sends again may move the elements of sent while it runs.
    CommandCompletion completion = std::exchange(sent[index].completion, nullptr);
    ASSERT_TRUE(completion) << "send " << index << " answered twice";
    completion(error, answer);
  }
  // A command received over the secure network; the acknowledgement's result (-1 when none was set).
  std::int32_t Receive(const oxhelper::BCommand& command, std::uint32_t sender = 30) {
    // Shared with the callback, so a receiver that keeps the acknowledgement past this call can
    // still write to it.
    auto result = std::make_shared<std::int32_t>(-1);
    oxencrypt::SecureNetworkData data;
    data.senderID = sender;
    data.targetID = ownID;
    data.command = command;
    data.acknowledgement = oxhelper::CRCmdAck::Create(
        [result](const oxhelper::CRCmdAck::TContent& content) { *result = content.ackResult; });
    received(data);
    // Gives up this function's share before the result is read, so that an acknowledgement nobody
    // kept is gone by then.
    data.acknowledgement.reset();
    return *result;
  }
  // Gives copies in sending order. Positions here are not those Answer takes: after sends to 13
  // and 30, SentTo(30)[0] is sent[1] and is completed by Answer(1).
  std::vector<Sent> SentTo(std::uint32_t target) const {
    std::vector<Sent> to;
    for (const Sent& one : sent) {
      if (one.target == target) to.push_back(one);
    }
    return to;
  }

  std::uint32_t ownID = 1000;
  std::vector<Sent> sent;
  std::vector<std::uint8_t> registeredClasses;
  boost::signals2::signal<void(const oxencrypt::SecureNetworkData&)> received;
};

// Commands of the configuration service and their pieces.
inline oxhelper::BCommand ServiceCommand(std::uint8_t type, std::uint8_t commandClass = 37) {
  return oxhelper::BCommand(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
}

// Parameter 6 tells the kind of the value in 5: 1 for a number here, 2 for text in the overload
// below. DecisionEntry(3, 11) gives {4: 3, 6: 1, 5: 11}.
inline oxhelper::ByteArrayTuple DecisionEntry(std::uint32_t key, std::uint32_t value) {
  oxhelper::BCommand entry(1);
  entry.AddParamUInt(4, key);
  entry.AddParamUInt(6, 1);
  entry.AddParamUInt(5, value);
  return entry.Serialize();
}

inline oxhelper::ByteArrayTuple DecisionEntry(std::uint32_t key, const std::string& text) {
  oxhelper::BCommand entry(1);
  entry.AddParamUInt(4, key);
  entry.AddParamUInt(6, 2);
  entry.AddParamStringA(5, text);
  return entry.Serialize();
}

// class 37 type 6 {1: key, 2: value}
inline oxhelper::ByteArrayTuple ServiceSetting(std::uint32_t key, const std::string& value) {
  oxhelper::BCommand setting = ServiceCommand(6);
  setting.AddParamUInt(1, key);
  setting.AddParamStringA(2, value);
  return setting.Serialize();
}

// class 37 type 2 {1: result, 2: [{1: feature, 2: settings}]}
inline oxhelper::BCommand ServiceAnswer(
    std::uint32_t result, const std::vector<std::pair<std::uint32_t, std::vector<oxhelper::ByteArrayTuple>>>& features) {
  oxhelper::BCommand answer = ServiceCommand(2);
  answer.AddParamUInt(1, result);
  std::vector<oxhelper::ByteArrayTuple> elements;
  for (const auto& [feature, settings] : features) {
    oxhelper::BCommand element = ServiceCommand(7);
    element.AddParamUInt(1, feature);
    element.AddParamVectorOfByteArray(2, settings);
    elements.push_back(element.Serialize());
  }
  answer.AddParamVectorOfByteArray(2, elements);
  return answer;
}

// The parameter list of a request as (key, type, value text or number).
struct RequestParameter {
  // text and number are both read from parameter 3 of the entry, so a test must look at the one
  // that fits type.
  std::uint32_t key;
  std::uint32_t type;
  std::string text;
  std::uint32_t number;
};
inline std::vector<RequestParameter> RequestParameters(const oxhelper::BCommand& request) {
  std::vector<RequestParameter> parameters;
  for (const auto& bytes : request.GetParamVectorOfByteArray(2).second) {
    const oxhelper::BCommand parameter = oxhelper::BCommand::FromByteArray(bytes);
    parameters.push_back(RequestParameter{parameter.GetParamUInt(1).second, parameter.GetParamUInt(2).second,
                                          parameter.GetParamStringA(3).second, parameter.GetParamUInt(3).second});
  }
  return parameters;
}

class ConfigurationControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller is reached through static functions, so one left over from an earlier test
    // must go before this one is created.
    oxconfiguration::ConfigurationController::Shutdown();
    oxconfiguration::ConfigurationController::Create(network, &io);
    oxconfiguration::ConfigurationController::Init();
  }
  void TearDown() override {
    oxconfiguration::ConfigurationController::Shutdown();
    // Handlers still queued run now, while the network and the io_context exist.
    Run();
  }
  void Run() {
    // run() leaves the io_context stopped once it is out of work; without restart() the next run()
    // would return at once and posted work would stay undone.
    io.restart();
    io.run();
  }
  int State() {
    // Stays -1 when no controller is installed, which tells that case from state 0.
    int state = -1;
    oxconfiguration::ConfigurationController::WithInstalled(
        [&](oxconfiguration::ConfigurationControllerImpl& controller) { state = controller.GetRequestState(); });
    return state;
  }
  std::map<std::uint32_t, std::uint32_t> Counts() {
    std::map<std::uint32_t, std::uint32_t> counts;
    oxconfiguration::ConfigurationController::WithInstalled(
        [&](oxconfiguration::ConfigurationControllerImpl& controller) { counts = controller.GetFeatureCounts(); });
    return counts;
  }

  boost::asio::io_context io;
  std::shared_ptr<ServiceRecordingSecureNetwork> network = std::make_shared<ServiceRecordingSecureNetwork>();
};

}  // namespace oxtest
