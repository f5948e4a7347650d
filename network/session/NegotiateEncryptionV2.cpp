/*
 * Leaves the handshake to a connection object and turns its result into the session's AES keys.
 * Handshake commands arrive in ReceivedPacket and are passed to the connection; once that reports
 * ready, CheckState judges its state, splits the key material by role and completes. If a
 * certificate has to be confirmed first, Start is held back until the answer comes. CheckState and
 * NoCertificate can both settle the outcome: whichever runs first sets m_checked, and the other
 * then returns at once.
 */
#include "network/session/NegotiateEncryptionV2.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/payload/PayloadHelpers.h"
#include "network/session/ISessionControl.h"
#include "network/session/NegotiateEncryptionV2Transport.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SecureNetworkNegotiateEncryption.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxnetwork {
namespace {

constexpr std::int32_t kAcknowledged = 1;

}  // namespace

std::shared_ptr<NegotiateEncryptionV2> NegotiateEncryptionV2::Create(
    Completion completion, const std::weak_ptr<OXSessionInformation>& session, std::int32_t role,
    oxasiolib::IRemoteSession::Strand strand, const NegotiationEnvironment& environment) {
  const std::shared_ptr<OXSessionInformation> record(session);  // bad_weak_ptr when gone
  std::shared_ptr<NegotiateEncryptionV2> negotiation(
      new NegotiateEncryptionV2(std::move(completion), record, role, strand, environment));
  std::weak_ptr<NegotiateEncryptionV2> weak = negotiation;
  // The callback holds the record, because CheckState gets it by reference and may run after
  // others have let go of it. It holds the negotiation weakly: the negotiation owns the
  // connection, so a shared pointer stored there could keep both alive. Dispatch runs the check at
  // once when already on the strand and queues it otherwise.
  negotiation->m_connection->CallWhenReady([weak, record, strand]() {
    boost::asio::dispatch(strand, [weak, record]() {
      if (const std::shared_ptr<NegotiateEncryptionV2> self = weak.lock()) self->CheckState(*record);
    });
  });
  negotiation->m_adapter->GetNegotiationTransport()->RegisterForPackets(
      [weak](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload, std::uint32_t packetID,
             std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
             const oxencrypt::Context& context) {
        if (const std::shared_ptr<NegotiateEncryptionV2> self = weak.lock()) {
          self->ReceivedPacket(error, payload, packetID, senderID, acknowledgement, context);
        }
      });
  // The responder can only wait for the partner's first message, so its time runs from creation;
  // the requester's begins in Start.
  if (role == kRoleResponder) negotiation->ArmTimeout();
  if (environment.certificate) {
    // Answered on the strand: the routing handler keeps the negotiation first.
    negotiation->m_waitingForCertificate = true;
    // Posted and not dispatched, so that an answer given during this very call is still handled
    // later. Run inline, a refusal would complete the negotiation before Create has returned it.
    environment.certificate([weak, record, strand](bool held) {
      boost::asio::post(strand, [weak, record, held]() {
        if (const std::shared_ptr<NegotiateEncryptionV2> self = weak.lock()) self->CertificateAnswered(held, *record);
      });
    });
  }
  return negotiation;
}

// The strand is copied into the member, since the adapter and the timer still use the parameter
// afterwards. The connection is requested for the partner's first client ID and told whether this
// side is the responder.
NegotiateEncryptionV2::NegotiateEncryptionV2(Completion completion, const std::shared_ptr<OXSessionInformation>& session,
                                             std::int32_t role, oxasiolib::IRemoteSession::Strand strand,
                                             const NegotiationEnvironment& environment)
    : NegotiateEncryptionBase(*session, role, std::move(completion)),
      m_strand(strand),
      m_services(environment.services),
      m_adapter(std::make_shared<SecureNetworkNegotiateEncryption>(session, strand)),
      m_connection(environment.connections(session->partnerClientId[0], role == kRoleResponder)),
      m_timer(oxhelper::MakeDeadlineTimer(strand.get_inner_executor().context(), environment.timers)) {}

NegotiateEncryptionV2::~NegotiateEncryptionV2() {
  if (m_timer) m_timer->Cancel();
  // The transport's waiting answer holds the adapter, which holds the transport.
  m_adapter->GetNegotiationTransport()->Close();
}

