#pragma once
// Remote-support command types (the type byte of the parameter commands of the
// remote-support session and its modules), their names for log lines, and the
// table that says which request a received reply answers.

#include <cstdint>
#include <map>
#include <string>

namespace oxhelper {

enum RSCommandType : std::uint8_t {
  RSCmdEmpty = 0,
  RSCmdRequestSession = 1,
  RSCmdRequestSessionResponse = 2,
  RSCmdDiscoverModules = 3,
  RSCmdDiscoverModulesResponse = 4,
  RSCmdSetupComplete = 5,
  RSCmdSetupCompleteResponse = 6,
  RSCmdSubscribeModules = 7,
  RSCmdSubscribeModulesResponse = 8,
  RSCmdSubscribeModulesConfirmed = 9,
  RSCmdUnsubscribeModules = 10,
  RSCmdUnsubscribeModulesResponse = 11,
  RSCmdSessionTeardown = 12,
  RSCmdSessionTeardownResponse = 13,
  RSCmdSessionSummary = 14,
  RSCmdSessionEnd = 15,
  RSCmdDeviceInfo = 16,
  RSCmdMonitorData = 17,
  RSCmdNudge = 18,
  RSCmdOpenUri = 19,
  RSCmdDiscoverProvidedFeatures = 20,
  RSCmdDiscoverProvidedFeaturesResponse = 21,
  RSCmdRequestProvidedFeatures = 22,
  RSCmdRequestProvidedFeaturesResponse = 23,
  RSCmdAppStateUpdate = 24,
  RSCmdRequestInstalledApps = 25,
  RSCmdRequestInstalledAppsResponse = 26,
  RSCmdRequestAppIcon = 27,
  RSCmdRequestAppIconResponse = 28,
  RSCmdRequestAppInstallation = 29,
  RSCmdRequestAppInstallationResponse = 30,
  RSCmdRequestAppUninstallation = 31,
  RSCmdRequestAppUninstallationResponse = 32,
  RSCmdProcessStateUpdate = 33,
  RSCmdRequestRunningProcesses = 34,
  RSCmdRequestRunningProcessesResponse = 35,
  RSCmdRequestStopProcesses = 36,
  RSCmdRequestStopProcessesResponse = 37,
  RSCmdRequestProcessIcon = 38,
  RSCmdRequestProcessIconResponse = 39,
  RSCmdSetProcessUpdateInterval = 40,
  RSCmdSetProcessUpdateIntervalResponse = 41,
  RSCmdWifiConfigurationOperation = 42,
  RSCmdWifiConfigurationOperationResponse = 43,
  RSCmdRequestSystemLog = 44,
  RSCmdRequestSystemLogResponse = 45,
  RSCmdRequestSystemLogUpdate = 46,
  RSCmdRequestSystemLogUpdateResponse = 47,
  RSCmdRequestScreenshot = 48,
  RSCmdRequestScreenshotResponse = 49,
  RSCmdSubscribeModulesConfirmedResponse = 50,
  RSCmdEmailConfigurationOperation = 51,
  RSCmdEmailConfigurationOperationResponse = 52,
  RSCmdExchangeConfigurationOperation = 53,
  RSCmdExchangeConfigurationOperationResponse = 54,
  RSCmdMobileConfiguration = 55,
  RSCmdMobileConfigurationResponse = 56,
  RSCmdRequestAllLastMonitorData = 57,
  RSCmdSendAccessControls = 58,
  RSCmdSendFileStatisticsUpdate = 59,
  RSCmdSendFileAllFilesReceived = 60,
  RSCmdAskConfirmation = 61,
  RSCmdAskConfirmationResponse = 62,
  RSCmdExpandScreenGrabbing = 63,
  RSCmdExpandScreenGrabbingResponse = 64,
};

class RSCommandHelper {
 public:
  // The command's name; a type without a name is logged at level 200 and
  // comes back as its decimal number.
  static std::wstring GetRSCommandNameOrID(std::uint8_t rsCommandType);

  // The name table, filled once on first use.
  static const std::map<std::uint8_t, std::wstring>& GetRSCommandNames();
};

// Received type -> the type of the request it answers.
using RSAnswerTable = std::map<std::uint8_t, std::uint8_t>;

// The answer table of a remote-support session (26 rows).
RSAnswerTable CreateRSAnswerTable();

// The type the received command answers, or 0 when the table has no row for it.
std::uint8_t GetAnsweredRSCommand(const RSAnswerTable& answers, std::uint8_t receivedType);

}  // namespace oxhelper
