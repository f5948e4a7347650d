/*
 * Encrypts the packets sent to one peer through the lower transport and decrypts what comes back.
 * SendPacket seals a payload with the current serial, and ReceiveAckCallback accepts an answer
 * just when it decrypts and carries that serial. ReceivePacket decrypts first, then asks the
 * replay memory whether the serial is new, a duplicate or refused; new packets reach the
 * registered receivers, duplicates get the first copy's answer. The sealer and the replay memory
 * are shared with the acknowledgements handed out, so a late answer can still be sealed and
 * remembered after the encryption object is gone.
 */
#include "encryption/securenetwork/SecureNetworkEncryption.h"

#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/commands/SharedWireForm.h"
#include "core/runtime/Logging.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "encryption/securenetwork/SecurePacket.h"
#include "encryption/securenetwork/SecurePacketPayload.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/securenetwork/AsioStrand.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace oxencrypt {

namespace {

// Sorted for the binary search in IsAllowed; {7, 3, 7} becomes {3, 7}.
std::vector<std::uint32_t> SortedPacketEncryptionIDs(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

boost::system::error_code PacketEncryptionError(SecureNetworkTransportErrorCategory::Value value) {
  return MakeSecureNetworkTransportError(value);
}

// Null for a cipher that is not supported or a missing key, which the constructor turns into an
// exception.
std::shared_ptr<CommandSymCryptor> MakePacketCryptor(std::uint32_t cipherID,
                                                     const std::shared_ptr<const CryptoKey>& key) {
  const auto cipherFactory = GetSupportedCiphers()->CreateFactory(cipherID);
  if (!cipherFactory || !key) return nullptr;
  return std::make_shared<CommandSymCryptor>(key, cipherFactory);
}

// The command a packet payload holds, by reference when the payload is a
// command payload (no copy per packet), else whatever the visitor makes of it
// (kept in `made`); null when there is none.
const oxhelper::BCommand* PacketCommand(const PayloadPtr& payload, std::optional<oxhelper::BCommand>& made) {
  if (const auto* held = dynamic_cast<const BCommandPayload*>(payload.get())) return &held->GetBCommand();
  if (payload) made = GetBCommandFromPayload(payload);
  // The result points into the payload or into made, so the caller must keep both alive for as
  // long as it uses the command.
  return made ? &*made : nullptr;
}

// Accepts null, so a caller may dereference the command once this has returned true.
bool IsSecurePacket(const oxhelper::BCommand* command) {
  return command && handshakewire::HasType(*command, SecurePacket::kCommandType);
}

}  // namespace

// Which serials were accepted, and what their packets were answered: the last
// accepted serial, a bit for each of the kReplayWindow - 1 serials before it,
// and per remembered serial its answer (or the duplicates waiting for it), in
// a ring of kReplayWindow slots: serial s lies in slot s % kReplayWindow, so
// the slots that a new base overwrites are exactly those of the serials that
// leave the window.
struct SecureNetworkEncryption::ReplayMemory {
  struct Answer {
    // False while the first copy is still being handled; acknowledgements of duplicates collect in
    // waiting until then.
    bool answered = false;
    oxhelper::ByteArrayTuple content;
    std::int32_t result = oxrcmd::AckResult_Success;
    std::vector<std::shared_ptr<oxhelper::CRCmdAck>> waiting;
  };
  struct Slot {
    // Tells an empty slot from one that holds serial 0.
    bool used = false;
    std::uint32_t serial = 0;
    Answer answer;
  };

  // With the mutex held: the remembered answer of the serial, or none.
  Answer* Find(std::uint32_t serial) {
    Slot& slot = slots[serial % kReplayWindow];
    // The serial has to be compared as well, since s and s + kReplayWindow share a slot and the
    // older one may have been overwritten.
    return slot.used && slot.serial == serial ? &slot.answer : nullptr;
  }

  // With the mutex held: forgets the slot's serial; the duplicates that
  // waited for its answer are released after the mutex (their senders hear
  // "not handled").
  void Forget(Slot& slot) {
    for (auto& waiting : slot.answer.waiting) released.push_back(std::move(waiting));
    slot = Slot();
  }

