/*
 * Keeps the statistics record and the start language for the whole process, so that requests can
 * fetch them without being handed either.
 */
#include "network/master/NetworkStartValues.h"

#include <mutex>
#include <utility>

#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {

namespace {

std::mutex g_networkStartValuesMutex;
std::wstring g_networkLanguage;

}  // namespace

void SetSessionStatisticsRecord(std::shared_ptr<ISessionStatisticsRecord> record) {
  oxasiolib::ProcessWideSlot<ISessionStatisticsRecord>::Set(std::move(record));
}

std::shared_ptr<ISessionStatisticsRecord> GetSessionStatisticsRecord() {
  return oxasiolib::ProcessWideSlot<ISessionStatisticsRecord>::Get();
}

void SetNetworkLanguage(const std::wstring& language) {
  std::lock_guard lock(g_networkStartValuesMutex);
  g_networkLanguage = language;
}

// Returns a copy made under the lock, so the caller's text is unaffected by a later
// SetNetworkLanguage.
std::wstring GetNetworkLanguage() {
  std::lock_guard lock(g_networkStartValuesMutex);
  return g_networkLanguage;
}

}  // namespace oxnetwork
