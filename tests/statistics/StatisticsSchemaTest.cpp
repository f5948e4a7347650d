// The bytes that the statistics messages of this schema put on the wire.

#include "statistics/AccountCreation.pb.h"
#include "statistics/AuthenticationInfosClient.pb.h"
#include "statistics/AuthenticationInfosServer.pb.h"
#include "statistics/AuthenticationRetValueType.pb.h"
#include "statistics/AuthenticationTryServer.pb.h"
#include "statistics/AuthenticationTypes.pb.h"
#include "statistics/BlackScreenData.pb.h"
#include "statistics/BlackScreenEvent.pb.h"
#include "statistics/Filetransfer.pb.h"
#include "statistics/GenericCoreData.pb.h"
#include "statistics/OXManagerStatistics.pb.h"
#include "statistics/OXStartStatistics.pb.h"
#include "statistics/OXVersionChanged.pb.h"
#include "statistics/OXVersionType.pb.h"
#include "statistics/SessionCoreData.pb.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/Tracking.pb.h"

#include <gtest/gtest.h>

#include "tests/support/RequiredTool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace oxtest::statistics_schema_test {

namespace {

using oxstatisticsevents::GenericCoreData;

// Taking unsigned char allows values such as 0xFF without a narrowing error. The length comes from
// the list, so zero bytes inside or at the end are kept.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each expected text starts with a key, which is the field number times eight plus the wire type:
// 0x28 is field 5 as a varint. A field that was set is written even when its value equals the
// default, as the platform row shows with 28 01.
TEST(StatisticsSchema, CoreDataEncodings) {
  struct Case {
    const char* name;
    void (*fill)(GenericCoreData&);
    // The old version group has no length: 0x23 opens field 4 and 0x24 closes it, so a major
    // version of 11 gives 23 08 0B 24.
    std::string bytes;
  } cases[] = {
      {"fresh", [](GenericCoreData&) {}, ""},
      {"platform 5", [](GenericCoreData& c) { c.set_platform(oxstatisticsevents::OS_TYPE_5); }, Bytes({0x28, 0x05})},
      {"platform at its default", [](GenericCoreData& c) { c.set_platform(oxstatisticsevents::OS_TYPE_1); },
       Bytes({0x28, 0x01})},
      {"old version group, major only", [](GenericCoreData& c) { c.mutable_oxbrindleversion()->set_major(11); },
       Bytes({0x23, 0x08, 0x0B, 0x24})},
      {"old version group, empty", [](GenericCoreData& c) { c.mutable_oxbrindleversion(); }, Bytes({0x23, 0x24})},
      {"secondary class 0", [](GenericCoreData& c) {
         // A zero that was set explicitly is still written: 0x38 is the key of field 7, followed
         // by the value 0.
         c.set_secondaryinstallationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
       }, Bytes({0x38, 0x00})},
      {"empty record fields", [](GenericCoreData& c) {
         // Calling the mutable accessor is enough to make a record present. Left empty, it is
         // written as its key and a length of 0: 6A 00 for field 13 and 72 00 for field 14.
         c.mutable_wincoredata();
         c.mutable_productversion();
       }, Bytes({0x6A, 0x00, 0x72, 0x00})},
  };
  for (const Case& c : cases) {
    GenericCoreData core;
    c.fill(core);
    EXPECT_EQ(core.SerializeAsString(), c.bytes) << c.name;
  }
}

TEST(StatisticsSchema, ValuesOutsideAnEnumAreKeptAsUnknownData) {
  struct Case {
    const char* name;
    // One complete field, key and value, whose number lies just outside its enum. Platform, for
    // example, accepts 1 to 9, so 0 and 10 are tried.
    std::string input;
  } cases[] = {
      {"platform 0", Bytes({0x28, 0x00})},
      {"platform 10", Bytes({0x28, 0x0A})},
      {"installation class 11", Bytes({0x30, 0x0B})},
      {"category 5", Bytes({0x58, 0x05})},
  };
  for (const Case& c : cases) {
    GenericCoreData core;
    // The known field 08 07 is put after the rejected one, which shows that parsing goes on past
    // it. It also makes the reordering visible: 28 00 08 07 goes in and 08 07 28 00 comes out.
    ASSERT_TRUE(core.ParseFromString(c.input + Bytes({0x08, 0x07}))) << c.name;
    EXPECT_FALSE(core.has_platform()) << c.name;
    EXPECT_FALSE(core.has_installationclass()) << c.name;
    EXPECT_FALSE(core.has_category()) << c.name;
    EXPECT_EQ(core.wendrakeid(), 7u) << c.name;
    // Written again after the known fields.
    EXPECT_EQ(core.SerializeAsString(), Bytes({0x08, 0x07}) + c.input) << c.name;
  }
}

// Sets scalar, enum, text and record fields first, so that Clear has something of each sort to
// undo. Afterwards the enums must read as their declared defaults, which are 1 here and not 0.
TEST(StatisticsSchema, ClearRestoresDefaults) {
  GenericCoreData core;
  core.set_platform(oxstatisticsevents::OS_TYPE_5);
  core.set_category(oxstatisticsevents::GenericCoreData_Category_CATEGORY_3);
  core.set_wendrakeid(5);
  core.set_country("X");
  core.mutable_oxbrindleversion()->set_major(1);
  core.mutable_wincoredata()->set_platformvalue(1);
  core.mutable_productversion()->set_versionmajor(1);
  core.Clear();
  EXPECT_EQ(core.platform(), oxstatisticsevents::OS_TYPE_1);
  EXPECT_EQ(core.category(), oxstatisticsevents::GenericCoreData_Category_CATEGORY_1);
  EXPECT_EQ(core.wendrakeid(), 0u);
  EXPECT_EQ(core.country(), "");
  EXPECT_FALSE(core.has_oxbrindleversion());
  EXPECT_FALSE(core.has_wincoredata());
  EXPECT_FALSE(core.has_productversion());
  // A size of 0 also covers presence: a field still marked as set would take up bytes even if it
  // read as its default.
  EXPECT_EQ(core.ByteSizeLong(), 0u);
}

TEST(StatisticsSchema, TypeNames) {
  EXPECT_EQ(GenericCoreData().GetTypeName(), "oxstatisticsevents.GenericCoreData");
  // The schema name of a nested message uses a dot where the generated C++ class name has an
  // underscore.
  EXPECT_EQ(oxstatisticsevents::GenericCoreData_OxbrindleVersion().GetTypeName(),
            "oxstatisticsevents.GenericCoreData.OxbrindleVersion");
  EXPECT_EQ(oxstatisticsevents::OXManagerStatistics().GetTypeName(), "oxstatisticsevents.OXManagerStatistics");
}

TEST(StatisticsSchema, ManagerStatisticsKindIsWrittenOnlyWhenSet) {
  oxstatisticsevents::OXManagerStatistics message;
  EXPECT_EQ(message.kind(), oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  EXPECT_EQ(message.SerializeAsString(), "");
  // Sets the very value that the fresh message already reads as. The bytes change from none to 10
  // 01, so it is presence that decides what is written, not the value.
  message.set_kind(oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  EXPECT_EQ(message.SerializeAsString(), Bytes({0x10, 0x01}));
  oxstatisticsevents::OXManagerStatistics parsed;
  // 3 is outside the set of 1 and 2, so the field stays unset, yet its bytes survive the round
  // trip.
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x10, 0x03})));
  EXPECT_FALSE(parsed.has_kind());
  EXPECT_EQ(parsed.SerializeAsString(), Bytes({0x10, 0x03}));
}

