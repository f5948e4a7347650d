#pragma once
// One kind of bandwidth test run by a CBandwidthEstimator over its carrier:
// the visitor that tells the kinds apart, and the base through which a test
// sends its packets.

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/bandwidth/TestPacketHeader.h"
#include "core/commands/CCommand.h"
#include "platform/Clock.h"

#include <cstdint>
#include <vector>

namespace oxhelper {

class CBandwidthEstimator;
class CCapacityTest;
class CRoundTripTimeTest;

enum BandwidthTestType : std::int32_t {
  kBandwidthTestCapacity = 1,
  kBandwidthTestRoundTrip = 2,
};

// The time base of the measurements: monotonic microseconds since boot, so
// that a wall clock set back never gives a negative or zero duration.
inline std::uint64_t BandwidthTestNowMicroseconds() { return oxplatform::GetClock()->BootTimeNanoseconds() / 1000; }

class IBandwidthTestVisitor {
 public:
  virtual ~IBandwidthTestVisitor() = default;
  virtual void Visit(CCapacityTest& test) = 0;
  virtual void Visit(CRoundTripTimeTest& test) = 0;
};

class IBandwidthTest {
 public:
  virtual ~IBandwidthTest() = default;
  virtual void Accept(IBandwidthTestVisitor& visitor) = 0;
  // Sends the requests of one run.
  virtual void StartTest() = 0;
  // A request of the peer's test (the answering end).
  virtual void HandleRequest(const TestPacketHeader& header) = 0;
  // An answer to our requests: false when it does not answer the newest run
  // (nothing recorded); else true, and a sample is recorded when it gives one.
  virtual bool HandleResponse(const TestPacketHeader& header) = 0;
  // The base interval between runs, in milliseconds.
  virtual std::uint32_t GetTestInterval() const = 0;
  virtual ClientBandwidthResult GetResult() = 0;
  virtual bool ShouldContinue() = 0;
};

// The type of a test, found by visiting it: 1 capacity, 2 round trip.
class TypeBandwithTestVisitor final : public IBandwidthTestVisitor {
 public:
  void Visit(CCapacityTest&) override { m_type = kBandwidthTestCapacity; }
  void Visit(CRoundTripTimeTest&) override { m_type = kBandwidthTestRoundTrip; }
  std::int32_t GetType() const { return m_type; }

  static std::int32_t TypeOf(IBandwidthTest& test) {
    TypeBandwithTestVisitor visitor;
    test.Accept(visitor);
    return visitor.GetType();
  }

 private:
  std::int32_t m_type = 0;
};

// Sends through the estimator that owns the test. The estimator outlives its tests.
class CommandSender {
 public:
  explicit CommandSender(CBandwidthEstimator& estimator) : m_estimator(estimator) {}
  virtual ~CommandSender() = default;
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

 protected:
  void SendCommand(const CCommand& command);
  void SendCommands(const std::vector<CCommand>& commands);
  CBandwidthEstimator& GetEstimator() const { return m_estimator; }

 private:
  CBandwidthEstimator& m_estimator;
};

}  // namespace oxhelper
