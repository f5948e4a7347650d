// Arbitrary commands fed to a handshake client in each of its states: the
// first byte picks the state, the rest is the command's wire form. The client
// is brought to the state with real messages of the fixed handshake test PKI
// (a ServerHello recorded once from the real server), answers it holds back
// are released after the command, so that a late answer meets the state the
// command left. Whatever arrives must end as a report, never a throw, a
// crash, a hang or an unbounded allocation; and it never leaves a client that
// was not established before with valid settings.
#include "FuzzSupport.h"
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/IEncryptionSettings.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::handshake_client_fuzz {

namespace {

enum ClientFuzzState {
  kClientFuzzNew,
  kClientFuzzFailed,
  kClientFuzzCertificateRequested,
  kClientFuzzHelloSent,
  kClientFuzzWaitingForTime,
  kClientFuzzHandshakeSent,
  kClientFuzzEstablished,
  kClientFuzzStates
};

// The ServerHello that the real server gives the fixed client: it answers any
// client of that device that asks the fixed server.
const oxhelper::BCommand& RecordedServerHello() {
  static const oxhelper::BCommand hello = [] {
    oxtest::HandshakeDevice client = oxtest::HandshakeDevice::HandshakePkiClient();
    oxtest::HandshakeDevice server = oxtest::HandshakeDevice::HandshakePkiServer();
    oxtest::InMemoryHandshake handshake(client, client.MakeClient(server.ownID, 1), server, server.MakeServer(2));
    handshake.SetTamperToServer([](oxhelper::BCommand& command) { return command.GetCommandType() == 1; });
    handshake.Start();
    handshake.Run();
    if (handshake.Wire().size() < 2) std::abort();
    return handshake.Wire()[1];
  }();
  return hello;
}

void FeedClient(oxtest::HandshakeDevice& device, const std::shared_ptr<oxencrypt::HandshakeClient>& client,
                const oxhelper::BCommand& command) {
  client->HandleCommand(command, nullptr, device.context);
  device.strand->RunAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const oxhelper::BCommand& serverHello = RecordedServerHello();
  (void)quiet;
  if (size < 1) return 0;
  oxhelper::BCommand command;
  if (!command.DeserializeComplete(oxhelper::MakeByteArrayTuple(data + 1, size - 1))) return 0;

  oxtest::HandshakeDevice device = oxtest::HandshakeDevice::HandshakePkiClient();
  oxtest::HandshakeDevice serverDevice = oxtest::HandshakeDevice::HandshakePkiServer();
  auto client = device.MakeClient(serverDevice.ownID, 1);
  const int state = data[0] % kClientFuzzStates;
  if (state == kClientFuzzEstablished) {
    oxtest::InMemoryHandshake handshake(device, client, serverDevice, serverDevice.MakeServer(2));
    handshake.Start();
    handshake.Run();
  } else if (state != kClientFuzzNew) {
    device.network->HoldCertificateAnswers(state == kClientFuzzCertificateRequested);
    device.network->HoldTimeAnswers(state == kClientFuzzWaitingForTime);
    if (state == kClientFuzzFailed) {
      FeedClient(device, client, oxhelper::BCommand());
    } else {
      client->Connect(nullptr, device.context);
      device.strand->RunAll();
      if (state >= kClientFuzzWaitingForTime) FeedClient(device, client, serverHello);
    }
  }

  FeedClient(device, client, command);
  device.network->HoldCertificateAnswers(false);
  device.network->HoldTimeAnswers(false);
  device.network->ReleaseCertificateAnswers();
  device.network->ReleaseTimeAnswers();
  device.strand->RunAll();
  // A forged command never finishes a handshake that was not finished before.
  const auto settings = client->GetEncryptionSettings();
  if (state != kClientFuzzEstablished && settings && settings->IsValid()) std::abort();
  return 0;
}

}  // namespace oxfuzz::handshake_client_fuzz
