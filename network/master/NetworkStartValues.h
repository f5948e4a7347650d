#pragma once
// Values the network start provides to the master requests: the session
// statistics record (active keep-alive connections, last keep-alive error)
// and the language chosen at start. The network start registers them; while
// none is registered the requests send 0 and empty texts.

#include <cstdint>
#include <memory>
#include <string>

namespace oxnetwork {

class ISessionStatisticsRecord {
 public:
  virtual ~ISessionStatisticsRecord() = default;
  // The number of active keep-alive connections.
  virtual std::int32_t GetActiveKeepAliveCount() const = 0;
  // The text of the last keep-alive error (empty when none), cleared by the call.
  virtual std::wstring TakeLastKeepAliveError() = 0;
};

void SetSessionStatisticsRecord(std::shared_ptr<ISessionStatisticsRecord> record);
std::shared_ptr<ISessionStatisticsRecord> GetSessionStatisticsRecord();

void SetNetworkLanguage(const std::wstring& language);
std::wstring GetNetworkLanguage();

}  // namespace oxnetwork
