/*
 * Asks the master for a client's UDP connectivity and turns the text answer into a record.
 * GetUDPConnectivity hands over the command with a lambda, which runs ParseUDPConnectivity on the
 * response and passes the record to the caller's callback. The answer is cut at '+' into parts,
 * and a bad number in it costs its own value or group, not the whole record.
 */
#include "network/master/CMasterConnector.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Oxbrindle_ClientFunctions {
namespace {

// A decimal number of at most `max`; none for anything else (signs, blanks,
// an empty text, a larger value).
std::optional<std::uint32_t> UdpAnswerNumber(const std::wstring& text, std::uint32_t max) {
  // Ten digits reach at most 9999999999, which fits the 64-bit sum, so it cannot wrap before the
  // comparison with `max`. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

oxhelper::oxudp::UdpConnectivity CMasterConnector::ParseUDPConnectivity(const oxhelper::MasterResponse& response) {
  oxhelper::oxudp::UdpConnectivity record;
  if (response.errorCode != 0) return record;
  const std::vector<std::wstring> parts = oxhelper::SplitAtEvery(response.text, L'+');
  const std::vector<std::wstring> fields = oxhelper::SplitAtEvery(parts[0], L':');
  if (response.text == L"UNKNOWN" || fields.size() < 2) return record;

  // From here the record counts as a real answer, even when numbers further on are refused.
  record.isDefault = false;
  if (parts.size() > 1) {
    const std::vector<std::wstring> numbers = oxhelper::SplitAtEvery(parts[1], L':');
    const auto field = [&](std::size_t n, std::uint32_t max) {
      return n <= numbers.size() ? UdpAnswerNumber(numbers[n - 1], max) : std::nullopt;
    };
    // A P1 or P2 above 255 is refused like a field that is no number: a
    // different small number read from it would be a wrong value.
    const std::optional<std::uint32_t> p1 = field(1, 0xFF);
    // Each number is tried only after the one before it was accepted, so a valid p3 implies valid
    // p1 and p2. For "5:6:x", p2 is stored as 6, while p1 and p3 keep their defaults and the
    // failure is logged.
    const std::optional<std::uint32_t> p2 = p1 ? field(2, 0xFF) : std::nullopt;
    const std::optional<std::uint32_t> p3 = p2 ? field(3, 0xFFFF) : std::nullopt;
    if (p2) record.p2 = static_cast<std::uint8_t>(*p2);
    if (p3) {
      record.p1 = static_cast<std::uint8_t>(*p1);
      record.p3 = static_cast<std::uint16_t>(*p3);
    } else {
      oxhelper::LogText(L"UDPInitPorts: parse segments[1] failed!", 300);
    }
  }
  if (parts.size() > 2) {
    if (const std::optional<std::uint32_t> p4 = UdpAnswerNumber(parts[2], 0xFFFF)) {
      record.p4 = static_cast<std::uint16_t>(*p4);
    } else {
      oxhelper::LogText(L"UDPInitPorts: parse segments[2] failed!", 300);
    }
  }
  record.firstField = oxhelper::WStringToString(fields[0]);
  record.ports.assign(oxhelper::oxudp::UdpConnectivity::kPortEntries, 0);
  // With the fields "a:10:20" and kPortEntries of at least 3, last is 3, so entry 0 gets 10 and
  // entry 1 gets 20. A refused port is logged and its entry stays 0, so later ports keep their
  // positions.
  const std::size_t last = std::min(fields.size(), oxhelper::oxudp::UdpConnectivity::kPortEntries);
  // Field n + 2 (counting from 1, field 1 the address) fills entry n.
  for (std::size_t n = 0; n + 2 <= last; ++n) {
    if (const std::optional<std::uint32_t> port = UdpAnswerNumber(fields[n + 1], 0xFFFF)) {
      record.ports[n] = static_cast<std::uint16_t>(*port);
    } else {
      oxhelper::LogException(L"CMasterConnector::GetUDPConnectivity",
                             std::invalid_argument("port is not a 16-bit number"));
    }
  }
  return record;
}

void CMasterConnector::GetUDPConnectivity(std::int32_t clientId, std::int32_t threadId,
                                          UdpConnectivityCallback callback, std::int32_t protocol,
                                          const std::optional<oxhelper::ProxyOptions>& proxy) {
  oxhelper::MasterCommand command;
  command.AddString(L"F", L"GetUDPConnectivity");
  command.AddInt(L"ClientID", clientId);
  command.AddInt(L"ThreadID", threadId);
  // An error response reaches the callback too, as a record left at its defaults.
  auto answer = [callback = std::move(callback)](oxhelper::MasterResponse& response) {
    const oxhelper::oxudp::UdpConnectivity record = ParseUDPConnectivity(response);
    if (callback) callback(record);
  };
  oxasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(answer), std::move(command), protocol,
                                                                      proxy, false);
}

}  // namespace Oxbrindle_ClientFunctions
