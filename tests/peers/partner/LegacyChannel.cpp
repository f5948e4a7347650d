/*
 * Speaks the partner side of a numbered, enciphered packet channel over a callback, for tests that
 * need to lose, repeat or reorder packets. A send runs through the class's deflater, is cut into
 * pieces, then numbered, enciphered and queued as frames; Flush hands the queue to the callback.
 * Incoming frames go the other way: FromDevice sorts them by type, the reorder buffer puts data
 * back in number order, and DeliverLocked deciphers, takes off the banner, inflates and parses.
 * One mutex guards the state, and methods ending in Locked expect it held. Both cipher streams and
 * the zlib streams depend on position, so bytes must pass through them exactly once and in packet
 * number order.
 */
#include "tests/peers/partner/LegacyChannel.h"

#include "core/commands/BCommandParser.h"
#include "core/runtime/CException.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::size_t kShortHeader = 8;
constexpr std::size_t kLongHeader = 12;
// Tested as a mask on the class: 136 is 128 + 8 and is deflated, 192 is 128 + 64 and is not.
constexpr std::uint32_t kDeflateBit = 8;
constexpr std::uint32_t kPlainClass = 128;
constexpr int kLevel = 6;
constexpr std::size_t kChunk = 16384;

// Lowest byte first whatever the host's order: 300 goes out as 2C 01 00 00.
void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

// Does no bounds check, so callers must have made sure that at + 4 bytes exist. Each byte is
// widened before its shift, which keeps a top byte of 0x80 or more out of the sign bit of an int.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Gives an empty vector when Serialize yields no buffer.
std::vector<std::uint8_t> WireForm(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  if (!bytes.second) return {};
  return std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first);
}

// OFB makes a keystream that does not depend on the data, so running `skip` throwaway bytes
// through Apply moves the stream to the position the other end has reached.
partnercrypto::OfbStream Skipped(const partnercrypto::Material& material, std::size_t skip) {
  partnercrypto::OfbStream stream(material);
  std::vector<std::uint8_t> used(skip);
  if (skip) stream.Apply(used.data(), used.size());
  return stream;
}

}  // namespace

