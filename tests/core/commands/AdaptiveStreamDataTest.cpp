/*
 * Drives an adaptive compressing buffer against a real inflater, with a clock the test moves and
 * background tasks held until the test runs them. Each packet goes through the buffer and straight
 * on to the inflater, so sent and received bytes can be compared at the end. A change of
 * compression is at first only pending; it takes effect when Reset restarts both ends together.
 */
#include <gtest/gtest.h>

#include "core/commands/AdaptiveStreamData.h"
#include "core/commands/StreamDataZLib.h"
#include "support/LogCapture.h"

#include <functional>
#include <random>
#include <vector>

namespace oxtest::adaptive_stream_data_test {

using namespace oxhelper;

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Harness {
  std::uint64_t nowMs = 5000;
  std::vector<std::function<void()>> posted;
  std::shared_ptr<AdaptiveStreamData> buffer;
  StreamDataZLib inflater{StreamDirection_Decompress, 3};
  std::vector<std::uint8_t> sent, received;

  // Both callbacks capture this, so a harness must stay where it was constructed; the buffer of a
  // copy would still use the first one's clock and queue.
  explicit Harness(std::uint32_t compression) {
    buffer = std::make_shared<AdaptiveStreamData>(
        compression, [this] { return nowMs; }, [this](std::function<void()> task) { posted.push_back(std::move(task)); });
  }

  // One packet: append with flush, then hand the output to the receiver.
  void Send(const std::vector<std::uint8_t>& data) {
    buffer->AppendData(data.data(), static_cast<std::uint32_t>(data.size()), true);
    sent.insert(sent.end(), data.begin(), data.end());
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(buffer->GetPendingSize()));
    ASSERT_TRUE(buffer->ReadData(packet.data(), static_cast<std::uint32_t>(packet.size())));
    inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(inflater.GetPendingSize()));
    ASSERT_TRUE(inflater.ReadData(out.data(), static_cast<std::uint32_t>(out.size())));
    received.insert(received.end(), out.begin(), out.end());
  }

  // The owner restarts the sender's stream and tells the receiver to restart too.
  void Reset() {
    buffer->ResetCompression();
    inflater.ResetCompression();
  }

  void RunPosted() {
    // Taking the list first lets a task post again without disturbing the loop; the new task waits
    // for the next call. The tasks are destroyed on return, with whatever they hold.
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
  }
};

}  // namespace

TEST(AdaptiveStreamData, SwitchesToStoredAndBackByCompressibility) {
  Harness h(3);
  const auto noise = RandomBytes(60000, 1);
  const std::vector<std::uint8_t> zeros(60000, 0);

  // First check after more than 100000 new input bytes, at most once per second.
  h.Send(noise);
  EXPECT_FALSE(h.buffer->IsCompressionChangePending());
  h.Send(noise);  // same second: no check
  EXPECT_FALSE(h.buffer->IsCompressionChangePending());
  h.nowMs += 1000;
  h.Send(noise);
  // Three packets make 180000 bytes and a second has passed, so the check runs. The level stays at
  // 3 until the reset, since the receiver has to restart at the same point in the stream.
  EXPECT_TRUE(h.buffer->IsCompressionChangePending());
  EXPECT_EQ(h.buffer->GetTargetCompression(), 8u);
  EXPECT_EQ(h.buffer->GetCompression(), 3u);

  {
    oxtest::LogCapture capture;
    h.Reset();
    bool logged = false;
    for (const auto& [level, text] : capture.Lines())
      logged |= level == 70 && text.rfind(L"AdaptiveStreamData: change compression from 3 to 8, current: in=180001 out=", 0) == 0 &&
                text.find(L" ratio=10") != std::wstring::npos;
    EXPECT_TRUE(logged);
  }
  EXPECT_EQ(h.buffer->GetCompression(), 8u);
  EXPECT_FALSE(h.buffer->IsCompressionChangePending());
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Waiting);

  // Stored blocks are still a deflate stream the receiver reads.
  h.Send(noise);
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Waiting);  // within the second

  // One second later sampling starts; a full sample is tested off the thread.
  h.nowMs += 1001;
  // One packet leaves the sample unfilled; the second completes it and posts a single test, which
  // stays queued until RunPosted.
  h.Send(noise);
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Sampling);
  EXPECT_TRUE(h.posted.empty());
  h.Send(noise);
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Testing);
  ASSERT_EQ(h.posted.size(), 1u);
  h.RunPosted();
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Waiting);  // still badly compressible
  EXPECT_FALSE(h.buffer->IsCompressionChangePending());

  h.nowMs += 1001;
  // The same cycle with compressible input: this time the test asks for the original level 3
  // again.
  h.Send(zeros);
  h.Send(zeros);
  ASSERT_EQ(h.posted.size(), 1u);
  h.RunPosted();
  EXPECT_EQ(h.buffer->GetSamplingState(), AdaptiveStreamData::Idle);
  EXPECT_TRUE(h.buffer->IsCompressionChangePending());
  EXPECT_EQ(h.buffer->GetTargetCompression(), 3u);
  h.Reset();
  EXPECT_EQ(h.buffer->GetCompression(), 3u);
  h.Send(zeros);
  // Nine packets, 540000 bytes, must come through unchanged across both resets.
  EXPECT_EQ(h.received, h.sent);
}

TEST(AdaptiveStreamData, CompressibleDataStaysCompressed) {
  Harness h(4);
  const std::vector<std::uint8_t> text(60000, 'a');
  // Input passes 100000 bytes at the second packet and the clock moves a second each time, so
  // checks fall due, but data this compressible gives no reason to switch.
  for (int i = 0; i < 6; ++i) {
    h.nowMs += 1000;
    h.Send(text);
  }
  EXPECT_FALSE(h.buffer->IsCompressionChangePending());
  EXPECT_EQ(h.received, h.sent);
}

TEST(AdaptiveStreamData, TheBackgroundTestKeepsTheBufferAlive) {
  Harness h(3);
  const auto noise = RandomBytes(60000, 2);
  h.Send(noise);
  h.nowMs += 1000;
  h.Send(noise);
  h.Reset();
  h.nowMs += 1001;
  h.Send(noise);
  h.Send(noise);
  ASSERT_EQ(h.posted.size(), 1u);
  std::weak_ptr<AdaptiveStreamData> weak = h.buffer;
  // The posted task now holds the only strong reference, which goes away when RunPosted destroys
  // its list.
  h.buffer.reset();
  EXPECT_FALSE(weak.expired());
  h.RunPosted();
  EXPECT_TRUE(weak.expired());
}

}  // namespace oxtest::adaptive_stream_data_test
