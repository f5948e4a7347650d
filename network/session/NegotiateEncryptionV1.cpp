/*
 * Carries out the first version of the session key exchange, for both roles, as a chain of steps
 * around one request buffer. The requester goes from Start, perhaps by way of a key answer, to
 * RequestEncryptionHasKey and then waits for CmdConfirmEncryption. The responder is driven by the
 * command filter: ParseRequestEncryptionStruct checks the fields, CmdRequestEncryptionInternal
 * opens the block and answers. The buffer is worked on in place and has to stay untouched while a
 * partner key is being fetched. The cipher and the encryption status live in the session record,
 * where later steps pick them up again.
 */
#include "network/session/NegotiateEncryptionV1.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/AcceptedSessionKeys.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxnetwork {
namespace {

// The closing zero belongs to the check: all five bytes are enciphered and compared, not just the
// four letters.
constexpr std::uint8_t kCheckText[NegotiateEncryptionV1::kCheckLength] = {'T', 'E', 'S', 'T', 0};

// Writes the low byte first, whatever the byte order of the machine: 256 is stored as the bytes 0,
// 1, 0, 0. The offsets in use are 0, 4 and 8, the three words in front of the key block.
void PutWord(std::array<std::uint8_t, NegotiateEncryptionV1::kRequestSize>& request, std::size_t offset,
             std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) request[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of PutWord: the bytes 0, 2, 0, 0 give 2 << 8 = 512. Each byte is widened before the
// shift, so that the top one is shifted as an unsigned 32-bit value.
std::uint32_t GetWord(const std::array<std::uint8_t, NegotiateEncryptionV1::kRequestSize>& request,
                      std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(request[offset + i]) << (8 * i);
  return value;
}

}  // namespace

// The filter slot and the timer are set up after construction, because both need a weak pointer to
// the negotiation, which exists only once a shared pointer owns it.
std::shared_ptr<NegotiateEncryptionV1> NegotiateEncryptionV1::Create(Completion completion,
                                                                     OXSessionInformation& session, std::int32_t role,
                                                                     oxasiolib::IRemoteSession::Strand strand,
                                                                     const NegotiationEnvironment& environment) {
  std::shared_ptr<NegotiateEncryptionV1> negotiation(
      new NegotiateEncryptionV1(std::move(completion), session, role, std::move(strand), environment));
  if (session.carrierCommandReceiver) {
    using Filter = CCommandReceiver::Hooks::FilterSignal;
    // The slot captures a raw pointer, since a shared one would let the signal keep the
    // negotiation alive. Tracking makes this work: the signal locks the weak pointer for the
    // length of a call and drops the slot once the object has gone.
    NegotiateEncryptionV1* raw = negotiation.get();
    negotiation->m_receiverSlot = session.carrierCommandReceiver->GetHooks().Filter().connect(
        Filter::slot_type([raw](const oxhelper::CCommand& command) { return raw->ReceivedEncryptCommand(command); })
            .track_foreign(std::weak_ptr<NegotiateEncryptionV1>(negotiation)));
  }
  if (role == kRoleResponder) negotiation->ArmTimeout();
  return negotiation;
}

// The strand parameter is moved into m_strand, so the timer has to take its context from the
// member. That relies on m_strand being declared before m_timer in the class; swapping the two
// declarations would read the member before it is set.
NegotiateEncryptionV1::NegotiateEncryptionV1(Completion completion, OXSessionInformation& session, std::int32_t role,
                                             oxasiolib::IRemoteSession::Strand strand,
                                             const NegotiationEnvironment& environment)
    : NegotiateEncryptionBase(session, role, std::move(completion)),
      m_strand(std::move(strand)),
      m_services(environment.services),
      m_acceptedKeys(environment.acceptedKeys ? environment.acceptedKeys : AcceptedSessionKeys::Process()),
      m_timer(oxhelper::MakeDeadlineTimer(m_strand.get_inner_executor().context(), environment.timers)) {}

NegotiateEncryptionV1::~NegotiateEncryptionV1() {
  if (m_timer) m_timer->Cancel();
}

// A second call does nothing, so the 30 s count from the first one. The handler holds the
// negotiation weakly, and a pending wait therefore does not prolong its life.
void NegotiateEncryptionV1::ArmTimeout() {
  if (m_timerArmed || IsCompleted()) return;
  m_timerArmed = true;
  std::weak_ptr<NegotiateEncryptionV1> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(kTimeoutSeconds), m_strand,
                        [weak](const boost::system::error_code& error) {
                          if (const std::shared_ptr<NegotiateEncryptionV1> self = weak.lock()) self->OnTimeout(error);
                        });
}

