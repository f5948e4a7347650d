// The HTTP client's transfer layer against the HTTP server peer, both in this
// process on loopback: a 256 MiB GET and a 256 MiB streamed upload (MB/s, and
// the process's CPU time per MB, the peer's share included), beside the
// yardstick of a raw loopback TCP copy of the same size (a blocking writer
// thread and a blocking reader, 64 KiB at a time); and 1,000 small GETs in a
// row on one multi handle (requests/s). The GET is expected within 2x of the
// raw copy. Through the client: a GET and a POST running at once on one
// client, as the tunnel runs them, each a chain of requests with 64 KiB
// bodies (requests/s, MB/s), beside the yardstick of two raw loopback TCP
// streams carrying the same bytes at once.
#include <benchmark/benchmark.h>

#include "http/CurlEasy.h"
#include "http/CurlEasyHandlersInterface.h"
#include "http/CurlMultiShared.h"
#include "http/HttpClient.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestState.h"
#include "tests/http/CurlTestLoop.h"
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A whole number of pieces: 268,435,456 / 65,536 = 4,096. The raw copy sends whole pieces only, so
// with another size it would send more than the reader counts and leave bytes over for the next
// round.
constexpr std::uint64_t kLarge = 256ULL * 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

// This clock adds up the CPU time of all threads of the process, which is how the peer's and the
// writer's shares get in. Only the difference of two readings is of use.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A MB here is 1e6 bytes, not a MiB: one 256 MiB round is 268.4 MB, so 0.2 s of CPU time gives 200
// / 268.4, about 0.75 ms per MB.
void ReportCopy(benchmark::State& state, std::uint64_t bytes, double cpuSeconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["cpu_ms_per_MB"] = cpuSeconds * 1000.0 / (static_cast<double>(bytes) / 1e6);
}

// Counts what the transfer delivers and feeds a generated upload; the end
// of the transfer fulfils a promise (no lock or wake-up per piece).
class CountingHandlers final : public oxhttp::CurlEasyHandlersInterface {
 public:
  // The default of 0 suits a GET: the read callback then has nothing to give.
  explicit CountingHandlers(std::uint64_t upload = 0) : upload_(upload) {}
  // A promise takes one value only, so an object of this class serves a single transfer; a second
  // call would throw.
  void CurlFinished(std::int32_t code) override { done_.set_value(code); }
  void CurlWriteCallback(const char*, std::size_t length) override { received += length; }
  std::size_t CurlHeaderCallback(const char*, std::size_t length) override { return length; }
  // Hands out at most what is left: with 100 bytes left and room for 65,536 it gives 100, and 0 on
  // the next call, which is libcurl's sign for the end of the body. The minimum is taken in 64
  // bits, before narrowing.
  std::size_t CurlReadCallback(char* buffer, std::size_t size) override {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, upload_));
    std::memset(buffer, 'u', take);
    upload_ -= take;
    return take;
  }
  // The bytes given out are already taken off `upload_`, so a body cannot be sent a second time.
  bool CurlRewindCallback() override { return false; }
  // Blocks until CurlFinished. The future can be fetched only once, so call this once per object.
  std::int32_t Wait() { return done_.get_future().get(); }

  // A plain integer without a lock: read it only after Wait() has returned, since the promise
  // orders the callbacks' writes before that read.
  std::uint64_t received = 0;

 private:
  std::uint64_t upload_;
  std::promise<std::int32_t> done_;
};

// One transfer on the loop's strand, to its end; the library's result code.
std::int32_t Transfer(oxtest::CurlTestLoop& loop, const std::shared_ptr<oxhttp::CurlMultiShared>& multi,
                      CountingHandlers& handlers, const oxhttp::HttpRequestDescription& description) {
  const oxhttp::HttpClientParameters client;
  oxhttp::HttpRequestParameters request = client.request;
  request.transferTimeout = boost::posix_time::seconds(0);  // none: a slow machine still ends
  // Declared outside the lambdas because it must live across both strand calls: made in the first,
  // destroyed in the second.
  std::unique_ptr<oxhttp::CurlEasy> easy;
  const bool setUp = loop.OnStrand([&] {
    easy = std::make_unique<oxhttp::CurlEasy>(&handlers, multi);
    return easy->Setup(client, request, description);
  });
  // If Setup refuses, no end of transfer may ever be reported, so waiting could hang. The -1
  // differs from CURLE_OK, so callers treat it as a failure.
  const std::int32_t code = setUp ? handlers.Wait() : -1;
  // The easy handle keeps a plain pointer to the caller's handlers, so it has to be gone before
  // this function returns and they go out of scope.
  loop.OnStrand([&] { easy.reset(); });
  return code;
}

