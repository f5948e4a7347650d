/*
 * Holds this device's own name and meeting wishes under a mutex of their own, so a reader on
 * another thread gets a copy of a complete value.
 */
#include "network/participants/IPersistentParticipantManager.h"

namespace oxnetwork {

IPersistentParticipantManager::~IPersistentParticipantManager() = default;

std::wstring IPersistentParticipantManager::SetOwnName(const std::wstring& name) {
  std::lock_guard lock(m_ownDataMutex);
  m_ownName = name;
  // Copied while the lock is still held, so the caller gets the name it just stored.
  return m_ownName;
}

std::wstring IPersistentParticipantManager::GetOwnName() const {
  std::lock_guard lock(m_ownDataMutex);
  return m_ownName;
}

void IPersistentParticipantManager::SetMeetingWishes(MeetingWishes wishes) {
  std::lock_guard lock(m_ownDataMutex);
  m_meetingWishes = wishes;
}

std::optional<IPersistentParticipantManager::MeetingWishes> IPersistentParticipantManager::GetMeetingWishes() const {
  std::lock_guard lock(m_ownDataMutex);
  return m_meetingWishes;
}

}  // namespace oxnetwork
