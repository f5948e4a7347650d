/*
 * Counts active sessions and builds the statistics commands for the master. Session starts and
 * ends change an atomic counter and store the new count, while the report methods fill a command
 * and pass it to Send. A connection report also moves a countdown that decides whether
 * SendCounters follows. Each outside dependency is first looked for in m_services, and an empty
 * member falls back to the process's own source.
 */
#include "network/statistics/CStatistics.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {
namespace {

std::shared_ptr<const oxhelper::BCommand> NoAnswer() { return {}; }

void AppendLittleEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

CStatistics::CStatistics(Services services) : m_services(std::move(services)) {}

// The increment itself yields the count to store; a separate read could already include another
// thread's change.
void CStatistics::SessionStarted() { StoreActiveSessionCount(++m_activeSessions); }

void CStatistics::SessionEnded() { StoreActiveSessionCount(--m_activeSessions); }

void CStatistics::StoreActiveSessionCount(std::int32_t count) const {
  // With neither a service nor global settings the count is not stored, but m_activeSessions still
  // holds it for SendCounters.
  if (m_services.storeActiveSessionCount) {
    m_services.storeActiveSessionCount(count);
  } else if (const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings()) {
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ActiveSessionCount, SettingsValue(count), false,
                          oxhelper::ChangedByLogic);
  }
}

void CStatistics::SendCounters() {
  oxhelper::BCommand command(kCountersType, kClass, NoAnswer());
  command.AddParamUInt(1, OwnId());
  command.AddParamInt(2, m_activeSessions.load());
  command.AddParamInt(3, GetActiveKeepAliveCount());
  command.AddParamInt(4, m_thirdCounter);
  Send(command);
}

void CStatistics::ReportConnection(std::uint32_t actionId, const std::wstring& textA, const std::wstring& textB,
                                   std::uint32_t durationSeconds, const std::wstring& textC,
                                   const std::wstring& textD) {
  oxhelper::BCommand command(kConnectionReportType, kClass, NoAnswer());
  command.AddParamUInt(1, actionId);
  command.AddParamString(2, textA);
  command.AddParamString(3, textB);
  command.AddParamUInt(4, durationSeconds);
  command.AddParamString(5, textC);
  command.AddParamString(6, textD);
  Send(command);
  // The counters go with the first report and every fourth after it; the
  // test and the reset are one step, since sessions end on several strands.
  std::int32_t countdown = m_countdown.load();
  for (;;) {
    // From 0 the countdown goes to 3, then 2, 1 and 0 again, so reports 1, 5 and 9 bring the
    // counters.
    const std::int32_t next = countdown <= 0 ? 3 : countdown - 1;
    // A failed exchange reloads countdown with the current value, and the next round computes from
    // that. After success countdown still holds the value that was replaced, which the test below
    // needs.
    if (m_countdown.compare_exchange_weak(countdown, next)) break;
  }
  if (countdown <= 0) SendCounters();
}

void CStatistics::ReportMeeting(std::int32_t sessionNumber, std::uint32_t actionId, std::int32_t maxParticipants,
                                std::int32_t secondsToMax, const std::vector<std::vector<std::uint8_t>>& records,
                                std::int32_t creationNumber) {
  oxhelper::BCommand command(kMeetingReportType, kClass, NoAnswer());
  command.AddParamInt(1, sessionNumber);
  command.AddParamInt(2, maxParticipants);
  command.AddParamInt(6, secondsToMax);
  command.AddParamUInt(3, actionId);
  command.AddParamInt(8, creationNumber);
  if (!records.empty()) {
    std::vector<std::uint8_t> blocks;
    for (const std::vector<std::uint8_t>& record : records) {
      // The length prefix lets a reader split the joined bytes again: records of 3 and 1 bytes
      // give 4 + 3 + 4 + 1 = 12 bytes. An empty record still adds its four zero bytes.
      AppendLittleEndian32(blocks, static_cast<std::uint32_t>(record.size()));
      blocks.insert(blocks.end(), record.begin(), record.end());
    }
    command.AddParam(4, blocks.data(), blocks.size());
  }
  Send(command);
}

std::int32_t CStatistics::GetActiveKeepAliveCount() const {
  // A supplied counter wins; otherwise the transport's gauge is read, and 0 stands in while no
  // transport statistics exist.
  if (m_services.keepAliveCount) return m_services.keepAliveCount();
  const std::shared_ptr<oxasiolib::CAsioStatistics> statistics = oxasiolib::GetAsioStatistics();
  return statistics ? static_cast<std::int32_t>(statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives)) : 0;
}

// A supplied sender gets the command alone; only the keep-alive channel is also given the own ID.
void CStatistics::Send(oxhelper::BCommand& command) const {
  if (m_services.sendToMaster) {
    m_services.sendToMaster(command);
    return;
  }
  CSendCommandToMaster::SendBCommandToMaster(command, OwnId());
}

// Asked for at each call and not kept here.
std::uint32_t CStatistics::OwnId() const {
  return m_services.ownId ? m_services.ownId() : oxhelper::GetOwnWendrakeID();
}

void SetStatistics(std::shared_ptr<CStatistics> statistics) {
  oxasiolib::ProcessWideSlot<CStatistics>::Set(std::move(statistics));
}

// Callers must test for null, and the pointer they hold keeps the object alive past its release
// from the slot.
std::shared_ptr<CStatistics> GetStatistics() { return oxasiolib::ProcessWideSlot<CStatistics>::Get(); }

}  // namespace oxnetwork
