/*
 * Parses and prints MAC and IP addresses, tests them against networks, and asks the system for the
 * device's own addresses, its host name and the IPv4 address of a host. The text functions keep no
 * state apart from constant tables. The three system queries can each be replaced by a function
 * stored under one mutex; a caller copies the function out, releases the lock and then runs it, or
 * the system version when none is set. The own-address functions build on each other, from the
 * interface list by name to the one address chosen as a number. Failed lookups end as empty
 * results, while a malformed MAC address throws.
 */
#include "core/runtime/NetworkUtilities.h"

#include "core/runtime/CException.h"
#include "core/runtime/Crc32c.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/asio/ip/address_v6.hpp>
#include <boost/format.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace oxhelper {

namespace ip = boost::asio::ip;

const std::wstring HttpUserAgent = L"Mozilla/4.0 (compatible; MSIE 6.0; Wendrake)";

// ---------------------------------------------------------------------------
// MAC addresses

namespace {

[[noreturn]] void ThrowMacParseError() { throw CException("MACaddress: parse error"); }

wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }

// One byte from a piece: leading white space skipped, then hexadecimal digits as
// far as they go; at least one digit, a value below 256. What follows the digits
// is not examined.
std::uint8_t ReadMacByte(std::wstring_view piece) {
  // The blanks count towards the piece, so in a two-character piece " A" gives 10.
  std::size_t i = 0;
  while (i < piece.size() && IsBlank(piece[i])) ++i;
  unsigned value = 0;
  std::size_t digits = 0;
  for (; i < piece.size(); ++i) {
    const int h = HexValue(piece[i]);
    if (h < 0) break;
    value = value * 16 + static_cast<unsigned>(h);
    ++digits;
    // Checked after each digit, so the value cannot overflow however long the piece is: "1FF"
    // passes 1 and 31 and throws at 511. Leading zeros do no harm.
    if (value > 0xFF) ThrowMacParseError();
  }
  if (digits == 0) ThrowMacParseError();
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// Empty text is accepted and leaves m_bytes as the class initialises it. Otherwise the length is
// checked first and the split into pieces then decides how the bytes are read.
MACaddress::MACaddress(std::wstring_view text) {
  if (text.empty()) return;
  std::wstring upper(text);
  for (auto& c : upper) c = AsciiUpper(c);
  // 17 characters fit six pairs with five separators, 12 fit six pairs without any.
  if (upper.size() != 17 && upper.size() != 12) ThrowMacParseError();

  std::vector<std::wstring_view> pieces;
  const std::wstring_view all(upper);
  std::size_t start = 0;
  // The loop runs one step past the end so that the last piece is closed as well. Colons and
  // hyphens may be mixed, and two separators in a row give an empty piece, which ReadMacByte
  // refuses.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == L':' || all[i] == L'-') {
      pieces.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }

  Bytes bytes{};
  // Without separators the text is cut into pairs: in "0A1B2C3D4E5F" the pair at k = 1 is "1B".
  // Twelve characters with separators go to the next branch, so "1:2:3:4:5:06" is also accepted.
  if (pieces.size() == 1 && upper.size() == 12) {
    for (std::size_t k = 0; k < 6; ++k) bytes[k] = ReadMacByte(all.substr(2 * k, 2));
  } else if (pieces.size() == 6) {
    for (std::size_t k = 0; k < 6; ++k) bytes[k] = ReadMacByte(pieces[k]);
  } else {
    ThrowMacParseError();
  }
  m_bytes = bytes;
}

// Kind 1 separates with colons, 2 with hyphens, and any other value writes 12 digits in a row. The
// high half of each byte comes first, so 0x2F gives "2f"; the constructor reads all three forms
// back.
std::wstring MACaddress::ToString(int separatorKind, bool upperCase) const {
  static const wchar_t kLower[] = L"0123456789abcdef";
  static const wchar_t kUpper[] = L"0123456789ABCDEF";
  const wchar_t* digits = upperCase ? kUpper : kLower;
  std::wstring text;
  for (std::size_t k = 0; k < m_bytes.size(); ++k) {
    if (k > 0) {
      if (separatorKind == 1) text += L':';
      else if (separatorKind == 2) text += L'-';
    }
    text += digits[m_bytes[k] >> 4];
    text += digits[m_bytes[k] & 0xF];
  }
  return text;
}

// The first three bytes of a MAC address are the part assigned to the manufacturer.
bool MACaddress::IsSameVendor(const MACaddress& a, const MACaddress& b) {
  return a.m_bytes[0] == b.m_bytes[0] && a.m_bytes[1] == b.m_bytes[1] && a.m_bytes[2] == b.m_bytes[2];
}

// ---------------------------------------------------------------------------
// Address texts and ranges