TEST(StatisticsSchema, VersionAttributesAcceptedPackedWrittenUnpacked) {
  oxstatisticsevents::OXVersionType version;
  // The packed form: 2A is field 5 with a length, here two bytes holding 1 and 1. The parser takes
  // it, but writing repeats the key 28 before each value, so the output is not the input.
  ASSERT_TRUE(version.ParseFromString(Bytes({0x2A, 0x02, 0x01, 0x01})));
  EXPECT_EQ(version.attributes_size(), 2);
  EXPECT_EQ(version.SerializeAsString(), Bytes({0x28, 0x01, 0x28, 0x01}));
  oxstatisticsevents::OXVersionType other;
  // The value 2 is not an attribute, so the list stays empty and the bytes are carried along as
  // unknown data.
  ASSERT_TRUE(other.ParseFromString(Bytes({0x28, 0x02})));
  EXPECT_EQ(other.attributes_size(), 0);
  EXPECT_EQ(other.SerializeAsString(), Bytes({0x28, 0x02}));
}

namespace ox = oxstatisticsevents;

std::string Repeat(unsigned char byte, std::size_t times) { return std::string(times, static_cast<char>(byte)); }

TEST(StatisticsSchema, EventMessageEncodings) {
  struct Case {
    const char* name;
    // Each row builds its own kind of message, so the table holds a function that returns the
    // finished bytes instead of one that fills a common type.
    std::function<std::string()> serialise;
    std::string bytes;
  } cases[] = {
      {"fresh session statistics", [] { return ox::SessionStatistics().SerializeAsString(); }, ""},
      {"ActionID 5", [] {
         ox::SessionStatistics m;
         m.set_actionid(5);
         return m.SerializeAsString();
       }, Bytes({0x08, 0x05})},
      {"ProxySettings -1", [] {
         ox::SessionStatistics m;
         // A negative enum value is widened to 64 bits before it is written, which takes ten
         // bytes: nine times FF and a final 01. The key of field 17 is 136 and needs two bytes, 88
         // 01.
         m.set_proxysettings(ox::PROXY_SETTINGS_ENUM_MINUS_1);
         return m.SerializeAsString();
       }, Bytes({0x88, 0x01}) + Repeat(0xFF, 9) + Bytes({0x01})},
      {"Platform arm", [] {
         ox::SessionStatistics m;
         // Field 110 with a length gives the key 110 * 8 + 2 = 882, written as F2 06; then come
         // the length 3 and the letters.
         m.set_platform("arm");
         return m.SerializeAsString();
       }, Bytes({0xF2, 0x06, 0x03, 0x61, 0x72, 0x6D})},
      {"OSType 4", [] {
         ox::SessionStatistics m;
         m.set_ostype(ox::OS_TYPE_ENUM_4);
         return m.SerializeAsString();
       }, Bytes({0x80, 0x07, 0x04})},
      {"empty core data in 129", [] {
         ox::SessionStatistics m;
         // The key is 129 * 8 + 2 = 1034, or 8A 08, and the length 0 shows a record that is
         // present but empty.
         m.mutable_coredata();
         return m.SerializeAsString();
       }, Bytes({0x8A, 0x08, 0x00})},
      {"BandWidth -1 and Latency 3", [] {
         ox::SessionStatistics m;
         // Latency is set first but written last, because the output follows the field numbers:
         // 108 for the bandwidth, then 109 for the latency.
         m.set_latency(3);
         m.set_bandwidth(-1);
         return m.SerializeAsString();
       }, Bytes({0xE0, 0x06}) + Repeat(0xFF, 9) + Bytes({0x01, 0xE8, 0x06, 0x03})},
      {"fresh start statistics", [] { return ox::OXStartStatistics().SerializeAsString(); }, ""},
      {"UtcOffsetMinutes -300", [] {
         ox::OXStartStatistics m;
         // This field is zigzag encoded, which keeps small negative numbers short: -300 becomes 2
         // * 300 - 1 = 599, written as D7 04 instead of ten bytes.
         m.set_utcoffsetminutes(-300);
         return m.SerializeAsString();
       }, Bytes({0x78, 0xD7, 0x04})},
      {"empty CpuName", [] {
         ox::OXStartStatistics m;
         // Setting an empty text counts as setting the field, so its key and a length of 0 are
         // written.
         m.set_cpuname("");
         return m.SerializeAsString();
       }, Bytes({0x22, 0x00})},
      {"Bitness at its default", [] {
         ox::OXStartStatistics m;
         m.set_bitness(ox::Bits32);
         return m.SerializeAsString();
       }, Bytes({0x10, 0x01})},
      {"previous version", [] {
         ox::OXVersionChanged m;
         // The setters run from the highest field number to the lowest, while the bytes come out
         // as fields 2, 3 and 4. The build 71671 takes three bytes, F7 AF 04.
         m.set_previousbuild(71671);
         m.set_previousminor(0);
         m.set_previousmajor(10);
         return m.SerializeAsString();
       }, Bytes({0x10, 0x0A, 0x18, 0x00, 0x20, 0xF7, 0xAF, 0x04})},
      {"fresh file transfer", [] { return ox::Filetransfer().SerializeAsString(); }, ""},
      {"file transfer", [] {
         ox::Filetransfer m;
         m.set_transferkind(ox::Filetransfer_TransferKind_TRANSFER_KIND_2);
         m.set_result(ox::Filetransfer_Result_RESULT_3);
         // Written first, as field 2: 1999 is 15 * 128 + 79, which gives CF 0F. The transfer kind,
         // set first, comes last as field 5.
         m.set_durationms(1999);
         m.set_firstfilesize(0);
         return m.SerializeAsString();
       }, Bytes({0x10, 0xCF, 0x0F, 0x18, 0x03, 0x20, 0x00, 0x28, 0x02})},
      {"offered types 2 and 3, unpacked", [] {
         ox::AuthenticationInfosServer m;
         // Each offered type is written with its own key, 38 02 and 38 03, and not as one packed
         // block.
         m.add_offeredtypes(ox::AUTHENTICATION_TYPE_2);
         m.add_offeredtypes(ox::AUTHENTICATION_TYPE_3);
         return m.SerializeAsString();
       }, Bytes({0x38, 0x02, 0x38, 0x03})},
      {"AllowedRetries -1", [] {
         ox::AuthenticationInfosServer m;
         m.set_allowedretries(-1);
         return m.SerializeAsString();
       }, Bytes({0x28}) + Repeat(0xFF, 9) + Bytes({0x01})},
      {"a rejected authentication", [] {
         ox::AuthenticationInfosServer m;
         m.set_result(ox::AUTHENTICATION_RET_VALUE_0);
         m.set_failedattempts(2);
         m.set_blockseconds(60);
         m.set_loginresult(ox::AuthenticationInfosServer_LoginResult_LOGIN_RESULT_4);
         // The returned pointer belongs to the outer message, so the attempt is filled in place.
         // It is written as field 6 with a length of 4, after the login result in field 4 and
         // before the block time in field 8.
         ox::AuthenticationTryServer* attempt = m.add_tries();
         attempt->set_passwordsource(ox::AuthenticationTryServer_PasswordSource_PASSWORD_SOURCE_3);
         attempt->set_remainingattempts(1);
         return m.SerializeAsString();
       }, Bytes({0x20, 0x04, 0x32, 0x04, 0x10, 0x01, 0x30, 0x03, 0x40, 0x3C, 0x48, 0x02, 0x50, 0x00})},
      {"black-screen data", [] {
         ox::BlackScreenData m;
         // Set first, yet written after the event, since the session record is field 2 and the
         // events are field 1.
         m.mutable_sessioncoredata()->set_sessionid(9);
         ox::BlackScreenEvent* period = m.add_events();
         period->set_starttime("T");
         period->set_state(ox::BlackScreenEvent_State_STATE_0);
         return m.SerializeAsString();
       }, Bytes({0x0A, 0x05, 0x0A, 0x01, 'T', 0x10, 0x00, 0x12, 0x02, 0x08, 0x09})},
      {"account creation", [] {
         ox::AccountCreation m;
         m.set_kind3(ox::AccountCreation_Kind3_KIND3_24);
         // The length is passed explicitly because the value ends in a zero byte, which a plain C
         // string would lose. In the expected bytes the last 18 18 is the key of field 3 followed
         // by the value 24.
         m.mutable_trackingrecord()->set_thirdvalue(std::string("\xFF\x00", 2));
         return m.SerializeAsString();
       }, Bytes({0x12, 0x04, 0x1A, 0x02, 0xFF, 0x00, 0x18, 0x18})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.serialise(), c.bytes) << c.name;
}

TEST(StatisticsSchema, DefaultsReadWithoutBeingWrittenAndClearRestoresThem) {
  ox::SessionStatistics session;
  // Run once on a fresh message and once after Clear, so that both states are held to the same
  // list; the text tells which run failed.
  auto checkSessionDefaults = [](const ox::SessionStatistics& m, const char* when) {
    EXPECT_EQ(m.proxysettings(), ox::PROXY_SETTINGS_ENUM_MINUS_1) << when;
    EXPECT_EQ(m.kaconnectionmode(), ox::CONNECTION_MODE_ENUM_1) << when;
    EXPECT_EQ(m.preferredconnectionmode(), ox::PREFERRED_CONNECTION_MODE_ENUM_1) << when;
    EXPECT_EQ(m.passiveconnectiontype(), ox::CONNECTION_MODE_ENUM_1) << when;
    EXPECT_EQ(m.module(), ox::MODULE_ENUM_0) << when;
    EXPECT_EQ(m.ostype(), ox::OS_TYPE_ENUM_0) << when;
    EXPECT_EQ(m.actionid(), 0u) << when;
    EXPECT_FALSE(m.udpoverlan()) << when;
    EXPECT_EQ(m.platform(), "") << when;
    EXPECT_FALSE(m.has_proxysettings()) << when;
    EXPECT_FALSE(m.has_coredata()) << when;
    // The reads above must not have marked anything as set, so the message still takes no bytes.
    EXPECT_EQ(m.ByteSizeLong(), 0u) << when;
  };
  checkSessionDefaults(session, "fresh");
  // The enum values set here all differ from their defaults; otherwise a Clear that left one alone
  // would go unnoticed.
  session.set_proxysettings(ox::PROXY_SETTINGS_ENUM_2);
  session.set_kaconnectionmode(ox::CONNECTION_MODE_ENUM_7);
  session.set_preferredconnectionmode(ox::PREFERRED_CONNECTION_MODE_ENUM_4);
  session.set_passiveconnectiontype(ox::CONNECTION_MODE_ENUM_8);
  session.set_module(ox::MODULE_ENUM_28);
  session.set_ostype(ox::OS_TYPE_ENUM_4);
  session.set_actionid(3);
  session.set_udpoverlan(true);
  session.set_platform("arm");
  session.mutable_coredata()->set_platform(ox::OS_TYPE_5);
  session.Clear();
  checkSessionDefaults(session, "cleared");

  ox::OXStartStatistics start;
  start.set_bitness(ox::Bits64);
  start.Clear();
  EXPECT_EQ(start.bitness(), ox::Bits32);
  EXPECT_FALSE(start.has_bitness());

  // Defaults are not always 0: the result starts at 1, while the transfer kind starts at 0.
  EXPECT_EQ(ox::Filetransfer().result(), ox::Filetransfer_Result_RESULT_1);
  EXPECT_EQ(ox::Filetransfer().transferkind(), ox::Filetransfer_TransferKind_TRANSFER_KIND_0);
  EXPECT_EQ(ox::AuthenticationInfosClient().kind5(), ox::AuthenticationInfosClient_Kind5_KIND5_1);
  EXPECT_EQ(ox::AuthenticationInfosClient().kind8(), ox::AuthenticationInfosClient_Kind8_KIND8_1);
  EXPECT_EQ(ox::AccountCreation().kind3(), ox::AccountCreation_Kind3_KIND3_0);
  // A message field that is not set reads as the default instance.
  EXPECT_EQ(ox::BlackScreenData().sessioncoredata().sessionid(), 0u);
  EXPECT_EQ(ox::AccountCreation().trackingrecord().firstvalue(), "");
}

// Parses the bytes into a fresh Message, serialises it again into `out` and
// tells whether the field under test is present.
template <class Message, class Present>
std::function<bool(const std::string&, std::string&)> RoundTrip(Present present) {
  // The caller names the message type, and the type of the presence check is deduced. The check is
  // copied into the returned function, so it stays valid for as long as the table row does.
  return [present](const std::string& in, std::string& out) {
    Message m;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a bool.
    EXPECT_TRUE(m.ParseFromString(in));
    out = m.SerializeAsString();
    return present(m);
  };
}

// Values outside an enum's set, read from the wire, leave the field unset and
// are written again after the known fields.
TEST(StatisticsSchema, ValuesOutsideTheNewEnumsAreKeptAsUnknownData) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&, std::string&)> roundTrip;
    // A single field as it stands on the wire. In 98 05 05 the first two bytes are the key 664,
    // which is 83 * 8, and the last is the value 5. Since nothing else is in the message, the
    // output must equal the input.
    std::string field;
  } cases[] = {
      {"SessionStatistics 83 = 5",
       RoundTrip<ox::SessionStatistics>([](const auto& m) { return m.has_kaconnectionmode(); }),
       Bytes({0x98, 0x05, 0x05})},
      {"SessionStatistics 112 = 9",
       RoundTrip<ox::SessionStatistics>([](const auto& m) { return m.has_ostype(); }),
       Bytes({0x80, 0x07, 0x09})},
      {"SessionStatistics 114 = 0",
       RoundTrip<ox::SessionStatistics>([](const auto& m) { return m.has_passiveconnectiontype(); }),
       Bytes({0x90, 0x07, 0x00})},
      {"OXStartStatistics PlatformKind 1",
       RoundTrip<ox::OXStartStatistics>([](const auto& m) { return m.has_platformkind(); }),
       Bytes({0x40, 0x01})},
      {"Filetransfer Result 0",
       RoundTrip<ox::Filetransfer>([](const auto& m) { return m.has_result(); }),
       Bytes({0x18, 0x00})},
      {"Filetransfer Result 4",
       RoundTrip<ox::Filetransfer>([](const auto& m) { return m.has_result(); }),
       Bytes({0x18, 0x04})},
      {"AccountCreation Kind3 5",
       RoundTrip<ox::AccountCreation>([](const auto& m) { return m.has_kind3(); }),
       Bytes({0x18, 0x05})},
      {"AuthenticationInfosServer OfferedTypes 9",
       RoundTrip<ox::AuthenticationInfosServer>([](const auto& m) { return m.offeredtypes_size() != 0; }),
       Bytes({0x38, 0x09})},
      {"AuthenticationTryServer AuthenticationType 9",
       RoundTrip<ox::AuthenticationTryServer>([](const auto& m) { return m.has_authenticationtype(); }),
       Bytes({0x08, 0x09})},
      {"AuthenticationInfosClient Kind8 4",
       RoundTrip<ox::AuthenticationInfosClient>([](const auto& m) { return m.has_kind8(); }),
       Bytes({0x40, 0x04})},
  };
  for (const Case& c : cases) {
    std::string out;
    // This call also fills the output text, so it has to come before the comparison below.
    EXPECT_FALSE(c.roundTrip(c.field, out)) << c.name;
    EXPECT_EQ(out, c.field) << c.name;
  }

  // After the known fields, whatever the input order.
  ox::SessionStatistics session;
  // The unknown value of field 83 comes first in the input and field 1 second; on output they
  // change places.
  ASSERT_TRUE(session.ParseFromString(Bytes({0x98, 0x05, 0x05, 0x08, 0x01})));
  EXPECT_EQ(session.SerializeAsString(), Bytes({0x08, 0x01, 0x98, 0x05, 0x05}));

  // A value inside the set is taken.
  ox::AccountCreation account;
  ASSERT_TRUE(account.ParseFromString(Bytes({0x18, 0x18})));
  EXPECT_EQ(account.kind3(), ox::AccountCreation_Kind3_KIND3_24);
  ox::AuthenticationInfosServer server;
  // Packed input again: 3A is field 7 with a length, and the two bytes after it are the types 2
  // and 3. Both are valid, so they end up in the list and are written with a key each.
  ASSERT_TRUE(server.ParseFromString(Bytes({0x3A, 0x02, 0x02, 0x03})));
  ASSERT_EQ(server.offeredtypes_size(), 2);
  EXPECT_EQ(server.offeredtypes(0), ox::AUTHENTICATION_TYPE_2);
  EXPECT_EQ(server.offeredtypes(1), ox::AUTHENTICATION_TYPE_3);
  EXPECT_EQ(server.SerializeAsString(), Bytes({0x38, 0x02, 0x38, 0x03}));
}