// One class's zlib stream towards the device: a sync flush ends each piece.
struct LegacyChannel::ClassWriter {
  // 15 window bits give the zlib wrapper, which the plain inflateInit in ClassReader also expects.
  ClassWriter() { ok = deflateInit2(&stream, kLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~ClassWriter() {
    if (ok) deflateEnd(&stream);
  }
  // Compresses one send and flushes it, so the receiver can inflate all of it without waiting for
  // later data. The dictionary carries over between calls, so the results must be inflated in the
  // order they were made.
  std::vector<std::uint8_t> Deflate(std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    if (!ok) return out;
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::uint8_t chunk[kChunk];
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      if (deflate(&stream, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return {};
      out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0);
    // A completely filled chunk may mean more output is pending, hence the loop: 20000 bytes of
    // output take two rounds, 16384 and then 3616.
    return out;
  }
  // Zeroed because zlib reads the allocator fields at init, and null there selects its own
  // allocators.
  z_stream stream{};
  bool ok = false;
};

// One class's reading: inflated first when the class has bit 3, then parsed.
struct LegacyChannel::ClassReader {
  explicit ClassReader(bool deflated) : inflating(deflated), parser(1) {
    if (inflating) ok = inflateInit(&stream) == Z_OK;
  }
  ~ClassReader() {
    if (inflating && ok) inflateEnd(&stream);
  }
  // False when the bytes do not inflate or parse: the class is then given up.
  bool Read(std::vector<std::uint8_t> bytes, std::vector<std::shared_ptr<oxhelper::BCommand>>& commands) {
    // Once a class has failed its position in the stream is lost, so later bytes are refused at
    // once.
    if (!ok) return false;
    std::vector<std::uint8_t> plain;
    if (inflating) {
      stream.next_in = bytes.data();
      stream.avail_in = static_cast<uInt>(bytes.size());
      std::uint8_t chunk[kChunk];
      do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, as when the last output exactly
        // filled the chunk and nothing is left. Any other result but Z_OK, the end of the stream
        // included, gives the class up.
        if (result != Z_OK && result != Z_BUF_ERROR) return ok = false;
        plain.insert(plain.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (result == Z_BUF_ERROR) break;
      } while (stream.avail_in > 0 || stream.avail_out == 0);
    } else {
      plain = std::move(bytes);
    }
    try {
      // One packet may complete several commands or none, so Parse is called until it returns
      // null. Commands parsed before an exception stay in `commands`, and the caller still records
      // them.
      if (!plain.empty()) parser.AddData(plain.data(), static_cast<std::uint32_t>(plain.size()), 0);
      while (std::shared_ptr<oxhelper::BCommand> command = parser.Parse()) commands.push_back(std::move(command));
    } catch (const oxhelper::CException&) {
      return ok = false;
    }
    return true;
  }
  const bool inflating;
  z_stream stream{};
  bool ok = true;
  oxhelper::BCommandParser parser;
};

// Must name the same types as the switch in FromDevice, which ignores all others.
bool LegacyChannel::Carries(std::uint16_t type) {
  return type == kPlainData || type == kEncryptedData || type == kResend || type == kAck || type == kData;
}

LegacyChannel::LegacyChannel(Options options, const Keys& keys, SendFrame send)
    : options_(std::move(options)),
      send_(std::move(send)),
      sending_(Skipped(keys.sending, keys.sendingSkip)),
      receiving_(Skipped(keys.receiving, keys.receivingSkip)) {}

// Defined here because the maps own ClassReader and ClassWriter through unique_ptr, and the header
// only declares those two types.
LegacyChannel::~LegacyChannel() = default;

// ---- sending -----------------------------------------------------------------------------------

void LegacyChannel::SendBanner() {
  std::unique_lock lock(mutex_);
  BannerLocked();
  Flush(lock);
}

bool LegacyChannel::Send(const oxhelper::BCommand& command, std::uint32_t priorityClass) {
  return SendBytes(WireForm(command), priorityClass);
}

// Numbering, deflating and enciphering happen under one hold of the lock, so pieces of two
// concurrent sends cannot mix. True means the bytes were accepted, not that the device has them.
bool LegacyChannel::SendBytes(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  BannerLocked();
  PacketsLocked(priorityClass, bytes);
  Flush(lock);
  return true;
}

// Drops frames still queued, but a callback already running in another thread is not waited for.
void LegacyChannel::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    outgoing_.clear();
  }
  changed_.notify_all();
}

bool LegacyChannel::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LegacyChannel::BannerLocked() {
  // The flag is set even when the banner is empty, so this decides only once. Going straight to
  // PacketLocked bypasses both the deflater and the cutting into pieces.
  if (std::exchange(bannerSent_, true) || options_.banner.empty()) return;
  // Raw: the device takes these bytes before it inflates anything.
  const std::vector<std::uint8_t> banner(options_.banner.begin(), options_.banner.end());
  PacketLocked(options_.version < kOldVersions ? kDefaultClass : kRawClass, banner);
}

void LegacyChannel::PacketsLocked(std::uint32_t priorityClass, std::vector<std::uint8_t> bytes) {
  if (options_.version < kOldVersions) priorityClass = kDefaultClass;
  if (priorityClass & kDeflateBit) {
    std::unique_ptr<ClassWriter>& writer = writers_[priorityClass];
    // The writer lives as long as the channel: a new one per send would start a second zlib stream
    // in the middle of the class.
    if (!writer) writer = std::make_unique<ClassWriter>();
    bytes = writer->Deflate(std::move(bytes));
  }
  const std::size_t piece = std::max<std::size_t>(options_.maxData, 1);
  // The cut falls on the deflated bytes, without regard to commands: with maxData 600, 1500 bytes
  // become packets of 600, 600 and 300. The minimum of 1 above keeps a maxData of 0 from looping
  // forever.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t end = std::min(bytes.size(), at + piece);
    PacketLocked(priorityClass, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                          bytes.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

// Takes the next number and enciphers in the same step, so the keystream follows the numbering.
// The fate is applied only afterwards: a dropped or held packet has used its number and keystream
// and is kept for a resend like any other.
void LegacyChannel::PacketLocked(std::uint32_t priorityClass, std::vector<std::uint8_t> bytes) {
  const std::uint32_t number = ++lastSent_;
  sending_.Apply(bytes.data(), bytes.size());
  Frame frame = DataFrameLocked(number, priorityClass, bytes, true);
  // Must come after the frame is built, since it moves the bytes away. What is kept is the
  // ciphertext: enciphering again for a resend would use keystream from the wrong position.
  kept_[number] = Kept{priorityClass, std::move(bytes)};
  Fate fate = Fate::Send;
  if (auto found = fates_.find(number); found != fates_.end()) {
    fate = found->second;
    fates_.erase(found);
  }
  switch (fate) {
    case Fate::Drop: return;  // as if lost: only a request brings it
    case Fate::HoldForNext:
      // Only one frame can be held, so holding a second releases the first.
      if (held_) outgoing_.push_back(*std::exchange(held_, std::nullopt));
      held_ = std::move(frame);
      return;
    case Fate::Repeat: outgoing_.push_back(frame); break;
    case Fate::Send: break;
  }
  outgoing_.push_back(std::move(frame));
  // With 7 held, packet 8 is queued first and 7 behind it. If no later packet is queued, 7 leaves
  // only when the device asks for it.
  if (held_) outgoing_.push_back(*std::exchange(held_, std::nullopt));
}

// The acknowledged number is read when the frame is built, so a resend carries the old ciphertext
// under a current acknowledgement.
LegacyChannel::Frame LegacyChannel::DataFrameLocked(std::uint32_t number, std::uint32_t priorityClass,
                                                    const std::vector<std::uint8_t>& data, bool enciphered) const {
  Frame frame;
  std::vector<std::uint8_t>& payload = frame.second;
  PutWord(payload, number);
  PutWord(payload, lastReceived_);
  if (options_.version < kOldVersions) {
    frame.first = enciphered ? kEncryptedData : kPlainData;
  } else {
    frame.first = kData;
    payload.push_back(enciphered ? 1 : 0);
    payload.push_back(static_cast<std::uint8_t>(priorityClass));
    payload.push_back(0);
    payload.push_back(0);
  }
  payload.insert(payload.end(), data.begin(), data.end());
  return frame;
}

void LegacyChannel::Script(std::uint32_t number, Fate fate) {
  std::lock_guard lock(mutex_);
  fates_[number] = fate;
}

void LegacyChannel::SendForged(std::uint32_t number, const std::vector<std::uint8_t>& bytes) {
  std::unique_lock lock(mutex_);
  // The bytes skip the cipher although the flag says enciphered. Using sending_ here would shift
  // the keystream and spoil every real packet after it.
  outgoing_.push_back(DataFrameLocked(number, kDefaultClass, bytes, true));
  Flush(lock);
}

void LegacyChannel::SendPlain(const oxhelper::BCommand& command) {
  std::unique_lock lock(mutex_);
  // Uses lastSent_ + 1 without storing it, and class 128 because the command is not deflated.
  outgoing_.push_back(DataFrameLocked(lastSent_ + 1, kPlainClass, WireForm(command), false));
  Flush(lock);
}

void LegacyChannel::Acknowledge() {
  std::unique_lock lock(mutex_);
  AckFrameLocked();
  Flush(lock);
}

void LegacyChannel::AskAgain() {
  std::unique_lock lock(mutex_);
  for (const auto& [number, entry] : waiting_) {
    // Only placeholders are asked for; packets already kept behind the gap are not needed again.
    if (entry.placeholder) ResendFrameLocked(number, number);
  }
  Flush(lock);
}

void LegacyChannel::LoseIncoming(std::uint32_t number) {
  std::lock_guard lock(mutex_);
  toLose_[number] = true;
}

void LegacyChannel::AckFrameLocked() {
  Frame frame{kAck, {}};
  PutWord(frame.second, lastSent_);
  PutWord(frame.second, lastReceived_);
  outgoing_.push_back(std::move(frame));
  ++counters_.acksSent;
  // Any 101 restarts the count for ackEvery, whatever caused it.
  inOrderSinceAck_ = 0;
}

void LegacyChannel::ResendFrameLocked(std::uint32_t first, std::uint32_t last) {
  Frame frame{kResend, {}};
  PutWord(frame.second, lastSent_);
  PutWord(frame.second, lastReceived_);
  PutWord(frame.second, first);
  PutWord(frame.second, last);
  outgoing_.push_back(std::move(frame));
  counters_.resendsAsked += last - first + 1;
}

void LegacyChannel::Flush(std::unique_lock<std::mutex>& lock) {
  // Whoever flushes sends what the others add meanwhile: order kept, no lock held while sending.
  if (closed_) outgoing_.clear();
  // A second caller, or the callback calling back into the channel, leaves its frames to the loop
  // already running and returns at once. So a send may return before its frames have left.
  if (flushing_) return;
  flushing_ = true;
  while (!outgoing_.empty()) {
    Frame frame = std::move(outgoing_.front());
    outgoing_.pop_front();
    // Recorded before the callback runs, so a frame can show in Sent() slightly before it is
    // handed over.
    sent_.push_back(frame);
    lock.unlock();
    send_(frame.first, frame.second);
    lock.lock();
  }
  flushing_ = false;
}

// ---- receiving ---------------------------------------------------------------------------------

void LegacyChannel::FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  switch (type) {
    case kPlainData:
    case kEncryptedData:
    case kData: DataLocked(type, payload); break;
    case kResend: ResendLocked(payload); break;
    case kAck: AckLocked(payload); break;
    default: return;
  }
  Flush(lock);
}

// Acknowledgement is cumulative: with 1 to 5 kept, number 3 leaves 4 and 5. Numbers start at 1, so
// 0 removes nothing.
void LegacyChannel::AcknowledgedLocked(std::uint32_t number) {
  kept_.erase(kept_.begin(), kept_.upper_bound(number));
}

std::uint32_t LegacyChannel::HighestKnownLocked() const { return waiting_.empty() ? 0 : waiting_.rbegin()->first; }

void LegacyChannel::DataLocked(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
  const std::size_t header = type == kData ? kLongHeader : kShortHeader;
  if (payload.size() <= header) {
    ++counters_.unreadable;
    return;
  }
  const std::uint32_t number = Word(payload, 0);
  // Checked before anything else is used, so a lost packet's acknowledgement is lost with it and
  // its number stays missing.
  if (auto lose = toLose_.find(number); lose != toLose_.end()) {
    toLose_.erase(lose);
    ++counters_.lostOnPurpose;
    return;
  }
  const bool enciphered = type == kData ? payload[8] != 0 : type == kEncryptedData;
  const std::uint32_t priorityClass = type == kData ? payload[9] : kDefaultClass;
  if (!enciphered) {
    ++counters_.plainRefused;
    return;
  }
  AcknowledgedLocked(Word(payload, 4));
  std::vector<std::uint8_t> data(payload.begin() + static_cast<std::ptrdiff_t>(header), payload.end());
  // The data of a repeat must not reach the cipher, as it would move the receiving keystream on.
  // The 101 tells the device again how far the partner has got.
  if (number <= lastReceived_) {
    ++counters_.repeatsIn;
    AckFrameLocked();
    return;
  }
  if (number == lastReceived_ + 1) {
    lastReceived_ = number;
    ++counters_.packetsIn;
    ++inOrderSinceAck_;
    DeliverLocked(std::move(data), enciphered, priorityClass);
    DrainLocked();
    // Checked after draining, so one 101 covers the whole run: with ackEvery 4 and packets 4 to 6
    // waiting, the arrival of 3 brings a single 101 that names 6.
    if (options_.ackEvery != 0 && inOrderSinceAck_ >= options_.ackEvery) AckFrameLocked();
    return;
  }
  // The number is above lastReceived_ + 1 here, so the subtraction cannot wrap. With lastReceived_
  // at 2, packet 1027 is still kept and 1028 is dropped.
  if (number - lastReceived_ - 1 > kMostMissing) {
    ++counters_.droppedAhead;
    return;
  }
  if (auto found = waiting_.find(number); found != waiting_.end() && !found->second.placeholder) {
    ++counters_.repeatsIn;  // a repeat of a kept packet keeps the first
    return;
  }
  MissingLocked(number - 1);
  // Overwrites the placeholder if this number was missing. The data stays enciphered until its
  // turn, because the keystream is not there yet.
  waiting_[number] = Waiting{false, enciphered, priorityClass, std::move(data)};
}

void LegacyChannel::MissingLocked(std::uint32_t upTo) {
  // Starts after the highest number already filed, so no gap is asked for twice. With
  // lastReceived_ at 2, packet 5 asks for 3 to 4; packet 7 then asks only for 6; a late 4 asks for
  // nothing.
  const std::uint32_t from = std::max(HighestKnownLocked(), lastReceived_) + 1;
  if (from > upTo) return;
  for (std::uint32_t number = from; number <= upTo; ++number) waiting_.emplace(number, Waiting{});
  ResendFrameLocked(from, upTo);
}

void LegacyChannel::DrainLocked() {
  while (!waiting_.empty()) {
    auto first = waiting_.begin();
    // Clears the placeholder of the packet DataLocked has just taken, which would otherwise block
    // the queue.
    if (first->first <= lastReceived_) {
      waiting_.erase(first);
      continue;
    }
    if (first->first != lastReceived_ + 1 || first->second.placeholder) return;
    Waiting entry = std::move(first->second);
    waiting_.erase(first);
    ++lastReceived_;
    ++counters_.packetsIn;
    ++inOrderSinceAck_;
    DeliverLocked(std::move(entry.data), entry.enciphered, entry.priorityClass);
  }
}

// Must be called once per packet in number order, since each call advances receiving_ and the
// class's reader. The banner may span packets: with 8 bytes of it in, a packet of 10 gives 4 to
// the banner and 6 to its class.
void LegacyChannel::DeliverLocked(std::vector<std::uint8_t> data, bool enciphered, std::uint32_t priorityClass) {
  if (enciphered) receiving_.Apply(data.data(), data.size());
  std::size_t at = 0;
  while (banner_.size() < kBannerLength && at < data.size()) banner_.push_back(static_cast<char>(data[at++]));
  if (at == data.size()) {
    changed_.notify_all();
    return;
  }
  std::vector<std::uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  std::vector<std::uint8_t>& deciphered = deciphered_[priorityClass];
  // Stored before reading, so DecipheredBytes keeps growing even for a class that was given up.
  deciphered.insert(deciphered.end(), rest.begin(), rest.end());
  std::unique_ptr<ClassReader>& reader = readers_[priorityClass];
  if (!reader) reader = std::make_unique<ClassReader>((priorityClass & kDeflateBit) != 0);
  std::vector<std::shared_ptr<oxhelper::BCommand>> commands;
  if (!reader->Read(std::move(rest), commands)) ++counters_.unreadable;
  for (auto& command : commands) commands_.push_back(Received{priorityClass, std::move(command)});
  changed_.notify_all();
}

void LegacyChannel::ResendLocked(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 16) {
    ++counters_.unreadable;
    return;
  }
  // Runs first, so packets acknowledged by this same request are not sent again.
  AcknowledgedLocked(Word(payload, 4));
  const std::uint32_t first = Word(payload, 8);
  const std::uint32_t last = Word(payload, 12);
  if (last < first) return;
  // Only the numbers still kept: a request for a huge range walks no more.
  for (auto it = kept_.lower_bound(first); it != kept_.end() && it->first <= last; ++it) {
    // Goes past PacketLocked, so no scripted fate applies to a resend.
    outgoing_.push_back(DataFrameLocked(it->first, it->second.priorityClass, it->second.enciphered, true));
    ++counters_.resendsDone;
  }
}

void LegacyChannel::AckLocked(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 8) {
    ++counters_.unreadable;
    return;
  }
  const std::uint32_t deviceLastSent = Word(payload, 0);
  AcknowledgedLocked(Word(payload, 4));
  // Testing for a smaller or equal number first keeps the unsigned difference from wrapping. A 101
  // claiming more than 1024 packets ahead files no placeholders.
  if (deviceLastSent <= lastReceived_ || deviceLastSent - lastReceived_ > kMostMissing) return;
  MissingLocked(deviceLastSent);
}

