// Master answers (code, text, binary tail) into the four route-answer handlers.
// Byte 0 is the instant-support flags; the rest is the answer as it comes off
// the wire. Properties: every handler calls its callback exactly once; a route
// comes only from code 0 and a text beginning "CONNECT@" (for instant
// support also only with a readable or absent command); "OK" alone gives the
// report's status 1; a route answer keeps a binary tail only with J not 0.
#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/records/MasterResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::route_answer_fuzz {

bool IsConnect(const oxhelper::MasterResponse& response) {
  return response.errorCode == 0 && response.text.rfind(L"CONNECT@", 0) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1) return 0;
  using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
  const std::uint32_t flags = data[0];
  const oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(data + 1, size - 1);
  const bool connect = IsConnect(response);

  int calls = 0;
  CMasterConnectorAsio::HandleMasterResponseRequestRoute(
      [&](const oxnetwork::RequestRouteResponse& record) {
        ++calls;
        if (record.status == oxnetwork::kRouteStatusRoute && !connect) std::abort();
        if (!record.binaryTail.empty() && record.numberJ == 0) std::abort();
      },
      response);
  CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(
      [&](const oxnetwork::RequestInstantSupportResponse& record) {
        ++calls;
        if (record.status != oxnetwork::kRouteStatusRoute) {
          if (record.command) std::abort();
          return;
        }
        if (!connect) std::abort();
        oxhelper::BCommand check;
        const bool readable =
            response.binary.empty() ||
            check.DeserializeComplete(oxhelper::MakeByteArrayTuple(response.binary.data(), response.binary.size()));
        if (!readable || (record.command == nullptr) != response.binary.empty()) std::abort();
      },
      response, flags);
  CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(
      [&](const oxnetwork::ConnectToMeetingResponse& record) {
        ++calls;
        if (record.status == oxnetwork::kRouteStatusRoute && !connect) std::abort();
      },
      response);
  CMasterConnectorAsio::HandleMasterResponseServerUnavailable(
      [&](const oxnetwork::ServerUnavailableResponse& record) {
        ++calls;
        if (record.status == 1 && !(response.errorCode == 0 && response.text == L"OK")) std::abort();
      },
      response);
  if (calls != 4) std::abort();
  return 0;
}

}  // namespace oxfuzz::route_answer_fuzz
