/*
 * Checks the JSON written for monitoring values, level by level: the type code a value reports,
 * the member it renders as, and the whole record around it. Expectations compare compact text, so
 * number formatting and member order count too. The record fixture replaces the clock and the time
 * zone, which belong to the whole process, and puts both back afterwards. The last test turns each
 * corpus file into a record, writes one record a line and has Python read them back strictly.
 */
#include "remotesupport/monitoring/MonitorDataJson.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "tests/remotesupport/monitoring/MonitorDataFromBytes.h"
#include "tests/support/RequiredTool.h"
#include "tests/support/SourceTree.h"

namespace oxtest::monitor_data_json_test {

namespace {

using namespace oxremotesupport;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::string Text(const Json::Value& value) { return CompactJsonText(value); }

TEST(MonitorData, TheTypeCodeFollowsTheElementCount) {
  struct Case {
    std::shared_ptr<IMonitorData> data;
    std::int32_t type;
  };
  // A class's lower code stands for no element or one, the next code for several: an empty 64-bit
  // value is 7, two elements make it 8.
  const std::vector<Case> cases = {
      {std::make_shared<CMonitorDataString>(L"a"), 1},
      {std::make_shared<CMonitorDataString>(std::vector<std::wstring>{L"a", L"b"}), 2},
      {std::make_shared<CMonitorDataBool>(false), 3},
      {std::make_shared<CMonitorDataInt>(7), 5},
      {std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{}), 7},
      {std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{2048, 512}), 8},
      {std::make_shared<CMonitorDataFloat>(std::vector<float>{}), 9},
      {std::make_shared<CMonitorDataFloat>(0.5f), 9},
      {std::make_shared<CMonitorDataFloat>(std::vector<float>{0.5f, 0.25f, 1.0f}), 10},
      {std::make_shared<CMonitorDataValues<double, 11>>(std::vector<double>{1.0, 2.0}), 12},
      {std::make_shared<CMonitorDataInternal>(CMonitorDataInternal::Children{}), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.data->GetType(), c.type);
}

// What each kind of value renders as under "value".
TEST(MonitorData, EachKindRendersByItsElements) {
  struct Case {
    std::shared_ptr<IMonitorData> data;
    std::string json;
  };
  // One element is written bare, several as an array. With none, numbers and booleans leave the
  // member out, while a text gives null. The smallest 64-bit integer is spelled as a subtraction
  // because 9223372036854775808 does not fit the signed type. As a double, 0.1f is
  // 0.10000000149011612, so the float's rounding shows in the text.
  const std::vector<Case> cases = {
      {std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{2048, 512}), R"({"value":[2048,512]})"},
      {std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{-9223372036854775807 - 1}),
       R"({"value":-9223372036854775808})"},
      {std::make_shared<CMonitorDataFloat>(std::vector<float>{}), "{}"},
      {std::make_shared<CMonitorDataBool>(std::vector<bool>{}), "{}"},
      {std::make_shared<CMonitorDataString>(std::vector<std::wstring>{}), R"({"value":null})"},
      {std::make_shared<CMonitorDataString>(L""), R"({"value":null})"},
      {std::make_shared<CMonitorDataString>(std::vector<std::wstring>{L"\u00e9t\u00e9", L""}),
       R"({"value":["\u00e9t\u00e9",null]})"},
      // A text that cannot be converted renders as "", not as null.
      {std::make_shared<CMonitorDataString>(std::wstring(1, static_cast<wchar_t>(0xD800))), R"({"value":""})"},
      {std::make_shared<CMonitorDataBool>(false), R"({"value":false})"},
      {std::make_shared<CMonitorDataBool>(std::vector<bool>{true, false}), R"({"value":[true,false]})"},
      {std::make_shared<CMonitorDataInt>(std::vector<std::int32_t>{-1, 3500}), R"({"value":[-1,3500]})"},
      // Widened before it is written.
      {std::make_shared<CMonitorDataFloat>(0.1f), R"({"value":0.10000000149011612})"},
      {std::make_shared<CMonitorDataFloat>(std::vector<float>{0.2f, 0.0f}), R"({"value":[0.20000000298023224,0.0]})"},
      {std::make_shared<CMonitorDataValues<double, 11>>(0.1), R"({"value":0.10000000000000001})"},
      // Not finite: null, which every JSON reader takes.
      {std::make_shared<CMonitorDataFloat>(kNaN), R"({"value":null})"},
      {std::make_shared<CMonitorDataFloat>(std::vector<float>{kInfinity, -kInfinity, 1.0f}),
       R"({"value":[null,null,1.0]})"},
      {std::make_shared<CMonitorDataValues<double, 11>>(std::numeric_limits<double>::infinity()),
       R"({"value":null})"},
      // A class the writer does not know renders nothing, whatever it claims.
      {std::make_shared<ForeignMonitorData>(5), "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(MonitorDataToJson("value", c.data)), c.json) << c.json;
}

// Nested and unknown types: null from MonitorDataToJson; AddMonitorDataToJson
// leaves its target as it is.
TEST(MonitorData, NestedAndUnknownTypesRenderNothing) {
  // The codes 13 and 0 lie outside the 1 to 12 of the value classes and give null, whereas the
  // foreign value claiming 5 in the test before gave an empty object. A null pointer is treated
  // like an unknown type.
  for (const std::shared_ptr<IMonitorData>& data : std::vector<std::shared_ptr<IMonitorData>>{
           std::make_shared<CMonitorDataInternal>(
               CMonitorDataInternal::Children{{1, std::make_shared<CMonitorDataInt>(1)}}),
           std::make_shared<ForeignMonitorData>(13), std::make_shared<ForeignMonitorData>(0), nullptr}) {
    EXPECT_TRUE(MonitorDataToJson("value", data).isNull());
    Json::Value target(Json::objectValue);
    target["kept"] = 1;
    AddMonitorDataToJson("value", data, target);
    EXPECT_EQ(Text(target), R"({"kept":1})");
  }
  Json::Value entry(Json::objectValue);
  AddMonitorDataToJson("MP_NAME", std::make_shared<CMonitorDataString>(L"launchd"), entry);
  // A 64-bit value without elements adds no member at all, not even a null.
  AddMonitorDataToJson("MP_STARTTIME", std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{}), entry);
  EXPECT_EQ(Text(entry), R"({"MP_NAME":"launchd"})");
}

