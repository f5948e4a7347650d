#pragma once
// Channel control commands: commands of class 1 whose type says what they are.
// One list for both ends of the channel; types that carry no name are listed
// by their number.

#include <cstdint>

namespace oxhelper {

inline constexpr std::uint8_t kControlCommandClass = 1;

enum ControlCommandType : std::uint8_t {
  Control_InitIPC = 1,
  Control_InitIPC_Response = 2,
  Control_SettingValue = 3,
  Control_MessageBox = 4,
  Control_StatusText = 7,
  Control_9 = 9,
  Control_MessageBoxAnswer = 10,
  Control_RemoveHeldText = 11,
  Control_TerminateProcess = 12,
  Control_ProxyDialog = 14,
  Control_ProxySettings = 15,
  Control_SessionValue = 17,
  Control_DisconnectIPC = 22,
  Control_Statistic = 23,
  Control_25 = 25,
  Control_UserConfirmation = 26,
  Control_KeepAliveReconnect = 30,
  Control_32 = 32,
  Control_ReloadSettings = 35,
  Control_PingClient = 36,
  Control_OSSessionStatus = 39,
  Control_MainWindow = 44,
  Control_IPCAuth = 45,
  Control_BlockInformation = 46,
  Control_ProxyInfo = 47,
  Control_HubQuery = 53,
  Control_GUIState = 54,
  Control_PartnerEncryptedMessage = 58,
  Control_IPC_Connected = 60,
  // A name request; answered with Control_NameCachePush.
  Control_62 = 62,
  Control_NameCachePush = 63,
  Control_SessionCount = 64,
  Control_ConnectionWarning = 67,
  Control_69 = 69,
  Control_Wakeup = 70,
  Control_ControlCenter = 71,
  Control_ProviderRegistration = 72,
  Control_ProviderRegistrationResponse = 73,
  // The secure network relayed over the channel: 75 send, 76 its result,
  // 78 register, 79 unregister, 80 received data, 81 its result.
  Control_75 = 75,
  Control_76 = 76,
  Control_ProviderRegistrationError = 77,
  Control_78 = 78,
  Control_79 = 79,
  Control_80 = 80,
  Control_81 = 81,
  Control_83 = 83,
  Control_85 = 85,
  Control_87 = 87,
  Control_89 = 89,
  Control_91 = 91,
  Control_Dialog = 93,
  Control_DialogAnswer = 94,
  Control_96 = 96,
  Control_97 = 97,
  Control_99 = 99,
  Control_102 = 102,
  Control_103 = 103,
  Control_SubscribeRouterTime = 106,
  Control_RouterTime = 107,
  Control_InitIPCContinue = 108,
  Control_Configuration = 110,
  Control_BlackScreen = 113,
  Control_115 = 115,
  Control_117 = 117,
};

}  // namespace oxhelper
