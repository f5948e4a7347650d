/*
 * Checks the parsing and writing of MAC addresses, IP addresses and host:port texts, then the
 * choice of the device's own addresses, and last the name lookups. The text tests are plain tables
 * of input and expected result. The tests for own addresses and names replace the system calls by
 * functions of their own, which are shared state, so their fixtures put the system versions back
 * after each test.
 */
#include "core/runtime/NetworkUtilities.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>

namespace oxtest::network_utilities_test {

using namespace oxhelper;
namespace {

namespace ip = boost::asio::ip;
using Bytes = MACaddress::Bytes;

// ---------------------------------------------------------------------------
// MAC addresses

TEST(MACaddressTest, ReadsTheThreeTextFormsAndTheEmptyText) {
  const Bytes expected{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // The last text mixes colons and hyphens: the separators need not agree with each other.
  for (const wchar_t* text : {L"aa:bb:cc:dd:ee:ff", L"AA-BB-CC-DD-EE-FF", L"aabbccddeeff", L"Aa:bB-cc:dd-ee:FF"}) {
    EXPECT_EQ(MACaddress(text).GetBytes(), expected) << text;
  }
  EXPECT_EQ(MACaddress(L"").GetBytes(), Bytes{});
  EXPECT_EQ(MACaddress().GetBytes(), Bytes{});
  // Characters after the number within a piece are not examined; blanks before it are skipped.
  EXPECT_EQ(MACaddress(L"AA:BB:CC:DD:EE:FG").GetBytes()[5], 0x0F);
  EXPECT_EQ(MACaddress(L" A:BB:CC:DD:EE:FF").GetBytes()[0], 0x0A);
}

TEST(MACaddressTest, RefusesMalformedTextsWithoutTouchingTheTarget) {
  // Several of these have the 17 characters of a well-formed separated text, so the length alone
  // must not decide: "AA:BB:CC:DD:E:FFF" splits its digits unevenly, "AA::B:CC:DD:EE:FF" has an
  // empty piece, and "aabbccddeeffaabbc" has no separators at all. "-1" is refused although a
  // number parser that takes signs would read it.
  for (const wchar_t* text : {L"AA:BB:CC:DD:EE", L"AA:BB:CC:DD:EE:GG", L"AA:BB:CC:DD:E:FFF", L"AA::B:CC:DD:EE:FF",
                              L"aabbccddeefg0", L"aabbccddeeffaabbc", L"AA:BB:CC:DD:EE:-1", L"GGbbccddeeff",
                              L"AA:BB:CC:DD:EE:\u00FF\u00FF", L"::::::::::::"}) {
    try {
      MACaddress parsed(text);
      ADD_FAILURE() << "accepted " << parsed.ToString(1, true).size();
    } catch (const CException& e) {
      EXPECT_STREQ(e.what(), "MACaddress: parse error");
    }
  }
  MACaddress target(L"01:02:03:04:05:06");
  // The constructor throws before the assignment starts, so the target keeps its old bytes.
  EXPECT_THROW(target = MACaddress(L"AA:BB:CC:DD:EE:GG"), CException);
  EXPECT_EQ(target.ToString(1, false), L"01:02:03:04:05:06");
}

TEST(MACaddressTest, WritesTheSeparatorAndCaseAskedFor) {
  const MACaddress mac(Bytes{0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C});
  EXPECT_EQ(mac.ToString(2, false), L"01-02-03-0a-0b-0c");
  EXPECT_EQ(mac.ToString(0, true), L"0102030A0B0C");
  EXPECT_EQ(mac.ToString(1, true), L"01:02:03:0A:0B:0C");
  // 1 selects colons and 2 hyphens; a value without a separator of its own, here 7, writes the
  // digits unseparated just as 0 does.
  EXPECT_EQ(mac.ToString(7, false), L"0102030a0b0c");
  EXPECT_EQ(MACaddress(mac.ToString(1, true)), mac);
}

TEST(MACaddressTest, SameVendorComparesTheFirstThreeBytes) {
  EXPECT_TRUE(MACaddress::IsSameVendor(MACaddress(L"aa:bb:cc:00:00:01"), MACaddress(L"aa:bb:cc:ff:ff:ff")));
  EXPECT_FALSE(MACaddress::IsSameVendor(MACaddress(L"aa:bb:cc:00:00:01"), MACaddress(L"aa:bb:cd:00:00:01")));
}

// ---------------------------------------------------------------------------
// Address ranges and texts

TEST(AddressRangeTest, PrivateAddresses) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"172.31.255.255", true}, {L"172.32.0.0", false}, {L"172.16.0.0", true}, {L"172.15.255.255", false},
      {L"127.5.6.7", true},      {L"0.1.2.3", true},     {L"10.200.1.1", true}, {L"192.168.77.1", true},
      {L"192.169.0.1", false},   {L"169.254.3.3", true}, {L"fe80::1", true},    {L"febf::1", true},
      {L"fec0::1", false},       {L"fd00::1", true},     {L"fc00::1", true},    {L"fe00::1", false},
      {L"::1", true},            {L"::2", false},        {L"8.8.8.8", false},   {L"no address", false},
      {L"", false},              {L"fe80::1%7", true},   {L"1.2.3", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsPrivateAddress(std::wstring(text)), expected) << text;
}

TEST(AddressRangeTest, InNetworkComparesWholeBytesThenTheTopBitsOfTheNext) {
  const auto a = ip::make_address("192.168.1.130");
  // 25 bits are three whole bytes and the top bit of the fourth. 130 is 10000010 and 128 is
  // 10000000, so they agree in that bit; the network ending in 0 does not.
  EXPECT_TRUE(IsInNetwork(a, ip::make_address("192.168.1.128"), 25));
  EXPECT_FALSE(IsInNetwork(a, ip::make_address("192.168.1.0"), 25));
  EXPECT_TRUE(IsInNetwork(a, ip::make_address("192.168.1.0"), 24));
  EXPECT_TRUE(IsInNetwork(a, ip::make_address("1.2.3.4"), 0));
  // The prefix is clipped to the family's width.
  EXPECT_TRUE(IsInNetwork(a, a, 200));
  EXPECT_FALSE(IsInNetwork(a, ip::make_address("192.168.1.131"), 200));
  // Different families never match, not even with prefix 0.
  EXPECT_FALSE(IsInNetwork(a, ip::make_address("::"), 0));
  // An IPv4 address mapped into IPv6 still counts as IPv6 and is not unwrapped for the comparison.
  EXPECT_FALSE(IsInNetwork(ip::make_address("::ffff:192.168.1.130"), a, 0));
}

TEST(AddressTextTest, AddressFromStringFallsBackToTheUnspecifiedAddress) {
  EXPECT_EQ(AddressFromString(L"10.1.2.3"), ip::make_address("10.1.2.3"));
  EXPECT_EQ(AddressFromString(L"FE80:0:0:0:0:0:0:1"), ip::make_address("fe80::1"));
  // The length 9 keeps the null and the "x" after it in the text. The whole text has to be an
  // address, so neither an embedded null nor a trailing blank may end the parse early with
  // success.
  for (const std::wstring& text : {std::wstring(L"host"), std::wstring(L""), std::wstring(L"1.2.3.4\0x", 9),
                                  std::wstring(L"1.2.3.256"), std::wstring(L"1.2.3.4 ")}) {
    EXPECT_EQ(AddressFromString(text), ip::address(ip::address_v4())) << text.size();
  }
  // A scope suffix is kept with the address.
  EXPECT_EQ(AddressFromString(L"fe80::1%3").to_v6().scope_id(), 3u);
  EXPECT_TRUE(AddressFromString(L"2001:db8::1%en0").is_v6());
}

TEST(AddressTextTest, IPv4ToStringTakesHostOrder) {
  // The highest byte comes first in the text: C0, A8, 01, 02 are 192, 168, 1, 2.
  EXPECT_EQ(IPv4ToString(0xC0A80102u), L"192.168.1.2");
  EXPECT_EQ(IPv4ToString(0u), L"0.0.0.0");
}

TEST(AddressTextTest, NormalizeIPv6Address) {
  // Brackets are removed only around a valid IPv6 address. Otherwise just the port is cut, so
  // "[bad]:1" gives "[bad]" and "[:5" gives "[". An unbracketed IPv6 address is not cut at its
  // last colon but rewritten in its short form.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"myhost:80", L"myhost"},
      {L"[fe80::1]:443", L"fe80::1"},
      {L"FE80:0:0:0:0:0:0:1", L"fe80::1"},
      {L"[bad]:1", L"[bad]"},
      {L"plainname", L"plainname"},
      {L"[FE80:0::1]:5", L"FE80:0::1"},  // between the brackets as written
      {L"[]:5", L"[]"},
      {L"[:5", L"["},
      {L"10.1.2.3:5938", L"10.1.2.3"},
      {L"ff02::1%99", L"ff02::1%99"},
      {L"2001:db8::1%7", L"2001:db8::1%7"},
      {L"", L""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(NormalizeIPv6Address(text), expected) << text;
}

TEST(AddressTextTest, ParsePortSuffixTakesDecimalDigitsUpTo65535) {
  // An empty result means no valid port, which keeps it apart from the port 0 of "a:0". Leading
  // zeros do not make the number octal, so "080" is 80. "[::1]" has colons but no port, because
  // what follows the last one is "1]".
  const std::pair<const wchar_t*, std::optional<std::uint16_t>> cases[] = {
      {L"a:65535", 65535}, {L"a:0", 0},         {L"a:080", 80},         {L"[::1]:443", 443},
      {L"a:65536", {}},    {L"a:x", {}},        {L"a", {}},             {L"a:", {}},
      {L"a:-1", {}},       {L"a:+80", {}},      {L"a: 80", {}},         {L"a:80 ", {}},
      {L"a:8a", {}},       {L"a:99999999999999999999", {}},             {L"[::1]", {}},
      {L"a:\u0661", {}},  // a non-ASCII digit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParsePortSuffix(text), expected) << text;
}

TEST(AddressTextTest, MakeHostPortStringBracketsIPv6Hosts) {
  EXPECT_EQ(MakeHostPortString(L"10.1.2.3", 5938), L"10.1.2.3:5938");
  EXPECT_EQ(MakeHostPortString(L"fe80::1%en0", 443), L"[fe80::1%en0]:443");
  EXPECT_EQ(MakeHostPortString(L"::1", 80), L"[::1]:80");
  EXPECT_EQ(MakeHostPortString(L"master1.example.net", 80), L"master1.example.net:80");
  // Round trip through the two parsers.
  const std::wstring joined = MakeHostPortString(L"fe80::1", 5938);
  // The brackets are what lets the parsers tell the port from the last group of the address.
  EXPECT_EQ(NormalizeIPv6Address(joined), L"fe80::1");
  EXPECT_EQ(ParsePortSuffix(joined), 5938);
}

// ---------------------------------------------------------------------------
// Own addresses, with the interfaces given by the test

class LocalAddressTest : public ::testing::Test {
 protected:
  // Null brings back the system enumeration, so that entries of one test do not reach the next.
  void TearDown() override { SetInterfaceEnumerator(nullptr); }

  static InterfaceEntry V4(const char* name, const char* address) {
    return {name, ip::address(ip::make_address_v4(address))};
  }
  void Use(std::vector<InterfaceEntry> entries) {
    // The entries are captured by value because the enumerator is called after Use has returned.
    SetInterfaceEnumerator([entries] { return std::optional<std::vector<InterfaceEntry>>(entries); });
  }
};

TEST_F(LocalAddressTest, EthernetAddressesInNameOrderThenCellular) {
  // The entries are given out of order on purpose: en0 has to come before en2. The cellular
  // address of pdp_ip0 is left out as long as an en interface has one, and loopback is not listed
  // in either case.
  Use({V4("pdp_ip0", "100.64.1.1"), V4("en2", "10.0.0.7"), V4("lo0", "127.0.0.1"), V4("en0", "192.168.1.5")});
  EXPECT_THAT(GetLocalIPAddresses(), ::testing::ElementsAre(L"192.168.1.5", L"10.0.0.7"));
  EXPECT_EQ(GetLocalIPAddressesString(1), L"192.168.1.5");
  // 0 asks for all addresses, and a limit above the number present, here 5, gives what there is.
  EXPECT_EQ(GetLocalIPAddressesString(0), L"192.168.1.5,10.0.0.7");
  EXPECT_EQ(GetLocalIPAddressesString(5), L"192.168.1.5,10.0.0.7");
  // Unlike the limit of GetLocalIPAddressesString, 1 does not shorten this list: 0 and 1 give both
  // addresses and 2 gives none.
  for (std::uint32_t selector : {0u, 1u}) {
    EXPECT_THAT(GetLocalIPAddressValues(selector),
                ::testing::ElementsAre(ip::make_address("192.168.1.5"), ip::make_address("10.0.0.7")));
  }
  EXPECT_TRUE(GetLocalIPAddressValues(2).empty());

  Use({V4("pdp_ip0", "100.64.1.1"), V4("lo0", "127.0.0.1")});
  EXPECT_THAT(GetLocalIPAddresses(), ::testing::ElementsAre(L"100.64.1.1"));

  // eth0 begins with "e" but not with "en", so it is not taken for an Ethernet interface here and
  // no address is left; the selected address is then 0.
  Use({V4("lo0", "127.0.0.1"), V4("eth0", "192.168.9.9")});
  EXPECT_TRUE(GetLocalIPAddresses().empty());
  EXPECT_EQ(GetLocalIPAddressesString(0), L"");
  EXPECT_EQ(SelectLocalAddress(), 0u);
}

TEST_F(LocalAddressTest, InterfaceMapSkipsIPv6EmptyAndUnspecifiedAndKeepsTheFirstAddress) {
  Use({{"en0", std::nullopt}, {"en0", ip::make_address("fe80::1")}, V4("en0", "0.0.0.0"), V4("en0", "192.168.1.5"),
       V4("en0", "192.168.1.6"), V4("utun1", "10.8.0.1"), V4("bridge0", "10.9.0.1")});
  const auto map = GetLocalInterfaceAddresses({"en", "bridge"});
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("en0"), L"192.168.1.5");
  EXPECT_EQ(map.at("bridge0"), L"10.9.0.1");

  // An empty optional stands for an enumeration that gave no list; the caller sees an empty map.
  SetInterfaceEnumerator([] { return std::optional<std::vector<InterfaceEntry>>(); });
  EXPECT_TRUE(GetLocalInterfaceAddresses({"en"}).empty());
}

TEST_F(LocalAddressTest, SelectLocalAddressSkipsTheSevenNetwork) {
  Use({V4("en0", "7.1.2.3"), V4("en1", "192.168.1.2")});
  EXPECT_EQ(SelectLocalAddress(), 3232235778u);
  // With nothing else to choose, the 7.x address is used after all instead of 0.
  Use({V4("en0", "7.1.2.3")});
  EXPECT_EQ(SelectLocalAddress(), 117506563u);
  Use({V4("en0", "7.1.2.3"), V4("en1", "7.9.9.9")});
  // When both addresses are in 7.x the result is the one of en1, not the first one met.
  EXPECT_EQ(SelectLocalAddress(), ip::make_address_v4("7.9.9.9").to_uint());
}

TEST_F(LocalAddressTest, TheSystemEnumerationGivesDottedAddresses) {
  SetInterfaceEnumerator(nullptr);
  // The empty prefix matches every interface name. A machine without a suitable address gives an
  // empty map, and the loop then checks nothing.
  for (const auto& [name, address] : GetLocalInterfaceAddresses({""})) {
    EXPECT_TRUE(AddressFromString(address).is_v4()) << name;
    EXPECT_NE(address, L"0.0.0.0");
  }
}

// ---------------------------------------------------------------------------
// Names

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(50); }
  void TearDown() override {
    SetDnsLookupFunction(nullptr);
    SetHostNameFunction(nullptr);
  }
};