  // With the mutex held. Accepting makes the serial the base.
  Arrival Admit(std::uint32_t serial, std::uint32_t startSerial) {
    if (!anyAccepted) {
      // The difference is unsigned, so one comparison checks both ends. With start serial 100,
      // serial 100 gives 0 and passes, while 99 wraps to 4294967295 and is refused.
      if (serial - startSerial > kMaxSerialGap) return Arrival::Refused;
      seen = 1;
    } else {
      // Unsigned arithmetic carries the count across the overflow: after 4294967295, serial 0 is 1
      // ahead. An older serial comes out as a huge distance and is looked up backwards instead.
      const std::uint32_t ahead = serial - last;
      if (ahead == 0 || ahead > kMaxSerialGap) {
        const std::uint32_t behind = last - serial;
        // With last at 10, serial 8 is 2 behind and bit 2 decides: set means a duplicate, clear
        // means 8 was skipped and is now refused for good. The range test comes first so that the
        // shift stays inside the window.
        return behind < kReplayWindow && ((seen >> behind) & 1) ? Arrival::Duplicate : Arrival::Refused;
      }
      // If just 10 was accepted, seen is binary 1; serial 12 makes it 101, where bit 0 stands for
      // 12, bit 2 for 10 and the clear bit 1 for the skipped 11.
      seen = (seen << ahead) | 1;
      // The serials last + 1 .. serial take the slots of those that leave.
      for (std::uint32_t step = 1; step <= std::min(ahead, kReplayWindow); ++step)
        Forget(slots[(last + step) % kReplayWindow]);
    }
    anyAccepted = true;
    last = serial;
    Slot& slot = slots[serial % kReplayWindow];
    Forget(slot);
    // The slot starts out unanswered, so a duplicate that arrives before the receiver has answered
    // is made to wait.
    slot.used = true;
    slot.serial = serial;
    return Arrival::New;
  }

  // The answer of the serial's first copy is known: kept for later duplicates
  // when small enough; the duplicates that waited for it are returned.
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> Answered(std::uint32_t serial,
                                                            const oxhelper::ByteArrayTuple& content,
                                                            std::int32_t result) {
    // Locks the mutex itself, unlike Find, Forget and Admit, so it must be called without it. The
    // waiting acknowledgements are returned so that the caller can complete them after unlocking.
    std::lock_guard lock(mutex);
    Answer* answer = Find(serial);
    // The serial has left the window meanwhile, and Forget has already released its waiting
    // duplicates.
    if (!answer) return {};
    std::vector<std::shared_ptr<oxhelper::CRCmdAck>> waiting = std::move(answer->waiting);
    if (content.first > kMaxKeptAnswerBytes) {
      // The slot is emptied but the bit in seen stays, so a later copy still counts as a duplicate
      // and gets a success without data.
      slots[serial % kReplayWindow] = Slot();
    } else {
      answer->answered = true;
      answer->content = content;
      answer->result = result;
      // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
      answer->waiting.clear();
    }
    return waiting;
  }

