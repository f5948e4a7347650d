#pragma once
// What the tests of a session's statistics members share: the platform's
// manual clock for the device's time, and the usage statistics installed with
// a recording writer and the black-screen event enabled, with the reports
// read back as BlackScreenData.

#include "platform/Clock.h"
#include "statistics/BlackScreenData.pb.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsEvent.h"
#include "tests/statistics/StatisticsTestDoubles.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <vector>

namespace oxtest::statisticstest {

// The platform's manual clock in place of the system's while it lives.
class DeviceClock {
 public:
  DeviceClock() : m_previous(oxplatform::SetClock(m_clock)) {}
  ~DeviceClock() { oxplatform::SetClock(m_previous); }
  DeviceClock(const DeviceClock&) = delete;
  DeviceClock& operator=(const DeviceClock&) = delete;

  void Set(const boost::posix_time::ptime& now) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    m_clock->SetWallTimeMicroseconds((now - epoch).total_microseconds());
  }

 private:
  const std::shared_ptr<oxplatform::ManualClock> m_clock = std::make_shared<oxplatform::ManualClock>();
  const std::shared_ptr<const oxplatform::IClock> m_previous;
};

// The usage statistics with a recording writer and the black-screen event
// enabled, while it lives.
class BlackScreenReports {
 public:
  BlackScreenReports() {
    m_configuration->Enable(oxclientbase::kEventNetBlkscr1);
    m_handle = oxhelper::StatisticsEvent::Install(m_writer, m_configuration);
  }
  ~BlackScreenReports() { oxhelper::StatisticsEvent::Uninstall(m_handle); }
  BlackScreenReports(const BlackScreenReports&) = delete;
  BlackScreenReports& operator=(const BlackScreenReports&) = delete;

  // The reports so far, each read as BlackScreenData; a report under another
  // event or one that does not read fails the test.
  std::vector<oxstatisticsevents::BlackScreenData> All() const {
    std::vector<oxstatisticsevents::BlackScreenData> all;
    for (const RecordingStatisticsWriter::Report& report : m_writer->Reports()) {
      EXPECT_EQ(report.header, oxclientbase::kEventNetBlkscr1.GetHeader());
      oxstatisticsevents::BlackScreenData data;
      EXPECT_TRUE(data.ParseFromString(report.bytes));
      all.push_back(data);
    }
    return all;
  }

 private:
  const std::shared_ptr<RecordingStatisticsWriter> m_writer = std::make_shared<RecordingStatisticsWriter>();
  const std::shared_ptr<StatisticsConfigurationDouble> m_configuration =
      std::make_shared<StatisticsConfigurationDouble>();
  oxhelper::StatisticsHandle m_handle;
};

}  // namespace oxtest::statisticstest
