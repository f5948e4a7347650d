/*
 * Turns connection-information commands and bandwidth lists into state held in three places: this
 * object's own members, the shared connection parameters and the user settings.
 * HandleConnectionInfo takes a command through all three, writing the connection parameters
 * through the static update function before it looks at the display setting. The two Apply
 * functions reduce a list to one record by the same filter, keeping the least favourable value and
 * the smallest weight. Connection parameters, settings and hub may each be null; the work that
 * needs a missing one is left out.
 */
#include "app/sessions/BaseSessionInformation.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace oxbasesession {
namespace {

enum ConnectionInfoParam : std::uint8_t {
  Param_Value1 = 1,
  Param_Value2 = 2,
  Param_Text = 3,
  Param_PartnerValue4 = 4,
  Param_PartnerValue5 = 5,
  Param_LocalConnection = 6,
  Param_Value7 = 7,
  Param_Text8 = 8,
  Param_Text9 = 9,
  Param_PartnerValue10 = 10,
  Param_Flag11 = 11,
};

// A partner value above 10 is read in units of 10000; these values switch
// the connection information display off.
constexpr std::uint32_t kScaledAbove = 10;
constexpr std::uint32_t kScale = 10000;

// Integer division drops the remainder, so 20000 to 29999 all count as 2. For example 35000
// becomes 3 and switches the display off, 10 stays 10 and does not, and 11 becomes 0 and does not
// either.
bool SwitchesShowInfoOff(std::uint32_t value) {
  if (value > kScaledAbove) value /= kScale;
  return value == 2 || value == 3 || value == 9;
}

// Sets a partner value from its parameter; true when the value changed.
template <typename Getter, typename Setter>
bool TakePartnerValue(const oxhelper::BCommand& command, std::uint8_t id, oxshared::CConnectParam& param, Getter getter,
                      Setter setter) {
  const auto [found, value] = command.GetParamUInt(id);
  if (found == 0) return false;
  // The old value has to be read before the setter runs; afterwards the comparison could not show
  // a change.
  const bool changed = (param.*getter)() != value;
  (param.*setter)(value);
  return changed;
}

// An element takes part when it has a value and a positive weight.
bool TakesPart(const oxhelper::ClientBandwidthResult& element) { return element.value != 0 && element.reliability > 0; }

}  // namespace

BaseSessionInformation::BaseSessionInformation(std::shared_ptr<oxshared::CConnectParam> connectParam,
                                               std::shared_ptr<oxhelper::ISettings> settings,
                                               std::shared_ptr<oxshared::CEventHub> eventHub)
    : m_connectParam(std::move(connectParam)), m_eventHub(std::move(eventHub)), m_settings(std::move(settings)) {}

BaseSessionInformation::~BaseSessionInformation() = default;

void BaseSessionInformation::SetConnectionInfo(std::int64_t value1, std::int64_t value2, const std::wstring& text) {
  m_connectionValue1.Set(value1);
  m_connectionValue2.Set(value2);
  m_connectionText.Set(text);
}

void BaseSessionInformation::HandleConnectionInfo(const oxhelper::BCommand& command) {
  const std::int64_t value1 = command.GetParamInt64(Param_Value1).second;
  const std::int64_t value2 = command.GetParamInt64(Param_Value2).second;
  const std::wstring text = command.GetParamString(Param_Text).second;
  if (value1 > 0 && value2 > 0 && !text.empty()) SetConnectionInfo(value1, value2, text);

  if (const auto [found, flag] = command.GetParamBool(Param_Flag11); found != 0) m_connectionFlag11 = flag;

  if (m_connectParam) UpdateConnectParamWithConnectionInfo(m_connectParam, command, m_settings, m_eventHub);

  // This code only switches ShowInfo off; once it is off, later commands stop here and nothing in
  // this function turns it on again.
  if (!m_settings || !m_settings->GetBool(oxshared::UserSettingsKeys::ShowInfo)) return;
  for (const std::uint8_t id : {Param_PartnerValue5, Param_PartnerValue4, Param_PartnerValue10}) {
    const auto [found, value] = command.GetParamUInt(id);
    if (found == 0) continue;
    if (SwitchesShowInfoOff(value)) {
      m_settings->SetProperty(oxshared::UserSettingsKeys::ShowInfo, false, false, oxhelper::ChangedByLogic);
      return;
    }
  }
}

