/*
 * Runs the capacity and round-trip tests of one carrier and turns their results into reports. Own
 * results enter through ReportResult and the router's lists through SetRouterResults; both fill
 * tables that SendResults later combines. The lowest capacity or highest round-trip time of a
 * report is also stored in the session's BandwidthTest. SendResults takes the results mutex
 * itself, and that mutex is not recursive, so it must be called after the lock is released. The
 * methods ending in Locked expect the caller to hold it and only collect log lines, which Emit
 * writes afterwards.
 */
#include "network/session/CClientBandwidthEstimator.h"

#include "core/bandwidth/CCapacityTest.h"
#include "core/bandwidth/CRoundTripTimeTest.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "ipc/IPCHandler.h"
#include "network/session/BandwidthTest.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "transport/carrier/Carrier.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace oxnetwork {

namespace {

std::shared_ptr<oxasiolib::Carrier> LockEstimatorCarrier(const std::weak_ptr<oxasiolib::Carrier>& carrier) {
  return carrier.lock();
}

// The partner's ID: the shown one when set, else the identified one.
std::uint32_t EstimatorPartnerId(const OXSessionInformation& session) {
  return session.partnerClientId[1] != 0 ? session.partnerClientId[1] : session.partnerClientId[0];
}

}  // namespace

CClientBandwidthEstimator::CClientBandwidthEstimator(const std::weak_ptr<oxasiolib::Carrier>& carrier,
                                                     const std::weak_ptr<OXSessionInformation>& session,
                                                     JitterSource jitter)
    : CBandwidthEstimator(std::move(jitter)), m_carrier(carrier), m_session(session) {}

CClientBandwidthEstimator::~CClientBandwidthEstimator() = default;

std::unique_ptr<oxhelper::CBandwidthEstimator> CClientBandwidthEstimator::CreateClientBandwidthEstimator(
    oxasiolib::Carrier& carrier, int packetSize, int parameter, const std::weak_ptr<OXSessionInformation>& session) {
  // If no shared pointer owns the carrier, lock gives null and the estimator starts with an empty
  // weak pointer, so its sends do nothing.
  std::weak_ptr<oxasiolib::Carrier> weakCarrier =
      std::static_pointer_cast<oxasiolib::Carrier>(carrier.weak_from_this().lock());
  auto estimator = std::make_unique<CClientBandwidthEstimator>(weakCarrier, session);
  // The tests receive a reference to the estimator. Returning the unique_ptr moves only the
  // pointer, so that reference still names the same object.
  estimator->AddTest(std::make_unique<oxhelper::CCapacityTest>(*estimator, static_cast<std::uint32_t>(packetSize),
                                                               static_cast<std::uint32_t>(parameter)));
  estimator->AddTest(std::make_unique<oxhelper::CRoundTripTimeTest>(*estimator));
  return estimator;
}

bool CClientBandwidthEstimator::ProcessTestPacket(const oxhelper::CCommand& packet) {
  const bool answer = CBandwidthEstimator::ProcessTestPacket(packet);
  // The base handles the packet before the own tests start. Once the estimator is enabled, later
  // packets do not start it again.
  if (!IsEnabled()) Start();
  return answer;
}

void CClientBandwidthEstimator::SendCommand(const oxhelper::CCommand& command) {
  if (const std::shared_ptr<oxasiolib::Carrier> carrier = LockEstimatorCarrier(m_carrier)) {
    carrier->SendCmd(command, {}, {});
  }
}

void CClientBandwidthEstimator::SendCommands(const std::vector<oxhelper::CCommand>& commands) {
  for (const oxhelper::CCommand& command : commands) SendCommand(command);
}

void CClientBandwidthEstimator::ReportResult(const oxhelper::ClientBandwidthResult& result) {
  const std::shared_ptr<oxasiolib::Carrier> carrier = LockEstimatorCarrier(m_carrier);
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  const oxhelper::CarrierType carrierType = carrier ? carrier->GetCarrierType() : oxhelper::CarrierType::None;
  std::vector<LogLine> lines;
  {
    std::lock_guard lock(m_resultsMutex);
    if (carrier && session) {
      const std::wstring name = carrierType == oxhelper::CarrierType::UdpToPartner
                                    ? std::to_wstring(EstimatorPartnerId(*session))
                                    : std::wstring(L"Router");
      LogLocalLocked(result, name, static_cast<int>(carrierType), lines);
    }
    // Kept even when the carrier or session has gone; only the logging above and the report below
    // need them.
    m_localResults[result.testType] = result;
  }
  Emit(lines);
  if (!carrier || !session || !session->carrierControl) return;
  // Outside the block above, since SendResults locks the same mutex and would otherwise deadlock.
  if (session->carrierControl->GetCarrierType() == carrierType) SendResults(result.testType);
}

