#pragma once
// The creator of a meeting session: the GUI side asks to host, start or join
// a meeting (connection kind 9). The creator makes sure the device's own
// private key is there, builds the session record from the request, lets
// the connection guard admit the meeting, video chat or audio call, asks the
// master for the meeting's router ("ConnectToMeeting"), connects to that
// router and introduces the device there: as the meeting's host (request
// kind 3 with the session mode) when the answer says so, else as a joining
// participant (request kind 2). Exactly one status command answers every
// attempt: "KeyError", a refusal of the guard ("ConnectForbidden",
// "ConnectAlreadyJoined", "VideoChatAlreadyRunning",
// "AudioCallAlreadyRunning"), "InvalidParameter", the master's reason,
// "ConnectFailed" or "Success" (parameter 15: the meeting identifier).
//
// A meeting protected by a password (bit 0 of the flags) is asked for with
// a key derived from the password and a salt drawn for the request; the
// password itself never leaves the device.
//
// Threads: as its base, the creator needs no lock: each step starts the next
// only at its end and the bound completions hold the creator.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/master/CMasterConnectorAsio.h"
#include "network/master/RouteResponses.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"

namespace oxencrypt {
class CryptoKey;
}

namespace oxnetwork {

// What the meeting creator calls out to beyond its base's services; the
// process's own when a slot is empty (tests put recording ones in).
struct MeetingSessionServices {
  using KeyCompletion = std::function<void(std::shared_ptr<const oxencrypt::CryptoKey>)>;
  using MeetingRequest = Oxbrindle_ClientFunctions::CMasterConnectorAsio::MeetingRequest;
  using MeetingAnswer = std::function<void(const ConnectToMeetingResponse&)>;

  // The device's own private key (none when it cannot be had), from the
  // secure network's certificate data.
  std::function<void(KeyCompletion)> ownPrivateKey;
  // "ConnectToMeeting" to the master.
  std::function<void(const MeetingRequest&, MeetingAnswer)> connectToMeeting;
  // "ServerUnavailable" without waiting for its answer.
  std::function<void(const std::wstring& server, std::int32_t actionId, std::int32_t meetingNumber)>
      serverUnavailable;
  // The salt of a password-protected meeting's key.
  std::function<std::uint32_t()> drawSalt;
};

void SetMeetingSessionServices(std::shared_ptr<MeetingSessionServices> services);
// The installed services with every empty slot filled by the process's own.
MeetingSessionServices GetMeetingSessionServices();

class CCreateMeetingSession final : public CCreateOutgoingGatewaySession {
 public:
  static constexpr std::int32_t kConnectionKind = 9;
  static constexpr std::uint8_t kKindMeetingHost = 3;
  // Meeting state kinds reported with the status.
  static constexpr std::int32_t kStateNone = 0;
  static constexpr std::int32_t kStateJoined = 1;
  static constexpr std::int32_t kStateHost = 2;
  // Bit 0 of the meeting flags: the meeting is protected by a password.
  static constexpr std::int32_t kFlagPassword = 0x1;
  // Meeting types for the master.
  static constexpr std::int32_t kTypeMeeting = 1;
  static constexpr std::int32_t kTypeMobileMeeting = 2;
  static constexpr std::int32_t kTypeMobileVideoChat = 3;
  static constexpr std::int32_t kTypeMobileAudioCall = 4;

  inline static const std::wstring kKeyError = L"KeyError";

  CCreateMeetingSession(CommandPtr request, ConnectorPtr connection);

  void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;
  // Parameter 15, the meeting identifier; the meeting state once the router
  // connection stands.
  void AddStatusParams(oxhelper::BCommand& status) override;

  static void HandleOwnKey(const std::shared_ptr<CCreateMeetingSession>& self,
                           const std::shared_ptr<const oxencrypt::CryptoKey>& key);
  static void HandleMeetingAnswer(const std::shared_ptr<CCreateMeetingSession>& self,
                                  const ConnectToMeetingResponse& answer);
  static void HandleRouterConnected(const std::shared_ptr<CCreateMeetingSession>& self,
                                    CommandHandlerRouting* handler, oxasiolib::ConnectResult result);

  // The 32-byte key of a meeting password for the salt (empty when it
  // cannot be made).
  static std::vector<std::uint8_t> MeetingPasswordKey(const std::wstring& password, std::uint32_t salt);

  std::int32_t GetMeetingStateKind() const { return m_meetingStateKind; }

 private:
  struct Wishes {
    bool video = false;
    bool audio = false;
  };

  // Steps 2 to 7 of the own key's continuation: the record from the
  // request. False when the request cannot be taken (reported).
  bool TakeRequest();
  Wishes ReadWishes() const;
  // The connection guard's admission; false when refused (reported).
  bool Admit(const Wishes& wishes, bool newMeeting);
  void AskMaster(const Wishes& wishes);
  // The status for an attempt that ends before a record exists.
  void SendKeyError();

  ConnectToMeetingResponse m_answer;
  std::int32_t m_meetingStateKind = kStateNone;
  std::uint32_t m_accountId = 0;
  std::wstring m_routerHost;
  const MeetingSessionServices m_meetingServices;
};

}  // namespace oxnetwork
