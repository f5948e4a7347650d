/*
 * Checks the text log of incoming connections by writing through WriteIncomingConnectionLine and
 * comparing the file's exact bytes. Whether a line is written depends on a property of the
 * process-wide client settings, which the fixture installs and Log switches. The fixture also
 * changes the process's time zone, so SetUp and TearDown have to stay a pair.
 */
#include "network/session/WriteIncomingConnectionLine.h"

#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "platform/AppHome.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace oxtest::write_incoming_connection_line_test {
namespace {

namespace pt = boost::posix_time;

// The log's folder in the test's home, the client settings, and the time
// zone UTC so that local times read as given.
class WriteIncomingConnectionLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept in an optional so that TearDown can tell a variable that was unset
    // from one that was set, and restore either state.
    if (const char* zone = ::getenv("TZ")) previousZone_ = zone;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    folder_ = std::filesystem::path(oxplatform::AppHome::Root()) / "incoming-log";
    // Removes what an earlier run left, as the writer appends. The folder is not made again here,
    // so the writer has to create it.
    std::filesystem::remove_all(folder_);
    oxclientbase::SetClientSettingsInstance(settings_);
  }
  void TearDown() override {
    oxclientbase::SetClientSettingsInstance(nullptr);
    if (previousZone_) {
      ::setenv("TZ", previousZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void Log(bool on) {
    settings_->SetProperty(oxclientbase::ClientSettingsKeys::LogIncomingConnections, on, true,
                           oxhelper::ChangedByUser);
  }
  void Write(const std::wstring& partner, const std::wstring& field2, std::int32_t type,
             const std::wstring& field7 = L"seven", const std::wstring& field8 = L"eight") {
    // The fixed times, 10:00:00 and 10:05:07 on 1 February, let the expected lines be literals;
    // the log shows the date as 01-02-2024, day first.
    oxnetwork::WriteIncomingConnectionLine(folder_.wstring(), partner, L"", field2,
                                           pt::time_from_string("2024-02-01 10:00:00"),
                                           pt::time_from_string("2024-02-01 10:05:07"), type, field7, field8);
  }
  std::optional<std::string> File() const {
    // Binary mode keeps line breaks as they were written. No file gives nullopt, which differs
    // from an empty file's empty string.
    std::ifstream in(folder_ / "Connections_incoming.txt", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<oxnetwork::MachineSettings> settings_ = std::make_shared<oxnetwork::MachineSettings>();
  std::filesystem::path folder_;
  std::optional<std::string> previousZone_;
};

TEST_F(WriteIncomingConnectionLineTest, EachSessionAppendsOneLineOfEightFields) {
  Log(true);
  Write(L"123456789", L"Partner", 5);
  Write(L"987654321", L"Other", 1, L"", L"");
  // The line break comes before each line, so the file starts with one and does not end with one.
  // Type 5 is written as Filetransfer and type 1 as RemoteControl. Empty fields keep their tabs:
  // the second line ends in two, so both lines have seven tabs and eight fields.
  EXPECT_EQ(File(),
            std::string("\n123456789\tPartner\t01-02-2024 10:00:00\t01-02-2024 10:05:07\t\tFiletransfer\tseven\teight"
                        "\n987654321\tOther\t01-02-2024 10:00:00\t01-02-2024 10:05:07\t\tRemoteControl\t\t"));
}

TEST_F(WriteIncomingConnectionLineTest, SwitchedOffNoFileIsMade) {
  Log(false);
  Write(L"123456789", L"Partner", 5);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Connections_incoming.txt"));
}

// A partner's name with a tab or a line break would add fields or whole
// lines of its choosing.
TEST_F(WriteIncomingConnectionLineTest, ACallersTextCannotForgeFieldsOrLines) {
  Log(true);
  // Each tab, line feed or carriage return becomes one space: the tab and line feed after Evil
  // give two, and the final carriage return leaves a trailing one. The last two fields are treated
  // alike.
  Write(L"123456789", L"Evil\t\n999\tforged\r", 5, L"a\tb", L"c\nd");
  EXPECT_EQ(File(), std::string("\n123456789\tEvil  999 forged \t01-02-2024 10:00:00\t01-02-2024 10:05:07\t\t"
                                "Filetransfer\ta b\tc d"));
}

}  // namespace
}  // namespace oxtest::write_incoming_connection_line_test
