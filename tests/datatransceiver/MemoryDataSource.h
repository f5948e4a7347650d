#pragma once
// A data source over bytes in memory, for the transfer engine's tests,
// benchmark and fuzz target: it reads them in order, can answer a chosen
// read with a refusal or a failure, and calls a hook before every read (on
// the transmitter's thread). Header-only and free of the test framework.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "datatransceiver/files/IDataSource.h"

namespace oxtest::datatransceiver {

class MemoryDataSource : public oxdatatransceiver::IDataSource {
 public:
  explicit MemoryDataSource(std::string bytes) : m_bytes(std::make_shared<const std::string>(std::move(bytes))) {}
  explicit MemoryDataSource(std::shared_ptr<const std::string> bytes) : m_bytes(std::move(bytes)) {}

  // The read of that number (0 the first) answers the result, nothing read.
  void AnswerRead(std::size_t read, oxdatatransceiver::ReadDataResult result) {
    std::lock_guard lock(m_mutex);
    m_answers[read] = result;
  }
  // Called before every read with its number.
  void OnRead(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(m_mutex);
    m_onRead = std::move(hook);
  }

  void ThreadStarted() override { ++m_threadsStarted; }
  void ThreadFinished() override { ++m_threadsFinished; }
  void SourceHookA() override {}
  oxdatatransceiver::DataSize GetCurrentFileSize() override { return m_bytes->size(); }
  void TransmissionEnded() override { ++m_transmissionsEnded; }
  void SourceHookB() override {}
  oxdatatransceiver::ReadDataResult ReadDataChunk(const oxdatatransceiver::ByteArrayPtr& buffer,
                                                  oxdatatransceiver::ChunkSize requested,
                                                  oxdatatransceiver::ChunkSize& read) override {
    std::function<void(std::size_t)> onRead;
    std::size_t number = 0;
    std::size_t position = 0;
    std::optional<oxdatatransceiver::ReadDataResult> answer;
    {
      std::lock_guard lock(m_mutex);
      number = m_reads++;
      onRead = m_onRead;
      position = m_position;
      if (const auto found = m_answers.find(number); found != m_answers.end()) answer = found->second;
    }
    if (onRead) onRead(number);
    read = 0;
    if (answer) return *answer;
    const std::size_t capacity = buffer.second ? buffer.first : 0;
    const std::size_t take = std::min<std::size_t>({requested, capacity, m_bytes->size() - position});
    if (take != 0) std::memcpy(buffer.second.get(), m_bytes->data() + position, take);
    read = static_cast<oxdatatransceiver::ChunkSize>(take);
    std::lock_guard lock(m_mutex);
    m_position = position + take;
    return oxdatatransceiver::ReadDataResult::kRead;
  }
  bool SupportsMultipleFilesPerChunk() override { return false; }

  std::size_t Reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
  }
  int ThreadsStarted() const { return m_threadsStarted.load(); }
  int ThreadsFinished() const { return m_threadsFinished.load(); }
  int TransmissionsEnded() const { return m_transmissionsEnded.load(); }
  const std::string& Bytes() const { return *m_bytes; }

 private:
  const std::shared_ptr<const std::string> m_bytes;
  mutable std::mutex m_mutex;
  std::size_t m_position = 0;
  std::size_t m_reads = 0;
  std::map<std::size_t, oxdatatransceiver::ReadDataResult> m_answers;
  std::function<void(std::size_t)> m_onRead;
  std::atomic<int> m_threadsStarted{0};
  std::atomic<int> m_threadsFinished{0};
  std::atomic<int> m_transmissionsEnded{0};
};

}  // namespace oxtest::datatransceiver
