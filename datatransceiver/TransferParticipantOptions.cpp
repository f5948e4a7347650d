/*
 * Keeps one participant's identifier and status handlers, and answers the session-wide questions
 * by asking the shared session options. Without session options those questions get neutral
 * answers: ParticipantMode::None, a null identifier, null pointers or false. The display texts
 * take a longer path, from the session options to the weakly held session and on to its
 * participant manager. The getters under m_mutex return copies, so a caller works with its copy
 * after the lock is gone.
 */
#include "datatransceiver/TransferParticipantOptions.h"

#include <utility>

#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/IFileTransferStatusHandler.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "participants/ICommonParticipantManager.h"

namespace oxdatatransceiver {

TransferParticipantOptions::TransferParticipantOptions(std::int32_t kind,
                                                       std::shared_ptr<TransferSessionOptions> sessionOptions,
                                                       std::int32_t partnerVersion)
    : m_kind(kind), m_partnerVersion(partnerVersion), m_sessionOptions(std::move(sessionOptions)) {}

TransferParticipantOptions::~TransferParticipantOptions() = default;

oxhelper::ParticipantIdentifier TransferParticipantOptions::GetParticipantIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_participant;
}

void TransferParticipantOptions::SetParticipantIdentifier(const oxhelper::ParticipantIdentifier& participant) {
  std::lock_guard lock(m_mutex);
  m_participant = participant;
}

std::shared_ptr<IDataTransferStatusHandler> TransferParticipantOptions::GetDataTransferStatusHandler() const {
  std::lock_guard lock(m_mutex);
  return m_dataStatusHandler;
}

void TransferParticipantOptions::SetDataTransferStatusHandler(std::shared_ptr<IDataTransferStatusHandler> handler) {
  std::lock_guard lock(m_mutex);
  std::swap(m_dataStatusHandler, handler);
  // The handler replaced is released with `handler`, after the lock.
}

std::shared_ptr<IFileTransferStatusHandler> TransferParticipantOptions::GetFileTransferStatusHandler() const {
  std::lock_guard lock(m_mutex);
  return m_fileStatusHandler;
}

void TransferParticipantOptions::SetFileTransferStatusHandler(std::shared_ptr<IFileTransferStatusHandler> handler) {
  std::lock_guard lock(m_mutex);
  // Swapping instead of assigning matters because m_mutex is not recursive: a replaced handler
  // whose destructor called back into these options would deadlock if it ran under the lock.
  std::swap(m_fileStatusHandler, handler);
}

// Holding the locked session in a local keeps it alive until the manager has answered. The text is
// empty when there are no session options, the session has ended or it has no manager.
std::wstring TransferParticipantOptions::AttributeTextOf(const oxhelper::ParticipantIdentifier& participant) const {
  const std::shared_ptr<ITransferSession> session = GetSession().lock();
  if (!session) return {};
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = session->GetParticipantManager();
  return manager ? manager->GetParticipantDisplayName(participant, kAttributeTextFlags) : std::wstring();
}

// The identifier is copied under the lock, which is released again before the manager is asked for
// the text.
std::wstring TransferParticipantOptions::GetParticipantAttributeText() const {
  return AttributeTextOf(GetParticipantIdentifier());
}

std::wstring TransferParticipantOptions::GetOwnAttributeText() const {
  return AttributeTextOf(GetOwnParticipantIdentifier());
}

ParticipantMode TransferParticipantOptions::GetParticipantMode() const {
  return m_sessionOptions ? m_sessionOptions->GetParticipantMode() : ParticipantMode::None;
}

oxhelper::ParticipantIdentifier TransferParticipantOptions::GetOwnParticipantIdentifier() const {
  return m_sessionOptions ? m_sessionOptions->GetOwnParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

std::shared_ptr<ITransferSocket> TransferParticipantOptions::GetTransferSocket() const {
  return m_sessionOptions ? m_sessionOptions->GetTransferSocket() : nullptr;
}

// An empty weak pointer locks to null, so callers treat missing session options and an ended
// session alike.
std::weak_ptr<ITransferSession> TransferParticipantOptions::GetSession() const {
  return m_sessionOptions ? m_sessionOptions->GetSession() : std::weak_ptr<ITransferSession>();
}

std::shared_ptr<UncarriedBudget> TransferParticipantOptions::GetUncarriedBudget() const {
  return m_sessionOptions ? m_sessionOptions->GetUncarriedBudget() : nullptr;
}

bool TransferParticipantOptions::GetDumpClipboardFormats() const {
  return m_sessionOptions && m_sessionOptions->GetDumpClipboardFormats();
}

}  // namespace oxdatatransceiver