void BM_RawLoopbackTcpCopy(benchmark::State& state) {
  oxtest::peers::LoopbackBlock block;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  // A true result means that listening failed.
  if (block.Listen(acceptor, 1, 0, 4)) {
    state.SkipWithError("cannot listen");
    return;
  }
  boost::asio::ip::tcp::socket writer(io);
  // Connecting before accepting works on one thread because the kernel completes the connection in
  // the listen queue. The one connection then serves all rounds.
  writer.connect(acceptor.local_endpoint());
  boost::asio::ip::tcp::socket reader = acceptor.accept();
  const std::vector<char> piece(kPiece, 'r');
  std::vector<char> buffer(kPiece);
  std::uint64_t total = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    // The writer needs its own thread: a blocking write stalls once the socket buffers are full,
    // and only the reader below empties them.
    std::thread sending([&] {
      for (std::uint64_t sent = 0; sent < kLarge; sent += kPiece)
        boost::asio::write(writer, boost::asio::buffer(piece));
    });
    // read_some may return less than a full buffer, so bytes are counted, not calls. Ending at
    // exactly kLarge leaves the stream empty for the next round.
    std::uint64_t received = 0;
    while (received < kLarge) received += reader.read_some(boost::asio::buffer(buffer));
    sending.join();
    cpu += ProcessCpuSeconds() - start;
    total += received;
  }
  ReportCopy(state, total, cpu);
}

void BM_HttpGet256MiB(benchmark::State& state) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::HttpServerPeer peer(block);
  oxtest::peers::HttpPeerAnswer answer;
  answer.generatedBodyLength = kLarge;
  peer.SetDefaultAnswer(answer);
  oxtest::CurlTestLoop loop;
  auto multi = oxhttp::CurlMultiShared::Create(loop.GetStrand());
  const oxhttp::HttpRequestDescription description(oxhttp::HttpMethod::Get, peer.Url("/large"), oxhttp::HttpHeaders());
  std::uint64_t total = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    CountingHandlers handlers;
    // The result code alone is not enough: the byte count also shows that the whole body reached
    // the handlers.
    if (Transfer(loop, multi, handlers, description) != CURLE_OK || handlers.received != kLarge) {
      state.SkipWithError("the transfer failed");
      break;
    }
    cpu += ProcessCpuSeconds() - start;
    total += handlers.received;
  }
  ReportCopy(state, total, cpu);
  // The multi handle was made on the loop's strand, so it is let go first and the loop is then
  // drained while the peer still exists.
  multi.reset();
  loop.Drain();
}

void BM_HttpStreamedUpload256MiB(benchmark::State& state) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::HttpServerPeer::Options options;
  options.maxRecordedBody = 0;  // counted, not kept
  oxtest::peers::HttpServerPeer peer(block, options);
  oxtest::CurlTestLoop loop;
  auto multi = oxhttp::CurlMultiShared::Create(loop.GetStrand());
  // The announced length must equal the amount given to CountingHandlers below, as the peer takes
  // the body's end from it.
  const oxhttp::HttpRequestDescription description(oxhttp::HttpMethod::Post, peer.Url("/upload"),
                                                   oxhttp::HttpHeaders{{"Content-Length", std::to_string(kLarge)}});
  std::uint64_t total = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    CountingHandlers handlers(kLarge);
    // The upload is checked at the peer, since the handlers' `received` counts only the answer.
    // The last request is looked at only after a transfer that succeeded.
    if (Transfer(loop, multi, handlers, description) != CURLE_OK || peer.Requests().back().bodyLength != kLarge) {
      state.SkipWithError("the upload failed");
      break;
    }
    cpu += ProcessCpuSeconds() - start;
    total += kLarge;
  }
  ReportCopy(state, total, cpu);
  multi.reset();
  loop.Drain();
}

