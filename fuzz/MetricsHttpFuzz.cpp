// The metrics connection over an in-memory stream: the input's bytes arrive
// in pieces (fuzz/FuzzSupport.h, PiecedBytes), then the client falls silent
// and the clock runs past every time-out. What the connection wrote must be
// nothing or exactly one whole answer that says "Connection: close" and
// carries exactly the body it announces (never a second answer), the
// connection must have ended by then, and it may never hold more than one
// read's worth of input.
//
// Options: bit 0 a metrics handler is installed, bits 1 and 2 its content type.
#include "fuzz/FuzzSupport.h"
#include "fuzz/InMemoryStreamConnection.h"
#include "tests/support/ManualClock.h"
#include "transport/connection/CMetricsHttpConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oxfuzz::metrics_http_fuzz {

namespace {

using MetricsFuzzConnection = oxfuzz::InMemoryStreamConnection<oxasiolib::CMetricsHttpConnection>;

// Far more than one read: the connection reads 1 KiB at a time.
constexpr std::size_t kMetricsFuzzMaxInput = 65536;

void MetricsFuzzPoll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Nothing, or one answer with "Connection: close" and exactly its announced body.
bool MetricsFuzzIsOneClosingAnswer(const std::string& written) {
  if (written.empty()) return true;
  if (written.rfind("HTTP/1.", 0) != 0) return false;
  const std::size_t end = written.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = written.substr(0, end + 2);
  if (head.find("\r\nConnection: close\r\n") == std::string::npos) return false;
  const std::size_t at = head.find("\r\nContent-length: ");
  if (at == std::string::npos) return false;
  const std::size_t announced = std::stoul(head.substr(at + 18));
  return written.size() == end + 4 + announced;
}

}  // namespace

}  // namespace oxfuzz::metrics_http_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::metrics_http_fuzz;
  return oxfuzz::RunQuietly(0, [&] {
    const std::optional<oxfuzz::PiecedBytes> input = oxfuzz::ReadPiecedBytes(data, size);
    if (!input) return;
    if ((input->options & 1) != 0) {
      const int contentType = (input->options >> 1) & 3;
      oxasiolib::CMetricsHttpConnection::SetMetricsRequestHandler([contentType](const std::string& uri) {
        return oxasiolib::CMetricsHttpConnection::MetricsAnswer(contentType, uri);
      });
    } else {
      oxasiolib::CMetricsHttpConnection::SetMetricsRequestHandler({});
    }
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    auto connection = std::make_shared<MetricsFuzzConnection>(io, clock->Factory());
    boost::asio::post(connection->GetStrand(), [connection] { connection->StartRead(); });
    MetricsFuzzPoll(io);
    for (std::size_t at = 0; at < input->length; at += input->piece) {
      const std::size_t piece = std::min(input->piece, input->length - at);
      connection->Deliver(input->stream + at, piece);
      MetricsFuzzPoll(io);
      oxfuzz::Check(connection->HeldInput() <= kMetricsFuzzMaxInput);
    }
    // The client falls silent: every wait runs out.
    for (int i = 0; i < 4; ++i) {
      clock->Advance(boost::posix_time::seconds(30));
      MetricsFuzzPoll(io);
    }
    oxfuzz::Check(connection->IsClosing());
    oxfuzz::Check(MetricsFuzzIsOneClosingAnswer(connection->Written()));
    oxasiolib::CMetricsHttpConnection::SetMetricsRequestHandler({});
  });
}
