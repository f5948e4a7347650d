#include "statistics/StatisticsEvent.h"

#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "statistics/ClientStatisticsEventSender.h"
#include "statistics/StatisticsEventRegistry.h"

#include <google/protobuf/message_lite.h>

#include <cxxabi.h>

#include <climits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhelper {
namespace {

// What Install and SetDefaultHeader leave for Send. The hub installs a new
// default header at every log-in while other threads report, so the three are
// read and replaced under one small mutex; the provider, the configuration and
// the writer are called only after it is released.
struct Installation {
  std::mutex mutex;
  std::weak_ptr<IStatisticsWriter> writer;
  std::weak_ptr<IStatisticsConfiguration> configuration;
  std::shared_ptr<const StatisticsEvent::HeaderProvider> provider;
};

Installation& TheInstallation() {
  // Never destroyed: reports may still come from destructors at exit.
  static Installation* const installation = new Installation();
  return *installation;
}

}  // namespace

StatisticsEvent::StatisticsEvent(const std::string& nameSpace, const std::string& library, const std::string& group,
                                 const std::string& event)
    : m_header{{"N", nameSpace}, {"L", library}, {"G", group}, {"E", event}} {
  if (!nameSpace.empty() && !library.empty() && !group.empty() && !event.empty()) {
    StatisticsEventRegistry& registry = StatisticsEventRegistry::Instance();
    m_id = registry.Register(StatisticsEventRegistry::MakeKey(nameSpace, library, group, event), true);
  }
}

StatisticsEvent::~StatisticsEvent() = default;

StatisticsEvent StatisticsEvent::FromByteArray(const ByteArrayTuple& bytes) {
  std::vector<std::string_view> texts;
  // A length that does not fit a signed 32-bit number counts as an empty list.
  if (static_cast<std::int32_t>(bytes.first) >= 1) {
    texts = ByteArrayHelper::ByteArrayTupleToVector<std::string_view>(
                bytes, [](const std::uint8_t* data, std::uint32_t length) {
                  return std::string_view(reinterpret_cast<const char*>(data), length);
                })
                .second;
  }
  if (texts.size() == 4) {
    try {
      return StatisticsEvent(std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                             std::string(texts[3]));
    } catch (const StatisticsEventBurnedException&) {
      // A retired key is not an event that can be enabled.
    }
  }
  return StatisticsEvent("", "", "", "");
}

StatisticsHandle StatisticsEvent::Install(const std::shared_ptr<IStatisticsWriter>& writer,
                                          const std::shared_ptr<IStatisticsConfiguration>& configuration) {
  {
    Installation& installation = TheInstallation();
    std::lock_guard lock(installation.mutex);
    installation.writer = writer;
    installation.configuration = configuration;
  }
  SetStatisticsEventSender(std::make_shared<oxclientbase::ClientStatisticsEventSender>());
  return StatisticsHandle{writer, writer};
}

void StatisticsEvent::Uninstall(StatisticsHandle& handle) {
  std::shared_ptr<IStatisticsWriter> writer = std::move(handle.writer);
  writer.reset();
  SetDefaultHeader(HeaderProvider());
  SetStatisticsEventSender(nullptr);
}

void StatisticsEvent::SetDefaultHeader(HeaderProvider provider) {
  std::shared_ptr<const HeaderProvider> replacement;
  if (provider) replacement = std::make_shared<const HeaderProvider>(std::move(provider));
  {
    Installation& installation = TheInstallation();
    std::lock_guard lock(installation.mutex);
    installation.provider.swap(replacement);
  }
  // The previous provider (now in `replacement`) is destroyed here, unlocked.
}

void StatisticsEvent::Send(const google::protobuf::MessageLite& message) const {
  try {
    SendOrThrow(message);
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (const std::exception& e) {
    LogException(L"StatisticsEvent::Send", e);
  } catch (...) {
    LogText(L"StatisticsEvent::Send: unknown exception", 300);
  }
}

void StatisticsEvent::SendOrThrow(const google::protobuf::MessageLite& message) const {
  std::shared_ptr<IStatisticsWriter> writer;
  std::shared_ptr<IStatisticsConfiguration> configuration;
  std::shared_ptr<const HeaderProvider> provider;
  {
    Installation& installation = TheInstallation();
    std::lock_guard lock(installation.mutex);
    writer = installation.writer.lock();
    if (!writer) return;
    configuration = installation.configuration.lock();
    provider = installation.provider;
  }
  if (!configuration || !configuration->IsEnabled(*this)) return;

  const std::size_t size = message.ByteSizeLong();
  if (size > static_cast<std::size_t>(INT_MAX))
    throw CException("StatisticsEvent::Send(): " + message.GetTypeName() + " of " + std::to_string(size) +
                     " bytes is too large");
  ByteBuffer buffer = AllocateByteBuffer(size);
  if (size != 0 && !message.SerializeToArray(buffer.get(), static_cast<int>(size)))
    throw CException("StatisticsEvent::Send(): " + message.GetTypeName() + " could not be serialised");

  Header header = m_header;
  if (provider) {
    for (auto& [key, value] : (*provider)()) header.emplace(key, std::move(value));
  }
  writer->Write(header, ByteArrayTuple{static_cast<std::uint32_t>(size), std::move(buffer)});
}

}  // namespace oxhelper