TEST(StatisticsSchema, EnumValueSets) {
  // Both ends are included, so range(0, 6) has seven values.
  auto range = [](int first, int last) {
    std::set<int> values;
    for (int v = first; v <= last; ++v) values.insert(v);
    return values;
  };
  // The first set is taken by value and extended, which leaves the caller's set untouched and lets
  // calls be nested for enums with gaps, such as ModuleEnum.
  auto join = [](std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    bool (*isValid)(int);
    std::set<int> values;
  } cases[] = {
      {"ModuleEnum", ox::ModuleEnum_IsValid, join(join(range(0, 6), range(9, 14)), join({16, 17}, range(20, 28)))},
      {"ProxySettingsEnum", ox::ProxySettingsEnum_IsValid, range(-1, 4)},
      {"PasswordStrengthEnum", ox::PasswordStrengthEnum_IsValid, range(0, 4)},
      {"AccessControlEnum", ox::AccessControlEnum_IsValid, range(0, 10)},
      {"SessionTypeEnum", ox::SessionTypeEnum_IsValid, range(0, 10)},
      {"QualityModeEnum", ox::QualityModeEnum_IsValid, range(0, 4)},
      {"ClientScalingEnum", ox::ClientScalingEnum_IsValid, range(0, 3)},
      {"EndSessionReasonEnum", ox::EndSessionReasonEnum_IsValid, range(0, 28)},
      {"ConnectionModeEnum", ox::ConnectionModeEnum_IsValid, {1, 2, 3, 4, 7, 8}},
      {"RemoteAccessWizardAccountCreatedViaEnum", ox::RemoteAccessWizardAccountCreatedViaEnum_IsValid, range(0, 18)},
      {"PreferredConnectionModeEnum", ox::PreferredConnectionModeEnum_IsValid, range(1, 4)},
      {"OSTypeEnum", ox::OSTypeEnum_IsValid, range(0, 8)},
      {"UdpToRouterStatusEnum", ox::UdpToRouterStatusEnum_IsValid, range(0, 2)},
      {"WindowsVersionEnum", ox::WindowsVersionEnum_IsValid, join(range(0, 19), {255, 4096, 8192, 32768})},
      {"ScamBlockerResultEnum", ox::ScamBlockerResultEnum_IsValid, range(0, 2)},
      {"StartBitness", ox::StartBitness_IsValid, {1, 2}},
      {"StartPlatformCode", ox::StartPlatformCode_IsValid, range(0, 3)},
      {"StartPlatformKind", ox::StartPlatformKind_IsValid, {0, 2, 3, 4}},
      {"AuthenticationTypes", ox::AuthenticationTypes_IsValid, range(0, 8)},
      {"AuthenticationRetValueType", ox::AuthenticationRetValueType_IsValid, range(0, 6)},
      {"LoginResult", ox::AuthenticationInfosServer_LoginResult_IsValid, range(0, 13)},
      {"RetryInfo", ox::AuthenticationTryServer_RetryInfo_IsValid, range(0, 4)},
      {"PasswordSource", ox::AuthenticationTryServer_PasswordSource_IsValid, range(0, 4)},
      {"Kind5", ox::AuthenticationInfosClient_Kind5_IsValid, range(1, 35)},
      {"Kind8", ox::AuthenticationInfosClient_Kind8_IsValid, {1, 5, 6, 7, 9, 10}},
      {"Filetransfer_Result", ox::Filetransfer_Result_IsValid, {1, 2, 3}},
      {"Filetransfer_TransferKind", ox::Filetransfer_TransferKind_IsValid, range(0, 5)},
      {"BlackScreenEvent_State", ox::BlackScreenEvent_State_IsValid, {0, 1}},
      {"AccountCreation_Kind3", ox::AccountCreation_Kind3_IsValid,
       {0, 1, 2, 3, 4, 7, 8, 9, 10, 14, 16, 17, 18, 21, 22, 23, 24}},
      {"AccountCreation_Kind6", ox::AccountCreation_Kind6_IsValid, {0, 1, 2}},
      {"OsType", ox::OsType_IsValid, range(1, 9)},
      {"InstallationClassType", ox::InstallationClassType_IsValid, range(0, 10)},
      {"GenericCoreData_Category", ox::GenericCoreData_Category_IsValid, range(1, 4)},
      {"ManagerStatisticsKind", ox::ManagerStatisticsKind_IsValid, {1, 2}},
      {"VersionAttribute", ox::VersionAttribute_IsValid, {1}},
  };
  // Reaches past both ends of the continuous ranges, whose lowest value is -1 and highest 35, so a
  // value too many next to a range is found as well as a missing one.
  std::set<int> probes = range(-3, 40);
  // The large values are probed with their neighbours. A row that lists a number above 40 fails
  // unless that number is added here too, because only probed numbers can enter the set of valid
  // ones.
  for (int special : {255, 4096, 8192, 32768}) probes.insert({special - 1, special, special + 1});
  for (const Case& c : cases) {
    std::set<int> valid;
    for (int v : probes)
      if (c.isValid(v)) valid.insert(v);
    // Compares whole sets, so a probed value that is missing and one that is too many both fail
    // the row.
    EXPECT_EQ(valid, c.values) << c.name;
  }
}

