#pragma once
// The receiving side of an extended clipboard instance: one data provider
// per received content, by snapshot id. A new content first tells every
// provider to stop providing and drops the finished ones. Providers and the
// protocol are called after the lock is released.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "datatransceiver/clipboard/ClipboardDataProvider.h"

namespace oxdatatransceiver {

class ClipboardContent;
class ITransferProtocol;

class ClipboardSink : public std::enable_shared_from_this<ClipboardSink> {
 public:
  // Providers get their platform part from the maker (none by default).
  explicit ClipboardSink(std::weak_ptr<ITransferProtocol> protocol,
                         ClipboardDataProvider::PlatformMaker makeProviderPlatform = {});
  ClipboardSink(const ClipboardSink&) = delete;
  ClipboardSink& operator=(const ClipboardSink&) = delete;
  // Every provider stops providing with reset and shuts down.
  ~ClipboardSink();

  void ReceiverProvideClipboardData(const std::shared_ptr<ClipboardContent>& content);
  // Drops the finished providers; then the protocol drops its inactive transfers.
  void RemoveFinishedProviders();

 private:
  const std::weak_ptr<ITransferProtocol> m_protocol;
  const ClipboardDataProvider::PlatformMaker m_makeProviderPlatform;
  std::mutex m_mutex;
  std::map<std::uint32_t, std::shared_ptr<ClipboardDataProvider>> m_providers;
};

}  // namespace oxdatatransceiver