  // Guards the members below. Lookup, window and slots have to change together, so Admit runs
  // under one lock from start to end.
  std::mutex mutex;
  bool anyAccepted = false;
  std::uint32_t last = 0;
  // Bit n stands for serial last - n, and bit 0 for last itself.
  std::uint64_t seen = 0;
  std::array<Slot, kReplayWindow> slots;
  // Taken out by Admit, to be dropped after the mutex.
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> released;
};

SecureNetworkEncryption::DecryptorFactory SecureNetworkEncryption::DefaultDecryptorFactory() {
  return [](std::uint32_t cipherID, const std::shared_ptr<const CryptoKey>& key) {
    return std::shared_ptr<ICommandSymDecryptor>(MakePacketCryptor(cipherID, key));
  };
}

// Makes a cryptor separate from the decryptor's, though of the same kind. Sealing and decrypting
// lock different mutexes, so neither direction waits for the other.
SecureNetworkEncryption::EncryptorFactory SecureNetworkEncryption::DefaultEncryptorFactory() {
  return [](std::uint32_t cipherID, const std::shared_ptr<const CryptoKey>& key) {
    return std::shared_ptr<ICommandSymEncryptor>(MakePacketCryptor(cipherID, key));
  };
}

SecureNetworkEncryption::CompletionPoster SecureNetworkEncryption::IOServicePoster() {
  return AsioStrand::OrderedPoster();
}

std::shared_ptr<SecureNetworkEncryption> SecureNetworkEncryption::Create(
    std::shared_ptr<ISecureNetworkTransport> lower, const KeepAliveEncryptionSettings& settings,
    std::shared_ptr<IRandomSource> random, DecryptorFactory decryptorFactory, EncryptorFactory encryptorFactory,
    CompletionPoster poster) {
  return std::make_shared<SecureNetworkEncryption>(std::move(lower), settings, std::move(random),
                                                   std::move(decryptorFactory), std::move(encryptorFactory),
                                                   std::move(poster));
}

// The start serials cross over: incoming packets are counted from our own start serial and
// outgoing ones from the peer's. Both ends have to agree on this, or the first packet falls
// outside the permitted gap.
SecureNetworkEncryption::SecureNetworkEncryption(std::shared_ptr<ISecureNetworkTransport> lower,
                                                 const KeepAliveEncryptionSettings& settings,
                                                 std::shared_ptr<IRandomSource> random,
                                                 DecryptorFactory decryptorFactory, EncryptorFactory encryptorFactory,
                                                 CompletionPoster poster)
    : m_lower(std::move(lower)),
      m_random(std::move(random)),
      m_remoteID(settings.GetRemoteID()),
      m_allowedIDs(SortedPacketEncryptionIDs(settings.GetAllowedPeerIDs())),
      m_poster(poster ? std::move(poster) : IOServicePoster()),
      m_sealer(std::make_shared<Sealer>()),
      m_replay(std::make_shared<ReplayMemory>()),
      m_expectedSerial(settings.GetOwnStartSerial()),
      m_sendSerial(settings.GetPeerStartSerial()) {
  if (!decryptorFactory) decryptorFactory = DefaultDecryptorFactory();
  if (!encryptorFactory) encryptorFactory = DefaultEncryptorFactory();
  m_decryptor = decryptorFactory(settings.GetCipherID(), settings.GetSessionKey());
  m_sealer->encryptor = encryptorFactory(settings.GetCipherID(), settings.GetSessionKey());
  m_sealer->random = m_random;
  m_sealer->remoteConnectionID = settings.GetRemoteConnectionID();
  // Later code uses these four without checking them. With the default factories this also catches
  // a cipher that is not supported or a missing session key.
  if (!m_lower || !m_random || !m_decryptor || !m_sealer->encryptor)
    throw std::invalid_argument("SecureNetworkEncryption: lower transport, random source and cryptors are required");
}

SecureNetworkEncryption::~SecureNetworkEncryption() = default;

// Reads the serial without reserving it: until a packet is sent, repeated calls return the same
// number.
std::uint32_t SecureNetworkEncryption::NextPacketID() { return m_sendSerial.load(); }

bool SecureNetworkEncryption::IsAllowed(std::uint32_t id) const {
  return std::binary_search(m_allowedIDs.begin(), m_allowedIDs.end(), id);
}

// The mutex covers just the encryption, as the encryptor is shared by outgoing packets and by
// answers that receivers may give on other threads. A failure is logged here, so callers simply
// pass the empty result on.
std::optional<oxhelper::CByteArrayWrapper> SecureNetworkEncryption::Sealer::Seal(
    const oxhelper::ByteArrayTuple& payloadWire) {
  std::optional<oxhelper::CByteArrayWrapper> encrypted;
  {
    std::lock_guard lock(mutex);
    encrypted = SecurePacket::EncryptPayloadWireForm(*encryptor, *random, payloadWire);
  }
  if (!encrypted)
    oxhelper::LogText(L"SecureNetworkEncryption::EncryptSecurePacket: encryption of secure packet failed", 300);
  return encrypted;
}

// Gives the packet as a command, the form SendPacket wraps in a payload; SealWireForm gives the
// bytes an acknowledgement takes. Both name the connection by the ID the peer knows it by.
std::optional<oxhelper::BCommand> SecureNetworkEncryption::Sealer::SealCommand(
    const oxhelper::ByteArrayTuple& payloadWire, std::uint32_t senderID) {
  const auto encrypted = Seal(payloadWire);
  if (!encrypted) return std::nullopt;
  return SecurePacket::Make(senderID, remoteConnectionID, *encrypted);
}

std::optional<oxhelper::ByteArrayTuple> SecureNetworkEncryption::Sealer::SealWireForm(
    const oxhelper::ByteArrayTuple& payloadWire, std::uint32_t senderID) {
  const auto encrypted = Seal(payloadWire);
  if (!encrypted) return std::nullopt;
  return SecurePacket::WireForm(senderID, remoteConnectionID, *encrypted);
}

// Hands the callback to the poster instead of calling it from within SendPacket. Without a
// callback the failure shows up in the log alone.
void SecureNetworkEncryption::PostFailure(SendCallback sendCallback, const Context& context) {
  if (!sendCallback) return;
  m_poster([sendCallback = std::move(sendCallback), context] {
    sendCallback(PacketEncryptionError(SecureNetworkTransportErrorCategory::FailedToSend), nullptr, context);
  });
}

void SecureNetworkEncryption::SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                         SendCallback sendCallback, const Context& context) {
  // The target checked here travels inside the encrypted payload; the packet itself is addressed
  // to m_remoteID.
  if (!IsAllowed(targetID)) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkEncryption::SendPacket: invalid target ID (%1%)") % targetID,
                           300);
    return PostFailure(std::move(sendCallback), context);
  }
  // The serial is part of the plaintext, and the answer must repeat it. The handler below captures
  // it for that comparison.
  const std::uint32_t serial = m_sendSerial.load();
  // A command payload is written straight into the plaintext (no wire form of its own first).
  oxhelper::ByteArrayTuple plaintext;
  if (const auto* held = dynamic_cast<const BCommandPayload*>(payload.get())) {
    plaintext =
        SecurePacketPayload::WireForm(senderID, targetID, serial, PayloadType::BCommand, held->GetBCommand());
  } else {
    const auto [payloadType, bytes] = PayloadToTypedByteArray(payload);
    plaintext = SecurePacketPayload::WireForm(senderID, targetID, serial, payloadType, bytes);
  }
  auto packet = m_sealer->SealCommand(plaintext, senderID);
  if (!packet) return PostFailure(std::move(sendCallback), context);

  SendCallback handler;
  if (sendCallback) {
    // The weak pointer lets the encryption object be destroyed while an answer is pending, and the
    // callback is still called in that case.
    handler = [weak = weak_from_this(), sendCallback = std::move(sendCallback), serial](
                  const boost::system::error_code& error, const PayloadPtr& answer, const Context& answerContext) {
      if (const auto self = weak.lock()) return self->ReceiveAckCallback(sendCallback, serial, error, answer, answerContext);
      // Nothing is left to check the answer with; the send still completes.
      sendCallback(error ? error : PacketEncryptionError(SecureNetworkTransportErrorCategory::FailedToSend), nullptr,
                   answerContext);
    };
  }
  m_lower->SendPacket(m_remoteID, senderID, std::make_shared<BCommandPayload>(std::move(*packet)),
                      std::move(handler), context);
  // Reached just when a packet was sealed and handed down. A target that is not allowed or a
  // failed encryption returns earlier and uses up no serial, so the peer sees no gap.
  m_sendSerial.store(serial + 1);
}

