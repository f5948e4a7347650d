#pragma once
// Doubles of a cached stream's cache file, without the test framework (the
// fuzz target and the benchmark use them too):
//
// - KeepingStreamWriter: keeps every command written as a V1 frame, written
//   by the peer kit; its size grows with it. With `keep` false it only counts
//   (the platform's writer: size 0). A test may run something at the
//   beginning of the next write.
// - PieceReader: reads a keeping writer's file as it is when asked, `piece`
//   bytes at a time, into one buffer, and hands the buffer to its callback
//   from the executor (posted, never inside ReadNext; on a single-threaded
//   executor pieces are handed over one at a time). At the end of the file it
//   hands over nothing new.
// - CacheFileFactories: the writer and reader factories with their outcomes:
//   a writer, none, or an exception; readers, none, or an exception.

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "tests/peers/wire/WireFrames.h"
#include "transport/streams/IStreamReader.h"
#include "transport/streams/IStreamReaderFactory.h"
#include "transport/streams/IStreamWriter.h"
#include "transport/streams/IStreamWriterFactory.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/streambuf.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class KeepingStreamWriter : public oxasiolib::IStreamWriter {
 public:
  explicit KeepingStreamWriter(bool keep = true) : m_keep(keep) {}

  void Write(const oxhelper::CCommand& command) override {
    if (beforeWrite) std::exchange(beforeWrite, nullptr)();
    std::lock_guard lock(m_mutex);
    ++m_writes;
    if (!m_keep) return;
    const auto frame = peers::WireFrameV1(static_cast<std::uint8_t>(command.GetCommandType()),
                                          std::vector<std::uint8_t>(command.GetData(),
                                                                    command.GetData() + command.GetLength()));
    m_file.insert(m_file.end(), frame.begin(), frame.end());
  }
  std::uint32_t GetSize() override {
    std::lock_guard lock(m_mutex);
    return static_cast<std::uint32_t>(m_file.size()) + m_claimedExtra;
  }

  // Run once at the beginning of the next write (what other threads do
  // between a stream's readiness checks and its write).
  std::function<void()> beforeWrite;

  // Appends raw bytes to the file (a damaged file).
  void AppendRaw(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    m_file.insert(m_file.end(), bytes.begin(), bytes.end());
  }
  // Reports a size the file does not reach (a file cut short).
  void ClaimExtra(std::uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    m_claimedExtra = bytes;
  }
  // The file's bytes from `offset`, at most `count`.
  std::vector<std::uint8_t> Read(std::size_t offset, std::size_t count) const {
    std::lock_guard lock(m_mutex);
    if (offset >= m_file.size()) return {};
    const std::size_t n = std::min(count, m_file.size() - offset);
    return std::vector<std::uint8_t>(m_file.begin() + static_cast<std::ptrdiff_t>(offset),
                                     m_file.begin() + static_cast<std::ptrdiff_t>(offset + n));
  }
  std::size_t Writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }

 private:
  mutable std::mutex m_mutex;
  const bool m_keep;
  std::vector<std::uint8_t> m_file;
  std::size_t m_writes = 0;
  std::uint32_t m_claimedExtra = 0;
};

class PieceReader : public oxasiolib::IStreamReader, public std::enable_shared_from_this<PieceReader> {
 public:
  PieceReader(std::shared_ptr<KeepingStreamWriter> file, std::size_t piece,
              oxasiolib::IStreamReaderFactory::Callback callback, const boost::asio::any_io_executor& executor)
      : m_file(std::move(file)), m_piece(std::max<std::size_t>(piece, 1)), m_callback(std::move(callback)),
        m_executor(executor) {}

  void ReadNext() override {
    ++reads;
    boost::asio::post(m_executor, [weak = weak_from_this()]() {
      if (const auto self = weak.lock()) self->Deliver();
    });
  }

  std::size_t reads = 0;

 private:
  void Deliver() {
    const auto bytes = m_file->Read(m_position, m_piece);
    m_position += bytes.size();
    auto space = m_buffer.prepare(bytes.size());
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
    m_buffer.commit(bytes.size());
    m_callback(m_buffer);
  }

  const std::shared_ptr<KeepingStreamWriter> m_file;
  const std::size_t m_piece;
  const oxasiolib::IStreamReaderFactory::Callback m_callback;
  const boost::asio::any_io_executor m_executor;
  std::size_t m_position = 0;
  boost::asio::streambuf m_buffer;
};

class CacheFileFactories : public oxasiolib::IStreamWriterFactory, public oxasiolib::IStreamReaderFactory {
 public:
  enum class Outcome { Make, None, Throw };

  explicit CacheFileFactories(const boost::asio::any_io_executor& executor) : m_executor(executor) {}

  std::shared_ptr<oxasiolib::IStreamWriter> CreateWriter(std::uint32_t streamFactoryId, std::uint32_t streamId) override {
    writerRequests.emplace_back(streamFactoryId, streamId);
    if (writerOutcome == Outcome::Throw) throw oxhelper::CException(writerError);
    if (writerOutcome == Outcome::None) return nullptr;
    return writer;
  }

  std::shared_ptr<oxasiolib::IStreamReader> CreateReader(Callback callback, std::uint32_t streamFactoryId,
                                                         std::uint32_t streamId) override {
    readerRequests.emplace_back(streamFactoryId, streamId);
    if (readerOutcome == Outcome::Throw) throw oxhelper::CException(readerError);
    if (readerOutcome == Outcome::None) return nullptr;
    auto reader = std::make_shared<PieceReader>(writer, piece, std::move(callback), m_executor);
    readers.push_back(reader);
    return reader;
  }

  std::shared_ptr<KeepingStreamWriter> writer = std::make_shared<KeepingStreamWriter>();
  Outcome writerOutcome = Outcome::Make;
  Outcome readerOutcome = Outcome::Make;
  std::string writerError = "disk";
  std::string readerError = "gone";
  std::size_t piece = 4096;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writerRequests;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readerRequests;
  std::vector<std::weak_ptr<PieceReader>> readers;

 private:
  const boost::asio::any_io_executor m_executor;
};

}  // namespace oxtest::transporttest
