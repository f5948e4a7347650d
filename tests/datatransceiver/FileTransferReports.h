#pragma once
// The "Filetransfer" statistics events a test's transfers report: a
// recording writer installed for the test's life with the event enabled,
// and optionally a manual platform clock. Header-only.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/Filetransfer.pb.h"
#include "statistics/StatisticsEvent.h"
#include "tests/statistics/StatisticsTestDoubles.h"

namespace oxtest::datatransceiver {

class FileTransferReports {
 public:
  explicit FileTransferReports(bool manualClock = false) {
    m_configuration->Enable(oxclientbase::kEventDtFtFile);
    m_handle = oxhelper::StatisticsEvent::Install(m_writer, m_configuration);
    if (manualClock) {
      clock = std::make_shared<oxplatform::ManualClock>();
      m_previousClock = oxplatform::SetClock(clock);
    }
  }
  ~FileTransferReports() {
    if (clock) oxplatform::SetClock(m_previousClock);
    oxhelper::StatisticsEvent::Uninstall(m_handle);
  }
  FileTransferReports(const FileTransferReports&) = delete;
  FileTransferReports& operator=(const FileTransferReports&) = delete;

  // Every report so far, parsed; a report of another event fails the test.
  std::vector<oxstatisticsevents::Filetransfer> Get() const {
    std::vector<oxstatisticsevents::Filetransfer> reports;
    for (const RecordingStatisticsWriter::Report& report : m_writer->Reports()) {
      EXPECT_EQ(report.header.at("E"), "FILE");
      oxstatisticsevents::Filetransfer message;
      EXPECT_TRUE(message.ParseFromString(report.bytes));
      reports.push_back(message);
    }
    return reports;
  }
  std::vector<int> Results() const {
    std::vector<int> results;
    for (const oxstatisticsevents::Filetransfer& report : Get()) results.push_back(report.result());
    return results;
  }

  // Set when the clock is manual.
  std::shared_ptr<oxplatform::ManualClock> clock;

 private:
  std::shared_ptr<RecordingStatisticsWriter> m_writer = std::make_shared<RecordingStatisticsWriter>();
  std::shared_ptr<StatisticsConfigurationDouble> m_configuration = std::make_shared<StatisticsConfigurationDouble>();
  oxhelper::StatisticsHandle m_handle;
  std::shared_ptr<const oxplatform::IClock> m_previousClock;
};

}  // namespace oxtest::datatransceiver
