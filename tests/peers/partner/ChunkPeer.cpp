/*
 * Plays one side of a chunked transfer and records the commands that pass. Receive sorts an
 * incoming command by its parameters, updates the state under m_mutex and queues answers; the
 * sending methods queue theirs under the same lock. Flush then sends the queue unlocked, so it is
 * called after the locked block ends. As receiver the peer counts owed acknowledgements; as sender
 * it holds chunks in m_chunks until acknowledgements open the window. Receive and Queue raise
 * m_changes, which wakes Wait.
 */
#include "tests/peers/partner/ChunkPeer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace oxtest::peers {
namespace {

// Parameter ids of the chunk command.
constexpr std::uint8_t kTransferId = 2;
constexpr std::uint8_t kSecondValue = 3;
constexpr std::uint8_t kData = 4;
constexpr std::uint8_t kAcknowledgement = 5;
constexpr std::uint8_t kItemEnd = 6;
constexpr std::uint8_t kSessionEnd = 7;
constexpr std::uint8_t kFirstValue = 8;
constexpr std::uint8_t kExtendedData = 9;
constexpr std::uint8_t kRestart = 10;
constexpr std::uint8_t kDataChunk = 11;
constexpr std::uint8_t kFlag = 100;
constexpr std::uint8_t kTransferKind = 101;
constexpr std::uint8_t kStream = 246;

void PutChunkLE(WireBytesT& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t ChunkLE(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would
  // reach an int's sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A one-byte value: the first byte of a parameter that has any.
std::optional<std::uint8_t> ChunkByte(const WireBCommand& command, std::uint8_t id) {
  const auto found = command.params.find(id);
  if (found == command.params.end() || found->second.empty()) return std::nullopt;
  return found->second[0];
}

// A four-byte value: the first four bytes of a parameter that has them.
std::optional<std::uint32_t> ChunkWord(const WireBCommand& command, std::uint8_t id) {
  const auto found = command.params.find(id);
  if (found == command.params.end() || found->second.size() < 4) return std::nullopt;
  return ChunkLE(found->second.data());
}

}  // namespace

// The length word is the content's size, so one byte of content makes a record of 13 bytes.
WireBytesT ChunkPeer::WriteRecord(const Record& record) {
  WireBytesT bytes;
  PutChunkLE(bytes, record.key);
  PutChunkLE(bytes, record.itemIndex);
  PutChunkLE(bytes, static_cast<std::uint32_t>(record.content.size()));
  bytes.insert(bytes.end(), record.content.begin(), record.content.end());
  return bytes;
}

ChunkPeer::ChunkPeer(Options options, Send send) : m_options(options), m_send(std::move(send)) {}

// Reads only the constant options, so it needs no lock; callers add the parameters that give the
// command its meaning.
WireBCommand ChunkPeer::Command(std::uint32_t stream) const {
  WireBCommand command(kCommandType, kCommandClass);
  command.SetUInt(kStream, stream);
  if (!m_options.omitTransferId) command.SetUInt(kTransferId, m_options.transferId);
  command.params[kFlag] = {m_options.flag};
  command.params[kTransferKind] = {m_options.transferKind};
  return command;
}

// Records the command when it is queued, so Sent may list one the send function has not been given
// yet.
void ChunkPeer::Queue(WireBCommand command) {
  m_sent.push_back(command);
  m_outbox.push_back(std::move(command));
  ++m_changes;
}

void ChunkPeer::Flush() {
  std::unique_lock lock(m_mutex);
  // Another caller, or this thread further up if the send function called back in, is already
  // sending. Its loop picks up the new commands, which keeps their order and avoids nested sends.
  if (m_flushing) return;
  m_flushing = true;
  while (!m_outbox.empty()) {
    const WireBytesT bytes = m_outbox.front().Serialize();
    m_outbox.pop_front();
    // The send function runs unlocked so that it may call Receive or the getters without deadlock;
    // the command has already left the queue.
    lock.unlock();
    if (m_send) m_send(bytes);
    lock.lock();
  }
  m_flushing = false;
  lock.unlock();
  m_changed.notify_all();
}

void ChunkPeer::Receive(const WireBytesT& bytes) {
  {
    std::lock_guard lock(m_mutex);
    ++m_changes;
    const std::optional<WireBCommand> parsed = WireBCommand::Parse(bytes);
    if (!parsed || parsed->type != kCommandType || parsed->Class() != kCommandClass) {
      ++m_unparsed;
    } else {
      const WireBCommand& command = *parsed;
      m_received.push_back(command);
      // The order of the tests matters: requests and acknowledgements both carry parameter 3, so
      // the pair with 5 is tried first. A command that matches no branch, such as a close, is kept
      // only in m_received.
      const bool second = ChunkWord(command, kSecondValue).has_value();
      if (second && ChunkByte(command, kAcknowledgement)) {
        ++m_acknowledgementsReceived;
        // With nothing in flight the unsigned count would wrap and block the window; a surplus
        // acknowledgement earns no credit for later.
        if (m_inFlight > 0) --m_inFlight;
        SendChunksLocked();
      } else if (second) {
        m_itemRequests.emplace_back(ChunkWord(command, kFirstValue).value_or(0xFFFFFFFFu),
                                    *ChunkWord(command, kSecondValue));
      } else if (ChunkByte(command, kDataChunk) || command.params.count(kData) != 0 ||
                 command.params.count(kExtendedData) != 0) {
        ReceiveChunkLocked(command);
      } else if (const std::optional<std::uint8_t> itemEnd = ChunkByte(command, kItemEnd)) {
        m_itemEnds.push_back(*itemEnd);
        if (!m_isSender && *itemEnd == 1) {
          // The device's end of data: what was held back goes now.
          AcknowledgeLocked(m_acknowledgementsOwed);
          m_acknowledgementsOwed = 0;
          if (m_options.completeOnEndOfData) {
            WireBCommand complete = Command(m_options.mainStream);
            complete.params[kItemEnd] = {1};
            Queue(std::move(complete));
          }
        }
      } else if (const std::optional<std::uint8_t> sessionEnd = ChunkByte(command, kSessionEnd)) {
        m_sessionEnds.push_back(*sessionEnd);
      }
    }
  }
  // Notified here because Flush returns without notifying when another caller is sending. Flush
  // takes the mutex itself, so the block above had to release it.
  m_changed.notify_all();
  Flush();
}

void ChunkPeer::ReceiveChunkLocked(const WireBCommand& command) {
  if (ChunkByte(command, kRestart).value_or(0) != 0) ++m_restarts;
  const auto data = command.params.find(kData);
  const std::size_t size = data == command.params.end() ? 0 : data->second.size();
  if (size != 0) m_data.insert(m_data.end(), data->second.begin(), data->second.end());
  m_chunkSizes.push_back(static_cast<std::uint32_t>(size));
  if (command.params.count(kExtendedData) != 0) {
    const std::optional<std::vector<WireBytesT>> list = command.GetByteArrayList(kExtendedData);
    if (!list) ++m_unreadableRecords;
    for (const WireBytesT& entry : list.value_or(std::vector<WireBytesT>())) {
      // The size test comes first: it makes the read at offset 8 valid and keeps size() - 12 from
      // wrapping. Bytes beyond the stated length are dropped.
      if (entry.size() < 12 || entry.size() - 12 < ChunkLE(entry.data() + 8)) {
        ++m_unreadableRecords;
        continue;
      }
      Record record;
      record.key = ChunkLE(entry.data());
      record.itemIndex = ChunkLE(entry.data() + 4);
      record.content.assign(entry.begin() + 12, entry.begin() + 12 + ChunkLE(entry.data() + 8));
      m_records.push_back(std::move(record));
    }
  }
  if (size == 0) return;
  ++m_acknowledgementsOwed;
  // With ackDelay 1 the first data chunk leaves one owed and sends nothing; the second makes two,
  // so one goes and one stays. With 0 each is answered at once.
  if (m_acknowledgementsOwed > m_options.ackDelay) {
    AcknowledgeLocked(m_acknowledgementsOwed - m_options.ackDelay);
    m_acknowledgementsOwed = m_options.ackDelay;
  }
}

// Leaves m_acknowledgementsOwed to the callers; AcknowledgeAhead does not change it, so later
// chunks still earn their own acknowledgements.
void ChunkPeer::AcknowledgeLocked(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    WireBCommand acknowledgement = Command(m_options.mainStream);
    acknowledgement.params[kAcknowledgement] = {0};
    acknowledgement.SetUInt(kSecondValue, 0);
    acknowledgement.SetUInt(kFirstValue, 0xFFFFFFFFu);
    Queue(std::move(acknowledgement));
    ++m_acknowledgementsSent;
  }
}

void ChunkPeer::RequestItem(std::uint32_t first, std::uint32_t second) {
  {
    std::lock_guard lock(m_mutex);
    WireBCommand request = Command(m_options.mainStream);
    request.SetUInt(kFirstValue, first);
    request.SetUInt(kSecondValue, second);
    Queue(std::move(request));
  }
  Flush();
}

void ChunkPeer::AcknowledgeAhead(std::uint32_t count) {
  {
    std::lock_guard lock(m_mutex);
    AcknowledgeLocked(count);
  }
  Flush();
}

void ChunkPeer::ReleaseAcknowledgements() {
  {
    std::lock_guard lock(m_mutex);
    AcknowledgeLocked(m_acknowledgementsOwed);
    m_acknowledgementsOwed = 0;
  }
  Flush();
}

void ChunkPeer::EndItem(std::uint8_t code) {
  {
    std::lock_guard lock(m_mutex);
    WireBCommand end = Command(m_isSender ? m_options.dataStream : m_options.mainStream);
    end.params[kItemEnd] = {code};
    Queue(std::move(end));
  }
  Flush();
}

void ChunkPeer::EndSession(std::uint8_t code) {
  {
    std::lock_guard lock(m_mutex);
    WireBCommand end = Command(m_options.mainStream);
    end.params[kSessionEnd] = {code};
    // Waiting chunks and their end message are dropped, so a late acknowledgement cannot release
    // them after the session's end.
    m_chunks.clear();
    m_end.reset();
    Queue(std::move(end));
  }
  Flush();
}

void ChunkPeer::SendClose() {
  {
    std::lock_guard lock(m_mutex);
    Queue(Command(m_options.dataStream));
  }
  Flush();
}

void ChunkPeer::SendItem(Item item) {
  {
    std::lock_guard lock(m_mutex);
    m_isSender = true;
    // A new item replaces the former one's waiting chunks, but m_inFlight stays, so its
    // unacknowledged chunks still fill the window.
    m_chunks.clear();
    std::size_t at = 0;
    bool first = true;
    // The body runs once even for an empty item, giving a chunk without parameter 4 that can still
    // carry records. With firstChunkSize 2 and chunkSize 4, eleven bytes become 2, 4, 4 and 1.
    do {
      const std::size_t size = first && m_options.firstChunkSize != 0 ? m_options.firstChunkSize : m_options.chunkSize;
      // At least one byte is asked for, so a chunkSize of 0 cannot loop forever.
      const std::size_t take = std::min(std::max<std::size_t>(size, 1), item.data.size() - at);
      WireBCommand chunk = Command(m_options.dataStream);
      chunk.params[kDataChunk] = {0};
      if (take != 0) {
        chunk.params[kData] = WireBytesT(item.data.begin() + static_cast<std::ptrdiff_t>(at),
                                         item.data.begin() + static_cast<std::ptrdiff_t>(at + take));
      }
      if (first && item.restart) chunk.params[kRestart] = {1};
      at += take;
      if (at == item.data.size()) chunk.SetByteArrayList(kExtendedData, item.extendedData);
      m_chunks.emplace_back(std::move(chunk), take != 0);
      first = false;
    } while (at < item.data.size());
    m_end.reset();
    if (item.end) {
      m_end = Command(m_options.dataStream);
      m_end->params[kItemEnd] = {*item.end};
    }
    SendChunksLocked();
  }
  Flush();
}

void ChunkPeer::SendChunksLocked() {
  while (!m_chunks.empty()) {
    if (m_chunks.front().second) {
      // With window 1 the counts 0 and 1 pass and 2 stops, which leaves window + 1 chunks in
      // flight. A chunk without data skips this test and goes even when the window is full.
      if (m_inFlight > m_options.window) return;
      ++m_inFlight;
      m_mostInFlight = std::max(m_mostInFlight, m_inFlight);
    }
    Queue(std::move(m_chunks.front().first));
    m_chunks.pop_front();
  }
  // The end follows the last chunk at once, without waiting for its acknowledgement.
  if (m_end) {
    Queue(std::move(*m_end));
    // A moved-from optional still holds a value; without the reset the end would be queued again
    // and ItemSent would stay false.
    m_end.reset();
  }
}

std::vector<WireBCommand> ChunkPeer::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<WireBCommand> ChunkPeer::Sent() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

std::size_t ChunkPeer::Unparsed() const {
  std::lock_guard lock(m_mutex);
  return m_unparsed;
}

WireBytesT ChunkPeer::ReceivedData() const {
  std::lock_guard lock(m_mutex);
  return m_data;
}

std::vector<std::uint32_t> ChunkPeer::ReceivedChunkSizes() const {
  std::lock_guard lock(m_mutex);
  return m_chunkSizes;
}

std::vector<ChunkPeer::Record> ChunkPeer::ReceivedRecords() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::size_t ChunkPeer::UnreadableRecords() const {
  std::lock_guard lock(m_mutex);
  return m_unreadableRecords;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ChunkPeer::ItemRequests() const {
  std::lock_guard lock(m_mutex);
  return m_itemRequests;
}

std::vector<std::uint8_t> ChunkPeer::ItemEnds() const {
  std::lock_guard lock(m_mutex);
  return m_itemEnds;
}

std::vector<std::uint8_t> ChunkPeer::SessionEnds() const {
  std::lock_guard lock(m_mutex);
  return m_sessionEnds;
}

std::size_t ChunkPeer::Restarts() const {
  std::lock_guard lock(m_mutex);
  return m_restarts;
}

std::uint32_t ChunkPeer::AcknowledgementsSent() const {
  std::lock_guard lock(m_mutex);
  return m_acknowledgementsSent;
}

std::uint32_t ChunkPeer::AcknowledgementsReceived() const {
  std::lock_guard lock(m_mutex);
  return m_acknowledgementsReceived;
}

std::uint32_t ChunkPeer::InFlight() const {
  std::lock_guard lock(m_mutex);
  return m_inFlight;
}

std::uint32_t ChunkPeer::MostInFlight() const {
  std::lock_guard lock(m_mutex);
  return m_mostInFlight;
}

// True once the chunks and the end are queued, whatever m_outbox still holds; also true before any
// item and after EndSession.
bool ChunkPeer::ItemSent() const {
  std::lock_guard lock(m_mutex);
  return m_chunks.empty() && !m_end;
}

bool ChunkPeer::Wait(const std::function<bool()>& condition) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(m_mutex);
      // Read before the condition is tested, so a change between that test and the wait differs
      // from seen and ends the wait at once.
      seen = m_changes;
    }
    // Tested without the mutex, because the condition may call getters that lock it and std::mutex
    // is not recursive.
    if (condition()) return true;
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; })) {
      lock.unlock();
      // The time is up; one last test decides the result.
      return condition();
    }
  }
}

}  // namespace oxtest::peers
