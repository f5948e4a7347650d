#pragma once
// Whole secure networks of several test devices, talking over an in-memory
// router instead of the keep-alive connection, with everything driven from
// one manual strand that the test runs (no thread of its own, no real time).
//
//   InMemoryRouter        delivers each sent packet to the device attached
//                         under the target ID, on the strand, with the
//                         receiving device's Context; the acknowledgement
//                         carries the answer back (result 1), or "not
//                         handled" (RCommand 4) when nobody answers. A packet
//                         for an ID nobody attached goes unanswered likewise.
//                         Every packet is recorded until ClearSent (a
//                         harness that runs for ever clears it each run); a
//                         tamper hook may change or swallow acknowledgement
//                         contents.
//   TestSecureNetwork     the session layer's facade as the tests need it:
//                         own ID, transport and platform of its device, the
//                         test PKI's time, the platform's certificate and
//                         proof; SendCommand through a retry logic when one
//                         is given.
//   SecureNetworkTestDevice  platform, loopback over the router, connection
//                         map factory, multiplexer, implementation and facade
//                         of one device with a certificate of the test PKI.
//   CertificateServiceDouble the certificate service at ID 14: a device of
//                         its own that answers signing (13) and revocation
//                         (15) requests that arrive unencrypted, and
//                         certificate queries (19) over its secure network.

#include "encryption/securenetwork/Context.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"
#include "encryption/securenetwork/SecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkRetryLogic.h"
#include "tests/peers/securenetwork/ManualStrand.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxencrypt {
class ConnectionMultiplexer;
class LoopbackTransport;
}  // namespace oxencrypt

namespace oxtest {

class InMemoryRouter : public std::enable_shared_from_this<InMemoryRouter> {
 public:
  struct Packet {
    std::uint32_t targetID;
    std::uint32_t senderID;
    oxencrypt::PayloadPtr payload;
  };
  // May change the answer of a packet on its way back to the sender.
  using AnswerTamper = std::function<void(const Packet&, boost::system::error_code&, oxencrypt::PayloadPtr&)>;
  // Sees a packet before its receiver; true takes it (it is not delivered).
  using Interceptor = std::function<bool(const Packet&, const std::shared_ptr<oxhelper::CRCmdAck>&)>;

  explicit InMemoryRouter(std::shared_ptr<ManualStrand> strand) : m_strand(std::move(strand)) {}

  class Endpoint;

  // The transport of the device with the ID. Received packets carry the
  // secure network set with SetSecureNetwork (held weakly).
  std::shared_ptr<Endpoint> Attach(std::uint32_t deviceID);
  void SetAnswerTamper(AnswerTamper tamper);
  void SetInterceptor(std::uint32_t deviceID, Interceptor interceptor);

  std::vector<Packet> Sent() const;
  // Forgets the packets recorded so far.
  void ClearSent();
  // Sent packets from `senderID` to `targetID`.
  std::vector<Packet> SentBetween(std::uint32_t senderID, std::uint32_t targetID) const;
  const std::shared_ptr<ManualStrand>& Strand() const { return m_strand; }

  void Send(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
            oxencrypt::ISecureNetworkTransport::SendCallback sendCallback, const oxencrypt::Context& context);

 private:
  const std::shared_ptr<ManualStrand> m_strand;
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, std::weak_ptr<Endpoint>> m_endpoints;
  std::map<std::uint32_t, Interceptor> m_interceptors;
  AnswerTamper m_tamper;
  std::vector<Packet> m_sent;
};

class InMemoryRouter::Endpoint : public oxencrypt::ISecureNetworkTransport {
 public:
  explicit Endpoint(std::weak_ptr<InMemoryRouter> router) : m_router(std::move(router)) {}
  void SetSecureNetwork(std::weak_ptr<oxencrypt::ISecureNetwork> network);

  std::uint32_t NextPacketID() override { return 0; }
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override {
    return m_signal.connect(std::move(callback));
  }
  void SetFlag(bool) override {}

