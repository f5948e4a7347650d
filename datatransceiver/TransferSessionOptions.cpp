/*
 * Stores what the transfers of one session share and guards the changeable fields with one mutex.
 * Getters hand out copies, so nothing is called on the socket or the session while the mutex is
 * held.
 */
#include "datatransceiver/TransferSessionOptions.h"

#include <utility>

#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "participants/ICommonParticipantManager.h"

namespace oxdatatransceiver {

TransferSessionOptions::TransferSessionOptions(ParticipantMode mode) : m_mode(mode) {}

std::shared_ptr<ITransferSocket> TransferSessionOptions::GetTransferSocket() const {
  std::lock_guard lock(m_mutex);
  return m_transferSocket;
}

void TransferSessionOptions::SetTransferSocket(std::shared_ptr<ITransferSocket> socket) {
  std::shared_ptr<ITransferSocket> previous;
  std::lock_guard lock(m_mutex);
  previous = std::exchange(m_transferSocket, std::move(socket));
  // A socket this held last goes after the lock (previous is destroyed last).
}

std::weak_ptr<ITransferSession> TransferSessionOptions::GetSession() const {
  std::lock_guard lock(m_mutex);
  return m_session;
}

// The session is held weakly, so replacing it here never destroys a session under the lock, and no
// swap into an outer local is needed as for the socket.
void TransferSessionOptions::SetSession(std::weak_ptr<ITransferSession> session) {
  std::lock_guard lock(m_mutex);
  m_session = std::move(session);
}

bool TransferSessionOptions::GetDumpClipboardFormats() const {
  std::lock_guard lock(m_mutex);
  return m_dumpClipboardFormats;
}

void TransferSessionOptions::SetDumpClipboardFormats(bool dump) {
  std::lock_guard lock(m_mutex);
  m_dumpClipboardFormats = dump;
}

oxhelper::ParticipantIdentifier TransferSessionOptions::GetOwnParticipantIdentifier() const {
  // GetSession releases m_mutex before the manager is asked, so the manager may call back into
  // these options. The local pointer keeps the session alive during the call.
  const std::shared_ptr<ITransferSession> session = GetSession().lock();
  if (!session) return {};
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = session->GetParticipantManager();
  return manager ? manager->GetMyParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

}  // namespace oxdatatransceiver
