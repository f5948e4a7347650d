#pragma once
// The scripted partner's end of the legacy data channel (third version of the
// scripted partner): its own numbering, headers, reorder buffer and zlib
// streams, on the AES-256-OFB streams the partner negotiated (Crypto++
// directly, PartnerCryptoV1.h). Only the command codec of the product is used.
//
// The wire (32-bit words little-endian):
//   106  packet number | acknowledged number | enciphered flag (byte 8) |
//        priority class (byte 9) | two zero bytes | data
//   99   packet number | acknowledged number | enciphered data, class 136
//        (what a partner below version 35 sends and gets)
//   98   as 99, the data plain
//   100  sender's last sent | its last received | first | last wanted
//   101  sender's last sent | its last received
// Classes with bit 3 (136) carry one zlib stream each (level 6, a sync flush
// at the end of each packet's bytes), the others the commands' wire form. The
// first 12 bytes of the whole channel, whatever their class, are the banner
// ("OX 015.000" and two zero bytes): taken before inflating, never parsed. At
// version 34 everything goes through class 136 in 99s.
//
// Sending: the banner first (in class 192, or raw in the first 99), then
// each command in the class asked for; every packet is kept until the device
// acknowledges it (in a header or by 101) and sent again, as it was
// enciphered, when the device asks for it by 100. Numbers the partner no
// longer holds are skipped.
//
// Receiving: a packet in order is deciphered and read, then whatever the
// reorder buffer holds after it; a packet ahead is kept (at most 1024 missing
// before it; farther ones are dropped); a repeat is dropped.
//
// Inferred where the description leaves it open (when it acknowledges and
// asks again):
//   - every data header acknowledges what came in order so far; a 101 goes
//     out for a repeat, after `ackEvery` packets in order (0: never for that),
//     and when the test asks (Acknowledge);
//   - a gap is asked for once, by one 100 for all numbers newly missing,
//     when a packet ahead of it arrives or a 101 names a later last sent
//     packet; a tick (AskAgain, the test's) asks for every missing number
//     once more, each in its own 100;
//   - a packet marked plain is refused (counted) once the streams exist.
//
// On demand, for the packet a number will get: drop it (sent only when asked
// for again), repeat it, hold it back until the next has left; a packet with
// a forged number (not kept, not counted); a command sent plain (98, or 106
// with flag 0, a number of its own that is not counted).
//
// Any thread; frames leave in the order they were made, never under the
// channel's lock.

