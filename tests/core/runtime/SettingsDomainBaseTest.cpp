/*
 * Checks how a settings domain stores values by name and prints them as text. The first test fills
 * a domain with different kinds of value and compares whole dumps; the second covers replacement,
 * lookup of a missing name and the order of a visit.
 */
#include <gtest/gtest.h>

#include "core/runtime/SettingsDomainBase.h"

namespace oxtest::settings_domain_base_test {

namespace {

using oxhelper::MakeByteArrayTuple;

TEST(SettingsDomainBase, DumpShowsHeaderAndValuesAtVerbosityOne) {
  oxhelper::SettingsDomainUuid uuid{};
  // Only the first and last bytes are set, so the dump shows that both ends of the UUID print in
  // array order.
  uuid[0] = 0xAB;
  uuid[15] = 0x01;
  oxhelper::SettingsDomainBase domain(oxhelper::SettingsDomainEnforced, "Policy", 3, uuid);
  domain.SetValue(L"Int", std::int32_t{-4});
  domain.SetValue(L"Bool", true);
  domain.SetValue(L"Bytes", MakeByteArrayTuple("abc"));
  domain.SetValue(L"List", std::vector<std::wstring>{L"x", L"y"});
  domain.SetValue(L"Arrays", std::vector<oxhelper::ByteArrayTuple>{MakeByteArrayTuple("ab")});
  domain.SetValue(L"Double", 0.5);
  domain.SetValue(L"Empty", SettingsValue{});

  const std::wstring header =
      L"UUID:\t\tab000000-0000-0000-0000-000000000001\n"
      L"Name:\t\tPolicy\n"
      L"Priority:\t3\n"
      L"Type:\t\tEnforced\n";
  // Verbosity 0 gives the header alone; an empty filter leaves nothing out.
  EXPECT_EQ(domain.Dump(0, {}), header);
  EXPECT_EQ(domain.Dump(1, {}),
            header +
                L"\t\t\tArrays: \n\t\t\t\t Length=2\n"
                L"\t\t\tBool: 1\n"
                L"\t\t\tBytes: Length=3\n"
                L"\t\t\tDouble: 0.5\n"
                L"\t\t\tEmpty: \n"
                L"\t\t\tInt: -4\n"
                L"\t\t\tList: \n\t\t\t\t x\n\t\t\t\t y\n");
  EXPECT_EQ(domain.Dump(1, [](const std::wstring& n) { return n == L"Int"; }), header + L"\t\t\tInt: -4\n");
}

TEST(SettingsDomainBase, ValuesByNameInCodeUnitOrder) {
  oxhelper::SettingsDomainBase domain(0, "Default Domain", 0, {});
  EXPECT_TRUE(domain.IsEmpty());
  domain.SetValue(L"b", std::int32_t{1});
  domain.SetValue(L"B", std::int32_t{2});
  // Setting a name again replaces its value, so the visit below sees two names, not three.
  domain.SetValue(L"b", std::int32_t{3});
  EXPECT_FALSE(domain.IsEmpty());
  EXPECT_EQ(std::get<std::int32_t>(domain.GetValue(L"b")), 3);
  // A missing name yields the undefined value, index 0, rather than an error.
  EXPECT_EQ(domain.GetValue(L"c").index(), 0u);
  std::vector<std::wstring> names;
  domain.VisitValues([&](const std::wstring& n, const SettingsValue&) { names.push_back(n); }, true);
  // 'B' is 0x42 and 'b' is 0x62, so the capital comes first and the two stay separate names.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B", L"b"}));
  EXPECT_EQ(domain.GetName(), "Default Domain");
  EXPECT_EQ(domain.GetType(), 0);
}

}  // namespace

}  // namespace oxtest::settings_domain_base_test
