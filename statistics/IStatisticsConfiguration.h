#pragma once
// Which statistics events are wanted. Asked on every report, from any thread.

namespace oxhelper {

class StatisticsEvent;

class IStatisticsConfiguration {
 public:
  virtual ~IStatisticsConfiguration() = default;
  virtual bool IsEnabled(const StatisticsEvent& event) = 0;
};

}  // namespace oxhelper