void SecureNetworkEncryption::ReceiveAckCallback(const SendCallback& sendCallback, std::uint32_t serial,
                                                 const boost::system::error_code& error, const PayloadPtr& payload,
                                                 const Context& context) {
  // A transport error is passed on unchanged, before anything is decrypted.
  if (error) return sendCallback(error, nullptr, context);
  // The line must hold exactly one placeholder, because boost::wformat throws when the number of
  // arguments does not match. The serial mismatch below has two and therefore logs for itself.
  const auto invalid = [&](const wchar_t* line) {
    oxhelper::LogFormatted(boost::wformat(line) % serial, 200);
    sendCallback(PacketEncryptionError(SecureNetworkTransportErrorCategory::InvalidData), nullptr, context);
  };
  if (!payload) return invalid(L"SecureNetworkEncryption::ReceiveAckCallback: empty payload in %1% packet");
  std::optional<oxhelper::BCommand> made;
  const oxhelper::BCommand* command = PacketCommand(payload, made);
  if (!IsSecurePacket(command))
    return invalid(L"SecureNetworkEncryption::ReceiveAckCallback: payload is not a SecurePacket in %1% packet");
  // Also checks that the sender named inside the encrypted payload is allowed.
  const auto answer = DecryptSecurePacket(*command);
  if (!answer)
    return invalid(
        L"SecureNetworkEncryption::ReceiveAckCallback: SecurePacket contains an invalid SecurePacketPayload in %1% "
        L"packet");
  // Ties the answer to its request: a valid answer to packet 7 is not accepted for packet 8,
  // although both decrypt with the same key.
  if (answer->GetPacketID() != serial) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkEncryption::ReceiveAckCallback: invalid serial number (%1%, "
                                          L"expected %2%)") %
                               answer->GetPacketID() % serial,
                           200);
    return sendCallback(PacketEncryptionError(SecureNetworkTransportErrorCategory::InvalidData), nullptr, context);
  }
  switch (answer->GetPayloadType()) {
    // An answer without data is a success with a null payload, so callers must test the payload as
    // well as the error.
    case PayloadType::None: return sendCallback(boost::system::error_code(), nullptr, context);
    case PayloadType::ByteArray:
    case PayloadType::BCommand:
      return sendCallback(boost::system::error_code(),
                          CreatePayloadFromPayloadType(answer->GetPayloadType(), answer->GetPayload()), context);
    default:
      return invalid(L"SecureNetworkEncryption::ReceiveAckCallback: Unsupported payload type in %1% packet");
  }
}