class MonitorRecordTest : public ::testing::Test {
 protected:
  MonitorRecordTest() {
    // Copied into a string, because later setenv calls may invalidate the pointer getenv returned.
    // An unset TZ leaves the optional empty, so the destructor can tell it from an empty one.
    if (const char* tz = std::getenv("TZ")) savedTimeZone_ = tz;
    previousClock_ = oxplatform::SetClock(clock_);
  }
  ~MonitorRecordTest() override {
    oxplatform::SetClock(previousClock_);
    if (savedTimeZone_) {
      setenv("TZ", savedTimeZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library read the restored TZ; without it, later local times might still use the
    // test's zone.
    tzset();
  }
  void TimeZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  // 2023-11-14 22:13:20.123456 UTC.
  const std::shared_ptr<oxplatform::ManualClock> clock_ =
      std::make_shared<oxplatform::ManualClock>(1'000'000'000ULL, 1'700'000'000'123'456LL);
  std::shared_ptr<const oxplatform::IClock> previousClock_;
  std::optional<std::string> savedTimeZone_;
};

// Members in key order, the time as local milliseconds: a zone two hours
// east of UTC adds 7,200,000.
TEST_F(MonitorRecordTest, ARecordHoldsMonitorTimestampTypeAndValue) {
  TimeZone("UTC");
  // The clock's 1,700,000,000,123,456 microseconds are cut to 1700000000123 milliseconds.
  EXPECT_EQ(Text(BuildMonitorRecord(3001, std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{2048, 512}))),
            R"({"monitor":3001,"timestamp":1700000000123,"type":8,"value":[2048,512]})");
  // The sign in Etc/GMT names is reversed, so GMT-2 lies east of UTC: 1700000000123 + 7200000 =
  // 1700007200123.
  TimeZone("Etc/GMT-2");
  EXPECT_EQ(Text(BuildMonitorRecord(1001, std::make_shared<CMonitorDataFloat>(std::vector<float>{}))),
            R"({"monitor":1001,"timestamp":1700007200123,"type":9})");
  EXPECT_EQ(Text(BuildMonitorRecord(4003, std::make_shared<CMonitorDataString>(L""))),
            R"({"monitor":4003,"timestamp":1700007200123,"type":1,"value":null})");
  // Nested: the type as the unsigned form of -1.
  EXPECT_EQ(BuildMonitorRecord(0, std::make_shared<CMonitorDataInternal>(CMonitorDataInternal::Children{}))["type"]
                .asUInt(),
            4294967295u);
}

// The fuzz target's corpus turned into records, as the partner would read
// them: Python's reader, which by default takes NaN, Infinity and 1e+9999,
// here refuses them.
TEST(MonitorRecordCorpus, EveryRecordIsJsonThatPythonReads) {
  if (!ToolOnPath("python3")) GTEST_SKIP() << "python3 is not available";
  const std::filesystem::path corpus = SourceDir() / "fuzz" / "corpus" / "MonitorDataJsonFuzz";
  const std::filesystem::path lines = oxplatform::AppHome::Root() / "records.jsonl";
  std::size_t count = 0;
  {
    // The inner block closes the stream, and so flushes it, before Python opens the file.
    std::ofstream out(lines, std::ios::binary);
    for (const auto& seed : std::filesystem::directory_iterator(corpus)) {
      std::ifstream in(seed.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      MonitorDataBytes input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      // The key's bytes come first in the input, so they are read in a statement of their own: two
      // reads inside one argument list could run in either order. Widening keeps the sign, so the
      // bytes FF FF become -1.
      const std::int32_t feature = input.Raw<std::int16_t>();
      const std::string text = CompactJsonText(BuildMonitorRecord(feature, MonitorDataFrom(input)));
      // A line break inside a record would split it in two for the script, which reads by line.
      ASSERT_EQ(text.find('\n'), std::string::npos);
      out << text << "\n";
      ++count;
    }
  }
  // Without a lower bound an empty corpus would pass, with Python printing 0 for 0 records.
  ASSERT_GE(count, 8u) << "the corpus at " << corpus;
  // Python calls parse_constant only for NaN, Infinity and -Infinity. The text 1e+9999 has the
  // form of a number and turns infinite in float(), so parse_float has to check it. A refusal ends
  // the script before it prints the count.
  const std::string script =
      "import json, math, sys\n"
      "def refuse(token): raise ValueError('not JSON: ' + token)\n"
      "def number(text):\n"
      "    value = float(text)\n"
      "    if not math.isfinite(value): refuse(text)\n"
      "    return value\n"
      "n = 0\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    record = json.loads(line, parse_constant=refuse, parse_float=number)\n"
      "    assert set(record) - {'value'} == {'monitor', 'timestamp', 'type'}, line\n"
      "    n += 1\n"
      "print(n)\n";
  const std::filesystem::path program = oxplatform::AppHome::Root() / "read_records.py";
  // The temporary stream is destroyed at the end of this statement, so the program is on disk
  // before Python runs.
  std::ofstream(program) << script;
  // Standard error is joined to the output, so a traceback shows up in the failed comparison.
  const std::string output = ToolOutput("python3 '" + program.string() + "' '" + lines.string() + "' 2>&1");
  EXPECT_EQ(output, std::to_string(count) + "\n");
}

}  // namespace

}  // namespace oxtest::monitor_data_json_test