  void Deliver(const oxencrypt::PayloadPtr& payload, std::uint32_t senderID,
               const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement);

 private:
  const std::weak_ptr<InMemoryRouter> m_router;
  std::mutex m_mutex;
  std::weak_ptr<oxencrypt::ISecureNetwork> m_network;
  PacketSignal m_signal;
};

class TestSecureNetwork : public oxencrypt::SecureNetwork {
 public:
  TestSecureNetwork(std::shared_ptr<oxencrypt::SecureNetworkImplementation> implementation,
                    std::shared_ptr<TestSecureNetworkPlattform> plattform,
                    std::shared_ptr<oxencrypt::ISecureNetworkTransport> transport,
                    std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> retryLogic = nullptr);

  // Through the retry logic when there is one, else straight to the implementation.
  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override;

  std::uint32_t GetOwnID() const override;
  // The test PKI's time, or the clock's once one is set (before any use).
  void GetCurrentTime(TimeCallback callback) override;
  void SetClock(std::function<boost::posix_time::ptime()> clock) { m_clock = std::move(clock); }
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override;
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override;
  void RequestCertificateData(CertificateDataCallback callback) override;
  void RequestNewCertificate(NewCertificateCallback callback) override;

 protected:
  void StopRetryLogic() override;

 private:
  const std::shared_ptr<TestSecureNetworkPlattform> m_plattform;
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> m_transport;
  const std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> m_retryLogic;
  std::function<boost::posix_time::ptime()> m_clock;
};

class SecureNetworkTestDevice {
 public:
  // A device with a certificate of the test PKI for the ID over machine key
  // `keyIndex`, a proof valid until 2040, the PKI's CA and root.
  SecureNetworkTestDevice(const std::shared_ptr<InMemoryRouter>& router, std::uint32_t ownID,
                          std::size_t keyIndex = 0,
                          std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> retryLogic = nullptr);
  // Shuts the secure network down (the objects hold each other until then).
  ~SecureNetworkTestDevice();
  SecureNetworkTestDevice(const SecureNetworkTestDevice&) = delete;
  SecureNetworkTestDevice& operator=(const SecureNetworkTestDevice&) = delete;

  std::uint32_t ownID;
  std::shared_ptr<TestSecureNetworkPlattform> plattform;
  std::shared_ptr<InMemoryRouter::Endpoint> routerTransport;
  std::shared_ptr<oxencrypt::LoopbackTransport> loopback;
  std::shared_ptr<oxencrypt::ConnectionMultiplexer> multiplexer;
  std::shared_ptr<oxencrypt::SecureNetworkImplementation> implementation;
  std::shared_ptr<TestSecureNetwork> network;
};

class CertificateServiceDouble {
 public:
  static constexpr std::uint32_t kServiceID = 14;

  explicit CertificateServiceDouble(const std::shared_ptr<InMemoryRouter>& router);

  // What the next answers of each kind carry (defaults: signed, status 1;
  // valid, status 3; found, status 1 with the certificates registered).
  void SetSignStatus(std::int32_t status) { m_signStatus = status; }
  void SetRevocationStatus(std::int32_t status) { m_revocationStatus = status; }
  void RegisterCertificate(std::uint32_t deviceID, const oxencrypt::Certificate& certificate);
  // Requests of the type (13, 15 or 19) received so far.
  int Requests(std::uint8_t type) const;

  SecureNetworkTestDevice device;

 private:
  bool Intercept(const InMemoryRouter::Packet& packet, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement);
  void OnCertificateQuery(const oxencrypt::SecureNetworkData& data);

  mutable std::mutex m_mutex;
  std::int32_t m_signStatus = 1;
  std::int32_t m_revocationStatus = 3;
  std::map<std::uint32_t, oxencrypt::Certificate> m_certificates;
  std::map<std::uint8_t, int> m_requests;
  boost::signals2::scoped_connection m_queryRegistration;
};

}  // namespace oxtest