namespace {

std::optional<ip::address_v6> ParseV6(std::string_view utf8) {
  // The parser below gets a C string, which would end at an embedded NUL and let "::1" with
  // anything behind it pass as valid.
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const std::string text(utf8);
  const ip::address_v6 v6 = ip::make_address_v6(text.c_str(), ec);
  if (ec) return std::nullopt;
  return v6;
}

std::optional<ip::address_v6> ParseV6(const std::wstring& text) {
  if (text.find(L'\0') != std::wstring::npos) return std::nullopt;
  const std::string utf8 = WString2Utf8(text, false);
  if (utf8.empty()) return std::nullopt;
  return ParseV6(utf8);
}

std::optional<ip::address> ParseAddressWide(const std::wstring& text) {
  if (text.find(L'\0') != std::wstring::npos) return std::nullopt;
  const std::string utf8 = WString2Utf8(text, false);
  if (utf8.empty()) return std::nullopt;
  return ParseAddressText(utf8);
}

struct AddressRange {
  ip::address network;
  unsigned prefixLength;
};

const std::vector<AddressRange>& PrivateAddressRanges() {
  static const std::vector<AddressRange> ranges = [] {
    const std::pair<const char*, unsigned> rows[] = {
        {"10.0.0.0", 8},     {"172.16.0.0", 12},  {"127.0.0.1", 8}, {"192.168.0.0", 16}, {"169.254.0.0", 16},
        {"0.0.0.0", 8},      {"fe80::", 10},      {"fc00::", 7},    {"::1", 128},
    };
    std::vector<AddressRange> table;
    for (const auto& [text, prefix] : rows) table.push_back({*ParseAddressText(text), prefix});
    return table;
  }();
  return ranges;
}

}  // namespace

std::optional<ip::address> ParseAddressText(std::string_view utf8) {
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(utf8);
  boost::system::error_code ec;
  const ip::address_v6 v6 = ip::make_address_v6(text.c_str(), ec);
  if (!ec) return ip::address(v6);
  ec.clear();
  const ip::address_v4 v4 = ip::make_address_v4(text.c_str(), ec);
  if (!ec) return ip::address(v4);
  return std::nullopt;
}

bool IsInNetwork(const ip::address& address, const ip::address& network, unsigned prefixLength) {
  if (address.is_v4() != network.is_v4()) return false;
  std::array<unsigned char, 16> a{};
  std::array<unsigned char, 16> n{};
  unsigned width = 0;
  if (address.is_v4()) {
    const auto ab = address.to_v4().to_bytes();
    const auto nb = network.to_v4().to_bytes();
    std::copy(ab.begin(), ab.end(), a.begin());
    std::copy(nb.begin(), nb.end(), n.begin());
    width = 32;
  } else {
    a = address.to_v6().to_bytes();
    n = network.to_v6().to_bytes();
    width = 128;
  }
  // A prefix longer than the address is cut to its width, which keeps the byte loop inside the
  // arrays.
  const unsigned prefix = prefixLength > width ? width : prefixLength;
  const unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (a[i] != n[i]) return false;
  }
  const unsigned rest = prefix % 8;
  // Needed for more than speed: with a prefix of 128 the index below would be 16, one past the end
  // of the arrays.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (n[whole] & mask);
}

// Besides the private networks the table holds loopback, link-local and 0.x.x.x addresses, so
// these count as private too.
bool IsPrivateAddress(const ip::address& address) {
  for (const auto& range : PrivateAddressRanges()) {
    if (IsInNetwork(address, range.network, range.prefixLength)) return true;
  }
  return false;
}

// Text that is no address gives false, the same answer as a public address.
bool IsPrivateAddress(const std::wstring& text) {
  const auto address = ParseAddressWide(text);
  return address && IsPrivateAddress(*address);
}

ip::address AddressFromString(const std::wstring& text) {
  const auto address = ParseAddressWide(text);
  return address ? *address : ip::address(ip::address_v4());
}

std::wstring IPv4ToString(std::uint32_t address) {
  // to_string throws boost's system error when inet_ntop fails.
  return StringToWString(ip::address_v4(address).to_string());
}

std::wstring NormalizeIPv6Address(const std::wstring& text) {
  // The whole text is tried first because a bare IPv6 address has colons of its own, and its last
  // group would otherwise be cut off as a port.
  if (const auto v6 = ParseV6(text)) {
    // inet_ntop of the bytes and "%scope" (the interface name of a link-local
    // address when known); a failing inet_ntop throws boost's system error.
    return StringToWString(v6->to_string());
  }
  const std::size_t colon = text.rfind(L':');
  if (colon == std::wstring::npos) return text;
  const std::wstring host = text.substr(0, colon);
  if (host.size() > 1 && host.front() == L'[' && host.back() == L']') {
    const std::wstring inner = host.substr(1, host.size() - 2);
    if (ParseV6(inner)) return inner;
  }
  return host;
}