boost::signals2::connection SecureNetworkEncryption::RegisterForPackets(PacketCallback callback) {
  // Several receivers share one registration at the lower transport; a second one would bring each
  // packet here twice. It cannot be made in the constructor, where weak_from_this is still empty,
  // and the object must be owned by a shared pointer.
  std::call_once(m_registerOnce, [this] {
    m_lowerRegistration = m_lower->RegisterForPackets(
        [weak = weak_from_this()](const boost::system::error_code& error, const PayloadPtr& payload,
                                  std::uint32_t packetID, std::uint32_t senderID,
                                  const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
          if (const auto self = weak.lock()) self->ReceivePacket(error, payload, packetID, senderID, acknowledgement, context);
        });
  });
  return m_receiveSignal.connect(std::move(callback));
}

// Receivers are told of the error without a payload and get an acknowledgement from
// CreateNopRCmdAck in place of the sender's.
void SecureNetworkEncryption::EmitInvalidData(std::uint32_t packetID, std::uint32_t senderID, const Context& context) {
  m_receiveSignal(PacketEncryptionError(SecureNetworkTransportErrorCategory::InvalidData), nullptr, packetID, senderID,
                  SecureNetworkHelper::CreateNopRCmdAck(), context);
}

// Errors found on the way are reported with the packet and sender ID the lower transport gave; a
// delivered packet is reported with the IDs from its decrypted payload.
void SecureNetworkEncryption::ReceivePacket(const boost::system::error_code& error, const PayloadPtr& payload,
                                            std::uint32_t packetID, std::uint32_t senderID,
                                            const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                            const Context& context) {
  if (error)
    return m_receiveSignal(error, nullptr, packetID, senderID, SecureNetworkHelper::CreateNopRCmdAck(), context);
  std::optional<oxhelper::BCommand> made;
  const oxhelper::BCommand* command = PacketCommand(payload, made);
  if (!IsSecurePacket(command)) return EmitInvalidData(packetID, senderID, context);
  // Decrypting comes before the replay check, so a packet that does not decrypt or names a sender
  // that is not allowed cannot move the window.
  const auto received = DecryptSecurePacket(*command);
  if (!received) return EmitInvalidData(packetID, senderID, context);

  const std::uint32_t serial = received->GetPacketID();
  Arrival arrival = Arrival::Refused;
  std::uint32_t expected = 0;
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> released;
  {
    std::lock_guard lock(m_replay->mutex);
    // Before the first accepted packet this is the start serial, afterwards the last accepted one.
    // It is read before Admit so that the log line below shows the value the packet was measured
    // against.
    expected = m_expectedSerial.load();
    arrival = m_replay->Admit(serial, expected);
    if (arrival == Arrival::New) m_expectedSerial.store(serial);
    // Swapping with an empty list also leaves the memory's own list empty for the next call of
    // Admit.
    released.swap(m_replay->released);
  }
  released.clear();
  switch (arrival) {
    case Arrival::New: return HandleReceivedSecurePacketPayloadMessage(*received, acknowledgement, context);
    case Arrival::Duplicate: return AcknowledgeDuplicate(*received, acknowledgement);
    case Arrival::Refused: break;
  }
  oxhelper::LogFormatted(boost::wformat(L"SecureNetworkEncryption::ReceivePacket: invalid serial number (%1%, "
                                        L"expected %2%, maximum gap is %3%)") %
                             serial % expected % kMaxSerialGap,
                         200);
  EmitInvalidData(packetID, senderID, context);
}

