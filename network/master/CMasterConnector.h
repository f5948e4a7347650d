#pragma once
// The parameter lists of the login and registration requests: the lists this
// application puts into the request-builder slots, the built-in lists used
// while a slot is empty, and the machine identifiers they share. The values
// come from the published machine settings, the machine identifier (MID) and
// the values of the network start. A machine identifier that is missing or
// whose history lacks an entry is logged; the request goes without those
// parameters rather than not at all.

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/ProxyOptions.h"
#include "network/records/MasterCommand.h"
#include "network/records/MasterResponse.h"
#include "network/records/UdpConnectivity.h"

#include <functional>
#include <optional>

namespace oxhelper {
class ISettings;
}

namespace Oxbrindle_ClientFunctions {

class CMasterConnector {
 public:
  CMasterConnector() = delete;

  // The login list of this application.
  static oxhelper::MasterCommand LoginUser();
  // The register list of this application.
  static oxhelper::MasterCommand RegisterUser();
  // The lists used while the builder slots are empty.
  static oxhelper::MasterCommand BuiltInLoginUser();
  static oxhelper::MasterCommand BuiltInRegisterUser();

  // MID, MIDv, MIDHistory, sMIDv, MIDf, SRO, AGUID, IGUID, RHASH, MIDFUP.
  static void AddMachineIdentifiers(oxhelper::MasterCommand& command);

  // "MIDInitiativeGUID", made anew when it is no GUID or all zero.
  static std::wstring GetInitiativeGUID();
  static void CreateInitiativeGUID();

  // Seconds since the process start.
  static std::int64_t GetRuntimeSeconds();
  // The product kinds whose requests carry "TemporaryID": none in this edition.
  static bool IsEditionWithTemporaryID();

  // "GetUDPConnectivity" for the client and thread IDs (CMasterConnectorUdp.cpp);
  // the callback runs once with the record read from the answer.
  using UdpConnectivityCallback = std::function<void(const oxhelper::oxudp::UdpConnectivity&)>;
  static void GetUDPConnectivity(std::int32_t clientId, std::int32_t threadId, UdpConnectivityCallback callback,
                                 std::int32_t protocol, const std::optional<oxhelper::ProxyOptions>& proxy);
  static oxhelper::oxudp::UdpConnectivity ParseUDPConnectivity(const oxhelper::MasterResponse& response);
};

}  // namespace Oxbrindle_ClientFunctions
