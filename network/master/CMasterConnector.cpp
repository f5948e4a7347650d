/*
 * Builds the parameter lists for logging in to the master and registering with it. Each list
 * starts as an empty command and gathers values from the machine settings, the machine identifier
 * and the platform, with session statistics added for logins. A missing source costs its own
 * parameters or leaves a default in their place, and the list is still returned. Building can also
 * change settings: LoginUser empties the stored keep-alive performance, and a missing initiative
 * GUID is created and stored.
 */
#include "network/master/CMasterConnector.h"

#include <exception>

#include <boost/format.hpp>
#include <boost/uuid/uuid.hpp>

#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/TimeUtils.h"
#include "core/runtime/Uuid.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MID.h"
#include "core/settings/MachineSettings.h"
#include "network/master/NetworkStartValues.h"

namespace Oxbrindle_ClientFunctions {

namespace {

namespace GK = oxhelper::GlobalSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

// May be null; the users in this file check for that or pass it on to a helper that does.
std::shared_ptr<oxnetwork::MachineSettings> MasterConnectorSettings() { return oxnetwork::GetGlobalMachineSettings(); }

// The attraction GUID in its standard form; empty when it is no GUID or all zero.
std::wstring MasterConnectorAttractionGuid(const oxhelper::ISettings& settings) {
  const boost::uuids::uuid guid = oxhelper::StringToUuid(settings.GetString(GK::MIDAttractionGUID));
  if (guid.is_nil()) return {};
  return oxhelper::UuidToString(guid, oxhelper::kUuidFormatDashes);
}

// Gives 0 only for MachineSettings with SRO off. Null settings, or another ISettings class, fail
// the cast and give 1.
std::int32_t MasterConnectorSro(const oxhelper::ISettings* settings) {
  const auto* machine = dynamic_cast<const oxnetwork::MachineSettings*>(settings);
  return machine != nullptr && machine->IsSROOff() ? 0 : 1;
}

// Without a statistics record the count is 0, so login lists carry NoOfActiveKeepalive either way.
std::int32_t MasterConnectorActiveKeepAlives() {
  const auto record = oxnetwork::GetSessionStatisticsRecord();
  return record ? record->GetActiveKeepAliveCount() : 0;
}

// The identifier texts; nothing (logged) when there is no machine identifier
// or its history lacks the entry asked for.
struct MasterConnectorMidValues {
  std::shared_ptr<oxhelper::MID> mid;
  std::wstring current;
  // Tells a successful read from a failed one, which an empty `current` alone could not.
  bool hasCurrent = false;
};

MasterConnectorMidValues ReadMasterConnectorMid(const wchar_t* caller) {
  MasterConnectorMidValues values;
  values.mid = oxhelper::MID::GetInstance();
  if (!values.mid) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: no machine identifier, its parameters are left out") % caller, 300);
    return values;
  }
  // A failure here costs only `current`: `mid` stays set, so callers can still send the history
  // and the supported version.
  try {
    values.current = values.mid->GetCurrentMID();
    values.hasCurrent = true;
  } catch (const std::exception& e) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: machine identifier of version %2% not found, MID is left out") %
                               caller % values.mid->GetVersion(),
                           300);
  }
  return values;
}

}  // namespace

std::int64_t CMasterConnector::GetRuntimeSeconds() {
  // Both terms are whole seconds, made signed before the subtraction so that a later start time
  // gives a negative result instead of wrapping. A tick count of 125900 ms and a start at 100 s
  // give 125 - 100 = 25.
  return static_cast<std::int64_t>(oxhelper::GetTickCountMs() / 1000) -
         static_cast<std::int64_t>(oxhelper::GetStartTimeSeconds());
}

// While this is false, the TemporaryID branches in LoginUser and RegisterUser add nothing.
bool CMasterConnector::IsEditionWithTemporaryID() { return false; }

// Replaces whatever GUID is stored, so a caller that wants to keep a valid one goes through
// GetInitiativeGUID. Does nothing without settings.
void CMasterConnector::CreateInitiativeGUID() {
  if (const auto settings = MasterConnectorSettings()) {
    settings->SetProperty(GK::MIDInitiativeGUID, SettingsValue(oxhelper::GenerateUuidString(oxhelper::kUuidFormatBraces)),
                          false, oxhelper::ChangedByLogic);
  }
}

