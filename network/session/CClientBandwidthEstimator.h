#pragma once
// The device side of one carrier's bandwidth tests: it sends the tests'
// commands over the carrier, merges its own results with what the router
// measured towards the other participants, logs notable results and reports
// them to the user interface (class 2 type 22 to the GUI and desktop
// processes).
//
// The carrier and the session are held weakly: once either has gone the
// operations do nothing. The result tables are guarded by their own mutex;
// sends and log lines leave the lock first.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oxasiolib {
class Carrier;
}

namespace oxnetwork {

class OXSessionInformation;

class CClientBandwidthEstimator : public oxhelper::CBandwidthEstimator {
 public:
  static constexpr std::int32_t kKindCapacity = 1;
  static constexpr std::int32_t kKindRoundTrip = 2;
  // The report to the user interface.
  static constexpr std::uint8_t kReportClass = 2;
  static constexpr std::uint8_t kReportType = 22;
  static constexpr std::uint8_t kReportParamKind = 1;
  static constexpr std::uint8_t kReportParamList = 2;
  static constexpr std::uint32_t kReportProcessMask = 6;
  // Participant ids remembered for logging, per kind; ids past this are
  // logged at every notable result instead of being compared.
  static constexpr std::size_t kMaxRememberedIds = 1024;

  CClientBandwidthEstimator(const std::weak_ptr<oxasiolib::Carrier>& carrier,
                            const std::weak_ptr<OXSessionInformation>& session,
                            JitterSource jitter = &CBandwidthEstimator::RandomJitter);
  ~CClientBandwidthEstimator() override;

  // The estimator of the carrier with a capacity test (made with the two
  // test parameters) and a round-trip test.
  static std::unique_ptr<oxhelper::CBandwidthEstimator> CreateClientBandwidthEstimator(
      oxasiolib::Carrier& carrier, int packetSize, int parameter, const std::weak_ptr<OXSessionInformation>& session);

  // The base's processing; the first packet starts the own tests.
  bool ProcessTestPacket(const oxhelper::CCommand& packet) override;
  void SendCommand(const oxhelper::CCommand& command) override;
  void SendCommands(const std::vector<oxhelper::CCommand>& commands) override;
  void OnTestResult(const oxhelper::ClientBandwidthResult& result) override { ReportResult(result); }

  // A result of the own tests: logged when notable, kept, and reported when
  // the carrier is the one the session uses.
  void ReportResult(const oxhelper::ClientBandwidthResult& result);
  // The router's latest results of a kind: logged when notable, then kept.
  void SetRouterResults(std::int32_t kind, const std::vector<oxhelper::ClientBandwidthResult>& list);
  // Merges and reports the results of a kind.
  void SendResults(std::int32_t kind);

 private:
  using LogLine = std::pair<std::wstring, int>;

  // The rule for one result under a far-end name; lines go to `lines`.
  void LogLocalLocked(const oxhelper::ClientBandwidthResult& result, const std::wstring& name, int carrierType,
                      std::vector<LogLine>& lines);
  void LogRouterLocked(const oxhelper::ClientBandwidthResult& result, int carrierType, std::vector<LogLine>& lines);
  static std::optional<LogLine> Line(const oxhelper::ClientBandwidthResult& result, const std::wstring& name,
                                     int carrierType, int level);
  static bool DiffersByTenPercent(std::uint32_t value, std::uint32_t remembered);
  static void Emit(const std::vector<LogLine>& lines);

  const std::weak_ptr<oxasiolib::Carrier> m_carrier;
  const std::weak_ptr<OXSessionInformation> m_session;

  std::mutex m_resultsMutex;
  std::map<std::int32_t, std::vector<oxhelper::ClientBandwidthResult>> m_routerResults;
  std::map<std::int32_t, std::map<std::int32_t, oxhelper::ClientBandwidthResult>> m_loggedRouterResults;
  std::map<std::int32_t, std::set<std::int32_t>> m_finalRouterIds;
  std::map<std::int32_t, oxhelper::ClientBandwidthResult> m_localResults;
  std::map<std::int32_t, oxhelper::ClientBandwidthResult> m_loggedLocalResults;
  std::set<std::int32_t> m_finalLocalKinds;
};

}  // namespace oxnetwork