// Has three outcomes: after a refused certificate nothing is started, while the certificate answer
// is open the start is only noted, and otherwise the handshake begins. The timer is armed before
// the second case, so waiting for the certificate counts towards the time-out.
void NegotiateEncryptionV2::Start() {
  if (m_noCertificate) return;
  ArmTimeout();
  if (m_waitingForCertificate) {
    m_startPending = true;
    return;
  }
  m_connection->Connect(m_adapter);
}

void NegotiateEncryptionV2::ArmTimeout() {
  if (m_timerArmed || m_checked) return;
  m_timerArmed = true;
  std::weak_ptr<NegotiateEncryptionV2> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(kHandshakeTimeoutSeconds), m_strand,
                        [weak](const boost::system::error_code& error) {
                          if (const std::shared_ptr<NegotiateEncryptionV2> self = weak.lock()) self->OnTimeout(error);
                        });
}

// Clearing the flag also stops a handler that was queued before the cancel took effect, because
// OnTimeout tests it.
void NegotiateEncryptionV2::CancelTimeout() {
  if (!m_timerArmed) return;
  m_timerArmed = false;
  m_timer->Cancel();
}

void NegotiateEncryptionV2::OnTimeout(const boost::system::error_code& error) {
  if (error || !m_timerArmed || m_checked) return;
  m_timerArmed = false;
  oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2[%1%]: no handshake within 30 s, resetting") % LogNumber(),
                         300);
  // Resets the connection without settling the outcome; that is left to CheckState, which
  // completes with false for a connection that is not established.
  m_connection->Reset();
}

// Sorts packets by the command type in their context, with 0 when none is given. Handshake
// commands go to the connection together with their acknowledgement; other types are rebuilt as a
// CCommand and offered to ReceivedEncryptCommand.
void NegotiateEncryptionV2::ReceivedPacket(const boost::system::error_code&, const oxencrypt::PayloadPtr& payload,
                                           std::uint32_t, std::uint32_t,
                                           const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                           const oxencrypt::Context& context) {
  const std::uint16_t type = context.Has(CommandTypeKey()) ? context.Get(CommandTypeKey()) : 0;
  if (type == NegotiateEncryptionV2Transport::kCmdRequestEncryption2) {
    if (m_noCertificate) return;
    const std::optional<oxhelper::BCommand> command = oxencrypt::GetBCommandFromPayload(payload);
    // Returns before the time-out is cancelled, so an unreadable first message does not leave the
    // responder waiting without a timer.
    if (!command) return;
    // From the partner's first message on, the connection's own time-out runs.
    if (GetRole() == kRoleResponder) CancelTimeout();
    m_connection->ReceiveCommand(*command, m_adapter, acknowledgement);
    return;
  }
  const oxhelper::CByteArrayWrapper bytes = oxencrypt::PayloadToByteArray(payload);
  const oxhelper::CCommand command(type, bytes.IsEmpty() ? nullptr : bytes.GetBuffer().get(),
                                   static_cast<std::uint32_t>(bytes.GetSize()));
  // Acknowledged only if the command was taken. In the branch above the connection receives the
  // acknowledgement instead.
  if (ReceivedEncryptCommand(command) && acknowledgement) {
    acknowledgement->SetResult(oxhelper::ByteArrayTuple(), kAcknowledged);
  }
}

// Cuts the material in the middle and takes the start of each half, at most kSessionKeyLength
// bytes. With 101 bytes the half is 50, the second block starts at byte 50 and the last byte is
// unused. The minimum keeps both copies inside the arrays and inside the material.
std::pair<std::array<std::uint8_t, NegotiateEncryptionV2::kSessionKeyLength>,
          std::array<std::uint8_t, NegotiateEncryptionV2::kSessionKeyLength>>
NegotiateEncryptionV2::SplitKeyMaterial(const std::uint8_t* bytes, std::size_t length) {
  std::array<std::uint8_t, kSessionKeyLength> first{};
  std::array<std::uint8_t, kSessionKeyLength> second{};
  const std::size_t half = length / 2;
  const std::size_t taken = std::min(half, kSessionKeyLength);
  if (bytes && taken > 0) {
    std::memcpy(first.data(), bytes, taken);
    std::memcpy(second.data(), bytes + half, taken);
  }
  return {first, second};
}