std::wstring CMasterConnector::GetInitiativeGUID() {
  const auto settings = MasterConnectorSettings();
  if (!settings) return {};
  // The setting is read again after this check, so a GUID created here is the one returned.
  if (oxhelper::StringToUuid(settings->GetString(GK::MIDInitiativeGUID)).is_nil()) CreateInitiativeGUID();
  return settings->GetString(GK::MIDInitiativeGUID);
}

// Three outcomes: with a full identifier all parameters go out; when the history lacks the current
// entry only MID is missing; with no identifier just MIDf, SRO, IGUID and a valid AGUID remain.
// IGUID is added even when its text is empty, as it is without settings.
void CMasterConnector::AddMachineIdentifiers(oxhelper::MasterCommand& command) {
  const auto settings = MasterConnectorSettings();
  const MasterConnectorMidValues values = ReadMasterConnectorMid(L"CMasterConnector::AddMachineIdentifiers()");
  if (values.hasCurrent) command.AddString(L"MID", values.current);
  if (values.mid) {
    command.AddInt(L"MIDv", values.mid->GetVersion());
    command.AddString(L"MIDHistory", oxhelper::MID::FormatHistory(values.mid->GetHistory()));
    command.AddInt(L"sMIDv", values.mid->GetSupportedVersion());
  }
  command.AddInt(L"MIDf", 256);
  command.AddInt(L"SRO", MasterConnectorSro(settings.get()));
  if (settings) {
    const std::wstring attraction = MasterConnectorAttractionGuid(*settings);
    if (!attraction.empty()) command.AddString(L"AGUID", attraction);
  }
  command.AddString(L"IGUID", GetInitiativeGUID());
  if (values.mid) {
    command.AddString(L"RHASH", values.mid->GetRebootHash());
    // Sent even when 0, unlike in LoginUser.
    command.AddInt(L"MIDFUP", static_cast<std::int32_t>(values.mid->GetForceUpdate()));
  }
}

oxhelper::MasterCommand CMasterConnector::LoginUser() {
  oxhelper::MasterCommand command;
  const auto settings = MasterConnectorSettings();
  command.AddString(L"F", L"Login");
  command.AddInt(L"Runtime", static_cast<std::int32_t>(GetRuntimeSeconds()));
  if (settings) {
    const std::wstring router = settings->GetString(CK::CustomRouter);
    if (!router.empty()) command.AddString(L"Router", router);
    const std::int32_t protocol = settings->GetInt(MK::ConnectionProtocol);
    // One setting drives both flags, so at most one is 1: protocol 8 gives TCPOUT 1 and PORT443OUT
    // 0, protocol 4 the reverse, and another value gives 0 for both.
    command.AddInt(L"TCPOUT", protocol == 8 ? 1 : 0);
    command.AddInt(L"PORT443OUT", protocol == 4 ? 1 : 0);
  }
  command.AddInt(L"HTTPOUT", 1);
  command.AddString(L"Client", oxhelper::GetProductShortCode());
  if (settings) {
    command.AddString(L"V", settings->GetString(GK::Version));
    const std::wstring performance = settings->GetString(MK::LastKeepalivePerformance);
    if (!performance.empty()) {
      command.AddString(L"LastKeepalivePerformance", performance);
      // Emptied once it is in the list, so the next login does not repeat it. From here on this
      // command holds the value, and it is lost if the command is dropped.
      settings->SetProperty(MK::LastKeepalivePerformance, SettingsValue(std::wstring()), false,
                            oxhelper::ChangedByLogic);
    }
  }
  command.AddInt(L"NoOfActiveKeepalive", MasterConnectorActiveKeepAlives());
  command.AddString(L"Language", oxnetwork::GetNetworkLanguage());
  if (settings) {
    command.AddInt(L"HideOnlineStatus", settings->GetBool(CK::HideOnlineStateOfOX) ? 1 : 0);
    command.AddInt(L"SupportedFeatures", static_cast<std::int32_t>(oxhelper::GetSupportedFeatures(*settings)));
  }
  if (const auto record = oxnetwork::GetSessionStatisticsRecord()) {
    const std::wstring error = record->TakeLastKeepAliveError();
    if (!error.empty()) command.AddString(L"LastKeepaliveError", error);
  }
  command.AddString(L"OS", oxhelper::GetOSVersionString());
  if (settings) {
    const std::wstring oemId = oxclientbase::GetOEMIDSetting(settings);
    if (oxclientbase::IsValidOEMID(oemId)) command.AddString(L"OEMID", oemId);
    if (oxhelper::IsEditionIn3_11_12_24()) {
      const std::wstring customId = settings->GetString(CK::CustomID);
      // An empty CustomID is logged and left out; the login list is still completed.
      if (customId.empty()) {
        oxhelper::LogText(L"CMasterConnector::LoginUser(): no CustomID!", 300);
      } else {
        command.AddString(L"CustomID", customId);
      }
    }
  }
  if (IsEditionWithTemporaryID()) command.AddString(L"TemporaryID", L"1");
  if (settings) command.AddInt(L"UseDNSNames", settings->GetBool(MK::ConnectToDNSNames) ? 1 : 0);
  const MasterConnectorMidValues values = ReadMasterConnectorMid(L"CMasterConnector::LoginUser()");
  // Adds the identifier parameters itself instead of calling AddMachineIdentifiers: MID and MIDv
  // are not part of this list, and the order differs.
  if (values.mid) {
    command.AddInt(L"sMIDv", values.mid->GetSupportedVersion());
    command.AddString(L"MIDHistory", oxhelper::MID::FormatHistory(values.mid->GetHistory()));
  }
  command.AddInt(L"MIDf", 256);
  if (settings) {
    const std::wstring attraction = MasterConnectorAttractionGuid(*settings);
    if (!attraction.empty()) command.AddString(L"AGUID", attraction);
  }
  command.AddString(L"IGUID", GetInitiativeGUID());
  if (values.mid) command.AddString(L"RHASH", values.mid->GetRebootHash());
  command.AddInt(L"SRO", MasterConnectorSro(settings.get()));
  if (values.mid) {
    const std::uint32_t forceUpdate = values.mid->GetForceUpdate();
    // Left out when 0, so the parameter appears only when there is a value to report.
    if (forceUpdate != 0) command.AddInt(L"MIDFUP", static_cast<std::int32_t>(forceUpdate));
  }
  return command;
}

