#include "core/commands/BCommandParser.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <string>

namespace oxhelper {

namespace {
constexpr std::uint32_t kCommandHeadSize = 2;
constexpr std::uint32_t kParamHeadSize = 5;
}  // namespace

IBCommandParser::~IBCommandParser() = default;

BCommandParser::BCommandParser(std::uint32_t streamType)
    : m_streamData(CreateStreamData(StreamDirection_Decompress, streamType, false)) {
  if (!m_streamData) {
    throw CException("BCommandParser: no stream buffer for stream type " + std::to_string(streamType));
  }
}

BCommandParser::~BCommandParser() = default;

void BCommandParser::AddData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t /*attachedLength*/) {
  if (length == 0 || bytes == nullptr) return;
  try {
    m_streamData->AppendData(bytes, length, true);
  } catch (const CException&) {
    // The buffer dropped what it held, so a partial command can never complete.
    std::lock_guard lock(m_mutex);
    m_streamData->Clear();
    ForgetCommandLocked();
    m_startMarker = 1;
    throw;
  }
}

void BCommandParser::ForgetCommandLocked() {
  m_command.reset();
  m_paramsLeft = 0;
  m_paramId = 0;
  m_paramLength = 0;
  m_commandSize = 0;
  m_paramBytesRead = 0;
  m_flagWord = 0;
  m_state = kCommandHead;
}

void BCommandParser::FailTooLongLocked() {
  m_streamData->Clear();
  ForgetCommandLocked();
  m_startMarker = 1;
  throw CException(kCommandTooLongText);
}

std::shared_ptr<BCommand> BCommandParser::CompleteLocked() {
  std::shared_ptr<BCommand> result = std::move(m_command);
  ForgetCommandLocked();
  if (m_startMarker != 0) result->SetFlags(m_startMarker);
  if (m_streamData->IsEmpty()) m_startMarker = 0;
  return result;
}

std::shared_ptr<BCommand> BCommandParser::Parse() {
  std::lock_guard lock(m_mutex);
  for (;;) {
    switch (m_state.load()) {
      case kCommandHead: {
        std::uint8_t head[kCommandHeadSize];
        if (!m_streamData->ReadData(head, kCommandHeadSize)) return nullptr;
        m_command = std::make_shared<BCommand>(head[0]);
        m_paramsLeft = head[1];
        m_commandSize = kCommandHeadSize;
        if (m_paramsLeft == 0) return CompleteLocked();
        m_state = kParamHead;
        break;
      }
      case kParamHead: {
        std::uint8_t head[kParamHeadSize];
        if (!m_streamData->ReadData(head, kParamHeadSize)) return nullptr;
        const std::uint32_t length = oxplatform::GetUInt32LE(head + 1);
        // Checked before a byte of the parameter is buffered: 2^31 and more is
        // no length at all, and the whole command must stay under the limit.
        if (length > BCommand::kMaxParamLength || m_commandSize + kParamHeadSize + length > kMaxCommandSize) {
          FailTooLongLocked();
        }
        m_commandSize += kParamHeadSize + length;
        m_paramId = head[0];
        m_paramLength = length;
        if (length == 0) {
          m_command->AddEmptyParam(m_paramId);
          if (--m_paramsLeft == 0) return CompleteLocked();
        } else {
          m_state = kParamData;
        }
        break;
      }
      case kParamData: {
        if (m_streamData->GetPendingSize() < m_paramLength) return nullptr;
        ByteBuffer buffer = AllocateByteBuffer(m_paramLength);
        // Only this parser consumes the buffer, so what was pending is still there.
        if (!m_streamData->ReadData(buffer.get(), m_paramLength)) return nullptr;
        m_command->AddParamByteArray(m_paramId, {m_paramLength, std::move(buffer)});
        m_paramBytesRead += m_paramLength;
        if (--m_paramsLeft == 0) return CompleteLocked();
        m_state = kParamHead;
        break;
      }
      default:
        ForgetCommandLocked();
        break;
    }
  }
}

void BCommandParser::Reset() {
  std::lock_guard lock(m_mutex);
  // An inflating buffer drops what it holds here. A plain one keeps its bytes;
  // when a command was half read they begin inside that command and would be
  // read as a new command head, so they go too.
  if (m_state.load() != kCommandHead) m_streamData->Clear();
  m_streamData->ResetCompression();
  ForgetCommandLocked();
  m_startMarker = 1;
}

void BCommandParser::Clear() {
  std::lock_guard lock(m_mutex);
  m_streamData->Clear();
  ForgetCommandLocked();
  m_startMarker = 1;
}

void BCommandParser::AddFlags(std::uint16_t bits) { m_flagWord.fetch_or(bits); }

std::uint64_t BCommandParser::GetHeldBytes() {
  std::lock_guard lock(m_mutex);
  return m_streamData->GetPendingSize() + m_paramBytesRead;
}

bool BCommandParser::IsIdle() const { return m_state.load() == kCommandHead && m_streamData->IsEmpty(); }

}  // namespace oxhelper