// The flag is cleared as well as the timer cancelled, because cancelling can come too late: a
// handler that is already queued still runs without an error, and OnTimeout then stops at the
// flag.
void NegotiateEncryptionV1::Completed() {
  if (!m_timerArmed) return;
  m_timerArmed = false;
  m_timer->Cancel();
}

void NegotiateEncryptionV1::OnTimeout(const boost::system::error_code& error) {
  if (error || !m_timerArmed || IsCompleted()) return;
  m_timerArmed = false;
  Log(boost::wformat(L"NegotiateEncryptionV1[%1%]: no outcome within %2% s, session ended") % LogNumber() %
          kTimeoutSeconds,
      300);
  Complete(false);
}

void NegotiateEncryptionV1::Log(const boost::wformat& format, int level) const {
  oxhelper::LogFormatted(format, level);
}

// Wraps the part of a step that has to wait for an answer. The answer is copied and posted, so the
// step runs later on the strand even if the answer arrives during the request call itself. The
// record is held because the step reaches it through a plain reference from GetSession(); the
// negotiation is held weakly, so an open request does not keep it alive.
template <class Answer>
std::function<void(const Answer&)> NegotiateEncryptionV1::OnStrand(
    std::function<void(NegotiateEncryptionV1&, const Answer&)> step) {
  std::weak_ptr<NegotiateEncryptionV1> weak = weak_from_this();
  return [weak, record = GetSession().GetSelf(), strand = m_strand, step = std::move(step)](const Answer& answer) {
    boost::asio::post(strand, [weak, record, step, answer]() {
      // Tested when the step runs and not when the answer arrives, as the session can stop while
      // the step is queued.
      if (!record || !record->IsRunning()) return;
      if (const std::shared_ptr<NegotiateEncryptionV1> self = weak.lock()) step(*self, answer);
    });
  };
}

// Without a command sender nothing goes out and the caller is not told; a requester in that state
// is ended by its time-out.
void NegotiateEncryptionV1::Send(std::uint16_t type, const std::uint8_t* data, std::uint32_t length) {
  OXSessionInformation& session = GetSession();
  if (!session.carrierCommandSender) return;
  session.carrierCommandSender->SendCCommand(oxhelper::CCommand(type, data, length), {}, {},
                                             oxhelper::CarrierType::BestCarrier);
}

// ---- requester ------------------------------------------------------------------------------

