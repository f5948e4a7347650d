#pragma once
// The answer records of the route requests to the master ("RequestRoute2",
// "RequestInstantSupport", "ConnectToMeeting") and of the report of an
// unreachable router ("ServerUnavailable").
//
// A route answer "CONNECT@<router>_A_B_C_..." names the router to connect to
// and the numbers the session keeps: A is the session-mode time-out in
// seconds, C the route value (handed back as "ActionID" when the router
// cannot be reached), H the stream-limit text. The other numbers and flags
// are handed unchanged to the session.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/GenericSessionIdentifier.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

// Status of a route answer.
inline constexpr std::int32_t kRouteStatusOther = 0;  // meetings only: an answer of its own
inline constexpr std::int32_t kRouteStatusRoute = 1;
inline constexpr std::int32_t kRouteStatusNoRoute = 2;
inline constexpr std::int32_t kRouteStatusFailed = 3;

// The fields every route answer shares.
struct RouteAnswerFields {
  std::int32_t status = kRouteStatusFailed;
  std::wstring routerAddress;
  std::wstring reason;
  std::int32_t numberA = 0;  // session-mode time-out (s)
  std::int32_t numberB = 0;
  std::int32_t numberC = 0;  // route value
  std::uint8_t smallD = 0;
  std::uint8_t smallE = 0;  // mode byte
  std::int32_t numberF = 0;
  std::int32_t numberG = 0;
  std::wstring textH;  // stream-limit text
  std::wstring routerDnsName;

  // The router DNS name when "ConnectToDNSNames" is on and the name is not
  // empty, else the router address.
  std::wstring GetRouterAddress() const;
};

struct RequestRouteResponse : RouteAnswerFields {
  bool flagI = false;
  std::int32_t numberJ = 0;   // the partner's device ID
  std::int32_t numberE0 = 0;  // small number E before its division by 10000
  std::vector<std::uint8_t> binaryTail;  // kept only when J is not 0
};

struct RequestInstantSupportResponse : RouteAnswerFields {
  bool flagI = false;
  // The answer's binary part; empty when there is none or it is not exactly
  // one command.
  std::shared_ptr<oxhelper::BCommand> command;
};

struct ConnectToMeetingResponse : RouteAnswerFields {
  oxhelper::MeetingIdentifier meetingIdentifier;
  std::int32_t numberK = 0;
  std::int32_t numberL = 0;
  bool flagM = false;
};

struct ServerUnavailableResponse {
  // 1 "OK", 2 failed, 0 another answer.
  std::int32_t status = 2;
};

}  // namespace oxnetwork
