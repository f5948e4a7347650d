/*
 * Holds two fixed tables about remote-support command types and the lookups on them. The first
 * gives a type its name for log lines; the second leads from a received reply back to the request
 * it answers. The name table is shared by the whole process, whereas CreateRSAnswerTable builds a
 * new table per call, which the caller keeps and passes to GetAnsweredRSCommand. Neither lookup
 * fails on an unknown type: one falls back to the number, the other to 0.
 */
#include "core/commands/RSCommandHelper.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxhelper {

// The keys are written as plain numbers, so the compiler does not tie them to RSCommandType. A new
// or renumbered enum value needs the matching change here, or the log lines show a bare number or
// the wrong name.
const std::map<std::uint8_t, std::wstring>& RSCommandHelper::GetRSCommandNames() {
  // A function-local static is initialised once even when several threads make the first call, and
  // being const it can then be read without a lock. The reference handed out stays valid until
  // static objects are destroyed at exit.
  static const std::map<std::uint8_t, std::wstring> names{
      {0, L"RSCmdEmpty"},
      {1, L"RSCmdRequestSession"},
      {2, L"RSCmdRequestSessionResponse"},
      {3, L"RSCmdDiscoverModules"},
      {4, L"RSCmdDiscoverModulesResponse"},
      {5, L"RSCmdSetupComplete"},
      {6, L"RSCmdSetupCompleteResponse"},
      {7, L"RSCmdSubscribeModules"},
      {8, L"RSCmdSubscribeModulesResponse"},
      {9, L"RSCmdSubscribeModulesConfirmed"},
      {10, L"RSCmdUnsubscribeModules"},
      {11, L"RSCmdUnsubscribeModulesResponse"},
      {12, L"RSCmdSessionTeardown"},
      {13, L"RSCmdSessionTeardownResponse"},
      {14, L"RSCmdSessionSummary"},
      {15, L"RSCmdSessionEnd"},
      {16, L"RSCmdDeviceInfo"},
      {17, L"RSCmdMonitorData"},
      {18, L"RSCmdNudge"},
      {19, L"RSCmdOpenUri"},
      {20, L"RSCmdDiscoverProvidedFeatures"},
      {21, L"RSCmdDiscoverProvidedFeaturesResponse"},
      {22, L"RSCmdRequestProvidedFeatures"},
      {23, L"RSCmdRequestProvidedFeaturesResponse"},
      {24, L"RSCmdAppStateUpdate"},
      {25, L"RSCmdRequestInstalledApps"},
      {26, L"RSCmdRequestInstalledAppsResponse"},
      {27, L"RSCmdRequestAppIcon"},
      {28, L"RSCmdRequestAppIconResponse"},
      {29, L"RSCmdRequestAppInstallation"},
      {30, L"RSCmdRequestAppInstallationResponse"},
      {31, L"RSCmdRequestAppUninstallation"},
      {32, L"RSCmdRequestAppUninstallationResponse"},
      {33, L"RSCmdProcessStateUpdate"},
      {34, L"RSCmdRequestRunningProcesses"},
      {35, L"RSCmdRequestRunningProcessesResponse"},
      {36, L"RSCmdRequestStopProcesses"},
      {37, L"RSCmdRequestStopProcessesResponse"},
      {38, L"RSCmdRequestProcessIcon"},
      {39, L"RSCmdRequestProcessIconResponse"},
      {40, L"RSCmdSetProcessUpdateInterval"},
      {41, L"RSCmdSetProcessUpdateIntervalResponse"},
      {42, L"RSCmdWifiConfigurationOperation"},
      {43, L"RSCmdWifiConfigurationOperationResponse"},
      {44, L"RSCmdRequestSystemLog"},
      {45, L"RSCmdRequestSystemLogResponse"},
      {46, L"RSCmdRequestSystemLogUpdate"},
      {47, L"RSCmdRequestSystemLogUpdateResponse"},
      {48, L"RSCmdRequestScreenshot"},
      {49, L"RSCmdRequestScreenshotResponse"},
      {50, L"RSCmdSubscribeModulesConfirmedResponse"},
      {51, L"RSCmdEmailConfigurationOperation"},
      {52, L"RSCmdEmailConfigurationOperationResponse"},
      {53, L"RSCmdExchangeConfigurationOperation"},
      {54, L"RSCmdExchangeConfigurationOperationResponse"},
      {55, L"RSCmdMobileConfiguration"},
      {56, L"RSCmdMobileConfigurationResponse"},
      {57, L"RSCmdRequestAllLastMonitorData"},
      {58, L"RSCmdSendAccessControls"},
      {59, L"RSCmdSendFileStatisticsUpdate"},
      {60, L"RSCmdSendFileAllFilesReceived"},
      {61, L"RSCmdAskConfirmation"},
      {62, L"RSCmdAskConfirmationResponse"},
      {63, L"RSCmdExpandScreenGrabbing"},
      {64, L"RSCmdExpandScreenGrabbingResponse"},
  };
  return names;
}