void NegotiateEncryptionV1::Start() {
  // Armed before anything else, so that the time spent fetching the partner's key counts towards
  // the 30 s.
  ArmTimeout();
  OXSessionInformation& session = GetSession();
  if (!session.LockRemoteSessionObject()) {
    Complete(false);
    return;
  }
  auto cipher = std::make_shared<oxhelper::CAESEncryption>();
  // Stored in the record at once, because RequestEncryptionHasKey and the key answer take the
  // cipher from there, possibly after this method has returned.
  session.sessionEncryption = cipher;
  m_keyLength = cipher->GetKeyLength();
  PutWord(m_request, 0, kModeAES);
  // The length goes out in bits: 8 * 32 = 256, the one value the responder's parser accepts.
  PutWord(m_request, 4, 8 * m_keyLength);
  Log(boost::wformat(L"Creating %1% Bit AES session key") % (8 * m_keyLength), 100);
  try {
    cipher->GenerateSessionKeys();
    // The length passed in is the room for each half: 76 bytes for the first, 512 - 76 = 436 for
    // the second. The second half starts at request offset 12 + 76 = 88, which the first must not
    // run into.
    std::uint32_t length = kPlainHalf;
    if (!cipher->WriteEncryptionSessionKey(m_request.data() + kBlockOffset, length)) {
      Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryption(): ExportEncryptionKey failed!") % LogNumber(),
          300);
      Complete(false);
      return;
    }
    length = kBlockCapacity - kPlainHalf;
    if (!cipher->WriteDecryptionSessionKey(m_request.data() + kBlockOffset + kPlainHalf, length)) {
      Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryption(): ExportDecryptionKey failed!") % LogNumber(),
          300);
      Complete(false);
      return;
    }
    // Needs the session keys made above, since the text is enciphered in place with the sending
    // key. It lies at 12 + 512 = 524, directly behind the key block, so encrypting the block later
    // does not touch it.
    std::memcpy(m_request.data() + kCheckOffset, kCheckText, kCheckLength);
    cipher->Encrypt(m_request.data() + kCheckOffset, kCheckLength, 0);
    // With a key in the record the request goes out within this call. Otherwise this method
    // returns after asking for the key, and the handler below goes on from there.
    if (!session.partnerPublicKey.IsEmpty()) {
      RequestEncryptionHasKey(cipher->ReadPartnerPublicKey(session.partnerPublicKey.GetBuffer().get(),
                                                           static_cast<std::uint32_t>(session.partnerPublicKey.GetSize())));
      return;
    }
    m_services->GetPublicKey(
        OnStrand<GetPublicKeyResponse>([](NegotiateEncryptionV1& self, const GetPublicKeyResponse& answer) {
          bool available = false;
          // The handler needs its own try block: it runs after Start has returned, where the catch
          // at the end of Start no longer applies.
          try {
            const auto& key = self.GetSession().sessionEncryption;
            // The tests run from left to right, so the key bytes are read only for an answer with
            // status 1, a cipher still in the record and a key that is not empty.
            available = answer.status == 1 && key && !answer.key.empty() &&
                        key->ReadPartnerPublicKey(answer.key.data(), static_cast<std::uint32_t>(answer.key.size()));
          } catch (const CryptoPP::Exception& e) {
            self.Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryption(): Caught CryptoPP exception: %2%") %
                         self.LogNumber() % e.what(),
                     300);
            self.Complete(false);
            return;
          }
          self.RequestEncryptionHasKey(available);
        }),
        static_cast<std::int32_t>(session.partnerClientId[0]));
  } catch (const CryptoPP::Exception& e) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryption(): Caught CryptoPP exception: %2%") % LogNumber() %
            e.what(),
        300);
    Complete(false);
  }
}

// Turns the 152 plaintext bytes at offset 12 into the encrypted and signed block, in place, and
// sends the request. The length goes in as 152 and comes back as the size of the result.
void NegotiateEncryptionV1::RequestEncryptionHasKey(bool available) {
  if (!available) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryptionHasKey(): partners public key not available") %
            LogNumber(),
        300);
    Complete(false);
    return;
  }
  Log(boost::wformat(L"Encrypting and signing session key with RSA"), 100);
  std::uint32_t length = kPlainLength;
  int result = 0;
  try {
    const auto& cipher = GetSession().sessionEncryption;
    result = cipher ? cipher->EncryptAndSign(m_request.data() + kBlockOffset, length, kBlockCapacity) : 0;
  } catch (const CryptoPP::Exception&) {
    // An exception is turned into a failed result, so that the branch below handles both in the
    // same way.
    result = 0;
  }
  if (result != oxhelper::CEncryption::kStatusEncrypted || length > kBlockCapacity) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::RequestEncryptionHasKey(): RequestEncryption: EncryptAndSign "
                       L"failed!") %
            LogNumber(),
        300);
    Complete(false);
    return;
  }
  // Written last, because the block's size is known only after encryption. The responder reads
  // this word to learn how much of the 512-byte field to verify.
  PutWord(m_request, 8, length);
  // CmdConfirmEncryption accepts a confirmation only with this flag set, so one that arrives
  // before a request has gone out cannot turn encryption on.
  m_requestSent = true;
  Send(kCmdRequestEncryption, m_request.data(), static_cast<std::uint32_t>(m_request.size()));
  Log(boost::wformat(L"Sending encrypted session key"), 100);
}

// The requester's last step. The record must stand at kEncryptionRequested by now, a status that
// the steps here read but do not set. A confirmation that does not fit completes with false and
// leaves the record's status as it is.
void NegotiateEncryptionV1::CmdConfirmEncryption() {
  OXSessionInformation& session = GetSession();
  const std::int32_t status = session.encryptionStatus;
  if (status != OXSessionInformation::kEncryptionRequested || !m_requestSent || IsCompleted()) {
    Log(boost::wformat(L"CmdConfirmEncryption: invalid encryption status %1%") % status, 300);
    Complete(false);
    return;
  }
  if (m_services) {
    m_services->SendStatusInfoToGUI(session.osSessionId, L"IDS_STATUS_ENCRYPT_ACTIVATED", std::wstring(),
                                    std::wstring());
  }
  Log(boost::wformat(L"Encryption confirmed by partner"), 100);
  // Set before Complete, so that whoever is told of the success finds the record already active.
  session.encryptionStatus = OXSessionInformation::kEncryptionActive;
  Complete(true);
}