TEST_F(NameLookupTest, LookUpDNSTakesTheFirstIPv4Address) {
  std::string asked;
  SetDnsLookupFunction([&](const std::string& host) {
    asked = host;
    return DnsAnswer{0, {ip::make_address_v4("10.1.2.3"), ip::make_address_v4("10.1.2.4")}};
  });
  EXPECT_EQ(LookUpDNS(L"m\u00FCnchen.example"), L"10.1.2.3");
  // The resolver gets the name as UTF-8: the character U+00FC arrives as the two bytes C3 BC.
  EXPECT_EQ(asked, "m\xC3\xBCnchen.example");
}

TEST_F(NameLookupTest, LookUpDNSFailureIsEmptyAndLogged) {
  SetDnsLookupFunction([](const std::string&) { return DnsAnswer{EAI_NONAME, {}}; });
  oxtest::LogCapture log;
  EXPECT_EQ(LookUpDNS(L"nohost"), L"");
  EXPECT_TRUE(log.Contains(L"LookUpDNS failed for nohost, socket error = " + std::to_wstring(EAI_NONAME), 300));

  // A lookup that succeeds without any address also ends in an empty text, so taking the first
  // address must allow for an empty list.
  SetDnsLookupFunction([](const std::string&) { return DnsAnswer{0, {}}; });
  EXPECT_EQ(LookUpDNS(L"empty"), L"");
}