// A duplicate finds one of three situations: the first copy is unanswered and this one waits, its
// answer is remembered and sent again, or the answer was not kept and a new one without data is
// sealed.
void SecureNetworkEncryption::AcknowledgeDuplicate(const SecurePacketPayload& received,
                                                   const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
  const std::uint32_t serial = received.GetPacketID();
  oxhelper::LogFormatted(
      boost::wformat(L"SecureNetworkEncryption::ReceivePacket: serial number %1% received again, not delivered") %
          serial,
      200);
  if (!acknowledgement) return;
  std::optional<std::pair<oxhelper::ByteArrayTuple, std::int32_t>> known;
  {
    std::lock_guard lock(m_replay->mutex);
    if (ReplayMemory::Answer* remembered = m_replay->Find(serial)) {
      ReplayMemory::Answer& answer = *remembered;
      if (!answer.answered) {
        // Answered together with the first copy.
        if (answer.waiting.size() < kMaxWaitingDuplicates) answer.waiting.push_back(acknowledgement);
        return;
      }
      // Copied under the mutex, since a newer serial may overwrite the slot as soon as it is
      // released.
      known.emplace(answer.content, answer.result);
    }
  }
  // These are the sealed bytes of the first answer. They already hold this serial, so the sender's
  // check accepts them without another encryption.
  if (known) return acknowledgement->SetResult(known->first, known->second);
  // The first copy's answer was not kept: a success without data, for this serial.
  const auto packet = m_sealer->SealWireForm(
      SecurePacketPayload::WireForm(received.GetTargetID(), received.GetSenderID(), serial, PayloadType::None,
                                    oxhelper::ByteArrayTuple()),
      received.GetTargetID());
  acknowledgement->SetResult(packet ? *packet : oxhelper::ByteArrayTuple(), oxrcmd::AckResult_Success);
}

std::optional<SecurePacketPayload> SecureNetworkEncryption::DecryptSecurePacket(const oxhelper::BCommand& packet) {
  std::optional<oxhelper::BCommand> plaintext;
  {
    // Packets may arrive on several threads while there is one decryptor, so its use is
    // serialised; parsing and checking need no lock.
    std::lock_guard lock(m_decryptMutex);
    plaintext = m_decryptor->Decrypt(packet, SecurePacket::kPayload, *m_random);
  }
  if (!plaintext) {
    oxhelper::LogText(L"SecureNetworkEncryption::DecryptSecurePacket: decryption of payload failed", 300);
    return std::nullopt;
  }
  auto payload = SecurePacketPayload::FromBCommand(std::move(*plaintext));
  if (!payload) {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkEncryption::DecryptSecurePacket: payload has invalid type (%1%)") %
            plaintext->ToString(),
        300);
    return std::nullopt;
  }
  // Tests the sender from the decrypted payload, not the one named in the surrounding packet.
  // Answers and incoming packets both pass through here.
  if (!IsAllowed(payload->GetSenderID())) {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkEncryption::DecryptSecurePacket: invalid sender ID (%1%)") % payload->GetSenderID(),
        200);
    return std::nullopt;
  }
  return payload;
}