void BM_HttpSmallGets(benchmark::State& state) {
  constexpr int kRequests = 1000;
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::HttpServerPeer peer(block);
  peer.SetDefaultAnswer(oxtest::peers::HttpPeerAnswer::Status(200, "sixteen bytes!!!"));
  oxtest::CurlTestLoop loop;
  auto multi = oxhttp::CurlMultiShared::Create(loop.GetStrand());
  const oxhttp::HttpRequestDescription description(oxhttp::HttpMethod::Get, peer.Url("/small"), oxhttp::HttpHeaders());
  std::int64_t requests = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      // Made afresh for each request, as its promise can be fulfilled only once.
      CountingHandlers handlers;
      if (Transfer(loop, multi, handlers, description) != CURLE_OK) {
        state.SkipWithError("a request failed");
        break;
      }
    }
    requests += kRequests;
  }
  // kIsRate divides the total by the measured time: 2,000 requests in 0.5 s show as 4,000 per
  // second.
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  multi.reset();
  loop.Drain();
}

// One raw loopback TCP stream: a writer thread and a reader, 64 KiB at a time.
class RawStream {
 public:
  // A failed listen leaves `ready_` false and the sockets unconnected, so callers must ask Ready()
  // before they start a thread.
  explicit RawStream(oxtest::peers::LoopbackBlock& block) : acceptor_(io_), writer_(io_), reader_(io_) {
    if (block.Listen(acceptor_, 1, 0, 4)) return;
    writer_.connect(acceptor_.local_endpoint());
    reader_ = acceptor_.accept();
    ready_ = true;
  }
  bool Ready() const { return ready_; }
  // The thread uses this object's socket, so the caller must join it before the stream is
  // destroyed. Sending goes by whole pieces: 100,000 bytes would become 131,072, so pass a
  // multiple of kPiece.
  std::thread Write(std::uint64_t bytes) {
    return std::thread([this, bytes] {
      const std::vector<char> piece(kPiece, 'r');
      for (std::uint64_t sent = 0; sent < bytes; sent += kPiece) boost::asio::write(writer_, boost::asio::buffer(piece));
    });
  }
  std::thread Read(std::uint64_t bytes) {
    return std::thread([this, bytes] {
      std::vector<char> buffer(kPiece);
      for (std::uint64_t received = 0; received < bytes;) received += reader_.read_some(boost::asio::buffer(buffer));
    });
  }

 private:
  // Declared first because the acceptor and sockets are built on it and must be destroyed before
  // it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket writer_;
  boost::asio::ip::tcp::socket reader_;
  bool ready_ = false;
};

// Shared by the raw streams and the HTTP chains so that both carry the same load: 500 * 65,536 =
// 32,768,000 bytes each way per round.
constexpr int kChainRequests = 500;

