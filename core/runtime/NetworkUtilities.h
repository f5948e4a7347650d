#pragma once
// Small network functions shared by the network side, the proxy configuration
// and the UDP connectivity code: MAC address values, private-address tests, the
// device's own addresses, name resolution, host-and-port texts and the HTTP user
// agent. The numbered master hosts are in MasterHostTable.h.
//
// The interface enumeration, the name resolver and the host-name query go
// through replaceable functions so that tests can give fixed answers (Linux
// also names its interfaces differently from the phone).

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxhelper {

// Six bytes in transmission order; all zero by default.
class MACaddress {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  MACaddress() = default;
  explicit MACaddress(const Bytes& bytes) : m_bytes(bytes) {}
  // Reads "aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF" or "aabbccddeeff"; an empty
  // text gives the zero address. Throws CException("MACaddress: parse error").
  explicit MACaddress(std::wstring_view text);

  // separatorKind: 1 colon, 2 dash, any other value none.
  std::wstring ToString(int separatorKind, bool upperCase) const;
  static bool IsSameVendor(const MACaddress& a, const MACaddress& b);

  const Bytes& GetBytes() const { return m_bytes; }
  bool operator==(const MACaddress& other) const = default;

 private:
  Bytes m_bytes{};
};

// Parses an address text: IPv6 first (with an optional "%scope" suffix), then
// dotted IPv4. Empty when the text is neither (also when it holds a NUL).
std::optional<boost::asio::ip::address> ParseAddressText(std::string_view utf8);

// True when the first prefixLength bits of both addresses agree; false for
// addresses of different families. The prefix is clipped to the family's width.
bool IsInNetwork(const boost::asio::ip::address& address, const boost::asio::ip::address& network,
                 unsigned prefixLength);

bool IsPrivateAddress(const boost::asio::ip::address& address);
// False for a text that is no address.
bool IsPrivateAddress(const std::wstring& text);

// One entry of the interface enumeration. The address is empty for entries
// without an address or of a family that is neither IPv4 nor IPv6.
struct InterfaceEntry {
  std::string name;
  std::optional<boost::asio::ip::address> address;
};
// Gives the interface entries in the system's order, or nothing when the
// enumeration fails.
using InterfaceEnumerator = std::function<std::optional<std::vector<InterfaceEntry>>()>;
// Replaces the enumeration (getifaddrs); an empty function restores it.
void SetInterfaceEnumerator(InterfaceEnumerator enumerator);

// Interface name to IPv4 address text, for the interfaces whose name contains
// one of the fragments; the first address of an interface wins.
std::map<std::string, std::wstring> GetLocalInterfaceAddresses(const std::vector<std::string>& fragments);
// The addresses of the "en" interfaces in name order, else the cellular one.
std::vector<std::wstring> GetLocalIPAddresses();
// Selector 0 or 1: the addresses of GetLocalIPAddresses as values; 2 or more: none.
std::vector<boost::asio::ip::address> GetLocalIPAddressValues(std::uint32_t selector);
// The first maxCount addresses (all when 0), joined with ",".
std::wstring GetLocalIPAddressesString(std::uint32_t maxCount);
// A number for this device: the first own IPv4 address outside 7.0.0.0/8 in host
// order (the CRC-32C of an IPv6 address); 0 without addresses.
std::uint32_t SelectLocalAddress();

// The answer of a name lookup: the resolver's return code (0 on success) and the
// IPv4 addresses in the resolver's order.
struct DnsAnswer {
  int error = 0;
  std::vector<boost::asio::ip::address_v4> addresses;
};
using DnsLookupFunction = std::function<DnsAnswer(const std::string& hostUtf8)>;
// Replaces the resolver (getaddrinfo, IPv4 only); an empty function restores it.
void SetDnsLookupFunction(DnsLookupFunction lookup);

// The first IPv4 address of the host as text; empty on failure (logged at 300).
std::wstring LookUpDNS(const std::wstring& host);

// The answer of the host-name query: 0 and the name, or the system error number.
struct HostNameAnswer {
  int error = 0;
  std::string name;
};
using HostNameFunction = std::function<HostNameAnswer()>;
// Replaces the host-name query (gethostname); an empty function restores it.
void SetHostNameFunction(HostNameFunction query);

// The host name; empty on failure (logged at 300).
std::wstring GetHostName();

// The host part of an address text that may carry a port: a whole IPv6 text in
// its normalised form, "[v6]:port" as the text between the brackets, else the
// text before the last ":".
std::wstring NormalizeIPv6Address(const std::wstring& text);
// The decimal port after the last ":": digits only, at most 65535.
std::optional<std::uint16_t> ParsePortSuffix(const std::wstring& text);
// "host:port", with an IPv6 host in brackets.
std::wstring MakeHostPortString(const std::wstring& host, int port);
// Dotted text of an IPv4 address given as a number in host order.
std::wstring IPv4ToString(std::uint32_t address);
// The address of a text; 0.0.0.0 when the text is no address.
boost::asio::ip::address AddressFromString(const std::wstring& text);

// The user agent of the HTTP client.
extern const std::wstring HttpUserAgent;

}  // namespace oxhelper
