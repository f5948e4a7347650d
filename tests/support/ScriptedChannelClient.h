#pragma once
// A client process of the command channel, written from the channel's message
// tables rather than from the client endpoint: it opens an intra-process
// connection to a hub's connector server, runs the handshake message by
// message (computing the proofs with the cryptographic library's MD5 itself),
// registers with Control_InitIPC, announces Control_IPC_Connected and then
// sends commands as a client endpoint stamps them. Everything it receives is
// kept for the test to look at.
//
// The client runs on the io_context that the test (or benchmark) drives:
// Pump() runs every ready handler, so each exchange completes without waiting.
// Header-only, so that benchmarks can use it without the test framework.

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/IPCHandshake.h"

namespace oxtest {

// What a client announces in its Control_InitIPC.
struct ChannelRegistration {
  std::uint32_t processType = 2;
  std::int32_t processId = 4242;
  std::uint32_t session = 0;
  std::wstring major = L"11";
  std::wstring minor = L"0";
  std::wstring build = L"71671";
  bool withBuild = true;
};

class ScriptedChannelClient {
 public:
  using Registration = ChannelRegistration;

  explicit ScriptedChannelClient(boost::asio::io_context& io) : io_(io), state_(std::make_shared<State>()) {}

  // Runs every ready handler of the io_context.
  static void Pump(boost::asio::io_context& io) {
    io.restart();
    while (io.poll() > 0) {
      io.restart();
    }
  }
  void Pump() { Pump(io_); }

  // Creates the client's connector and links it to the server.
  void Connect(oxhelper::CIntraProcessConnectorServer& server) {
    std::weak_ptr<State> weak = state_;
    connector_ = oxhelper::CIntraProcessConnector::Create(
        [weak](const std::weak_ptr<oxhelper::CProcessConnector>& connector,
               oxhelper::CProcessConnector::EventFuncError event) {
          const auto state = weak.lock();
          const auto live = connector.lock();
          if (!state || !live) return;
          std::lock_guard lock(state->mutex);
          state->events.push_back(event);
          if (event != oxhelper::CProcessConnector::EventFuncError_DataAvailable) return;
          while (auto command = live->ReceiveCommand()) state->received.push_back(std::move(command));
        },
        io_);
    serverEnd_ = server.Connect(connector_);
  }

  // Sends the command straight through the connector, as the handshake does.
  bool SendRaw(const oxhelper::BCommand& command) { return connector_ && connector_->Send(command); }

  // Sends the command as a client endpoint does: a command id (255) when it
  // has none, the own process type (243) and the destination mask (253).
  bool Send(oxhelper::BCommand command, std::uint32_t mask) {
    if (command.GetParamInt(255).first != 4) command.AddParamUInt(255, ++nextId_);
    command.AddParamUInt(243, registration_.processType);
    command.AddParamUInt(253, mask);
    return SendRaw(command);
  }

  // Control_IPCAuth {9: challenge}.
  bool SendChallenge(const std::vector<std::uint8_t>& challenge) {
    challenge_ = challenge;
    oxhelper::BCommand auth(45, 1, std::shared_ptr<const oxhelper::BCommand>());
    if (!challenge.empty()) auth.AddParam(9, challenge.data(), challenge.size());
    return SendRaw(auth);
  }

  // The hub's answer to the challenge, checked against MD5(challenge, hub key).
  bool HubProofIsValid() const {
    const auto answer = Last(1, 45);
    if (!answer) return false;
    const auto proof = answer->GetParam(10);
    const std::vector<std::uint8_t> expected = Md5(challenge_, oxhelper::IPCHandshake::HubKey());
    return proof.first == expected.size() && std::equal(expected.begin(), expected.end(), proof.second.get());
  }

  // Control_IPCAuth {10: MD5(hub challenge, client key)}; `lengthChange`
  // cuts or extends the proof by that many bytes.
  bool SendProof(int lengthChange = 0) {
    const auto answer = Last(1, 45);
    if (!answer) return false;
    const auto hubChallenge = answer->GetParam(9);
    std::vector<std::uint8_t> challenge(hubChallenge.second.get(), hubChallenge.second.get() + hubChallenge.first);
    std::vector<std::uint8_t> proof = Md5(challenge, oxhelper::IPCHandshake::ClientKey());
    proof.resize(static_cast<std::size_t>(static_cast<int>(proof.size()) + lengthChange), 0);
    oxhelper::BCommand auth(45, 1, std::shared_ptr<const oxhelper::BCommand>());
    auth.AddParam(10, proof.data(), proof.size());
    return SendRaw(auth);
  }

