#pragma once
// What the transfer engine asks of the session its transfers belong to: held
// weakly by the session's transfer options, so that every question after the
// session's end has an empty answer.

#include <cstdint>
#include <memory>

namespace oxshared {
class ICommonParticipantManager;
}

namespace oxdatatransceiver {

class ITransferSession {
 public:
  virtual ~ITransferSession() = default;

  // True when the session's commands travel on data streams: the transfers
  // then stamp theirs with their stream.
  virtual bool PartnerSupportsMeetingCommands() const = 0;
  // The session's participant manager; empty once the session is gone.
  virtual std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const = 0;
  // The session's connection type (1 presentation, 9 remote control, ...);
  // 0 when it is not known.
  virtual std::int32_t GetConnectionType() const { return 0; }
};

}  // namespace oxdatatransceiver
