#pragma once
// The network side's participant manager of a session as the other members of
// the session reach it: the participant manager of a session record
// (IParticipantManager) and the whole participant-manager interface, with the
// operations of the persistent manager: the synchronisation of the local
// subscriber processes, the admin set-up of a session that is no meeting, and
// the stream manager's changes of participants and registered streams.
//
// Result codes follow the participant managers': 2 done, 1 refused or not
// found, 3 wrong synchronisation state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/session/SessionMemberInterfaces.h"
#include "participants/CParticipant.h"
#include "participants/IBaseParticipantManager.h"

namespace oxnetwork {

class IPersistentParticipantManager : public IParticipantManager,
                                      public virtual oxclientbase::IBaseParticipantManager {
 public:
  explicit IPersistentParticipantManager(OXSessionInformation& session) : IParticipantManager(session) {}
  ~IPersistentParticipantManager() override;

  // Both interfaces name these; the record's callers see one of each.
  using IParticipantManager::GetMyParticipantIdentifier;
  using IParticipantManager::SetPresenter;
  using IParticipantManager::SetMyParticipantIdentifier;
  using oxclientbase::IBaseParticipantManager::SetMyParticipantIdentifier;
  using IParticipantManager::AddParticipant;

  // A local process of the types asks for the participant state.
  virtual void StartSynchronisations(std::uint32_t processTypes) = 0;
  // A local process of the types has left the session.
  virtual void RemoveSubscriberProcess(std::uint32_t processTypes) = 0;
  // The partner of a session that is no meeting: this manager becomes the
  // admin and adds both ends. Only the first call acts.
  virtual void InitRCToOldVersion(std::uint32_t sessionId, const std::shared_ptr<oxhelper::CParticipant>& partner) = 0;
  // The default participant name, a format with the placeholder %1%.
  virtual void SetParticipantNamePrefix(const std::wstring& prefix) = 0;
  // Announces the admin participant; 2.
  virtual std::int32_t SetAdminPM(const oxhelper::ParticipantIdentifier& admin) = 0;
  // 2 not yet known, 1 another participant was added, 0 no streams.
  virtual void SetUseStreams(std::int32_t value) = 0;
  // A participant record command (a join or a participant-added command); the
  // flag is the added command's meeting-control flag.
  virtual std::int32_t AddParticipant(const oxhelper::BCommand& command, bool flag) = 0;
  // The participant of parameter 101, else of parameter 1.
  virtual std::int32_t RemoveParticipant(const oxhelper::BCommand& command) = 0;
  virtual std::int32_t AddRegStream(const oxhelper::DataStream& stream) = 0;
  virtual std::int32_t RemoveRegStream(std::uint32_t streamId) = 0;
  // A subscription command: 3 stream ID, 2 (else 1) the participant, 100 on.
  virtual std::int32_t ModifySubscriber(const oxhelper::BCommand& command) = 0;

  // What the meeting's creator tells the manager of this device's
  // participant: its own name (the name kept is answered) and its wishes
  // for a video chat or an audio call, read back before each admission.
  struct MeetingWishes {
    bool video = false;
    bool audio = false;
  };
  std::wstring SetOwnName(const std::wstring& name);
  std::wstring GetOwnName() const;
  void SetMeetingWishes(MeetingWishes wishes);
  // None until set.
  std::optional<MeetingWishes> GetMeetingWishes() const;

 private:
  mutable std::mutex m_ownDataMutex;
  std::wstring m_ownName;
  std::optional<MeetingWishes> m_meetingWishes;
};

}  // namespace oxnetwork
