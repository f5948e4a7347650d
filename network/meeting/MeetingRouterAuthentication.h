#pragma once
// A meeting session's answer to the router's password challenge (class 8
// type 4). The first challenge is answered at once with the meeting's
// stored password; a later one means the router refused the answer: the GUI
// side is asked for another password (IPC class 2 type 19, with parameter 1
// = the earlier requests of this session from the second request on), and
// its answer (type 19, parameter 2 the password; none: the user gave up) is
// answered to the router. Editions that join meetings only with a known
// password give up at once. Giving up tells the GUI meeting state 0 and
// ends the session with reason 17.
//
// The answer (class 8 type 5) carries as parameter 100 a 32-byte key
// derived in a chain from the password and the meeting's salt, then the own
// device ID, then the router's challenge.
//
// Threads: challenges come on the session's receiving strand, the GUI's
// answers on the hub's thread; the count and the challenge are kept under
// the member's lock, which is never held while calling out.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxnetwork {

class MeetingRouterAuthentication : public IMeetingRouterAuthentication {
 public:
  static constexpr std::uint8_t kClass = 8;
  static constexpr std::uint8_t kTypeRequest = 4;
  static constexpr std::uint8_t kTypeResponse = 5;
  static constexpr std::uint8_t kGuiPasswordRequest = 19;
  static constexpr std::uint32_t kProcessGui = 2;
  static constexpr std::int32_t kEndReason = 17;
  static constexpr std::size_t kResponseLength = 32;

  explicit MeetingRouterAuthentication(OXSessionInformation& session);

  void Received_RouterAuthentication(oxhelper::BCommand& command) override;
  void Received_PasswordAnswer(oxhelper::BCommand& command) override;
  std::int32_t GetRequestCount() const override;
  // Derives the response to the latest challenge from the password (kept as
  // the meeting's password) and sends it to the router.
  void SendRouterAuthenticationResponse(const std::wstring& password);

  // The response key: K1 from the password (UTF-16LE) and the salt, K2 from
  // K1 and the device ID, K3 from K2 and the challenge; empty on failure.
  static std::vector<std::uint8_t> DeriveResponse(const std::wstring& password, std::uint32_t salt,
                                                  std::uint32_t deviceId, std::uint32_t challenge);

 private:
  // Meeting state 0 to the GUI side and the session's end with reason 17.
  void Fail();

  mutable std::mutex m_mutex;
  std::int32_t m_requestCount = 0;
  std::uint32_t m_challenge = 0;
};

}  // namespace oxnetwork
