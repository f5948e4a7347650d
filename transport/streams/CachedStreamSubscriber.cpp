#include "transport/streams/CachedStreamSubscriber.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/streams/IStreamReader.h"
#include "transport/streams/IStreamWriter.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <utility>
#include <vector>

namespace oxasiolib {
namespace {

constexpr std::uint8_t kCacheFrameMagic[2] = {0x17, 0x24};

}  // namespace

CachedStreamSubscriber::CachedStreamSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                               const oxhelper::ParticipantIdentifier& participant,
                                               std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                                               std::shared_ptr<IStreamWriter> writer, std::uint8_t priority,
                                               std::uint32_t streamId, bool prioritizedAttribute)
    : RegularStreamSubscriber(sender, participant),
      m_commandFactory(commandFactory ? std::move(commandFactory) : std::make_shared<PrioritizedCommandFactory>()),
      m_writer(std::move(writer)),
      m_priority(priority),
      m_streamId(streamId),
      m_prioritizedAttribute(prioritizedAttribute) {}

CachedStreamSubscriber::~CachedStreamSubscriber() = default;

bool CachedStreamSubscriber::IsReady() {
  std::shared_ptr<IStreamReader> reader;
  {
    std::lock_guard lock(m_mutex);
    if (m_live) return true;
    if (!m_idle || m_bytesInFlight != 0) return false;
    if (m_replayFailed || m_bytesReplayed == FileSize()) {
      // The reader stays until the subscriber goes: releasing it here would
      // run its destructor under the stream's lock.
      m_live = true;
      return true;
    }
    // Caught up before the stream's last write: read on.
    m_idle = false;
    reader = m_reader;
  }
  if (reader) reader->ReadNext();
  return false;
}

void CachedStreamSubscriber::SetReader(std::shared_ptr<IStreamReader> reader) {
  std::lock_guard lock(m_mutex);
  m_reader = std::move(reader);
  m_live = false;
  m_idle = false;
}

void CachedStreamSubscriber::FileWasRead(boost::asio::streambuf& buffer) {
  // A reader hands over nothing new only at the end of the file.
  const bool nothingNew = buffer.size() <= m_leftover;
  std::vector<std::shared_ptr<PrioritizedCommand>> commands;
  std::uint32_t taken = 0;
  while (buffer.size() > 4) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
    if (bytes[0] != kCacheFrameMagic[0] || bytes[1] != kCacheFrameMagic[1]) {
      oxhelper::LogText(L"CSubscriber::FileWasRead() invalid MagicCode", 300);
      buffer.consume(buffer.size());
      m_leftover = 0;
      EndReplay();
      return;
    }
    const std::uint32_t length = bytes[3] | (static_cast<std::uint32_t>(bytes[4]) << 8);
    if (buffer.size() < length + 5) break;
    oxhelper::CCommand command;
    command.SetDataFromWire(bytes[2], bytes + 5, length);
    commands.push_back(
        m_commandFactory->Create(command, m_priority, m_prioritizedAttribute, m_streamId, nullptr, nullptr));
    buffer.consume(length + 5);
    taken += length + 5;
  }
  m_leftover = buffer.size();
  if (commands.empty()) {
    oxhelper::LogText(L"CSubscriber::FileWasRead(): no complete command!", 200);
    // The file ends before the size its writer reports: reading on would
    // only ask for the same end again and again.
    if (nothingNew) {
      EndReplay();
      return;
    }
    ContinueReplay();
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_bytesInFlight = taken;
  }
  std::weak_ptr<CachedStreamSubscriber> weak = weak_from_this();
  commands.back()->preSend = [weak]() {
    if (const std::shared_ptr<CachedStreamSubscriber> self = weak.lock()) self->ContinueReplay();
  };
  for (const std::shared_ptr<PrioritizedCommand>& command : commands) Send(command);

  std::shared_ptr<IStreamReader> reader;
  {
    std::lock_guard lock(m_mutex);
    m_bytesReplayed += m_bytesInFlight;
    m_bytesInFlight = 0;
    // The last frame's callback found the replay caught up before these bytes
    // counted, and the stream has written more since: read on.
    if (m_idle && !m_live && m_bytesReplayed != FileSize()) {
      m_idle = false;
      reader = m_reader;
    }
  }
  if (reader) reader->ReadNext();
}

void CachedStreamSubscriber::ContinueReplay() {
  std::shared_ptr<IStreamReader> reader;
  {
    std::lock_guard lock(m_mutex);
    if (m_live || m_replayFailed) {
      m_idle = true;
      reader.swap(m_reader);  // released below, after unlocking
      return;
    }
    if (m_bytesReplayed + m_bytesInFlight == FileSize()) {
      m_idle = true;
      return;
    }
    m_idle = false;
    reader = m_reader;
  }
  if (reader) reader->ReadNext();
}

void CachedStreamSubscriber::EndReplay() {
  std::lock_guard lock(m_mutex);
  m_replayFailed = true;
  m_idle = true;
  m_bytesInFlight = 0;
}

std::uint32_t CachedStreamSubscriber::FileSize() const { return m_writer ? m_writer->GetSize() : 0; }

}  // namespace oxasiolib