TEST_F(NameLookupTest, TheSystemResolverFindsLocalhost) {
  const std::wstring address = LookUpDNS(L"localhost");
  // Whether localhost resolves depends on the machine, so an empty result skips the test instead
  // of failing it.
  if (address.empty()) GTEST_SKIP() << "localhost does not resolve on this machine";
  EXPECT_TRUE(IsInNetwork(AddressFromString(address), ip::make_address("127.0.0.0"), 8)) << address;
  // The length 14 carries the null and "evil" along. Handed on as a C string the name would end at
  // the null and resolve as plain localhost, so it has to be refused.
  EXPECT_EQ(LookUpDNS(std::wstring(L"localhost\0evil", 14)), L"");
}

TEST_F(NameLookupTest, GetHostName) {
  SetHostNameFunction([] { return HostNameAnswer{0, "device-1"}; });
  EXPECT_EQ(GetHostName(), L"device-1");
  SetHostNameFunction([] { return HostNameAnswer{ENAMETOOLONG, ""}; });
  oxtest::LogCapture log;
  EXPECT_EQ(GetHostName(), L"");
  EXPECT_TRUE(log.Contains(L"GetHostName: gethostname failed with error " + std::to_wstring(ENAMETOOLONG), 300));
  // Null selects the system function again, whose result differs by machine; the test can only ask
  // that it is not empty.
  SetHostNameFunction(nullptr);
  EXPECT_FALSE(GetHostName().empty());
}

TEST(HttpUserAgentTest, Text) { EXPECT_EQ(HttpUserAgent, L"Mozilla/4.0 (compatible; MSIE 6.0; Wendrake)"); }

}  // namespace

}  // namespace oxtest::network_utilities_test
