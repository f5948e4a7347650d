// Encrypted serial-numbered packets between two packet encryptions of one
// connection, acknowledgements included: each iteration encrypts a payload
// command into a packet, decrypts and checks it on the other side, which
// answers; the answer travels back as an encrypted acknowledgement and is
// decrypted and checked by the sender. Ciphers 1 AES-EAX, 2 AES-CCM and
// 3 AES-GCM, payloads of 64 B to 32 KiB (the inputs of the command-level
// cryptor benchmark). Packets per second and bytes of the payload command's
// wire form per second.
//
// Beside it the bound: the same two seals and two opens (the packet's
// plaintext, then the acknowledgement's) with the cryptographic library's
// AES-GCM keyed once, a fresh random nonce per seal and one new output buffer
// per call. Its time divided by the exchange's tells how much of the exchange
// is the cipher.
#include "GcmKeyedOnce.h"
#include "SecurePayloadInputs.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkEncryption.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecurePacketPayload.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace oxbench::secure_network_encryption_bench {

namespace {

// One end of a wire between the two encryptions: a send reaches the other
// end's receivers, and the answer the sender's callback, when the benchmark
// pumps the wire (never inside SendPacket). Nothing is recorded.
class BenchWireEnd : public oxencrypt::ISecureNetworkTransport {
 public:
  explicit BenchWireEnd(std::shared_ptr<std::deque<std::function<void()>>> pending) : m_pending(std::move(pending)) {}

  std::uint32_t NextPacketID() override { return 0; }
  void SendPacket(std::uint32_t, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override {
    m_pending->push_back([peer = m_peer, senderID, payload, sendCallback = std::move(sendCallback), context] {
      if (const auto end = peer.lock())
        end->m_signal({}, payload, 0, senderID,
                      oxencrypt::SecureNetworkHelper::CreateTransportRCmdAck(sendCallback, context), context);
    });
  }
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override {
    return m_signal.connect(std::move(callback));
  }
  void SetFlag(bool) override {}

  static void Join(const std::shared_ptr<BenchWireEnd>& a, const std::shared_ptr<BenchWireEnd>& b) {
    a->m_peer = b;
    b->m_peer = a;
  }

 private:
  const std::shared_ptr<std::deque<std::function<void()>>> m_pending;
  std::weak_ptr<BenchWireEnd> m_peer;
  PacketSignal m_signal;
};

template <std::uint32_t kCipherId>
void BM_SecurePacketExchange(benchmark::State& state) {
  constexpr std::uint32_t kSenderID = 100;
  constexpr std::uint32_t kReceiverID = 200;
  const oxhelper::BCommand command = oxbench::SecurePayloadCommand(static_cast<std::size_t>(state.range(0)));
  const auto payload = oxencrypt::CreateBCommandPayload(command);

  const auto pending = std::make_shared<std::deque<std::function<void()>>>();
  const auto senderEnd = std::make_shared<BenchWireEnd>(pending);
  const auto receiverEnd = std::make_shared<BenchWireEnd>(pending);
  BenchWireEnd::Join(senderEnd, receiverEnd);
  const auto random = oxencrypt::CreateRandomSource();
  const auto senderSettings =
      oxtest::securechanneltest::PacketSettings(kReceiverID, 2, 7000, 9000, {kReceiverID}, kCipherId);
  const auto receiverSettings =
      oxtest::securechanneltest::PacketSettings(kSenderID, 1, 9000, 7000, {kSenderID}, kCipherId);
  const auto sender = oxencrypt::SecureNetworkEncryption::Create(senderEnd, *senderSettings, random);
  const auto receiver = oxencrypt::SecureNetworkEncryption::Create(receiverEnd, *receiverSettings, random);

  std::int64_t received = 0;
  receiver->RegisterForPackets([&received](const boost::system::error_code& error, const oxencrypt::PayloadPtr& got,
                                           std::uint32_t, std::uint32_t,
                                           const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                           const oxencrypt::Context&) {
    if (error || !got) return;
    ++received;
    acknowledgement->SetResult({}, 1);
  });
  std::int64_t acknowledged = 0;
  const auto completion = [&acknowledged](const boost::system::error_code& error, const oxencrypt::PayloadPtr&,
                                          const oxencrypt::Context&) {
    if (!error) ++acknowledged;
  };

  for (auto _ : state) {
    sender->SendPacket(kReceiverID, kSenderID, payload, completion, oxencrypt::Context());
    while (!pending->empty()) {
      auto next = std::move(pending->front());
      pending->pop_front();
      next();
    }
  }
  if (received != state.iterations() || acknowledged != state.iterations())
    state.SkipWithError("a packet or its acknowledgement was lost");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
}

// The bound for cipher 3: what the exchange seals and opens, in the library alone.
void BM_SecurePacketExchangeCipherBound(benchmark::State& state) {
  const oxhelper::BCommand command = oxbench::SecurePayloadCommand(static_cast<std::size_t>(state.range(0)));
  const auto wire = command.Serialize();
  // The plaintexts the exchange encrypts: the packet's, and the empty answer's.
  const std::size_t packetPlain = oxencrypt::SecurePacketPayload::Builder()
                                      .SetSenderID(100)
                                      .SetTargetID(200)
                                      .SetPacketID(7000)
                                      .SetPayloadType(2)
                                      .SetPayload(oxhelper::CByteArrayWrapper(wire, 1))
                                      .Build()
                                      .GetSerializedSize();
  const std::size_t answerPlain = oxencrypt::SecurePacketPayload::Builder()
                                      .SetSenderID(200)
                                      .SetTargetID(100)
                                      .SetPacketID(7000)
                                      .SetPayloadType(3)
                                      .SetPayload({})
                                      .Build()
                                      .GetSerializedSize();
  std::string key(32, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0x40 + i);
  oxbench::GcmKeyedOnce gcm(key);
  const std::vector<CryptoPP::byte> plain(std::max(packetPlain, answerPlain), 'p');
  for (auto _ : state) {
    gcm.SealAndOpen(plain.data(), packetPlain);
    gcm.SealAndOpen(plain.data(), answerPlain);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
  state.counters["plain_bytes"] = static_cast<double>(packetPlain + answerPlain);
}

BENCHMARK(BM_SecurePacketExchangeCipherBound)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_SecurePacketExchange, 1)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_SecurePacketExchange, 2)->Apply(oxbench::SecurePayloadSizes);
BENCHMARK_TEMPLATE(BM_SecurePacketExchange, 3)->Apply(oxbench::SecurePayloadSizes);

}  // namespace

}  // namespace oxbench::secure_network_encryption_bench
