#pragma once
// A session's meeting authentication on the side that admits participants
// (the issuer: it holds the meeting's session encryption). A participant's
// request to join (class 8 type 1, state 2) opens a temporary session for it
// and asks the GUI side; the GUI's answer leaves through the temporary
// session's meeting-authentication sender, where the filter of this member
// takes an admission, attaches the meeting's session key (the participant's
// machine key when its capabilities say so, else its legacy key from the
// master, or the wrapping key of the answer) and sends the result through
// the issuer session's sender. A request to deliver the key (state 3) gets
// its result at once. Directed data (CMD_DATA_DIRECTED) reaches the legacy
// data receiver of the session or of a temporary session by the remote
// session ID of its header; plain directed data only while that session has
// no key.
//
// A temporary session ends when its result has gone out: an admission's
// through this member at once, a refusal's (through the temporary session's
// own sender) at the meeting's next request or directed data; a second request of the same remote session replaces the first
// one, which is shut down. At most kMaxPendingJoins are open at once: a
// request beyond them is refused at once (result 0) without a temporary
// session or a question to the GUI side.
//
// On the joining side it takes the issuer's result (class 8 type 2): see
// Received_AuthenticationResult.
//
// Threads: requests come on the session's receiving strand, the GUI's
// answers on the hub's thread, key answers on the master connection's and
// the secure network's; the joining side's key checks are posted from there
// onto the session's strand (the checked key becomes the session's
// encryption, which the receiving strand reads). The table of temporary
// sessions and the held data have their own lock, never held while calling
// out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/master/MasterKeyResponses.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxencrypt {
class CryptoKey;
}
namespace oxhelper {
class CAESEncryption;
}

namespace oxnetwork {

class CSignedAndCryptedSessionKey;
class IPersistentParticipantManager;
class OXSessionInformation;
class OXSessionInformationManager;

// What meeting authentication calls out to; the process's own when a slot is
// empty (tests put recording ones in).
struct MeetingAuthenticationServices {
  using PublicKeyAnswer = std::function<void(const GetPublicKeyResponse&)>;
  using KeyPtr = std::shared_ptr<const oxencrypt::CryptoKey>;
  using KeysAnswer = std::function<void(KeyPtr ownKey, KeyPtr deviceKey)>;

  // The master's legacy public key of a device ("GetPublicKey").
  std::function<void(std::uint32_t deviceId, PublicKeyAnswer)> getPublicKey;
  // The own machine key and a device's public machine key; both empty on failure.
  std::function<void(std::uint32_t deviceId, KeysAnswer)> secureNetworkKeys;
  // The text held for the pair (taken once), empty when none.
  std::function<std::wstring(std::uint32_t deviceId, std::uint32_t number)> takePendingText;

  using SignatureKeyAnswer = std::function<void(const GetSignatureKeyResponse&)>;
  // The master's legacy signature key of a device ("GetSignatureKey").
  std::function<void(std::uint32_t deviceId, SignatureKeyAnswer)> getSignatureKey;
  // The participant manager of a joining session by its meeting type (none:
  // not known): the meeting generation's for 2 to 4, else the classic one.
  std::function<std::unique_ptr<IPersistentParticipantManager>(OXSessionInformation&, std::optional<std::int32_t>)>
      makeParticipantManager;
  // Starts (or finds) the desktop process of the session's OS session and
  // marks that OS session's record; false when it cannot be started.
  std::function<bool(OXSessionInformation&)> startDesktop;
};

// The session's own participant in its meeting: the identifier the session
// keeps, else the one of the own device ID and the session ID.
oxhelper::ParticipantIdentifier MeetingOwnParticipant(const OXSessionInformation& session);


void SetMeetingAuthenticationServices(std::shared_ptr<MeetingAuthenticationServices> services);
MeetingAuthenticationServices GetMeetingAuthenticationServices();

class MeetingAuthentication : public IMeetingAuthentication {
 public:
  // Request states.
  static constexpr std::int32_t kStateJoin = 2;
  static constexpr std::int32_t kStateDeliverKey = 3;
  // Results.
  static constexpr std::int32_t kResultRefused = 0;
  static constexpr std::int32_t kResultAdmitted = 3;
  static constexpr std::int32_t kResultNoKey = 6;
  static constexpr std::int32_t kResultOrganizerPresent = 7;
  // Every failed authentication ends its session with it.
  static constexpr std::int32_t kEndReason = 17;
  // The participant takes keys of the third form.
  static constexpr std::uint32_t kCapabilityMachineKeys = 0x10000;
  static constexpr std::size_t kMaxPendingJoins = 8;
  static constexpr std::uint8_t kTypeRequest = 1;
  static constexpr std::uint8_t kTypeResult = 2;
  static constexpr std::uint8_t kClass = 8;
  // The GUI's question.
  static constexpr std::uint8_t kGuiJoinRequest = 1;
  static constexpr std::size_t kDirectedHeaderMinimum = 16;