TEST(StatisticsSchema, NewTypeNames) {
  EXPECT_EQ(ox::SessionStatistics().GetTypeName(), "oxstatisticsevents.SessionStatistics");
  EXPECT_EQ(ox::OXStartStatistics().GetTypeName(), "oxstatisticsevents.OXStartStatistics");
  EXPECT_EQ(ox::OXVersionChanged().GetTypeName(), "oxstatisticsevents.OXVersionChanged");
  EXPECT_EQ(ox::SessionCoreData().GetTypeName(), "oxstatisticsevents.SessionCoreData");
  EXPECT_EQ(ox::TrackingInformation().GetTypeName(), "oxstatisticsevents.TrackingInformation");
  EXPECT_EQ(ox::AuthenticationInfosServer().GetTypeName(), "oxstatisticsevents.AuthenticationInfosServer");
  EXPECT_EQ(ox::AuthenticationTryServer().GetTypeName(), "oxstatisticsevents.AuthenticationTryServer");
  EXPECT_EQ(ox::AuthenticationInfosClient().GetTypeName(), "oxstatisticsevents.AuthenticationInfosClient");
  EXPECT_EQ(ox::Filetransfer().GetTypeName(), "oxstatisticsevents.Filetransfer");
  EXPECT_EQ(ox::BlackScreenEvent().GetTypeName(), "oxstatisticsevents.BlackScreenEvent");
  EXPECT_EQ(ox::BlackScreenData().GetTypeName(), "oxstatisticsevents.BlackScreenData");
  EXPECT_EQ(ox::AccountCreation().GetTypeName(), "oxstatisticsevents.AccountCreation");
}

