#pragma once
// The client endpoint's start over a local TCP connection, for a network side
// that runs in a process of its own: the blocking start, the timers of the
// handshake and the reconnect after 250 ms.
//
//  - StartCommunication opens a connection to 127.0.0.1 on the channel port
//    (the given one, else the setting IPC_Port_Service, default 5939) and
//    blocks until the channel is initialised or the start has failed.
//  - The Init-IPC timer guards each handshake: 4 s at every start, 4 s more
//    after each time-out up to 16 s. While the service is known to run, a
//    time-out reconnects; otherwise it aborts a handshake in progress. A
//    time-out that meets an answer being handled arms the timer again.
//  - The start timer ends the start after 180 s in whatever state it is
//    short of initialised (a service that refuses the connection again and
//    again no longer blocks the start for ever): the start returns false.
//  - A reconnect drops the connection and tries again after 250 ms.
//
// Every timer is one of the endpoint's, on its timer seam; the handlers hold
// the endpoint weakly and return at once when the process-wide shutdown
// guard cannot be taken shared without waiting.

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "ipc/ClientEndpointCollaborators.h"

namespace oxinterprocessbase {

class LocalTcpStart final : public ILocalTcpStart, public std::enable_shared_from_this<LocalTcpStart> {
 public:
  enum TimerKind : int { Kind_InitIpc = 0, Kind_Start = 1 };
  static constexpr long kStartTimerSeconds = 180;
  static constexpr long kRetryMilliseconds = 250;
  static constexpr int kInitIpcTimeoutStepSeconds = 4;
  static constexpr int kMaxInitIpcTimeoutSeconds = 16;
  // The value of the initialised event for a start that failed.
  static constexpr std::int32_t kStartFailed = 4;

  static std::shared_ptr<LocalTcpStart> Create();

  bool StartCommunication(InterProcessBase& endpoint, std::optional<std::uint16_t> port, bool force,
                          bool serviceRunning, const std::shared_ptr<oxhelper::ISettings>& settings,
                          int settingsScope) override;
  void ArmInitIpcTimer(InterProcessBase& endpoint) override;
  void Reconnect(InterProcessBase& endpoint) override;

  // A new connector to 127.0.0.1 on the endpoint's port, the handshake's
  // start left to its connect event; false when the connect could not start.
  bool StartTcpCommunicationInternal(InterProcessBase& endpoint);
  void HandleTimer(InterProcessBase& endpoint, const boost::system::error_code& error, int kind);
  void HandleRetryTimer(InterProcessBase& endpoint, const boost::system::error_code& error);

  // The port of the settings for the scope: the stored IPC_Port_Service,
  // else the settings object's, else 5939.
  static std::uint16_t LookUpPort(const std::shared_ptr<oxhelper::ISettings>& settings, int settingsScope);

 private:
  LocalTcpStart() = default;
  // Arms one of the endpoint's timers with a handler bound weakly to both.
  void Arm(InterProcessBase& endpoint, int timer, long milliseconds, int kind);
  // Ends a start that did not get past the handshake.
  void EndStart(InterProcessBase& endpoint);

  // Counts the starts and their ends: a timer armed for an earlier one does nothing.
  std::atomic<std::uint64_t> m_generation{0};
};

}  // namespace oxinterprocessbase