  explicit MeetingAuthentication(OXSessionInformation& session);
  ~MeetingAuthentication() override;

  void Shutdown() override;

  void Received_RequestAuthentication(oxhelper::BCommand& command) override;
  // The joining side: a refusal (any result but 3) tells the GUI meeting
  // state 0, a result 7 (the organizer is in the meeting already) state 7;
  // both end the session with reason 17. An admission (3) takes the meeting
  // type (112), makes the participant manager when the session has none,
  // and takes the session key: the carried one (103) once checked against
  // the key of the session's partner, else, only when the issuer's user
  // interface filled the answer in (113), its own new one; then it
  // finishes. An admission naming another issuer (102) than the session's
  // partner (when it knows one), one without a key and without 113, and a
  // failed check end the
  // session with reason 17. Only the first result
  // of the session is taken; later ones are logged and dropped, as is an
  // admission for a session that hosts its meeting (it keys the meeting)
  // and any result on a session not made to join a meeting.
  void Received_AuthenticationResult(oxhelper::BCommand& command) override;
  // The continuations of the key requests: check the carried key against
  // the issuer's legacy signature key (first form) or its machine key with
  // the own machine key (third form); the checked key becomes the session's
  // encryption, for reading as for sending.
  void CheckSessionKeyV1(const GetSignatureKeyResponse& response, std::uint32_t issuer, std::uint32_t own,
                         const std::shared_ptr<CSignedAndCryptedSessionKey>& key, const oxhelper::BCommand& command);
  void CheckSessionKeyV3(const MeetingAuthenticationServices::KeyPtr& ownKey,
                         const MeetingAuthenticationServices::KeyPtr& issuerKey, std::uint32_t issuer, std::uint32_t own,
                         const std::shared_ptr<CSignedAndCryptedSessionKey>& key, const oxhelper::BCommand& command);
  // The meeting session's start: the desktop process of an access-key
  // session, the pseudo router (107), the session's start and time-out
  // (109), the session-type byte (108), the GUI's notice (type 3), the
  // authenticated flag, meeting state 5 and the direction's pending start.
  void FinishAuthentication(bool success, const oxhelper::BCommand& command);
  void Received_ConferenceInfo(oxhelper::BCommand& command) override;
  void ReceivedDirectedData(const oxhelper::CCommand& command) override;

  // The filter on a temporary session's sender: true when it took the command.
  bool FilterMeetingLoginResponse(oxhelper::BCommand& command, const std::weak_ptr<OXSessionInformation>& temporary,
                                  std::uint32_t capabilities);
  // Fills in the result (unless 113 says it is filled) with the key data
  // (length 0: none could be made), sends it, and ends the temporary session
  // of the remote session ID (0: none).
  void SendAuthenticationResult(const oxhelper::ByteArrayTuple& keyData, oxhelper::BCommand& result,
                                std::uint64_t remoteSessionId);
  void RemoveTemporarySession(std::uint64_t remoteSessionId);

  // A meeting's key exchange carries one key and IV (the issuer's sending
  // direction) for all its senders. Each sender encrypts on a key stream of
  // its own: its IV is the shared one with the sender's device ID (the
  // client number of its participant identifier; the signed key names both
  // ends, the issuer and the recipient) XORed into bytes 12 to 15,
  // little-endian. Bytes 0 to 7 stay free for the resynchronisation value.
  // The session sends on its own stream and reads on its partner's.
  // Where in the 48 bytes of key and IV the sender's device ID goes.
  static constexpr std::size_t kSenderIvOffset = 32 + 12;
  // The 48 bytes of key and IV of the sender's stream, from the shared ones.
  static void DeriveSenderKey(std::uint8_t* keyAndIv, std::uint32_t sender);
  // A session encryption that sends on `ownSender`'s stream and reads on
  // `partnerSender`'s, from the encrypting direction of the shared key;
  // null when that holds no key.
  static std::shared_ptr<oxhelper::CAESEncryption> MeetingSessionEncryption(const oxhelper::CAESEncryption& shared,
                                                                            std::uint32_t ownSender,
                                                                            std::uint32_t partnerSender);

  // Encrypted directed data for the session itself that came while its key
  // was checked, held until the check ends: past this (or past the
  // session's byte budget) the session ends.
  static constexpr std::size_t kMaxHeldDirectedBytes = std::size_t{4} << 20;

  // The temporary sessions waiting for the GUI's answer (a refused one no more).
  std::size_t GetTemporarySessionCount() const;
  std::shared_ptr<OXSessionInformation> GetTemporarySession(std::uint64_t remoteSessionId) const;