void CClientBandwidthEstimator::SetRouterResults(std::int32_t kind,
                                                 const std::vector<oxhelper::ClientBandwidthResult>& list) {
  const std::shared_ptr<oxasiolib::Carrier> carrier = LockEstimatorCarrier(m_carrier);
  const int carrierType = carrier ? static_cast<int>(carrier->GetCarrierType()) : 0;
  std::vector<LogLine> lines;
  {
    std::lock_guard lock(m_resultsMutex);
    for (const oxhelper::ClientBandwidthResult& record : list) LogRouterLocked(record, carrierType, lines);
    // Replaces the whole list of this kind, so a participant missing from the new one drops out of
    // later reports.
    m_routerResults[kind] = list;
  }
  Emit(lines);
}

void CClientBandwidthEstimator::SendResults(std::int32_t kind) {
  const std::shared_ptr<oxasiolib::Carrier> carrier = LockEstimatorCarrier(m_carrier);
  if (!carrier) return;
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  std::vector<oxhelper::ClientBandwidthResult> report;
  {
    std::lock_guard lock(m_resultsMutex);
    const auto local = m_localResults.find(kind);
    // A direct carrier has a single far end, so the own result is the full figure and only needs
    // the partner's ID. Other carriers combine the own leg to the router with the router's leg to
    // each participant.
    if (carrier->GetCarrierType() == oxhelper::CarrierType::UdpToPartner) {
      if (local != m_localResults.end() && session) {
        oxhelper::ClientBandwidthResult record = local->second;
        record.id = static_cast<std::int32_t>(EstimatorPartnerId(*session));
        report.push_back(record);
      }
    } else if ((kind == kKindCapacity || kind == kKindRoundTrip) && local != m_localResults.end() && session) {
      const std::int32_t own = static_cast<std::int32_t>(session->localClientId);
      for (const oxhelper::ClientBandwidthResult& router : m_routerResults[kind]) {
        // The router also lists this device, which is no far end of its own.
        if (router.id == own) continue;
        oxhelper::ClientBandwidthResult record = router;
        record.testType = kind;
        if (kind == kKindCapacity) {
          // The narrower leg limits the path: 5000 kbit/s to the participant and 2000 to the
          // router give 2000.
          record.value = std::min(router.value, local->second.value);
        } else {
          // A sum past the field's range stays at its largest value.
          const std::uint64_t sum = std::uint64_t{router.value} + local->second.value;
          record.value = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
        }
        // A combined figure is only as reliable as its weaker leg: 3 and 1 give 1, and 3 and 0
        // give 0, which leaves the participant out.
        record.reliability = std::min(router.reliability, local->second.reliability);
        if (record.reliability == 0) continue;
        report.push_back(record);
      }
    }
  }
  // With nothing to report, the figures stored in BandwidthTest stay as they were. Past this point
  // the report has at least one element, which the calls to front below need.
  if (report.empty() || !session || session->sessionId == 0) return;

  if (auto* test = dynamic_cast<BandwidthTest*>(session->bandwidthTest.get())) {
    if (kind == kKindCapacity) {
      std::uint32_t lowest = report.front().value;
      for (const auto& record : report) lowest = std::min(lowest, record.value);
      test->SetCapacity(static_cast<std::int32_t>(lowest));
    } else if (kind == kKindRoundTrip) {
      std::uint32_t highest = report.front().value;
      for (const auto& record : report) highest = std::max(highest, record.value);
      test->SetRoundTripTime(highest);
    }
  }
  auto command = std::make_shared<oxhelper::BCommand>(kReportType, kReportClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamUInt(252, session->sessionId);
  command->AddParamInt(kReportParamKind, kind);
  std::vector<oxhelper::ByteArrayTuple> elements;
  elements.reserve(report.size());
  for (const auto& record : report) elements.push_back(oxhelper::ClientBandwidthResultToByteArray(record));
  command->AddParamVectorOfByteArray(kReportParamList, elements);
  // A missing IPC handler loses only the report; the session's figures are already updated.
  if (const std::shared_ptr<IPCHandler> ipc = session->GetIPCHandler()) {
    ipc->SendCommand(command, kReportProcessMask, true);
  }
}

// ---- logging ------------------------------------------------------------------------------------

std::optional<CClientBandwidthEstimator::LogLine> CClientBandwidthEstimator::Line(
    const oxhelper::ClientBandwidthResult& result, const std::wstring& name, int carrierType, int level) {
  if (result.testType == kKindCapacity) {
    return LogLine{(boost::wformat(L"Estimated Bandwidth Capacity to %1%: %2% kbit/s, Reliability: %3%, Carrier: %4%") %
                    name % result.value % result.reliability % carrierType)
                       .str(),
                   level};
  }
  if (result.testType == kKindRoundTrip) {
    // Round-trip values are held in microseconds and logged in whole milliseconds, rounded down:
    // 45999 shows as 45.
    return LogLine{(boost::wformat(L"Estimated RTT to %1%: %2% ms, Reliability: %3%, Carrier: %4%") % name %
                    (result.value / 1000) % result.reliability % carrierType)
                       .str(),
                   level};
  }
  return std::nullopt;
}

bool CClientBandwidthEstimator::DiffersByTenPercent(std::uint32_t value, std::uint32_t remembered) {
  // The change is relative to the remembered value: from 1000, both 1100 and 900 count, 1099 does
  // not. A remembered 0 makes any other value infinitely different, while another 0 gives NaN,
  // which compares as no change.
  const double change =
      std::fabs(static_cast<double>(value) - static_cast<double>(remembered)) / static_cast<double>(remembered) * 100.0;
  return change >= 10.0;
}

void CClientBandwidthEstimator::LogLocalLocked(const oxhelper::ClientBandwidthResult& result, const std::wstring& name,
                                               int carrierType, std::vector<LogLine>& lines) {
  const std::int32_t kind = result.testType;
  if (kind != kKindCapacity && kind != kKindRoundTrip) return;
  // The reliability test comes first so that a kind is marked only by a result of reliability 3.
  // This line appears once per kind, and the same result may add the level 70 line below as well.
  if (result.reliability == 3 && m_finalLocalKinds.insert(kind).second) {
    if (auto line = Line(result, name, carrierType, 100)) lines.push_back(*line);
  }
  if (result.reliability < 2) return;
  const auto logged = m_loggedLocalResults.find(kind);
  // Compared with the last logged value, not the last received, so slow drift still shows: after
  // 1000, a 1060 is silent and a following 1120 is logged.
  if (logged != m_loggedLocalResults.end() && !DiffersByTenPercent(result.value, logged->second.value)) return;
  if (auto line = Line(result, name, carrierType, 70)) lines.push_back(*line);
  m_loggedLocalResults[kind] = result;
}

void CClientBandwidthEstimator::LogRouterLocked(const oxhelper::ClientBandwidthResult& result, int carrierType,
                                                std::vector<LogLine>& lines) {
  const std::int32_t kind = result.testType;
  if (kind != kKindCapacity && kind != kKindRoundTrip) return;
  const std::wstring name = std::to_wstring(result.id);
  if (result.reliability == 3) {
    std::set<std::int32_t>& finals = m_finalRouterIds[kind];
    bool first = finals.count(result.id) == 0;
    // Once the set is full, a new id is not stored and so counts as first at every result of
    // reliability 3. This bounds the memory that ids from the router can take.
    if (first && finals.size() < kMaxRememberedIds) finals.insert(result.id);
    if (first) {
      if (auto line = Line(result, name, carrierType, 100)) lines.push_back(*line);
    }
  }
  if (result.reliability < 2) return;
  std::map<std::int32_t, oxhelper::ClientBandwidthResult>& logged = m_loggedRouterResults[kind];
  const auto remembered = logged.find(result.id);
  if (remembered != logged.end()) {
    if (!DiffersByTenPercent(result.value, remembered->second.value)) return;
    // The baseline moves only when a line is about to be logged, as for the own results.
    remembered->second = result;
  } else if (logged.size() < kMaxRememberedIds) {
    logged.emplace(result.id, result);
  }
  // Reached by an id seen for the first time, an id that no longer fits in the table, and a
  // remembered one whose value moved by ten percent or more.
  if (auto line = Line(result, name, carrierType, 70)) lines.push_back(*line);
}

void CClientBandwidthEstimator::Emit(const std::vector<LogLine>& lines) {
  for (const LogLine& line : lines) oxhelper::LogText(line.first, line.second);
}

}  // namespace oxnetwork