// ---- responder ------------------------------------------------------------------------------

bool NegotiateEncryptionV1::ReceivedEncryptCommand(const oxhelper::CCommand& command) {
  // True says that the command was one of this version's, even when handling it failed; other
  // types are left to the base class.
  switch (command.GetCommandType()) {
    case kCmdRequestEncryption: CmdRequestEncryptionV1(command); return true;
    case kCmdConfirmEncryption: CmdConfirmEncryption(); return true;
    default: return NegotiateEncryptionBase::ReceivedEncryptCommand(command);
  }
}

void NegotiateEncryptionV1::CmdRequestEncryptionV1(const oxhelper::CCommand& command) {
  const std::int32_t status = GetSession().encryptionStatus;
  // One request per negotiation, none once the outcome is settled: after a
  // failure a later one must not establish what the session ends for.
  if (status != OXSessionInformation::kEncryptionNone || m_requestReceived || IsCompleted()) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]:CmdRequestEncryptionV1(): invalid encryption status %2%") %
            LogNumber() % status,
        300);
    return;
  }
  // Set before parsing, so that a malformed request uses up the one attempt too. It also keeps a
  // second request from overwriting m_request while the signature key is being fetched.
  m_requestReceived = true;
  if (!ParseRequestEncryptionStruct(command)) SendEncryptionRequestFailed();
}

// Checks the request field by field, then opens it with the signature key from the record or asks
// for that key. False means that nothing has been answered yet and the caller has to send 95; true
// means that CmdRequestEncryptionInternal or the key handler answers, now or later.
bool NegotiateEncryptionV1::ParseRequestEncryptionStruct(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  if (!session.LockRemoteSessionObject()) return false;
  const std::uint32_t length = command.GetLength();
  // 529 is 524 + 5, the end of the check text; the three padding bytes behind it may be absent.
  if (length < kMinRequestSize || !command.GetData()) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): invalid CCommand length = %2%") %
            LogNumber() % length,
        300);
    return false;
  }
  if (length > kRequestSize) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): unexpected length %2%") %
            LogNumber() % length,
        200);
  }
  // Cleared first, so that a request of 529 to 531 bytes ends in zeros. The copy stops at 532
  // bytes, and what a longer command carries beyond that is ignored.
  m_request.fill(0);
  std::memcpy(m_request.data(), command.GetData(), std::min<std::size_t>(length, kRequestSize));
  const std::uint32_t mode = GetWord(m_request, 0);
  if (mode != kModeAES) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): unknown encryption mode %2%") %
            LogNumber() % mode,
        300);
    return false;
  }
  const std::uint32_t bits = GetWord(m_request, 4);
  if (bits != kKeyBits) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): invalid BitKeylen=%2%") %
            LogNumber() % bits,
        300);
    return false;
  }
  m_keyLength = kKeyMaterialLength;
  Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): Received encrypted and signed AES "
                     L"%2%Bit session key") %
          LogNumber() % bits,
      100);
  session.sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
  // The upper bound keeps the block inside its field, which ends at 12 + 512 = 524, where the
  // check text begins. The word is unsigned, so a value with its top bit set is simply too large
  // and is refused as well.
  const std::uint32_t blockLength = GetWord(m_request, 8);
  if (blockLength < kMinBlockLength || blockLength > kBlockCapacity) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::ParseRequestEncryptionStruct(): invalid CryptedKeylen=%2%") %
            LogNumber() % blockLength,
        300);
    return false;
  }
  if (!session.partnerSignatureKey.IsEmpty()) {
    const oxhelper::CByteArrayWrapper key = session.partnerSignatureKey;
    CmdRequestEncryptionInternal(key.GetBuffer().get(), static_cast<std::uint32_t>(key.GetSize()));
    // True even if the call above failed, because it has then sent its own 95; false would make
    // the caller send a second one.
    return true;
  }
  m_services->GetSignatureKey(
      OnStrand<GetSignatureKeyResponse>([](NegotiateEncryptionV1& self, const GetSignatureKeyResponse& answer) {
        if (answer.status != 1 || answer.key.empty()) {
          self.SendEncryptionRequestFailed();
          return;
        }
        self.CmdRequestEncryptionInternal(answer.key.data(), static_cast<std::uint32_t>(answer.key.size()));
      }),
      static_cast<std::int32_t>(session.partnerClientId[0]));
  return true;
}