 private:
  using KeyContinuation = std::function<void(const oxhelper::ByteArrayTuple&)>;
  struct Temporary {
    std::shared_ptr<OXSessionInformation> session;
    std::vector<boost::signals2::connection> connections;
    // The GUI refused the participant: the entry goes at the next sweep.
    bool refused = false;
  };

  // The key of the session for the participant, then the continuation.
  void MakeSessionKey(std::uint32_t participant, std::uint32_t capabilities, KeyContinuation continuation);
  // A meeting this device hosts has no key from an issuer: its session
  // encryption is made here, before the first participant is given it.
  void MakeHostedMeetingKey();
  void SendSignedAndCryptedSessionKeyV1(std::uint32_t participant, const GetPublicKeyResponse& response,
                                        const KeyContinuation& continuation);
  void SendSignedAndCryptedSessionKeyV3(std::uint32_t participant, const MeetingAuthenticationServices::KeyPtr& ownKey,
                                        const MeetingAuthenticationServices::KeyPtr& participantKey,
                                        const KeyContinuation& continuation);
  // False when too many are open (nothing made).
  std::shared_ptr<OXSessionInformation> CreateTemporarySession(std::uint64_t remoteSessionId, std::uint32_t participant,
                                                               std::uint32_t capabilities);
  void AskGui(const std::shared_ptr<OXSessionInformation>& temporary, std::uint32_t participant);
  void RefuseAtOnce(std::uint64_t remoteSessionId);
  // Ends the temporary sessions of refused participants.
  void RemoveRefusedSessions();
  static void ShutDownTemporary(Temporary temporary);
  // The joining side's admission (result 3).
  void Admitted(const oxhelper::BCommand& command);
  // The issuer a joining session takes a key from: the partner the user or
  // the route asked for, else the one the router paired it with (none:
  // neither is known, as in a meeting whose router announces nobody; the
  // result's issuer (102) is then all there is).
  std::optional<std::uint32_t> ExpectedIssuer() const;
  // False (with a line) for an admission that names another issuer than
  // the session's partner, or that carries no key although the issuer's
  // answer was not filled in by its user interface (113).
  bool AdmissionIsSound(const oxhelper::BCommand& command);
  void InstallParticipantManager();
  // The meeting's shared key (its encrypting direction) becomes the key
  // this session hands on, and the session's encryption sends on the own
  // device's stream and reads on the partner's; false when it holds no key.
  // A session that hosts the meeting reads on no participant's stream yet
  // (`partnerSender` none): the first admitted participant's is bound then.
  bool InstallMeetingKey(const std::shared_ptr<oxhelper::CAESEncryption>& shared,
                         std::optional<std::uint32_t> partnerSender);
  // What a participant is handed: the meeting's shared key when the session
  // has one, else the session's encryption.
  std::shared_ptr<oxhelper::CAESEncryption> KeyToHandOn() const;
  // A hosted meeting reads on the stream of its first admitted participant.
  void ReadFromParticipant(std::uint32_t participant);
  // Ends the session with reason 17 (with a meeting state for the GUI first when given).
  void EndJoining(std::optional<std::int32_t> meetingState = std::nullopt);
  // Runs the work on the session's strand (at once when the session has no
  // remote session, whose strand would be the only reader).
  void OnSessionStrand(std::function<void()> work);
  // Holds encrypted data for the session while its key is checked; false
  // when no check runs (the data goes on as it is).
  bool HoldWhileKeyIsChecked(const std::uint8_t* payload, std::uint32_t length, std::uint8_t channel);
  // The key check ended: what was held goes to the legacy receiver in order
  // (when the key was installed and the session runs), or is dropped.
  void ReleaseHeldDirectedData(bool deliver);

  const MeetingAuthenticationServices m_services;
  mutable std::mutex m_mutex;
  std::map<std::uint64_t, Temporary> m_temporary;
  bool m_firstResult = true;
  // The joining side took its result.
  std::atomic<bool> m_resultTaken{false};
  // Under m_mutex: the joining side checks its key; the data held meanwhile.
  struct HeldDirected {
    std::vector<std::uint8_t> payload;
    std::uint8_t channel = 0;
  };
  bool m_keyChecking = false;
  bool m_heldOverflowed = false;
  std::vector<HeldDirected> m_heldDirected;
  std::size_t m_heldDirectedBytes = 0;
  // Under m_mutex: the meeting's shared key (its encrypting direction), and
  // whether a hosted meeting reads on a participant's stream yet.
  std::shared_ptr<oxhelper::CAESEncryption> m_meetingKey;
  // The session encryption made of it (a later one of the session's own
  // replaces the meeting's key).
  std::shared_ptr<oxhelper::CAESEncryption> m_meetingStreams;
  bool m_hostedReadingBound = false;
  // Plain directed data refused for a keyed session (the first is logged).
  std::atomic<std::uint64_t> m_plainRefused{0};
};

}  // namespace oxnetwork
