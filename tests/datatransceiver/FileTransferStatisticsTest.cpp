#include "datatransceiver/FileTransferStatistics.h"

#include <gtest/gtest.h>

#include "statistics/GenericStatisticsWriter.h"
#include "tests/datatransceiver/FileTransferReports.h"

namespace oxtest::datatransceiver::file_transfer_statistics_test {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::FileTransferStatistics;

// One file's report: its kind, the first size given, the elapsed time in
// whole milliseconds, the result and the client's core data; then the record
// starts afresh, so the next file is reported with its own size and time.
TEST(FileTransferStatisticsTest, AReportCarriesTheFirstSizeAndTheWholeMillisecondsAndStartsAfresh) {
  FileTransferReports reports(true);
  FileTransferStatistics statistics(DataTransceiverType::SendFile);
  statistics.StartClock();
  statistics.SetFileSize(32255);
  reports.clock->AdvanceMicroseconds(1000);
  statistics.StartClock();  // runs already: the start stays
  statistics.SetFileSize(7);
  reports.clock->AdvanceMicroseconds(999);
  statistics.ReportResult(FileTransferStatistics::kResultCompleted);
  EXPECT_FALSE(statistics.IsClockRunning());

  statistics.StartClock();
  statistics.SetFileSize(1);
  reports.clock->AdvanceMicroseconds(2'000'001);
  statistics.ReportResult(FileTransferStatistics::kResultCancelled);

  const auto sent = reports.Get();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].transferkind(), 2);
  EXPECT_EQ(sent[0].firstfilesize(), 32255u);
  EXPECT_EQ(sent[0].durationms(), 1u);  // 1,999 microseconds
  EXPECT_EQ(sent[0].result(), 1);
  EXPECT_EQ(sent[0].coredata().SerializeAsString(),
            oxclientbase::GenericStatisticsWriter::MakeCoreData().SerializeAsString());
  EXPECT_EQ(sent[1].firstfilesize(), 1u);
  EXPECT_EQ(sent[1].durationms(), 2000u);
  EXPECT_EQ(sent[1].result(), 3);
  EXPECT_EQ(sent[1].transferkind(), 2);
}

// Without a running clock there is nothing to report: a transfer never
// started, a second result of one reported, a result that is none.
TEST(FileTransferStatisticsTest, NothingIsReportedWithoutARunningClock) {
  FileTransferReports reports(true);
  FileTransferStatistics statistics(DataTransceiverType::ClassicalFileTransfer);
  statistics.ReportResult(FileTransferStatistics::kResultAborted);
  EXPECT_TRUE(reports.Get().empty());

  statistics.StartClock();
  statistics.ReportResult(9);
  EXPECT_TRUE(statistics.IsClockRunning());
  statistics.ReportResult(FileTransferStatistics::kResultAborted);
  statistics.ReportResult(FileTransferStatistics::kResultCompleted);
  EXPECT_EQ(reports.Results(), (std::vector<int>{2}));
}

}  // namespace oxtest::datatransceiver::file_transfer_statistics_test