// Reads the number behind the last colon, so "[::1]:80" gives 80. Signs, blanks and an empty
// suffix give no port, while 0 is accepted.
std::optional<std::uint16_t> ParsePortSuffix(const std::wstring& text) {
  const std::size_t colon = text.rfind(L':');
  if (colon == std::wstring::npos) return std::nullopt;
  const std::wstring_view digits = std::wstring_view(text).substr(colon + 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - L'0');
    // Testing in each round keeps the value at 655359 or less before the test, far from the 32-bit
    // limit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::wstring MakeHostPortString(const std::wstring& host, int port) {
  // The brackets keep the address's colons apart from the port's, so that NormalizeIPv6Address and
  // ParsePortSuffix can take the result apart again.
  std::wstring text = ParseV6(host) ? L"[" + host + L"]" : host;
  text += L':';
  text += std::to_wstring(port);
  return text;
}

// ---------------------------------------------------------------------------
// Replaceable system queries

namespace {

// One mutex guards all three replaceable functions. As local statics they are created on first
// use, so a setter may run during static initialisation.
std::mutex& QueryMutex() {
  static std::mutex mutex;
  return mutex;
}

// An empty function stands for the system's own query; the same holds for the two below.
InterfaceEnumerator& CustomEnumerator() {
  static InterfaceEnumerator enumerator;
  return enumerator;
}

DnsLookupFunction& CustomDnsLookup() {
  static DnsLookupFunction lookup;
  return lookup;
}

HostNameFunction& CustomHostName() {
  static HostNameFunction query;
  return query;
}

std::optional<std::vector<InterfaceEntry>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  // A failed call gives no list at all, which differs from a list without entries. The system
  // returns one entry per address, so a name can occur several times.
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceEntry> entries;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceEntry item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    if (entry->ifa_addr != nullptr) {
      if (entry->ifa_addr->sa_family == AF_INET) {
        sockaddr_in in{};
        // Copied into a properly typed structure instead of casting the generic pointer, which
        // avoids alignment and aliasing trouble.
        std::memcpy(&in, entry->ifa_addr, sizeof in);
        // The socket structure holds the address in network byte order, while address_v4 takes a
        // number in host order.
        item.address = ip::address(ip::address_v4(ntohl(in.sin_addr.s_addr)));
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, entry->ifa_addr, sizeof in6);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
        // The scope ID is kept because a link-local address is only unique together with its
        // interface.
        item.address = ip::address(ip::address_v6(bytes, in6.sin6_scope_id));
      }
    }
    // Entries of other families, or without an address, are added too; GetLocalInterfaceAddresses
    // skips them.
    entries.push_back(std::move(item));
  }
  freeifaddrs(list);
  return entries;
}

DnsAnswer SystemDnsLookup(const std::string& host) {
  DnsAnswer answer;
  // The C string passed on would end at the NUL and a different name would be looked up, so the
  // name is reported as unknown.
  if (host.find('\0') != std::string::npos) {
    answer.error = EAI_NONAME;
    return answer;
  }
  addrinfo hints{};
  // Restricts the answer to IPv4. The socket type is left open, so the same address may come back
  // more than once.
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (rc != 0) {
    answer.error = rc;
    return answer;
  }
  for (const addrinfo* r = results; r != nullptr; r = r->ai_next) {
    if (r->ai_family != AF_INET || r->ai_addr == nullptr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in in{};
    std::memcpy(&in, r->ai_addr, sizeof in);
    answer.addresses.emplace_back(ntohl(in.sin_addr.s_addr));
  }
  freeaddrinfo(results);
  return answer;
}

HostNameAnswer SystemHostName() {
  char buffer[256] = {};
  HostNameAnswer answer;
  // One byte less than the buffer is offered, so the last one stays zero and the name is
  // terminated even if it was cut.
  if (gethostname(buffer, 255) != 0) {
    answer.error = errno;
    return answer;
  }
  answer.name = buffer;
  return answer;
}

}  // namespace

void SetInterfaceEnumerator(InterfaceEnumerator enumerator) {
  std::lock_guard<std::mutex> lock(QueryMutex());
  CustomEnumerator() = std::move(enumerator);
}

void SetDnsLookupFunction(DnsLookupFunction lookup) {
  std::lock_guard<std::mutex> lock(QueryMutex());
  CustomDnsLookup() = std::move(lookup);
}

void SetHostNameFunction(HostNameFunction query) {
  std::lock_guard<std::mutex> lock(QueryMutex());
  CustomHostName() = std::move(query);
}

// ---------------------------------------------------------------------------
// Own addresses