TEST(StatisticsSchema, TrackingValuesAreOctets) {
  // C3 announces a two-byte UTF-8 character, but 28 cannot continue it. The length 4 is given
  // because the text holds a zero byte.
  const std::string octets("\xC3\x28\x00\xFF", 4);  // not UTF-8
  ox::TrackingInformation tracking;
  tracking.set_firstvalue(octets);
  ox::TrackingInformation parsed;
  ASSERT_TRUE(parsed.ParseFromString(tracking.SerializeAsString()));
  EXPECT_EQ(parsed.firstvalue(), octets);
  // The four octets follow the key 0A and their length unchanged, with the zero and the FF in
  // place.
  EXPECT_EQ(parsed.SerializeAsString(), Bytes({0x0A, 0x04, 0xC3, 0x28, 0x00, 0xFF}));
}

// What protoc itself reads from our bytes, as an independent check of field
// numbers and wire types.
std::string DecodeRaw(const std::string& bytes) {
  // The process ID in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("statistics-schema-" + std::to_string(::getpid()) + ".bin");
  { std::ofstream(file, std::ios::binary) << bytes; }
  // The temporary stream above is destroyed at the end of its statement, so the file is complete
  // and closed before protoc opens it. Error output is merged in, so a failed decoding shows up in
  // the comparison.
  const std::string output = oxtest::ToolOutput("protoc --decode_raw < " + file.string() + " 2>&1");
  std::filesystem::remove(file);
  return output;
}

