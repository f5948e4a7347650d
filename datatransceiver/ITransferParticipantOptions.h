#pragma once
// What one participant's transceiver instance and transfers know about that
// participant and the session: the wire transfer kind, the participant, the
// partner's protocol version, two flags, the status handlers, and through the
// session options the session's side, socket, session and settings.

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"

namespace oxdatatransceiver {

class IDataTransferStatusHandler;
class IFileTransferStatusHandler;
class ITransferSession;
class ITransferSocket;
class UncarriedBudget;

class ITransferParticipantOptions {
 public:
  virtual ~ITransferParticipantOptions() = default;

  // Parameter 101 of every chunk command: 2 classical file transfer, 3 clipboard.
  virtual std::int32_t GetTransferKind() const = 0;
  virtual oxhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
  virtual void SetParticipantIdentifier(const oxhelper::ParticipantIdentifier& participant) = 0;
  virtual std::int32_t GetPartnerVersion() const = 0;
  virtual bool GetFlagOne() const = 0;
  virtual void SetFlagOne(bool flag) = 0;
  // Set from the participant's access-control profile: file transfer allowed.
  virtual bool GetFlagTwo() const = 0;
  virtual void SetFlagTwo(bool flag) = 0;
  virtual std::shared_ptr<IDataTransferStatusHandler> GetDataTransferStatusHandler() const = 0;
  virtual void SetDataTransferStatusHandler(std::shared_ptr<IDataTransferStatusHandler> handler) = 0;
  virtual std::shared_ptr<IFileTransferStatusHandler> GetFileTransferStatusHandler() const = 0;
  virtual void SetFileTransferStatusHandler(std::shared_ptr<IFileTransferStatusHandler> handler) = 0;
  // The participant's display text as the session's participant manager
  // gives it; empty without session or manager.
  virtual std::wstring GetParticipantAttributeText() const = 0;
  // The same for the local participant.
  virtual std::wstring GetOwnAttributeText() const = 0;
  // From the session options; None without them.
  virtual ParticipantMode GetParticipantMode() const = 0;
  // From the session options; the null identifier without them.
  virtual oxhelper::ParticipantIdentifier GetOwnParticipantIdentifier() const = 0;
  // From the session options; empty without them.
  virtual std::shared_ptr<ITransferSocket> GetTransferSocket() const = 0;
  virtual std::weak_ptr<ITransferSession> GetSession() const = 0;
  // From the session options; false without them.
  virtual bool GetDumpClipboardFormats() const = 0;
  // From the session options: the chunks every sending transfer of the
  // session holds until carried; none without them (each transmitter then
  // keeps a budget of its own).
  virtual std::shared_ptr<UncarriedBudget> GetUncarriedBudget() const { return nullptr; }
};

}  // namespace oxdatatransceiver