// The reason goes to the log alone; the partner receives a bare 95 without it.
void NegotiateEncryptionV1::FailInternal(const wchar_t* what) {
  Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::CmdRequestEncryptionInternal(): %2%") % LogNumber() % what, 300);
  SendEncryptionRequestFailed();
}

// Works through the block in a fixed order: the signature key is set first, and no key is read
// from the block until DecryptAndVerify has succeeded. The halves are taken crosswise, the one at
// 0 for decrypting here and the one at 76 for encrypting, so that each side sends with the key the
// other receives with.
void NegotiateEncryptionV1::CmdRequestEncryptionInternal(const std::uint8_t* signatureKey,
                                                         std::uint32_t signatureKeyLength) {
  OXSessionInformation& session = GetSession();
  const std::shared_ptr<oxhelper::CAESEncryption> cipher = session.sessionEncryption;
  if (!cipher) return SendEncryptionRequestFailed();
  try {
    if (!cipher->ReadPartnerSignatureKey(signatureKey, signatureKeyLength)) {
      return FailInternal(L"SetPartnerSignatureKey failed!");
    }
    std::uint32_t length = GetWord(m_request, 8);
    if (cipher->DecryptAndVerify(m_request.data() + kBlockOffset, length, 1) != oxhelper::CEncryption::kStatusDecrypted) {
      return FailInternal(L"DecryptAndVerifySign failed!");
    }
    if (!cipher->ReadDecryptionSessionKey(m_request.data() + kBlockOffset, kKeyMaterialLength)) {
      return FailInternal(L"ImportDecryptionKey failed!");
    }
    // Shows that the first key is the right one before the second is read. It has to follow
    // ReadDecryptionSessionKey, which supplies the key used here.
    if (!cipher->Decrypt(m_request.data() + kCheckOffset, kCheckLength, 0)) return FailInternal(L"Decrypt failed!");
    if (std::memcmp(m_request.data() + kCheckOffset, kCheckText, kCheckLength) != 0) {
      return FailInternal(L"session key not successfully decrypted!");
    }
    if (!cipher->ReadEncryptionSessionKey(m_request.data() + kBlockOffset + kPlainHalf, kKeyMaterialLength)) {
      return FailInternal(L"ImportEncryptionKey failed!");
    }
    // Both directions' key material: a request that carries keys accepted
    // before is a recording, whatever else it changed.
    std::array<std::uint8_t, 2 * kKeyMaterialLength> keys{};
    // Joins the two pieces of 48 bytes into 96. The 76 - 48 = 28 bytes behind each piece are left
    // out, so a request that differs only there gives the same digest.
    std::memcpy(keys.data(), m_request.data() + kBlockOffset, kKeyMaterialLength);
    std::memcpy(keys.data() + kKeyMaterialLength, m_request.data() + kBlockOffset + kPlainHalf, kKeyMaterialLength);
    // One call both looks the digest up and records it. It comes after all the checks, so that a
    // request refused earlier does not enter its keys.
    if (!m_acceptedKeys->Remember(AcceptedSessionKeys::DigestOf(keys.data(), keys.size()))) {
      // The cipher already holds the refused keys at this point, so it is taken out of the record
      // and cannot serve the session.
      session.sessionEncryption.reset();
      return FailInternal(L"session key accepted before, request refused!");
    }
  } catch (const CryptoPP::Exception& e) {
    Log(boost::wformat(L"NegotiateEncryptionV1[%1%]::CmdRequestEncryption: CryptoPP  exception: %2%") % LogNumber() %
            e.what(),
        300);
    return SendEncryptionRequestFailed();
  }
  Log(boost::wformat(L"Session key successfully decrypted, signature check ok"), 100);
  Send(kCmdConfirmEncryption, nullptr, 0);
  session.encryptionStatus = OXSessionInformation::kEncryptionActive;
  Complete(true);
}

// The 95 is sent before Complete(false), since the session may be ended once the failure is known.
void NegotiateEncryptionV1::SendEncryptionRequestFailed() {
  Send(kCmdEncryptionRequestFailed, nullptr, 0);
  Complete(false);
}

}  // namespace oxnetwork