oxhelper::MasterCommand CMasterConnector::BuiltInLoginUser() {
  oxhelper::MasterCommand command;
  const auto settings = MasterConnectorSettings();
  // Read once and used twice below, so ID always equals GWID and IC equals GWIC. Without settings
  // all four are 0.
  const std::int32_t clientId = settings ? settings->GetCachedClientID() : 0;
  const std::int32_t clientIc = settings ? settings->GetInt(GK::ClientIC) : 0;
  command.AddString(L"F", L"Login");
  command.AddInt(L"Keepalive", 1);
  command.AddInt(L"Runtime", static_cast<std::int32_t>(GetRuntimeSeconds()));
  // The three connection flags are constants here and do not follow the ConnectionProtocol setting
  // as LoginUser's do.
  command.AddInt(L"TCPOUT", 1);
  command.AddInt(L"HTTPOUT", 2);
  command.AddInt(L"PORT443OUT", 1);
  command.AddString(L"Client", L"OX");
  if (settings) command.AddString(L"V", settings->GetCachedVersion());
  command.AddInt(L"NoOfActiveKeepalive", MasterConnectorActiveKeepAlives());
  command.AddInt(L"ID", clientId);
  command.AddInt(L"IC", clientIc);
  AddMachineIdentifiers(command);
  command.AddInt(L"GWID", clientId);
  command.AddInt(L"GWIC", clientIc);
  return command;
}

oxhelper::MasterCommand CMasterConnector::BuiltInRegisterUser() {
  oxhelper::MasterCommand command;
  const auto settings = MasterConnectorSettings();
  command.AddString(L"F", L"Reg");
  AddMachineIdentifiers(command);
  if (const auto mid = oxhelper::MID::GetInstance()) {
    // Kept in a local because `first` points into it and is used after the lookup. The entry for
    // version 0 is sent as MAC, whatever the current version is.
    const oxhelper::MID::History history = mid->GetHistory();
    const auto first = history.find(0);
    if (first != history.end()) {
      command.AddString(L"MAC", first->second);
    } else {
      oxhelper::LogText(L"CMasterConnector::RegisterUser(): machine identifier of version 0 not found, MAC is left out",
                        300);
    }
  }
  if (settings) command.AddInt(L"IC", settings->GetInt(GK::ClientIC));
  command.AddString(L"OS", oxhelper::GetOSVersionString());
  return command;
}

// Extends the built-in list, so a parameter added there reaches both register lists. The two login
// lists, in contrast, are built separately and need a change in each.
oxhelper::MasterCommand CMasterConnector::RegisterUser() {
  oxhelper::MasterCommand command = BuiltInRegisterUser();
  if (IsEditionWithTemporaryID()) command.AddString(L"TemporaryID", L"1");
  return command;
}

}  // namespace Oxbrindle_ClientFunctions