// Ends the session and reports the error but does not complete; both callers first release the
// queued commands and then call Complete(false) themselves.
void NegotiateEncryptionV2::NotConnected(OXSessionInformation& session) {
  oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2[%1%]::CheckState() STATE_NOTCONNECTED") % LogNumber(),
                         300);
  if (session.sessionControl) session.sessionControl->EndSession(kNotConnectedEndReason);
  if (m_services) {
    m_services->SendStatusErrorToGUI(session.osSessionId, L"IDS_STATUS_MSG_NOROUTE_Unknown", std::wstring(),
                                     std::wstring());
  }
}

// Handles the first answer only. If Start was called in the meantime, the connection is opened
// now; exchange clears the note in the same step, and nothing is opened once the outcome is
// settled.
void NegotiateEncryptionV2::CertificateAnswered(bool held, OXSessionInformation& session) {
  if (!m_waitingForCertificate) return;
  m_waitingForCertificate = false;
  if (!held) return NoCertificate(session);
  if (std::exchange(m_startPending, false) && !m_checked) m_connection->Connect(m_adapter);
}

// Settles the outcome without a handshake. m_noCertificate is kept apart from m_checked because
// Start and ReceivedPacket test it: later starts and handshake commands then do nothing.
void NegotiateEncryptionV2::NoCertificate(OXSessionInformation& session) {
  if (m_checked) return;
  m_checked = true;
  m_noCertificate = true;
  CancelTimeout();
  oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2[%1%]: no machine certificate, the handshake cannot "
                                        L"start") %
                             LogNumber(),
                         300);
  NotConnected(session);
  m_adapter->GetNegotiationTransport()->ReleaseQueuedCommands();
  Complete(false);
}

void NegotiateEncryptionV2::CheckState(OXSessionInformation& session) {
  if (m_checked) return;
  m_checked = true;
  CancelTimeout();
  int state = m_connection->GetState();
  const std::uint32_t partner = session.partnerClientId[0];
  // An established connection is not enough, as the partner must be among its peers. If it is not,
  // the local state is lowered to not connected, and the session ends just as it does after a
  // failed handshake.
  if (state == INegotiationConnection::kStateEstablished) {
    const std::vector<std::uint32_t> peers = m_connection->GetPeerIDs();
    if (std::find(peers.begin(), peers.end(), partner) == peers.end()) {
      oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2[%1%]::CheckState() partner %2% not among the peer "
                                            L"IDs") %
                                 LogNumber() % partner,
                             300);
      state = INegotiationConnection::kStateNotConnected;
    }
  }
  const std::shared_ptr<NegotiateEncryptionV2Transport>& transport = m_adapter->GetNegotiationTransport();
  if (state == INegotiationConnection::kStateEstablished) {
    const oxhelper::CByteArrayWrapper material = m_connection->GetKeyMaterial();
    const auto [blockA, blockB] = SplitKeyMaterial(material.IsEmpty() ? nullptr : material.GetBuffer().get(),
                                                   material.GetSize());
    auto cipher = std::make_shared<oxhelper::CAESEncryption>();
    const bool requester = GetRole() == kRoleRequester;
    // The roles take the blocks crosswise: the requester encrypts with A and decrypts with B, the
    // responder the other way round. Using the same order on both sides would leave neither able
    // to read the other.
    cipher->ReadEncryptionSessionKey((requester ? blockA : blockB).data(), kSessionKeyLength);
    cipher->ReadDecryptionSessionKey((requester ? blockB : blockA).data(), kSessionKeyLength);
    // Cipher and status are in the record before the confirmation is sent and the queued commands
    // are released, so both steps find a session that is ready.
    session.sessionEncryption = cipher;
    session.encryptionStatus = OXSessionInformation::kEncryptionActive;
    // Only the responder confirms. The requester completes from the state of its own connection
    // and does not wait for this command.
    if (!requester) {
      // The type is set in the context as well as in the command, because ReceivedPacket reads it
      // from the context and would otherwise take it as 0.
      oxencrypt::Context context;
      context.Set(CommandTypeKey(), static_cast<unsigned short>(kCmdConfirmEncryption));
      transport->SendPacket(partner, m_adapter->GetOwnID(),
                            oxencrypt::CreateCCommandPayload(oxhelper::CCommand(kCmdConfirmEncryption)), {}, context);
    }
  } else if (state == INegotiationConnection::kStateNotConnected) {
    NotConnected(session);
  }
  // Reached for each state, so that held commands do not stay queued after a failure. A state that
  // is neither established nor not connected skips both branches above and still completes with
  // false.
  transport->ReleaseQueuedCommands();
  Complete(state == INegotiationConnection::kStateEstablished);
}

}  // namespace oxnetwork
