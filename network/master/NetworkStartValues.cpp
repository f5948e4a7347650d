#include "network/master/NetworkStartValues.h"

#include <mutex>
#include <utility>

namespace oxnetwork {

namespace {

std::mutex g_networkStartValuesMutex;
std::shared_ptr<ISessionStatisticsRecord> g_sessionStatisticsRecord;
std::wstring g_networkLanguage;

}  // namespace

void SetSessionStatisticsRecord(std::shared_ptr<ISessionStatisticsRecord> record) {
  std::shared_ptr<ISessionStatisticsRecord> previous;
  std::lock_guard lock(g_networkStartValuesMutex);
  previous = std::exchange(g_sessionStatisticsRecord, std::move(record));
}

std::shared_ptr<ISessionStatisticsRecord> GetSessionStatisticsRecord() {
  std::lock_guard lock(g_networkStartValuesMutex);
  return g_sessionStatisticsRecord;
}

void SetNetworkLanguage(const std::wstring& language) {
  std::lock_guard lock(g_networkStartValuesMutex);
  g_networkLanguage = language;
}

std::wstring GetNetworkLanguage() {
  std::lock_guard lock(g_networkStartValuesMutex);
  return g_networkLanguage;
}

}  // namespace oxnetwork
