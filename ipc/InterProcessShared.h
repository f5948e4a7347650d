#pragma once
// The middle layer of the client endpoint: what every GUI-type process shares
// between the process-neutral base and the GUI side's endpoint. It completes
// the handshake routing, applies settings and name-cache updates that the
// network side pushes, feeds session commands into the sessions' pseudo
// sockets, turns wake-up commands into a control command for the network
// side, adopts the logging settings when the network side runs in another
// process, and sends general statistics and message boxes.
//
// It is the channel of the user settings: an endpoint made with Create is
// registered with SetUserSettingsChannel (through a weak reference, so the
// registration never keeps it alive) and unregistered when it goes.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/settings/UserSettingsChannel.h"
#include "ipc/InterProcessBase.h"

namespace oxshared {

class InterProcessShared : public oxinterprocessbase::InterProcessBase, public IUserSettingsChannel {
 public:
  // Parameters of Control_Statistic.
  static constexpr std::uint8_t kStatisticId = 1;
  static constexpr std::uint8_t kStatisticInt64 = 3;
  static constexpr std::uint8_t kStatisticBool = 4;
  static constexpr std::uint8_t kStatisticText = 5;

  // Makes the endpoint and registers it as the user settings' channel.
  template <class Endpoint, class... Args>
  static std::shared_ptr<Endpoint> Create(Args&&... args) {
    auto endpoint = std::make_shared<Endpoint>(std::forward<Args>(args)...);
    endpoint->RegisterAsSettingsChannel();
    return endpoint;
  }

  ~InterProcessShared() override;

  // 12: control types 2, 3, 62, 63 and 80; the rest goes to the base.
  void ProcessControlCommand(const CommandPtr& command) override;
  // 16: session command 4 closes the session's pseudo socket.
  void ProcessSessionCommand(const CommandPtr& command) override;
  // 17: command classes 4 and 12 go to the session's pseudo socket.
  void ProcessStreamCommand(const CommandPtr& command) override;
  // 19: the wake-up command (class 13).
  void ProcessWakeupCommand(const CommandPtr& command) override;
  // 33: over a local TCP connector, adopts the logging settings.
  void OnIpcInitialized() override;
  // 34: Control_MessageBox to the GUI process: parameter 3 text A, 2 text B.
  virtual void ShowMessageBox(const std::wstring& textA, const std::wstring& textB);
  // 35: closes the session's pseudo socket with the boolean parameter 1.
  virtual void SetPseudoSocketEnabled(const CommandPtr& command, std::uint32_t sessionId);

  // Control_Statistic to the network side: parameter 1 the statistic, the
  // value in parameter 4 (bool), 3 (int64) or 5 (text).
  void SendGeneralStatistic(std::int32_t statisticId, bool value);
  void SendGeneralStatistic(std::int32_t statisticId, std::int64_t value);
  void SendGeneralStatistic(std::int32_t statisticId, const std::wstring& value);
  // A text literal is a text, not a bool.
  void SendGeneralStatistic(std::int32_t statisticId, const wchar_t* value) {
    SendGeneralStatistic(statisticId, std::wstring(value ? value : L""));
  }

  // IUserSettingsChannel
  std::uint32_t GetOwnProcessType() const override { return GetOwnType(); }
  std::uint32_t GetBroadcastProcessMask(int kind) const override {
    return InterProcessBase::GetBroadcastProcessMask(kind);
  }
  using InterProcessBase::SendCommand;
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask) override;
  void SendGeneralStatistic(std::int32_t statisticId, std::uint8_t value) override;

 protected:
  explicit InterProcessShared(std::uint32_t ownType, oxinterprocessbase::ClientEndpointCollaborators collaborators = {});

 private:
  void RegisterAsSettingsChannel();
  void SendStatistic(std::int32_t statisticId, oxhelper::BCommand& command);

  std::shared_ptr<IUserSettingsChannel> m_settingsChannel;
};

}  // namespace oxshared
