#pragma once
// The encryption negotiation of a routed session as the routing handler sees
// it: made for the session record with a role (1 requester: the side that made
// the connection, which starts it; 2 responder, which waits for the partner's
// first message) and a completion that hears once whether the session cipher
// stands. Making a requester marks the record's encryption as requested (3).
// The negotiations of both versions derive from it; the routing handler gets
// them from a factory (NegotiationFactory), which answers none for a version
// it does not know.

#include <cstdint>
#include <functional>
#include <memory>

#include "transport/session/IRemoteSession.h"

namespace oxhelper {
class CCommand;
}

namespace oxnetwork {

class OXSessionInformation;

class NegotiateEncryptionBase {
 public:
  using Completion = std::function<void(bool)>;
  static constexpr std::int32_t kRoleRequester = 1;
  static constexpr std::int32_t kRoleResponder = 2;
  static constexpr std::uint16_t kCmdRequestEncryption = 93;
  static constexpr std::uint16_t kCmdConfirmEncryption = 94;
  static constexpr std::uint16_t kCmdEncryptionRequestFailed = 95;
  static constexpr std::uint16_t kCmdRequestNoEncryption = 96;
  static constexpr std::uint16_t kCmdRequestEncryption2 = 114;

  NegotiateEncryptionBase(OXSessionInformation& session, std::int32_t role, Completion completion);
  NegotiateEncryptionBase(const NegotiateEncryptionBase&) = delete;
  NegotiateEncryptionBase& operator=(const NegotiateEncryptionBase&) = delete;
  virtual ~NegotiateEncryptionBase();

  // The requester's start.
  virtual void Start() = 0;
  // A carrier command the session's receiver offers first; true when the
  // negotiation took it. Here: the partner's refusal (96) or failure (95),
  // each completing with false.
  virtual bool ReceivedEncryptCommand(const oxhelper::CCommand& command);

  std::int32_t GetRole() const { return m_role; }

 protected:
  OXSessionInformation& GetSession() const { return m_session; }
  // The number the negotiation's log lines carry: the remote session's ID.
  std::uint64_t LogNumber() const;
  // Whether the outcome is settled (also for a negotiation without completion).
  bool IsCompleted() const { return m_completed; }
  // Calls the completion once (a later call finds none), after Completed.
  void Complete(bool established);
  // What a negotiation stops once its outcome is settled (its timers).
  virtual void Completed() {}

 private:
  OXSessionInformation& m_session;
  const std::int32_t m_role;
  Completion m_completion;
  bool m_completed = false;
};

// Makes the negotiation of a version (1 or 2) for the record, in the role,
// whose steps run on the remote session's strand; none for another version.
using NegotiationFactory = std::function<std::shared_ptr<NegotiateEncryptionBase>(
    NegotiateEncryptionBase::Completion completion, OXSessionInformation& session, std::int32_t version,
    std::int32_t role, oxasiolib::IRemoteSession::Strand strand)>;

}  // namespace oxnetwork