// ---- what came ---------------------------------------------------------------------------------

std::optional<std::string> LegacyChannel::DeviceBanner() const {
  std::lock_guard lock(mutex_);
  if (banner_.size() < kBannerLength) return std::nullopt;
  return banner_;
}

std::optional<std::string> LegacyChannel::WaitForBanner(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Close also ends the wait, but a banner completed by then is still returned.
  changed_.wait_for(lock, timeout, [&] { return banner_.size() >= kBannerLength || closed_; });
  if (banner_.size() < kBannerLength) return std::nullopt;
  return banner_;
}

// The list is a copy, while the command objects are shared with the channel.
std::vector<LegacyChannel::Received> LegacyChannel::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::optional<LegacyChannel::Received> LegacyChannel::WaitForCommand(std::size_t index,
                                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return commands_.size() > index || closed_; });
  if (commands_.size() <= index) return std::nullopt;
  return commands_[index];
}

std::vector<std::uint8_t> LegacyChannel::DecipheredBytes(std::uint32_t priorityClass) const {
  std::lock_guard lock(mutex_);
  auto found = deciphered_.find(priorityClass);
  return found == deciphered_.end() ? std::vector<std::uint8_t>() : found->second;
}

LegacyChannel::Counters LegacyChannel::Count() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::uint32_t LegacyChannel::LastReceived() const {
  std::lock_guard lock(mutex_);
  return lastReceived_;
}

std::uint32_t LegacyChannel::LastSent() const {
  std::lock_guard lock(mutex_);
  return lastSent_;
}

// Counts the banner's packet too, and packets dropped or held by a script.
std::size_t LegacyChannel::Unacknowledged() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

// Includes acknowledgements, requests, resends and forged frames; a packet dropped by its fate
// appears only if it was resent.
std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> LegacyChannel::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

}  // namespace oxtest::peers
