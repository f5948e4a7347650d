#pragma once
// A stream buffer that deflates what is appended (direction 0) or inflates it
// (direction 1). A flushed append ends at a byte boundary with zlib's sync
// marker (00 00 FF FF) and never closes the compressed stream, so the receiving
// side inflates continuously across packets.
//
// A compressing buffer at compression 8 (stored) writes that stream itself,
// without running deflate over the data: zlib's stream header (78 01), stored
// blocks of at most 65535 bytes, and at each flush the empty stored block of
// the sync marker, as zlib's level 0 writes them for the same appends (the
// blocks may be cut elsewhere; an inflater reads the same data). The block
// being filled is held back (not pending) until it is full or flushed, as
// deflate holds back what it has not emitted yet.
//
// Inflated output is capped: a decompressing buffer never holds more than its
// inflate limit of pending bytes. Input that would inflate beyond it drops the
// pending bytes, restarts the inflater and throws oxhelper::CException.
// Compressing buffers are never capped.
//
// Input that cannot be inflated (corrupt data, a preset dictionary asked for,
// bytes after the end of the compressed stream, an inflater that zlib could
// not set up) is handled the same way: the rest of the stream could never be
// followed, so the buffer drops what it holds, restarts its inflater and
// throws oxhelper::CException (kInflateFailedText, then zlib's result and
// message), and the owner closes the connection.

#include "core/commands/StreamDataBase.h"
#include "core/commands/ZStream.h"

#include <atomic>
#include <memory>
#include <string>

namespace oxhelper {

class StreamDataZLib : public StreamDataBase {
 public:
  // Larger than any command a peer really sends in one piece.
  static constexpr std::size_t kDefaultInflateLimit = 64u * 1024u * 1024u;
  // The fixed text of the exception thrown when the inflate limit is passed.
  static constexpr const char* kInflateLimitText = "StreamDataZLib::AppendData(): inflated data exceeds the limit";
  // The most data bytes of one stored block.
  static constexpr std::uint32_t kMaxStoredBlock = 65535;
  // The start of the text of the exception thrown for input that cannot be inflated.
  static constexpr const char* kInflateFailedText = "StreamDataZLib::AppendData(): compressed data cannot be inflated";

  // direction: 0 compress, 1 decompress; any other value makes no zlib stream.
  StreamDataZLib(std::uint32_t direction, std::uint32_t compression);
  ~StreamDataZLib() override;

  void AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) override;
  // Drops pending bytes (with a level-200 line when there were any) and starts a
  // new zlib stream at GetCompression().
  void ResetCompression() override;
  // Takes effect at the next ResetCompression.
  void SetCompression(std::uint32_t compression) override;
  virtual std::uint32_t GetCompression() const;

  std::uint32_t GetDirection() const { return m_direction; }
  // Sets the most pending bytes a decompressing buffer may hold.
  void SetInflateLimit(std::size_t limit);

 private:
  // With m_mutex held: drops the pending bytes, restarts the inflater and
  // throws CException with the text.
  [[noreturn]] void FailInflate(const std::string& text);
  // With m_mutex held: the stored stream's append; the held bytes are the
  // block being filled, its 5-byte header first.
  void AppendStoredLocked(const std::uint8_t* data, std::uint32_t length, bool flush);
  void CloseStoredBlockLocked();

  std::unique_ptr<ZStream> m_zstream;
  // Under m_mutex: the stored stream written without deflate, whether its
  // header went out, and whether nothing came since its last flush.
  bool m_storedWriter = false;
  bool m_storedStarted = false;
  bool m_storedFlushed = false;
  const std::uint32_t m_direction;
  std::atomic<std::uint32_t> m_compression;
  std::size_t m_inflateLimit;
};

}  // namespace oxhelper
