#pragma once
// What every transceiver and transfer of one session shares: the session's
// side (client or server), the transfer socket, the session (weakly), the
// clipboard-formats dump setting read when the manager was initialised, the
// budget of file chunks its transfers may hold until they are carried, and
// the budget of what its transfers keep of a partner's announcements (the
// records of the entries a receiving transfer admitted) until they end.
//
// Threads: any; one mutex guards the fields and nothing is called under it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/UncarriedBudget.h"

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
  // Shared by every sending transfer of the session (fixed).
  const std::shared_ptr<UncarriedBudget>& GetUncarriedBudget() const { return m_uncarried; }
  // The bytes of chunks the session's transfers hold at most until they are carried.
  static constexpr std::uint64_t kMostUncarriedBytes = std::uint64_t{16} << 20;
  // Shared by every receiving transfer of the session (fixed): each admitted
  // entry's record is charged to it and given back when the transfer ends.
  const std::shared_ptr<UncarriedBudget>& GetKeptBudget() const { return m_kept; }
  static constexpr std::uint64_t kMostKeptBytes = std::uint64_t{32} << 20;

 private:
  const ParticipantMode m_mode;
  const std::shared_ptr<UncarriedBudget> m_uncarried = std::make_shared<UncarriedBudget>(kMostUncarriedBytes);
  const std::shared_ptr<UncarriedBudget> m_kept = std::make_shared<UncarriedBudget>(kMostKeptBytes);
  mutable std::mutex m_mutex;
  std::shared_ptr<ITransferSocket> m_transferSocket;  // under m_mutex
  std::weak_ptr<ITransferSession> m_session;          // under m_mutex
  bool m_dumpClipboardFormats = false;                // under m_mutex
};

}  // namespace oxdatatransceiver
