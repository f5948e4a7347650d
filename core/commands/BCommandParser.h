#pragma once
// Incremental reading of parameter commands from a byte stream: received bytes
// are handed over a piece at a time and each command comes out as soon as its
// last byte has arrived.
//
// The parser keeps the bytes it has not read yet in a receiving stream buffer
// (plain for stream type 1, inflating for 2 to 8), so a compressed stream is
// inflated on the way in.
//
// Lengths read from the stream are checked when a parameter head is read,
// before any of its bytes are buffered into a parameter: a command whose wire
// form would pass kMaxCommandSize (and every parameter length of 2^31 or more)
// clears the parser and throws CException(kCommandTooLongText). What was
// buffered is then gone; the stream's framing is lost and its owner should drop
// the stream.

#include "core/commands/BCommand.h"
#include "core/commands/StreamData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oxhelper {

// The interface of the incremental parsers.
class IBCommandParser {
 public:
  virtual ~IBCommandParser();

  // Hands received bytes to the parser. `attachedLength` is the number of
  // leading bytes that belong to the second layer (double-layered streams).
  virtual void AddData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t attachedLength) = 0;
  // The next complete command, or an empty pointer. At most one per call.
  virtual std::shared_ptr<BCommand> Parse() = 0;
  // Forgets the partial command and restarts the buffer's decompression.
  virtual void Reset() = 0;
  // ORs bits into the parser's flag word.
  virtual void AddFlags(std::uint16_t bits) = 0;
  // Forgets the partial command and every buffered byte.
  virtual void Clear() = 0;
  // True when no command is half read and nothing is buffered.
  virtual bool IsIdle() const = 0;
  // The bytes the parser holds now (buffered, and of the command half read),
  // for the owner's budget.
  virtual std::uint64_t GetHeldBytes() = 0;
};

class BCommandParser : public IBCommandParser {
 public:
  // The largest wire form of one command the parser accepts. Far above any
  // command a peer sends in one piece, and below the inflate limit of the
  // receiving buffers (64 MiB), so a command that is accepted can also arrive.
  static constexpr std::uint64_t kMaxCommandSize = 32u * 1024u * 1024u;
  static constexpr const char* kCommandTooLongText = "BCommandParser::Parse(): command exceeds the size limit";

  // `streamType` 1 to 8 (the compression of the stream); any other value
  // throws CException.
  explicit BCommandParser(std::uint32_t streamType);
  ~BCommandParser() override;
  BCommandParser(const BCommandParser&) = delete;
  BCommandParser& operator=(const BCommandParser&) = delete;

  // Appends the bytes with the buffer's flush flag; the attached length is not
  // used. An inflating buffer that refuses the bytes (inflate limit) has
  // dropped its pending bytes: the parser then forgets its partial
  // command as Clear does, and the buffer's CException reaches the caller.
  void AddData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t attachedLength) override;
  std::shared_ptr<BCommand> Parse() override;
  // Also drops the buffered bytes when a command was half read: they begin
  // inside the forgotten command (an inflating buffer drops them anyway).
  void Reset() override;
  void AddFlags(std::uint16_t bits) override;
  void Clear() override;
  bool IsIdle() const override;

  // The OR of the bits given to AddFlags since the last completed command,
  // Reset or Clear. Nothing in a parse depends on it.
  std::uint16_t GetFlagWord() const { return m_flagWord.load(); }
  // The stream buffer the parser reads from (for the owner's statistics).
  const std::shared_ptr<IStreamData>& GetStreamData() const { return m_streamData; }
  // The bytes the parser holds now: those buffered and not read yet (inflated
  // ones for an inflating buffer) and the parameters of the command half read.
  std::uint64_t GetHeldBytes() override;

 private:
  enum State : std::uint32_t { kCommandHead = 0, kParamHead = 1, kParamData = 2 };

  // With m_mutex held.
  void ForgetCommandLocked();
  std::shared_ptr<BCommand> CompleteLocked();
  [[noreturn]] void FailTooLongLocked();

  std::shared_ptr<IStreamData> m_streamData;
  std::shared_ptr<BCommand> m_command;
  std::uint8_t m_paramsLeft = 0;
  std::atomic<std::uint32_t> m_state{kCommandHead};
  std::uint8_t m_paramId = 0;
  std::uint32_t m_paramLength = 0;
  std::atomic<std::uint16_t> m_flagWord{0};
  std::uint8_t m_startMarker = 1;
  // Wire-form size of the current command so far, counting the parameter being read.
  std::uint64_t m_commandSize = 0;
  // Bytes of the parameters of the current command already read into it.
  std::uint64_t m_paramBytesRead = 0;
  std::mutex m_mutex;
};

}  // namespace oxhelper
