/*
 * Finds the hardware addresses of the default gateways by parsing two text tables of the kernel.
 * The routing table yields gateway addresses as dotted text, and that text is the key for picking
 * lines of the ARP cache. The file openers only wrap the static stream readers, which hold the
 * parsing and split each line with the same helper. The base class chains the two steps when it
 * checks the gateways.
 */
#include "network/udp/UdpFirewallConsiderationAndroid.h"

#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxnetwork {

namespace {

// The fields of a line; a run of tabs and spaces is one separator.
std::vector<std::string_view> SplitFirewallLine(std::string_view line) {
  // The fields are views into the caller's line, so they hold only until that string changes or
  // goes away.
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    // The last field has no separator after it; the search then gives npos, which the minimum cuts
    // back to the line's length.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

// A hexadecimal number as the stream reads it (what follows it is ignored);
// throws when there is none or when it needs more than 32 bits.
std::uint32_t ReadHexField(std::string_view field) {
  std::istringstream in{std::string(field)};
  // The value is read into 64 bits so that one too large for 32 bits can be told apart: 1FFFFFFFF
  // is read whole and then rejected below.
  std::uint64_t value = 0;
  in >> std::hex >> value;
  // The stream also fails on a number that does not fit 64 bits, so that case ends here and not at
  // the range check.
  if (in.fail()) throw std::invalid_argument("Invalid input for conversion.");
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("Input out of range");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

UdpFirewallConsiderationAndroid::UdpFirewallConsiderationAndroid(boost::asio::io_context& io,
                                                                 std::shared_ptr<oxhelper::ISettings> settings,
                                                                 Paths paths, OnlineStateQuery onlineState,
                                                                 const oxhelper::DeadlineTimerFactory& timers)
    : UdpFirewallConsiderationBase(io, std::move(settings), std::move(onlineState), timers),
      m_paths(std::move(paths)) {}

UdpFirewallConsiderationAndroid::~UdpFirewallConsiderationAndroid() = default;

std::set<std::string> UdpFirewallConsiderationAndroid::GetDefaultGateways() {
  // The file is opened anew on each call, so the answer follows the routes of the moment.
  std::ifstream routes(m_paths.route);
  if (!routes.is_open()) {
    oxhelper::LogText(L"FirewallConsideration: Unable to open routing information.", 300);
    return {};
  }
  return ReadDefaultGateways(routes);
}

std::vector<oxhelper::MACaddress> UdpFirewallConsiderationAndroid::GetGatewayMacAddresses(
    const std::set<std::string>& gateways) {
  std::ifstream cache(m_paths.arp);
  if (!cache.is_open()) {
    oxhelper::LogText(L"FirewallConsideration: Unable to open cache file.", 300);
    return {};
  }
  return ReadGatewayMacAddresses(cache, gateways);
}

std::set<std::string> UdpFirewallConsiderationAndroid::ReadDefaultGateways(std::istream& routes) {
  std::set<std::string> gateways;
  std::string line;
  if (!std::getline(routes, line)) return gateways;  // the column header
  while (std::getline(routes, line)) {
    const std::vector<std::string_view> fields = SplitFirewallLine(line);
    // The fields at index 1 (destination) and 2 (gateway) are read below, so shorter lines are
    // passed over without a log entry.
    if (fields.size() < 3) continue;
    std::uint32_t gateway = 0;
    try {
      // A destination of 00000000 marks a default route. This conversion shares the try block with
      // the gateway's, so a bad destination is logged under the same message.
      if (ReadHexField(fields[1]) != 0) continue;  // only default routes
      gateway = ReadHexField(fields[2]);
    } catch (const std::exception& e) {
      oxhelper::LogException(L"FirewallConsideration: Invalid input for gw.", e);
      continue;
    }
    // The kernel writes the address in its little-endian form.
    const std::string text = (boost::format("%u.%u.%u.%u") % (gateway & 0xFF) % ((gateway >> 8) & 0xFF) %
                              ((gateway >> 16) & 0xFF) % (gateway >> 24))
                                 .str();
    gateways.insert(text);
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"FirewallConsideration: Added default gateway %1%") % oxhelper::StringToWString(text), 70);
    }
  }
  return gateways;
}

std::vector<oxhelper::MACaddress> UdpFirewallConsiderationAndroid::ReadGatewayMacAddresses(
    std::istream& cache, const std::set<std::string>& gateways) {
  std::vector<oxhelper::MACaddress> macs;
  std::string line;
  if (!std::getline(cache, line)) return macs;  // the column header
  while (std::getline(cache, line)) {
    const std::vector<std::string_view> fields = SplitFirewallLine(line);
    // The first field is compared as text, so the gateways must be in the plain dotted form that
    // ReadDefaultGateways builds. The hardware address is at index 3, hence at least four fields.
    if (fields.size() <= 3 || gateways.count(std::string(fields[0])) == 0) continue;
    try {
      // An exception from the parsing is caught inside the loop, so a bad entry costs its own line
      // and the reading goes on.
      const oxhelper::MACaddress mac(oxhelper::StringToWString(fields[3]));
      if (oxhelper::GetLogLevel() <= 70) {
        oxhelper::LogFormatted(
            boost::wformat(L"FirewallConsideration: Added gateway mac %1%") % mac.ToString(1, false), 70);
      }
      macs.push_back(mac);
    } catch (const std::exception& e) {
      oxhelper::LogException(L"FirewallConsideration: Failed to read address.", e);
    }
  }
  return macs;
}

}  // namespace oxnetwork