#include "core/commands/BCommand.h"
#include "tests/peers/partner/PartnerCryptoV1.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class LegacyChannel {
 public:
  static constexpr std::uint8_t kPlainData = 98;
  static constexpr std::uint8_t kEncryptedData = 99;
  static constexpr std::uint8_t kResend = 100;
  static constexpr std::uint8_t kAck = 101;
  static constexpr std::uint8_t kData = 106;
  static constexpr std::uint32_t kDefaultClass = 136;
  static constexpr std::uint32_t kRawClass = 192;
  static constexpr std::uint32_t kOldVersions = 35;  // below: 99 and class 136 only
  static constexpr std::size_t kBannerLength = 12;
  static constexpr std::uint32_t kMostMissing = 1024;

  // Whether the carrier command belongs to the channel.
  static bool Carries(std::uint16_t type);

  // (type, payload) of one carrier command towards the device.
  using SendFrame = std::function<void(std::uint8_t type, const std::vector<std::uint8_t>& payload)>;

  struct Options {
    // The partner's protocol version (its identify's word 4).
    std::uint32_t version = 41;
    // Empty: the test's first bytes are the banner (SendBytes).
    std::string banner = std::string("OX 015.000\0\0", 12);
    // Data bytes in one packet, after its header.
    std::size_t maxData = 1400;
    // A 101 after this many packets received in order (0: none for that).
    std::uint32_t ackEvery = 0;
  };
  // The partner's streams; `sendingSkip`/`receivingSkip` bytes of each were
  // already used (the first negotiation's check value).
  struct Keys {
    partnercrypto::Material sending{};
    partnercrypto::Material receiving{};
    std::size_t sendingSkip = 0;
    std::size_t receivingSkip = 0;
  };
  enum class Fate { Send, Drop, Repeat, HoldForNext };

  struct Received {
    std::uint32_t priorityClass = 0;
    std::shared_ptr<oxhelper::BCommand> command;
  };
  struct Counters {
    std::uint64_t packetsIn = 0;       // data packets taken in order
    std::uint64_t repeatsIn = 0;       // data packets at or below the last in order
    std::uint64_t droppedAhead = 0;    // too far ahead
    std::uint64_t lostOnPurpose = 0;   // dropped on arrival as the script said
    std::uint64_t plainRefused = 0;
    std::uint64_t resendsAsked = 0;    // numbers asked for by 100
    std::uint64_t resendsDone = 0;     // packets sent again for the device's 100
    std::uint64_t acksSent = 0;        // 101s
    std::uint64_t unreadable = 0;      // short frames, data that does not inflate or parse
  };

  LegacyChannel(Options options, const Keys& keys, SendFrame send);
  LegacyChannel(const LegacyChannel&) = delete;
  LegacyChannel& operator=(const LegacyChannel&) = delete;
  ~LegacyChannel();

  // ---- sending ----
  // The banner, unless it went already; Send does it first by itself.
  void SendBanner();
  // One command in the class (cut into packets of maxData); false once closed.
  bool Send(const oxhelper::BCommand& command, std::uint32_t priorityClass = kDefaultClass);
  // Bytes as they are, in the class (the banner goes first all the same).
  bool SendBytes(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass);
  // Nothing leaves or is taken any more; waits end at once.
  void Close();
  bool Closed() const;
  // The packet that gets `number` meets this fate (once).
  void Script(std::uint32_t number, Fate fate);
  // A data packet under any number, the bytes as given (flag enciphered): not
  // kept, not counted.
  void SendForged(std::uint32_t number, const std::vector<std::uint8_t>& bytes);
  // The command in a packet marked plain under the next number (that number
  // is not used up: the next real packet gets it again).
  void SendPlain(const oxhelper::BCommand& command);
  // A 101 now.
  void Acknowledge();
  // Every number still missing asked for once more, each in its own 100.
  void AskAgain();
  // The device's packet with this number is lost the first time it comes.
  void LoseIncoming(std::uint32_t number);

  // ---- receiving (the client leg's thread) ----
  void FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& payload);

  // ---- what came ----
  // The device's 12 banner bytes, once complete.
  std::optional<std::string> DeviceBanner() const;
  std::optional<std::string> WaitForBanner(std::chrono::milliseconds timeout) const;
  std::vector<Received> Commands() const;
  // The command at `index` of Commands(), once it came.
  std::optional<Received> WaitForCommand(std::size_t index, std::chrono::milliseconds timeout) const;
  // The deciphered bytes of a class as they came (deflated for 136), without
  // the banner.
  std::vector<std::uint8_t> DecipheredBytes(std::uint32_t priorityClass) const;
  Counters Count() const;
  std::uint32_t LastReceived() const;
  std::uint32_t LastSent() const;
  // Packets still kept for the device.
  std::size_t Unacknowledged() const;
  // The frames sent, (type, payload), in order.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Sent() const;

 private:
  struct ClassReader;
  struct ClassWriter;
  struct Kept {
    std::uint32_t priorityClass = 0;
    std::vector<std::uint8_t> enciphered;
  };
  struct Waiting {
    bool placeholder = true;
    bool enciphered = false;
    std::uint32_t priorityClass = 0;
    std::vector<std::uint8_t> data;
  };
  using Frame = std::pair<std::uint8_t, std::vector<std::uint8_t>>;

  // With the lock held.
  void BannerLocked();
  void PacketsLocked(std::uint32_t priorityClass, std::vector<std::uint8_t> bytes);
  void PacketLocked(std::uint32_t priorityClass, std::vector<std::uint8_t> bytes);
  Frame DataFrameLocked(std::uint32_t number, std::uint32_t priorityClass, const std::vector<std::uint8_t>& data,
                        bool enciphered) const;
  void AcknowledgedLocked(std::uint32_t number);
  void DataLocked(std::uint16_t type, const std::vector<std::uint8_t>& payload);
  void ResendLocked(const std::vector<std::uint8_t>& payload);
  void AckLocked(const std::vector<std::uint8_t>& payload);
  // Files placeholders up to `upTo`; one 100 for the new ones.
  void MissingLocked(std::uint32_t upTo);
  void DeliverLocked(std::vector<std::uint8_t> data, bool enciphered, std::uint32_t priorityClass);
  void DrainLocked();
  void AckFrameLocked();
  void ResendFrameLocked(std::uint32_t first, std::uint32_t last);
  std::uint32_t HighestKnownLocked() const;
  // Sends what was made, in order, outside the lock (one thread at a time).
  void Flush(std::unique_lock<std::mutex>& lock);

  const Options options_;
  const SendFrame send_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  partnercrypto::OfbStream sending_;
  partnercrypto::OfbStream receiving_;
  bool bannerSent_ = false;
  std::uint32_t lastSent_ = 0;
  std::uint32_t lastReceived_ = 0;
  std::uint32_t inOrderSinceAck_ = 0;
  std::map<std::uint32_t, Kept> kept_;
  std::map<std::uint32_t, Fate> fates_;
  std::optional<Frame> held_;
  std::map<std::uint32_t, Waiting> waiting_;
  std::map<std::uint32_t, bool> toLose_;
  std::map<std::uint32_t, std::unique_ptr<ClassWriter>> writers_;
  std::map<std::uint32_t, std::unique_ptr<ClassReader>> readers_;
  std::string banner_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> deciphered_;
  std::vector<Received> commands_;
  Counters counters_;
  std::deque<Frame> outgoing_;
  std::vector<Frame> sent_;
  bool flushing_ = false;
  bool closed_ = false;
};

}  // namespace oxtest::peers
