#pragma once
// What the network side reports about a session's connection (the
// connection-information command, class 2 type 12) and the partner's
// bandwidth reports, kept for the user interface and written back into the
// session's connection parameters.
//
// Connection information: 1 and 2 (int64) and 3 (text) describe the
// connection and are taken only together, when both numbers are above 0 and
// the text is not empty; 4, 5 and 10 (uint32) are the partner values (a
// change fires hub event 1072); 6 the local-connection flag; 7 (int32), 8
// and 9 (texts) further values; 11 a flag.
//
// Threads: owned by the session's endpoint and touched on its strand only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ObservableProperty.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {
class CConnectParam;
class CEventHub;
}  // namespace oxshared

namespace oxbasesession {

class BaseSessionInformation {
 public:
  // The kinds of the two bandwidth records of the connection parameters.
  static constexpr std::uint32_t kCapacityRecord = 1;
  static constexpr std::uint32_t kRoundTripRecord = 2;

  // The settings are the user settings ("ShowInfo", "ClientIdOfSession");
  // the hub is where this record fires its events.
  BaseSessionInformation(std::shared_ptr<oxshared::CConnectParam> connectParam,
                         std::shared_ptr<oxhelper::ISettings> settings, std::shared_ptr<oxshared::CEventHub> eventHub);
  BaseSessionInformation(const BaseSessionInformation&) = delete;
  BaseSessionInformation& operator=(const BaseSessionInformation&) = delete;
  ~BaseSessionInformation();

  // Assigns the three connection properties in this order.
  void SetConnectionInfo(std::int64_t value1, std::int64_t value2, const std::wstring& text);
  void HandleConnectionInfo(const oxhelper::BCommand& command);
  // The elements of a capacity report: the record (1, smallest weight,
  // smallest value) over the elements with a value and a positive weight,
  // and hub event 1040 with that value when the weight is above 1. A report
  // in which no element takes part changes nothing.
  void ApplyClientCapacities(const std::vector<oxhelper::ClientBandwidthResult>& list);
  // The elements of a round-trip report: the record (2, smallest weight,
  // largest value) when an element takes part.
  void ApplyClientRtts(const std::vector<oxhelper::ClientBandwidthResult>& list);

  const oxhelper::ReadOnlyObservableProperty<bool>& GetPartnerInfoReceivedProperty() const {
    return m_partnerInfoReceived;
  }
  // Set true when the partner's information command has been processed.
  void SetPartnerInfoReceived(bool received) { m_partnerInfoReceived.Set(received); }
  const oxhelper::ReadOnlyObservableProperty<long long>& GetConnectionValue1() const { return m_connectionValue1; }
  const oxhelper::ReadOnlyObservableProperty<long long>& GetConnectionValue2() const { return m_connectionValue2; }
  const oxhelper::ReadOnlyObservableProperty<std::wstring>& GetConnectionText() const { return m_connectionText; }
  bool GetConnectionFlag11() const { return m_connectionFlag11; }

  // Writes the connection facts of a connection-information command into the
  // connection parameters and gives their participant manager its own
  // participant (own ID from the settings, or the local address for a local
  // connection).
  static void UpdateConnectParamWithConnectionInfo(const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                                                   const oxhelper::BCommand& command,
                                                   const std::shared_ptr<oxhelper::ISettings>& settings,
                                                   const std::shared_ptr<oxshared::CEventHub>& eventHub);

 private:
  const std::shared_ptr<oxshared::CConnectParam> m_connectParam;
  oxhelper::ObservableProperty<long long> m_connectionValue1{0};
  oxhelper::ObservableProperty<long long> m_connectionValue2{0};
  oxhelper::ObservableProperty<std::wstring> m_connectionText;
  bool m_connectionFlag11 = false;
  oxhelper::ObservableProperty<bool> m_partnerInfoReceived{false};
  const std::shared_ptr<oxshared::CEventHub> m_eventHub;
  const std::shared_ptr<oxhelper::ISettings> m_settings;
};

}  // namespace oxbasesession
