#pragma once
// Doubles for the statistics tests: a writer that records every report, a
// configuration that enables chosen event ids, and a message that counts how
// often it is measured and serialised.

#include "statistics/IStatisticsConfiguration.h"
#include "statistics/IStatisticsWriter.h"
#include "statistics/StatisticsEvent.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace oxtest {

class RecordingStatisticsWriter : public oxhelper::IStatisticsWriter {
 public:
  struct Report {
    oxhelper::StatisticsHeader header;
    std::string bytes;
    bool hadBuffer = false;
  };

  // Called inside Write when set (to make it throw, for example).
  std::function<void()> onWrite;

  void Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) override {
    if (onWrite) onWrite();
    std::lock_guard lock(mutex_);
    reports_.push_back({header, std::string(oxhelper::ByteArrayView(bytes)), bytes.second != nullptr});
  }
  void Flush() override {}

  std::vector<Report> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

class StatisticsConfigurationDouble : public oxhelper::IStatisticsConfiguration {
 public:
  void Enable(const oxhelper::StatisticsEvent& event) {
    std::lock_guard lock(mutex_);
    enabled_.insert(event.GetId());
  }
  std::function<void()> onIsEnabled;

  bool IsEnabled(const oxhelper::StatisticsEvent& event) override {
    if (onIsEnabled) onIsEnabled();
    std::lock_guard lock(mutex_);
    return enabled_.count(event.GetId()) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::int32_t> enabled_;
};

// A message whose wire form is the given bytes, counting every time it is
// measured or serialised.
class CountingMessage : public google::protobuf::MessageLite {
 public:
  explicit CountingMessage(std::string bytes = "\x08\x01") : bytes_(std::move(bytes)) {}

  int Touched() const { return touched_.load(); }

  std::string GetTypeName() const override { return "oxtest.CountingMessage"; }
  MessageLite* New(google::protobuf::Arena*) const override { return new CountingMessage(bytes_); }
  void Clear() override { bytes_.clear(); }
  bool IsInitialized() const override { return true; }
  void CheckTypeAndMergeFrom(const MessageLite&) override {}
  std::size_t ByteSizeLong() const override {
    ++touched_;
    return bytes_.size();
  }
  int GetCachedSize() const override { return static_cast<int>(bytes_.size()); }
  std::uint8_t* _InternalSerialize(std::uint8_t* ptr,
                                   google::protobuf::io::EpsCopyOutputStream* stream) const override {
    ++touched_;
    return stream->WriteRaw(bytes_.data(), static_cast<int>(bytes_.size()), ptr);
  }

 private:
  std::string bytes_;
  mutable std::atomic<int> touched_{0};
};

}  // namespace oxtest