void BaseSessionInformation::UpdateConnectParamWithConnectionInfo(
    const std::shared_ptr<oxshared::CConnectParam>& connectParam, const oxhelper::BCommand& command,
    const std::shared_ptr<oxhelper::ISettings>& settings, const std::shared_ptr<oxshared::CEventHub>& eventHub) {
  if (!connectParam) return;
  oxshared::CConnectParam& param = *connectParam;
  using Param = oxshared::CConnectParam;
  bool changed =
      TakePartnerValue(command, Param_PartnerValue4, param, &Param::GetPartnerValue4, &Param::SetPartnerValue4);
  // The operator |= evaluates its right side even when changed is already true. With a
  // short-circuiting || a new value 4 would keep values 5 and 10 from being stored.
  changed |= TakePartnerValue(command, Param_PartnerValue5, param, &Param::GetPartnerValue5, &Param::SetPartnerValue5);
  changed |=
      TakePartnerValue(command, Param_PartnerValue10, param, &Param::GetPartnerValue10, &Param::SetPartnerValue10);
  // Up to three changed values give one event, fired after all three are stored, so a listener
  // reads them together.
  if (changed && eventHub) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, param.GetSessionID());
    eventHub->FireEvent(oxshared::EventConnectionInformationChanged, properties);
  }

  // When the command lacks the flag, the branch below follows the value the connection parameters
  // already hold.
  if (const auto [found, local] = command.GetParamBool(Param_LocalConnection); found != 0) {
    param.SetDirectConnection(local);
  }
  std::int32_t ownId = 0;
  if (param.IsDirectConnection()) {
    ownId = static_cast<std::int32_t>(oxhelper::SelectLocalAddress());
  } else {
    ownId = settings ? settings->GetInt(oxclientbase::ClientSettingsKeys::ClientIdOfSession) : 0;
    if (ownId == 0) {
      oxhelper::LogText(L"BaseSessionInformation::UpdateConnectParamWithConnectionInfo: own Wendrake ID not available",
                        300);
    }
  }
  // An own ID of 0 is logged above but still goes into the identifier together with the session
  // ID.
  if (const std::shared_ptr<oxshared::ICommonParticipantManager> manager = param.GetParticipantManager()) {
    manager->SetMyParticipantIdentifier(
        oxhelper::ParticipantIdentifier::FromClientAndSession(ownId, param.GetSessionID()));
  }

  if (const auto [found, value] = command.GetParamInt(Param_Value7); found != 0) param.SetConnectionInfoValue7(value);
  if (const auto [found, text] = command.GetParamString(Param_Text8); found != 0) param.SetConnectionInfoText8(text);
  if (const auto [found, text] = command.GetParamString(Param_Text9); found != 0) param.SetConnectionInfoText9(text);
}

void BaseSessionInformation::ApplyClientCapacities(const std::vector<oxhelper::ClientBandwidthResult>& list) {
  // Both minima start at the type's largest number so that the first element taking part replaces
  // them; anyTookPart keeps these start values out of the record when none does.
  std::uint32_t smallestValue = std::numeric_limits<std::uint32_t>::max();
  std::int32_t smallestWeight = std::numeric_limits<std::int32_t>::max();
  bool anyTookPart = false;
  for (const oxhelper::ClientBandwidthResult& element : list) {
    if (!TakesPart(element)) continue;
    anyTookPart = true;
    smallestValue = std::min(smallestValue, element.value);
    smallestWeight = std::min(smallestWeight, element.reliability);
  }
  // Nothing measured: no record and no event, as for the round trips.
  if (!anyTookPart || !m_connectParam) return;
  // Value and weight may come from different elements: value 500 with weight 3 and value 200 with
  // weight 5 give weight 3 and value 200, while an element of value 0 is ignored whatever its
  // weight. The record is stored before the event fires, so a listener can already read it.
  m_connectParam->SetCapacityReport(
      oxshared::BandwidthReport{kCapacityRecord, static_cast<std::uint32_t>(smallestWeight), smallestValue});
  if (smallestWeight > 1 && m_eventHub) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, m_connectParam->GetSessionID());
    properties->SetUInt(oxshared::EventParam::Capacity, smallestValue);
    m_eventHub->FireEvent(oxshared::EventMinimumCapacityChanged, properties);
  }
}

void BaseSessionInformation::ApplyClientRtts(const std::vector<oxhelper::ClientBandwidthResult>& list) {
  // For round trips the worst value is the largest: 40 with weight 4 and 90 with weight 2 give
  // weight 2 and value 90. Zero can start the maximum because a value of 0 takes no part.
  std::uint32_t largestValue = 0;
  std::int32_t smallestWeight = std::numeric_limits<std::int32_t>::max();
  bool anyTookPart = false;
  for (const oxhelper::ClientBandwidthResult& element : list) {
    if (!TakesPart(element)) continue;
    anyTookPart = true;
    largestValue = std::max(largestValue, element.value);
    smallestWeight = std::min(smallestWeight, element.reliability);
  }
  if (!anyTookPart || !m_connectParam) return;
  m_connectParam->SetRoundTripReport(
      oxshared::BandwidthReport{kRoundTripRecord, static_cast<std::uint32_t>(smallestWeight), largestValue});
}

}  // namespace oxbasesession
