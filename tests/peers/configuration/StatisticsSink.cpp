#include "tests/peers/configuration/StatisticsSink.h"

#include <map>

#include "tests/peers/configuration/ConfigurationService.h"

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kStatisticsClass = 35;
constexpr std::uint8_t kBatchType = 1;
constexpr std::uint8_t kEventType = 2;
constexpr std::size_t kKeptBatches = 1000;

std::optional<std::pair<std::string, std::string>> ReadEntry(const WireBytesT& entry) {
  const std::optional<std::vector<WireBytesT>> parts = ConfigurationService::ReadList(entry);
  if (!parts || parts->size() != 2) return std::nullopt;
  return std::make_pair(std::string((*parts)[0].begin(), (*parts)[0].end()),
                        std::string((*parts)[1].begin(), (*parts)[1].end()));
}

}  // namespace

std::string StatisticsSink::EventKey(const WireBytesT& headerList) {
  const std::optional<std::vector<WireBytesT>> entries = ConfigurationService::ReadList(headerList);
  if (!entries) return {};
  std::map<std::string, std::string> header;
  for (const WireBytesT& bytes : *entries) {
    if (const auto entry = ReadEntry(bytes)) header.insert(*entry);
  }
  return header["N"] + "/" + header["L"] + "/" + header["G"] + "/" + header["E"];
}

std::optional<WireBytesT> StatisticsSink::Handle(std::uint32_t sender, const WireBytesT& command) {
  Batch batch;
  batch.sender = sender;
  const std::optional<WireBCommand> parsed = WireBCommand::Parse(command);
  if (parsed && parsed->Class() == kStatisticsClass && parsed->type == kBatchType) {
    const auto list = parsed->params.find(0);
    const std::optional<std::vector<WireBytesT>> events =
        list == parsed->params.end() ? std::nullopt : ConfigurationService::ReadList(list->second);
    for (const WireBytesT& bytes : events.value_or(std::vector<WireBytesT>())) {
      const std::optional<WireBCommand> event = WireBCommand::Parse(bytes);
      if (!event || event->type != kEventType) continue;
      const auto header = event->params.find(1);
      batch.events.push_back(header == event->params.end() ? std::string() : EventKey(header->second));
    }
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_batches.size() >= kKeptBatches) m_batches.erase(m_batches.begin());
    m_batches.push_back(batch);
  }
  return WireBCommand(kBatchType + 1, kStatisticsClass).Serialize();
}

std::vector<StatisticsSink::Batch> StatisticsSink::Batches() const {
  std::lock_guard lock(m_mutex);
  return m_batches;
}

std::string StatisticsSink::Line(const Batch& batch) {
  std::string events;
  for (const std::string& event : batch.events) events += (events.empty() ? "" : " ") + event;
  return "statistics: batch of " + std::to_string(batch.events.size()) + " events from " +
         std::to_string(batch.sender) + ": " + events;
}

}  // namespace oxtest::peers
