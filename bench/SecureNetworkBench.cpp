// Two whole secure networks on an in-memory router, run from one strand on
// the benchmark's thread: the set-up of a connection (handshake, encryption,
// the first small command and its answer; counters p50_ms and p95_ms), and
// round trips of small commands on an established connection (items/s).
//
// Beside it the yardstick: a TLS 1.3 connection over loopback TCP with the
// system's TLS library, RSA-2048 certificates made here, no resumption, both
// ends authenticated (and, for comparison, the server only): the TCP connect,
// the handshake, a first small request and its answer, with the server on a
// thread of its own (run the binary on one core, e.g. with taskset).
#include "core/runtime/Logging.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace oxbench::secure_network_bench {

namespace {

constexpr std::uint32_t kBenchDeviceA = 1000;
constexpr std::uint32_t kBenchDeviceB = 2000;
constexpr std::uint8_t kBenchClass = 40;

double BenchPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct BenchNetworks {
  BenchNetworks() {
    oxhelper::SetLogLevel(1000);
    answering = b.network->RegisterCommandClassReceiver(kBenchClass, [](const oxencrypt::SecureNetworkData& data) {
      oxhelper::BCommand answer(2, kBenchClass, nullptr);
      oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement,
                                                    oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
    });
  }
  ~BenchNetworks() { strand->RunAll(); }

  // One small command from A to B and its answer; false when it failed.
  bool RoundTrip() {
    oxhelper::BCommand command(1, kBenchClass, nullptr);
    command.AddParamInt(1, 42);
    bool ok = false;
    a.network->SendCommand(kBenchDeviceB, command,
                           [&ok](const boost::system::error_code& error, const oxhelper::BCommand& reply) {
                             ok = !error && reply.GetCommandType() == 2;
                           });
    strand->RunAll();
    return ok;
  }

  std::shared_ptr<oxtest::ManualStrand> strand = oxtest::ManualStrand::Create();
  std::shared_ptr<oxtest::InMemoryRouter> router = std::make_shared<oxtest::InMemoryRouter>(strand);
  oxtest::SecureNetworkTestDevice a{router, kBenchDeviceA, 0};
  oxtest::SecureNetworkTestDevice b{router, kBenchDeviceB, 1};
  boost::signals2::scoped_connection answering;
};

void BM_SecureNetworkConnectionSetUp(benchmark::State& state) {
  BenchNetworks networks;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    networks.a.implementation->CloseAllConnections();
    networks.b.implementation->CloseAllConnections();
    networks.strand->RunAll();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!networks.RoundTrip()) state.SkipWithError("the command failed");
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ms"] = BenchPercentile(milliseconds, 0.50);
  state.counters["p95_ms"] = BenchPercentile(milliseconds, 0.95);
}
BENCHMARK(BM_SecureNetworkConnectionSetUp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SecureNetworkRoundTrips(benchmark::State& state) {
  BenchNetworks networks;
  if (!networks.RoundTrip()) state.SkipWithError("no connection");
  for (auto _ : state) {
    if (!networks.RoundTrip()) state.SkipWithError("the command failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SecureNetworkRoundTrips)->Unit(benchmark::kMicrosecond);

// ---- the TLS yardstick ----

struct TlsFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// An RSA-2048 key and a self-signed certificate for it.
struct TlsIdentity {
  explicit TlsIdentity(const char* name) : key(EVP_RSA_gen(2048)), certificate(X509_new()) {
    if (!key || !certificate) throw std::runtime_error("no key or certificate");
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key.get());
    X509_NAME* subject = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(c, subject);
    if (X509_sign(c, key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate not signed");
  }
  std::unique_ptr<EVP_PKEY, TlsFree> key;
  std::unique_ptr<X509, TlsFree> certificate;
};

// TLS 1.3 only, no tickets and no session cache; presents `own` and trusts
// `peer` (when given) as the one certificate it accepts.
std::unique_ptr<SSL_CTX, TlsFree> TlsContext(bool server, const TlsIdentity* own, const TlsIdentity* peer) {
  std::unique_ptr<SSL_CTX, TlsFree> context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  SSL_CTX* c = context.get();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c, 0);
  if (own && (SSL_CTX_use_certificate(c, own->certificate.get()) != 1 || SSL_CTX_use_PrivateKey(c, own->key.get()) != 1))
    throw std::runtime_error("certificate not taken");
  if (peer) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(c), peer->certificate.get());
    X509_STORE_set_flags(SSL_CTX_get_cert_store(c), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

constexpr std::size_t kTlsRequestBytes = 16;

// Connects, shakes hands, sends a small request and reads its answer; the
// server answers each request with as many bytes, until `stop` is set.
void BM_TlsLoopbackSetUp(benchmark::State& state) {
  using boost::asio::ip::tcp;
  const bool mutual = state.range(0) != 0;
  static const TlsIdentity serverIdentity("server");
  static const TlsIdentity clientIdentity("client");
  const auto serverContext = TlsContext(true, &serverIdentity, mutual ? &clientIdentity : nullptr);
  const auto clientContext = TlsContext(false, mutual ? &clientIdentity : nullptr, &serverIdentity);

  boost::asio::io_context io;
  oxtest::peers::LoopbackBlock block;
  tcp::acceptor acceptor(io);
  if (block.Listen(acceptor, 3, 0, 16)) {
    state.SkipWithError("no loopback listener");
    return;
  }
  const tcp::endpoint endpoint = acceptor.local_endpoint();
  std::atomic<bool> stop{false};
  std::atomic<int> serverFailures{0};
  std::thread server([&] {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code error;
      acceptor.accept(socket, error);
      if (stop.load() || error) return;
      socket.set_option(tcp::no_delay(true));
      std::unique_ptr<SSL, TlsFree> ssl(SSL_new(serverContext.get()));
      SSL_set_fd(ssl.get(), socket.native_handle());
      char request[kTlsRequestBytes];
      if (SSL_accept(ssl.get()) != 1 || SSL_read(ssl.get(), request, sizeof request) <= 0 ||
          SSL_write(ssl.get(), request, sizeof request) <= 0) {
        ++serverFailures;
        continue;
      }
      SSL_shutdown(ssl.get());
    }
  });

  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(endpoint, error);
    if (error) {
      state.SkipWithError("no connection");
      break;
    }
    socket.set_option(tcp::no_delay(true));
    std::unique_ptr<SSL, TlsFree> ssl(SSL_new(clientContext.get()));
    SSL_set_fd(ssl.get(), socket.native_handle());
    const char request[kTlsRequestBytes] = "first command";
    char answer[kTlsRequestBytes];
    if (SSL_connect(ssl.get()) != 1 || SSL_write(ssl.get(), request, sizeof request) <= 0 ||
        SSL_read(ssl.get(), answer, sizeof answer) != static_cast<int>(sizeof answer)) {
      state.SkipWithError("the TLS exchange failed");
      break;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    SSL_shutdown(ssl.get());
    ssl.reset();
    socket.close();
    state.ResumeTiming();
  }
  stop.store(true);
  {
    tcp::socket wake(io);
    boost::system::error_code error;
    wake.connect(endpoint, error);
  }
  server.join();
  if (serverFailures.load() != 0) state.SkipWithError("the server side failed");
  state.counters["p50_ms"] = BenchPercentile(milliseconds, 0.50);
  state.counters["p95_ms"] = BenchPercentile(milliseconds, 0.95);
  state.SetLabel(mutual ? "both ends authenticated" : "server only");
}
BENCHMARK(BM_TlsLoopbackSetUp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

}  // namespace oxbench::secure_network_bench