void SecureNetworkEncryption::HandleReceivedSecurePacketPayloadMessage(
    const SecurePacketPayload& received, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
    const Context& context) {
  const oxhelper::CByteArrayWrapper data = received.GetPayload();

  // The payload lies in the decrypted plaintext, which nobody changes: the
  // command read from it points into it instead of copying it.
  oxhelper::BCommand inner;
  const bool isCommand = oxhelper::DeserializeCompleteSharing(inner, data);
  // Such a packet asks for nothing but an acknowledgement: it is answered at once with an empty
  // success and never reaches the receivers.
  if (isCommand && handshakewire::HasType(inner, kAcknowledgeOnlyType)) {
    // The answer is recorded before results are set, so a duplicate arriving from now on finds it
    // in the memory instead of joining a list that has already been taken.
    const auto waiting = m_replay->Answered(received.GetPacketID(), {}, oxrcmd::AckResult_Success);
    if (acknowledgement) acknowledgement->SetResult({}, oxrcmd::AckResult_Success);
    // No null test is needed: AcknowledgeDuplicate returns before queuing when there is no
    // acknowledgement.
    for (const auto& duplicate : waiting) duplicate->SetResult({}, oxrcmd::AckResult_Success);
    return;
  }

  // Whatever the receiver answers (or the default answer when it lets the
  // acknowledgement go) travels back encrypted, with this packet's serial.
  const std::uint32_t senderID = received.GetSenderID();
  const std::uint32_t targetID = received.GetTargetID();
  const std::uint32_t packetID = received.GetPacketID();
  auto answered = oxhelper::CRCmdAck::Create(
      [sealer = m_sealer, replay = m_replay,
       lower = acknowledgement ? acknowledgement : SecureNetworkHelper::CreateNopRCmdAck(), senderID, targetID,
       packetID](const oxhelper::CRCmdAck::TContent& content) {
        // The IDs are swapped for the way back, and an empty answer is marked None, which the
        // sender's ReceiveAckCallback reports as a success with a null payload.
        auto packet = sealer->SealWireForm(
            SecurePacketPayload::WireForm(targetID, senderID, packetID,
                                          content.payload.first == 0 ? PayloadType::None : PayloadType::BCommand,
                                          oxhelper::CByteArrayWrapper(content.payload, 1)),
            targetID);
        // When sealing fails, empty bytes travel with the receiver's result code, so the sender is
        // not left waiting.
        const oxhelper::ByteArrayTuple sealed = packet ? std::move(*packet) : oxhelper::ByteArrayTuple();
        // Sealed once and shared: the first copy, the duplicates waiting now and those arriving
        // later get the same bytes. Recording comes first, for the same reason as above.
        const auto waiting = replay->Answered(packetID, sealed, content.ackResult);
        lower->SetResult(sealed, content.ackResult);
        for (const auto& duplicate : waiting) duplicate->SetResult(sealed, content.ackResult);
      });

  Context delivered = context;
  // The receive signal has no parameter for the target, so receivers find it in the context. The
  // caller's context is const, hence the copy.
  delivered.Set(TargetIDKey(), targetID);
  const std::uint32_t payloadType = received.GetPayloadType();
  // One unsigned comparison lets 1, 2 and 3 through: 3 gives 2 and passes, 4 gives 3 and fails,
  // and 0 wraps to 4294967295 and fails as well.
  if (payloadType - 1 >= 3) {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkEncryption::HandleReceivedSecurePacketPayloadMessage: Invalid payload type %1%") %
            payloadType,
        200);
    // Drops the sole reference, so the default answer goes to the sender before the receivers hear
    // of the error.
    answered.reset();
    return EmitInvalidData(packetID, senderID, delivered);
  }
  // A command payload is the command parsed above (not parsed again); one
  // that is not exactly one wire form is an empty command.
  PayloadPtr delivering = payloadType == PayloadType::BCommand
                              ? std::make_shared<BCommandPayload>(isCommand ? std::move(inner) : oxhelper::BCommand())
                              : CreatePayloadFromPayloadType(payloadType, data);
  // A receiver that wants to answer later must keep a copy of the acknowledgement. If none does,
  // the last reference ends with this method and the default answer is sent.
  m_receiveSignal(boost::system::error_code(), delivering, packetID, senderID, answered, delivered);
}

}  // namespace oxencrypt