std::map<std::string, std::wstring> GetLocalInterfaceAddresses(const std::vector<std::string>& fragments) {
  // Copied under the lock and called after it is released, so a slow query does not hold up the
  // setters and a replacement may call them itself.
  InterfaceEnumerator enumerator;
  {
    std::lock_guard<std::mutex> lock(QueryMutex());
    enumerator = CustomEnumerator();
  }
  const auto entries = enumerator ? enumerator() : SystemInterfaces();
  std::map<std::string, std::wstring> result;
  if (!entries) return result;
  for (const auto& entry : *entries) {
    if (!entry.address) continue;
    bool selected = false;
    for (const auto& fragment : fragments) {
      // A fragment may stand anywhere in the name: "en" selects "en0" and "en1".
      if (entry.name.find(fragment) != std::string::npos) {
        selected = true;
        break;
      }
    }
    if (!selected || !entry.address->is_v4()) continue;
    const std::wstring text = StringToWString(entry.address->to_v4().to_string());
    if (text.empty() || text == L"0.0.0.0") continue;
    result.emplace(entry.name, text);  // the first address of an interface wins
  }
  return result;
}

std::vector<std::wstring> GetLocalIPAddresses() {
  // The map sorts by name as text, so "en0" comes before "en1" and "en10" before "en2"; this order
  // decides which address counts as first.
  const auto addresses = GetLocalInterfaceAddresses({"en", "pdp_ip0"});
  std::vector<std::wstring> result;
  std::optional<std::wstring> cellular;
  for (const auto& [name, address] : addresses) {
    if (name.find("en") != std::string::npos) result.push_back(address);
    if (!cellular && name.find("pdp_ip0") != std::string::npos) cellular = address;
  }
  // The cellular address is only a fallback: with any "en" address present it is left out.
  if (result.empty() && cellular) result.push_back(*cellular);
  return result;
}

std::vector<ip::address> GetLocalIPAddressValues(std::uint32_t selector) {
  std::vector<ip::address> values;
  // Selectors 0 and 1 give the same list, any other value an empty one.
  if (selector >= 2) return values;
  for (const auto& text : GetLocalIPAddresses()) values.push_back(AddressFromString(text));
  return values;
}

std::wstring GetLocalIPAddressesString(std::uint32_t maxCount) {
  auto addresses = GetLocalIPAddresses();
  // 0 means no limit. The second test matters because resize would otherwise lengthen the list
  // with empty texts, which would show as trailing commas.
  if (maxCount != 0 && maxCount < addresses.size()) addresses.resize(maxCount);
  std::wstring text;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += L',';
    text += addresses[i];
  }
  return text;
}

std::uint32_t SelectLocalAddress() {
  static const ip::address kSevenNet = ip::address(ip::make_address_v4("7.0.0.0"));
  const auto addresses = GetLocalIPAddresses();
  if (addresses.empty()) return 0;
  ip::address chosen;
  for (const auto& text : addresses) {
    chosen = AddressFromString(text);
    if (!IsInNetwork(chosen, kSevenNet, 8)) break;
  }
  if (chosen.is_v4()) return chosen.to_v4().to_uint();
  const auto bytes = chosen.to_v6().to_bytes();
  return ComputeCrc32c(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Names

std::wstring LookUpDNS(const std::wstring& host) {
  // As with the interface list, the function is copied out first, so a lookup that blocks does not
  // hold the mutex.
  DnsLookupFunction lookup;
  {
    std::lock_guard<std::mutex> lock(QueryMutex());
    lookup = CustomDnsLookup();
  }
  const std::string utf8 = WStringToString(host);
  const DnsAnswer answer = lookup ? lookup(utf8) : SystemDnsLookup(utf8);
  // A failure and an answer without addresses both give an empty text; only the failure is logged.
  if (answer.error != 0) {
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"LookUpDNS failed for %1%, socket error = %2%") % host % answer.error, 300);
    }
    return std::wstring();
  }
  if (answer.addresses.empty()) return std::wstring();
  char buffer[46] = {};
  // Only the first address of the answer is used. to_bytes gives network byte order, which
  // inet_ntop expects.
  const auto bytes = answer.addresses.front().to_bytes();
  if (inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) return std::wstring();
  return StringToWString(buffer);
}

std::wstring GetHostName() {
  HostNameFunction query;
  {
    std::lock_guard<std::mutex> lock(QueryMutex());
    query = CustomHostName();
  }
  const HostNameAnswer answer = query ? query() : SystemHostName();
  if (answer.error != 0) {
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"GetHostName: gethostname failed with error %1%") % answer.error, 300);
    }
    return std::wstring();
  }
  // A replacement may return a longer name or one with a NUL inside; both are cut to what the
  // system query could deliver. Without a NUL the search gives npos, and the limit of 255 applies.
  return StringToWString(answer.name.substr(0, std::min<std::size_t>(answer.name.find('\0'), 255)));
}

}  // namespace oxhelper
