#pragma once
// Channel control commands: commands of class 1 whose type says what they are.
// These are the types that the network side's hub sends, receives or routes to
// its services; the client endpoint adds the types only it uses.

#include <cstdint>

namespace oxhelper {

inline constexpr std::uint8_t kControlCommandClass = 1;

enum ControlCommandType : std::uint8_t {
  Control_InitIPC = 1,
  Control_InitIPC_Response = 2,
  Control_SettingValue = 3,
  Control_RemoveHeldText = 11,
  Control_TerminateProcess = 12,
  Control_ProxyDialog = 14,
  Control_ProxySettings = 15,
  Control_SessionValue = 17,
  Control_DisconnectIPC = 22,
  Control_Statistic = 23,
  Control_KeepAliveReconnect = 30,
  Control_ReloadSettings = 35,
  Control_PingClient = 36,
  Control_MainWindow = 44,
  Control_IPCAuth = 45,
  Control_BlockInformation = 46,
  Control_ProxyInfo = 47,
  Control_HubQuery = 53,
  Control_PartnerEncryptedMessage = 58,
  Control_IPC_Connected = 60,
  Control_SessionCount = 64,
  Control_ControlCenter = 71,
  Control_ProviderRegistration = 72,
  Control_SubscribeRouterTime = 106,
  Control_InitIPCContinue = 108,
  Control_Configuration = 110,
  Control_BlackScreen = 113,
};

}  // namespace oxhelper
