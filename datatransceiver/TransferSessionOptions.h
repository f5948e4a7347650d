#pragma once
// What every transceiver and transfer of one session shares: the session's
// side (client or server), the transfer socket, the session (weakly) and the
// clipboard-formats dump setting read when the manager was initialised.
//
// Threads: any; one mutex guards the fields and nothing is called under it.

#include <memory>
#include <mutex>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"

namespace oxdatatransceiver {

class ITransferSession;
class ITransferSocket;

class TransferSessionOptions {
 public:
  explicit TransferSessionOptions(ParticipantMode mode);
  TransferSessionOptions(const TransferSessionOptions&) = delete;
  TransferSessionOptions& operator=(const TransferSessionOptions&) = delete;

  ParticipantMode GetParticipantMode() const { return m_mode; }
  std::shared_ptr<ITransferSocket> GetTransferSocket() const;
  void SetTransferSocket(std::shared_ptr<ITransferSocket> socket);
  std::weak_ptr<ITransferSession> GetSession() const;
  void SetSession(std::weak_ptr<ITransferSession> session);
  bool GetDumpClipboardFormats() const;
  void SetDumpClipboardFormats(bool dump);
  // The local participant as the session's participant manager knows it;
  // the null identifier when the session or its manager is gone.
  oxhelper::ParticipantIdentifier GetOwnParticipantIdentifier() const;

 private:
  const ParticipantMode m_mode;
  mutable std::mutex m_mutex;
  std::shared_ptr<ITransferSocket> m_transferSocket;  // under m_mutex
  std::weak_ptr<ITransferSession> m_session;          // under m_mutex
  bool m_dumpClipboardFormats = false;                // under m_mutex
};

}  // namespace oxdatatransceiver