// Type 18 finds its row and gives "RSCmdNudge"; type 65 has no row and gives "65", so a caller
// gets printable text for any byte.
std::wstring RSCommandHelper::GetRSCommandNameOrID(std::uint8_t rsCommandType) {
  const auto& names = GetRSCommandNames();
  const auto it = names.find(rsCommandType);
  if (it != names.end()) return it->second;
  // The level is tested first so that the message is not formatted when it would not be logged.
  if (GetLogLevel() <= 200) {
    LogFormatted(boost::wformat(L"RSCommandHelper::GetRSCommandNameOrID: Unknown rsCommandType: %1%") %
                     static_cast<unsigned>(rsCommandType),
                 200);
  }
  return std::to_wstring(static_cast<unsigned>(rsCommandType));
}

// The key is the received type, so a reply can answer only one kind of request; of two rows with
// the same key the map would keep one. The pairs cannot be computed from the numbers: 2 answers 1,
// but 50 answers 9 and 58 answers 58. A teardown runs through two rows, as 13 answers 12 and then
// 15 answers 13.
RSAnswerTable CreateRSAnswerTable() {
  return RSAnswerTable{
      {RSCmdRequestSessionResponse, RSCmdRequestSession},
      {RSCmdDiscoverModulesResponse, RSCmdDiscoverModules},
      {RSCmdSetupCompleteResponse, RSCmdSetupComplete},
      {RSCmdSubscribeModulesResponse, RSCmdSubscribeModules},
      {RSCmdSubscribeModulesConfirmedResponse, RSCmdSubscribeModulesConfirmed},
      {RSCmdUnsubscribeModulesResponse, RSCmdUnsubscribeModules},
      {RSCmdSessionTeardownResponse, RSCmdSessionTeardown},
      // The session end closes the teardown that the teardown response began.
      {RSCmdSessionEnd, RSCmdSessionTeardownResponse},
      {RSCmdDiscoverProvidedFeaturesResponse, RSCmdDiscoverProvidedFeatures},
      {RSCmdRequestProvidedFeaturesResponse, RSCmdRequestProvidedFeatures},
      {RSCmdRequestInstalledAppsResponse, RSCmdRequestInstalledApps},
      {RSCmdRequestAppIconResponse, RSCmdRequestAppIcon},
      {RSCmdRequestAppInstallationResponse, RSCmdRequestAppInstallation},
      {RSCmdRequestAppUninstallationResponse, RSCmdRequestAppUninstallation},
      {RSCmdRequestRunningProcessesResponse, RSCmdRequestRunningProcesses},
      {RSCmdRequestStopProcessesResponse, RSCmdRequestStopProcesses},
      {RSCmdRequestProcessIconResponse, RSCmdRequestProcessIcon},
      {RSCmdWifiConfigurationOperationResponse, RSCmdWifiConfigurationOperation},
      {RSCmdRequestSystemLogResponse, RSCmdRequestSystemLog},
      {RSCmdRequestSystemLogUpdateResponse, RSCmdRequestSystemLogUpdate},
      {RSCmdEmailConfigurationOperationResponse, RSCmdEmailConfigurationOperation},
      {RSCmdExchangeConfigurationOperationResponse, RSCmdExchangeConfigurationOperation},
      {RSCmdMobileConfigurationResponse, RSCmdMobileConfiguration},
      {RSCmdSendAccessControls, RSCmdSendAccessControls},
      {RSCmdAskConfirmationResponse, RSCmdAskConfirmation},
      {RSCmdExpandScreenGrabbingResponse, RSCmdExpandScreenGrabbing},
  };
}

// A result of 0 is unambiguous because no row of CreateRSAnswerTable has RSCmdEmpty as its
// request. Type 16, for example, has no row and gives 0, while 62 gives 61. The table is searched
// with find, so a miss does not add a row.
std::uint8_t GetAnsweredRSCommand(const RSAnswerTable& answers, std::uint8_t receivedType) {
  const auto it = answers.find(receivedType);
  return it == answers.end() ? 0 : it->second;
}

}  // namespace oxhelper