void BM_RawLoopbackTwoStreamsAtOnce(benchmark::State& state) {
  oxtest::peers::LoopbackBlock block;
  RawStream down(block);
  RawStream up(block);
  if (!down.Ready() || !up.Ready()) {
    state.SkipWithError("cannot listen");
    return;
  }
  const std::uint64_t each = static_cast<std::uint64_t>(kChainRequests) * kPiece;
  std::uint64_t total = 0;
  for (auto _ : state) {
    // Each stream has its own writer and reader, so neither direction waits for the other. Joining
    // all four ends the round with both streams empty.
    std::thread threads[] = {down.Write(each), down.Read(each), up.Write(each), up.Read(each)};
    for (std::thread& thread : threads) thread.join();
    total += 2 * each;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// Requests of one kind one after the other: the next starts from inside the
// previous one's `finished`, until `count` have ended or one failed.
class RequestChain {
 public:
  using Start = std::function<void(oxhttp::HttpRequest&, const oxhttp::HttpRequest::Callbacks&)>;

  // `count` must be at least 1, because the first request starts before `left_` is looked at.
  RequestChain(oxhttp::HttpClient& client, int count, Start start)
      : client_(client), left_(count), start_(std::move(start)) {}

  // Returns once the first request is started; the rest follow from the callbacks. The chain must
  // stay alive until Wait() returns, as the callbacks hold a pointer to it.
  void Run() { Next(); }
  // True when every request ended Finished.
  bool Wait() { return done_.get_future().get(); }
  // Read this after Wait(), since the callbacks add to it without a lock.
  std::uint64_t Bytes() const { return bytes_; }

 private:
  void Next() {
    request_ = client_.CreateRequest();
    oxhttp::HttpRequest::Callbacks callbacks;
    // With a count of 2, the first end takes `left_` to 1 and starts another request, and the
    // second takes it to 0 and fulfils the promise. A failure fulfils it at once and starts
    // nothing more.
    callbacks.finished = [this](std::uint64_t downloaded, std::uint64_t uploaded, bool, bool&, const std::wstring&) {
      bytes_ += downloaded + uploaded;
      // The state has to be read before Next(), which puts a new request in `request_`.
      if (request_.GetState() != oxhttp::HttpRequestState::Finished) return done_.set_value(false);
      // Nothing may touch the chain after set_value: the waiting thread may destroy it from then
      // on.
      if (--left_ == 0) return done_.set_value(true);
      Next();
    };
    start_(request_, callbacks);
  }

  oxhttp::HttpClient& client_;
  int left_;
  Start start_;
  oxhttp::HttpRequest request_;
  std::uint64_t bytes_ = 0;
  std::promise<bool> done_;
};

void BM_HttpClientGetAndPostAtOnce(benchmark::State& state) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::HttpServerPeer::Options options;
  options.maxRecordedBody = 0;  // counted, not kept
  oxtest::peers::HttpPeerAnswer download;
  download.generatedBodyLength = kPiece;
  // The responder keeps its own copy of the answer and chooses by method, so one peer serves both
  // chains: a 64 KiB body for a GET, a bare 200 for a POST.
  options.responder = [download](const std::shared_ptr<oxtest::peers::HttpPeerExchange>& exchange) {
    exchange->Answer(exchange->Request().method == "GET" ? download : oxtest::peers::HttpPeerAnswer::Status(200));
  };
  oxtest::peers::HttpServerPeer peer(block, options);
  oxtest::CurlTestLoop loop;
  oxhttp::HttpClient::Parameters parameters;
  parameters.request.transferTimeout = boost::posix_time::seconds(0);  // none: a slow machine still ends
  oxhttp::HttpClient client = oxhttp::HttpClient::Create(loop.Io(), parameters);
  // One buffer serves all POSTs of all rounds, so the byte counts rest on its contents staying in
  // place after a request.
  auto body = std::make_shared<boost::asio::streambuf>();
  std::ostream(body.get()) << std::string(kPiece, 'p');
  const std::string getUrl = peer.Url("/get");
  const std::string postUrl = peer.Url("/post");
  std::uint64_t bytes = 0;
  std::int64_t requests = 0;
  for (auto _ : state) {
    // New chains for each round, since a chain's counter and promise are used up by one run.
    RequestChain gets(client, kChainRequests,
                      [&](oxhttp::HttpRequest& request, const oxhttp::HttpRequest::Callbacks& callbacks) {
                        request.Get(getUrl, callbacks);
                      });
    RequestChain posts(client, kChainRequests,
                       [&](oxhttp::HttpRequest& request, const oxhttp::HttpRequest::Callbacks& callbacks) {
                         request.PostBuffer(postUrl, callbacks, body);
                       });
    gets.Run();
    posts.Run();
    // Both chains are waited for before either result is judged. Stopping at the first failure
    // would destroy the other chain while its callbacks still point to it.
    const bool got = gets.Wait();
    const bool posted = posts.Wait();
    if (!got || !posted) {
      state.SkipWithError("a request failed");
      break;
    }
    bytes += gets.Bytes() + posts.Bytes();
    requests += 2 * kChainRequests;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  // Requests are cancelled and the client is let go before the loop is drained, so what they leave
  // on the loop runs while the loop and peer still exist.
  client.CancelAllRequests();
  client = oxhttp::HttpClient();
  loop.Drain();
}

// Wall time is measured because much of the work is on other threads, and the benchmark thread's
// CPU time would miss it. The fixed count of 3 bounds a run at 768 MiB.
BENCHMARK(BM_RawLoopbackTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpGet256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpStreamedUpload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RawLoopbackTwoStreamsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpClientGetAndPostAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
