#pragma once
// The platform's session statistics: the connection log's user text is empty
// and its directory is the logger's.

#include <string>

#include "network/statistics/SessionStatistics.h"

namespace oxnetwork {

class SessionStatisticsiOS : public SessionStatistics {
 public:
  using SessionStatistics::SessionStatistics;

 protected:
  std::wstring GetConnectionLogUserText() override { return {}; }
  std::wstring GetConnectionLogDirectory() override;
};

}  // namespace oxnetwork