bool HaveProtoc() { return oxtest::ToolOnPath("protoc"); }

TEST(StatisticsSchema, ProtocReadsTheFieldsWhereTheyBelong) {
  // Skipped, not failed, on a machine without the tool; the checks of exact bytes above do not
  // depend on it.
  if (!HaveProtoc()) GTEST_SKIP() << "protoc is not installed";

  ox::SessionStatistics session;
  session.set_actionid(5);
  // Raw decoding knows no schema and prints varints as unsigned, so -1 appears as
  // 18446744073709551615, which is 2 to the power of 64 less 1.
  session.set_proxysettings(ox::PROXY_SETTINGS_ENUM_MINUS_1);
  session.set_kaconnectionmode(ox::CONNECTION_MODE_ENUM_8);
  session.set_bandwidth(2048);
  session.set_platform("arm");
  session.set_ostype(ox::OS_TYPE_ENUM_4);
  session.set_passiveconnectiontype(ox::CONNECTION_MODE_ENUM_2);
  session.set_maxudppunches(12);
  session.set_udptorouteractiveduration(99);
  // The nested record appears in braces under its number 129, with its platform as field 5.
  session.mutable_coredata()->set_platform(ox::OS_TYPE_5);
  EXPECT_EQ(DecodeRaw(session.SerializeAsString()),
            "1: 5\n17: 18446744073709551615\n83: 8\n108: 2048\n110: \"arm\"\n112: 4\n114: 2\n116: 12\n"
            "128: 99\n129 {\n  5: 5\n}\n");

  ox::OXStartStatistics start;
  start.set_osversiontext("iOS 9.3");
  start.set_bitness(ox::Bits64);
  start.set_platformcode(ox::START_PLATFORM_CODE_1);
  start.set_cpuname("");
  start.set_cpucount(2);
  // Left empty on purpose: without a schema, an empty record cannot be told from an empty text, so
  // field 7 is printed as "".
  start.mutable_coredata();
  start.set_platformkind(ox::START_PLATFORM_KIND_3);
  start.set_platformflag(true);
  // 2147483648 is one more than a signed 32-bit number can hold, which shows that the size is not
  // cut off there.
  start.set_memorysize(1ull << 31);
  // Printed as 599, the zigzag form of -300, because raw decoding does not undo that step.
  start.set_utcoffsetminutes(-300);
  EXPECT_EQ(DecodeRaw(start.SerializeAsString()),
            "1: \"iOS 9.3\"\n2: 2\n3: 1\n4: \"\"\n5: 2\n7: \"\"\n8: 3\n10: 1\n13: 2147483648\n15: 599\n");

  ox::AuthenticationInfosServer server;
  server.set_partnerrequestvalue(7);
  server.set_partnerwendrakeid(123456789);
  server.set_allowedretries(2);
  server.add_offeredtypes(ox::AUTHENTICATION_TYPE_2);
  server.add_offeredtypes(ox::AUTHENTICATION_TYPE_8);
  ox::AuthenticationTryServer* attempt = server.add_tries();
  attempt->set_authenticationtype(ox::AUTHENTICATION_TYPE_2);
  attempt->set_retryinfo(ox::AuthenticationTryServer_RetryInfo_RETRY_INFO_1);
  // An explicit index of 0 must still be printed, as 4: 0 inside the attempt.
  attempt->set_matchedpasswordindex(0);
  attempt->set_passwordcount(3);
  server.set_result(ox::AUTHENTICATION_RET_VALUE_2);
  EXPECT_EQ(DecodeRaw(server.SerializeAsString()),
            "1: 7\n3: 123456789\n5: 2\n6 {\n  1: 2\n  3: 1\n  4: 0\n  5: 3\n}\n7: 2\n7: 8\n10: 2\n");

  ox::AuthenticationInfosClient client;
  client.set_kind5(ox::AuthenticationInfosClient_Kind5_KIND5_35);
  // 2 to the power of 40 needs more than 32 bits, so a narrower field would not give back
  // 1099511627776.
  client.set_value18(1ull << 40);
  client.set_data22("x");
  EXPECT_EQ(DecodeRaw(client.SerializeAsString()), "5: 35\n18: 1099511627776\n22: \"x\"\n");

  ox::BlackScreenData black;
  ox::BlackScreenEvent* period = black.add_events();
  period->set_starttime("2016-03-07T09:05:03");
  period->set_state(ox::BlackScreenEvent_State_STATE_1);
  period->set_endtime("2016-03-07T09:05:04.500000");
  // Set after the event and also printed after it, as field 2; the event's own three fields stand
  // in braces under field 1.
  black.mutable_sessioncoredata()->set_sessionid(42);
  EXPECT_EQ(DecodeRaw(black.SerializeAsString()),
            "1 {\n  1: \"2016-03-07T09:05:03\"\n  2: 1\n  3: \"2016-03-07T09:05:04.500000\"\n}\n2 {\n  1: 42\n}\n");
}

}  // namespace

}  // namespace oxtest::statistics_schema_test
