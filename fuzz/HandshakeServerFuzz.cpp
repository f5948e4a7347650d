// Arbitrary commands fed to a handshake server in each of its states: the
// first byte picks the state, the rest is the command's wire form. The server
// is brought to the state with real messages of the fixed handshake test PKI
// (a ClientHello recorded once from the real client); answers it holds back
// are released after the command. Whatever arrives must end as a report,
// never a throw, a crash, a hang or an unbounded allocation; and it never
// leaves a server that was not established before with valid settings.
#include "FuzzSupport.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/handshake/IEncryptionSettings.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::handshake_server_fuzz {

namespace {

enum ServerFuzzState {
  kServerFuzzNew,
  kServerFuzzFailed,
  kServerFuzzCertificateRequested,
  kServerFuzzWaitingForTime,
  kServerFuzzHelloSent,
  kServerFuzzEstablished,
  kServerFuzzStates
};

const oxhelper::BCommand& RecordedClientHello() {
  static const oxhelper::BCommand hello = [] {
    oxtest::HandshakeDevice client = oxtest::HandshakeDevice::HandshakePkiClient();
    oxtest::HandshakeDevice server = oxtest::HandshakeDevice::HandshakePkiServer();
    oxtest::InMemoryHandshake handshake(client, client.MakeClient(server.ownID, 1), server, server.MakeServer(2));
    handshake.SetTamperToServer([](oxhelper::BCommand&) { return false; });
    handshake.Start();
    handshake.Run();
    if (handshake.Wire().empty()) std::abort();
    return handshake.Wire()[0];
  }();
  return hello;
}

void FeedServer(oxtest::HandshakeDevice& device, const std::shared_ptr<oxencrypt::HandshakeServer>& server,
                const oxhelper::BCommand& command) {
  server->HandleCommand(command, nullptr, device.context);
  device.strand->RunAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const oxhelper::BCommand& clientHello = RecordedClientHello();
  (void)quiet;
  if (size < 1) return 0;
  oxhelper::BCommand command;
  if (!command.DeserializeComplete(oxhelper::MakeByteArrayTuple(data + 1, size - 1))) return 0;

  oxtest::HandshakeDevice device = oxtest::HandshakeDevice::HandshakePkiServer();
  oxtest::HandshakeDevice clientDevice = oxtest::HandshakeDevice::HandshakePkiClient();
  auto server = device.MakeServer(2);
  const int state = data[0] % kServerFuzzStates;
  if (state == kServerFuzzEstablished) {
    oxtest::InMemoryHandshake handshake(clientDevice, clientDevice.MakeClient(device.ownID, 1), device, server);
    handshake.Start();
    handshake.Run();
  } else if (state != kServerFuzzNew) {
    device.network->HoldCertificateAnswers(state == kServerFuzzCertificateRequested);
    device.network->HoldTimeAnswers(state == kServerFuzzWaitingForTime);
    FeedServer(device, server, state == kServerFuzzFailed ? oxhelper::BCommand() : clientHello);
  }

  FeedServer(device, server, command);
  device.network->HoldCertificateAnswers(false);
  device.network->HoldTimeAnswers(false);
  device.network->ReleaseCertificateAnswers();
  device.network->ReleaseTimeAnswers();
  device.strand->RunAll();
  // A forged command never finishes a handshake that was not finished before.
  const auto settings = server->GetEncryptionSettings();
  if (state != kServerFuzzEstablished && settings && settings->IsValid()) std::abort();
  return 0;
}

}  // namespace oxfuzz::handshake_server_fuzz
