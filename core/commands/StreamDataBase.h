#pragma once
// The plain stream buffer: a growable byte queue under one mutex. New buffers
// hold 32768 bytes; they compact in place before growing, and grow to half
// again of what is needed. A derived buffer may hold bytes back behind the
// pending ones (written, not yet readable: m_held); the plain buffer holds
// none.

#include "core/commands/StreamData.h"

#include <cstddef>
#include <mutex>

namespace oxhelper {

class StreamDataBase : public IStreamData {
 public:
  static constexpr std::size_t kInitialCapacity = 32768;

  StreamDataBase();
  ~StreamDataBase() override;
  StreamDataBase(const StreamDataBase&) = delete;
  StreamDataBase& operator=(const StreamDataBase&) = delete;

  void AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) override;
  void Flush() override;
  bool ReadData(std::uint8_t* destination, std::uint32_t length) override;
  bool SkipData(std::uint32_t length) override;
  bool PeekData(std::uint8_t* destination, std::uint32_t length) override;
  std::uint64_t GetPendingSize() const override;
  bool IsEmpty() const override;
  void Clear() override;
  std::uint64_t GetTotalIn() const override;
  std::uint64_t GetTotalOut() const override;
  std::uint64_t GetTotalRead() const override;
  void ResetCompression() override;
  bool IsCompressionChangePending() const override;
  void SetCompression(std::uint32_t compression) override;

  // The size of the byte buffer.
  std::size_t GetCapacity() const;

 protected:
  // The following run with m_mutex held.
  // Makes room for n more bytes behind the pending and held ones.
  void MakeRoom(std::size_t n);
  // Drops the pending and held bytes.
  void ClearLocked();
  std::uint8_t* WritePosition() { return m_buffer.get() + m_readOffset + m_pending + m_held; }
  std::size_t FreeSpace() const { return m_capacity - m_readOffset - m_pending - m_held; }

  mutable std::mutex m_mutex;
  std::unique_ptr<std::uint8_t[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_pending = 0;
  std::size_t m_readOffset = 0;
  // Written behind the pending bytes, readable only once the deriving buffer
  // adds them to m_pending.
  std::size_t m_held = 0;
  std::uint64_t m_totalIn = 0;
  std::uint64_t m_totalOut = 0;
  std::uint64_t m_totalRead = 0;
};

}  // namespace oxhelper