  // Both messages of the authentication; true when the hub proved its key.
  bool Authenticate() {
    std::vector<std::uint8_t> challenge(16);
    for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(0xA0 + i);
    SendChallenge(challenge);
    Pump();
    const bool valid = HubProofIsValid();
    SendProof();
    Pump();
    return valid;
  }

  // Control_InitIPC as a GUI-type process fills it, to the service and every
  // other known type.
  oxhelper::BCommand MakeInit(const Registration& registration) const {
    oxhelper::BCommand init(1, 1, std::shared_ptr<const oxhelper::BCommand>());
    init.AddParamInt(1, registration.processId);
    init.AddParamUInt(2, registration.processType);
    init.AddParamBool(3, false);
    init.AddParamBool(13, false);
    init.AddParamString(9, registration.major);
    init.AddParamString(10, registration.minor);
    if (registration.withBuild) init.AddParamString(11, registration.build);
    init.AddParamUInt(121, registration.session);
    init.AddParamString(4, L"15.0.1");
    init.AddParamString(5, L"QS");
    init.AddParamString(6, L"en");
    init.AddParamBool(7, false);
    init.AddParamUInt(14, 0x11);
    init.AddParamUInt(15, 0x22);
    return init;
  }
  bool SendInit(const Registration& registration) {
    registration_ = registration;
    return Send(MakeInit(registration), InitMask(registration.processType));
  }
  static std::uint32_t InitMask(std::uint32_t ownType) { return 1u | (0xFCFFFu & ~ownType & ~1u); }

  // Control_IPC_Connected in its wire form: type 60, one parameter, 254 = 1.
  bool SendConnected() {
    static const std::uint8_t kWire[] = {0x3C, 0x01, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x01};
    oxhelper::BCommand connected;
    connected.Deserialize(kWire, sizeof kWire);
    return Send(connected, 1);
  }

  // The whole handshake: authentication, registration, connected.
  bool Handshake(const Registration& registration = Registration()) {
    if (!Authenticate()) return false;
    SendInit(registration);
    Pump();
    if (!Last(1, 2)) return false;
    SendConnected();
    Pump();
    return true;
  }

  std::vector<std::shared_ptr<oxhelper::BCommand>> Received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
  }
  std::vector<oxhelper::CProcessConnector::EventFuncError> Events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  void ClearReceived() {
    std::lock_guard lock(state_->mutex);
    state_->received.clear();
    state_->events.clear();
  }
  std::size_t ReceivedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->received.size();
  }
  // The received commands of that class and type, in order.
  std::vector<std::shared_ptr<oxhelper::BCommand>> All(std::uint8_t commandClass, std::uint8_t type) const {
    std::vector<std::shared_ptr<oxhelper::BCommand>> found;
    for (const auto& command : Received()) {
      if (command->GetCommandClass() == commandClass && command->GetCommandType() == type) found.push_back(command);
    }
    return found;
  }
  std::shared_ptr<oxhelper::BCommand> Last(std::uint8_t commandClass, std::uint8_t type) const {
    const auto found = All(commandClass, type);
    return found.empty() ? nullptr : found.back();
  }

  const std::shared_ptr<oxhelper::CIntraProcessConnector>& Connector() const { return connector_; }
  // The hub's end of the connection, while the hub keeps it.
  std::shared_ptr<oxhelper::CIntraProcessConnector> ServerEnd() const { return serverEnd_.lock(); }
  // Drops the client's connector (the process goes away).
  void Disconnect() { connector_.reset(); }

  static std::vector<std::uint8_t> Md5(const std::vector<std::uint8_t>& data, const oxhelper::IPCHandshake::Key& key) {
    CryptoPP::Weak::MD5 md5;
    md5.Update(data.data(), data.size());
    md5.Update(key.data(), key.size());
    std::vector<std::uint8_t> digest(CryptoPP::Weak::MD5::DIGESTSIZE);
    md5.Final(digest.data());
    return digest;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<oxhelper::BCommand>> received;
    std::vector<oxhelper::CProcessConnector::EventFuncError> events;
  };

  boost::asio::io_context& io_;
  std::shared_ptr<State> state_;
  std::shared_ptr<oxhelper::CIntraProcessConnector> connector_;
  std::weak_ptr<oxhelper::CIntraProcessConnector> serverEnd_;
  std::vector<std::uint8_t> challenge_;
  Registration registration_;
  std::uint32_t nextId_ = 0x7000;
};

}  // namespace oxtest
