/*
 * Gives each received content its own provider, held by snapshot id until it is found finished or
 * another content takes its id. A new content passes through a fixed order: stop the held
 * providers, remove the finished ones, store the new provider, start it. Provider calls work on a
 * copy of the map, or on the map swapped out, so a provider that calls back into the sink does not
 * meet a held mutex.
 */
#include "datatransceiver/clipboard/ClipboardSink.h"

#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/clipboard/ClipboardContent.h"

namespace oxdatatransceiver {

ClipboardSink::ClipboardSink(std::weak_ptr<ITransferProtocol> protocol,
                             ClipboardDataProvider::PlatformMaker makeProviderPlatform)
    : m_protocol(std::move(protocol)), m_makeProviderPlatform(std::move(makeProviderPlatform)) {}

ClipboardSink::~ClipboardSink() {
  std::map<std::uint32_t, std::shared_ptr<ClipboardDataProvider>> providers;
  {
    std::lock_guard lock(m_mutex);
    providers.swap(m_providers);
  }
  for (const auto& [snapshotId, provider] : providers) {
    provider->StopActiveProviding(true);
    provider->Shutdown();
  }
}

void ClipboardSink::ReceiverProvideClipboardData(const std::shared_ptr<ClipboardContent>& content) {
  if (!content) return;
  std::map<std::uint32_t, std::shared_ptr<ClipboardDataProvider>> providers;
  {
    std::lock_guard lock(m_mutex);
    providers = m_providers;
  }
  for (const auto& [snapshotId, provider] : providers) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"ClipboardSink::ReceiverStopActiveProviding: Snapshot: %1%, reset: %2%") % snapshotId % false,
          70);
    }
    provider->StopActiveProviding(false);
  }
  // The copy is let go first; otherwise it would keep the providers erased by the clean-up alive
  // until this call ends.
  providers.clear();
  RemoveFinishedProviders();

  const std::uint32_t snapshotId = content->GetSnapshotId();
  auto provider = std::make_shared<ClipboardDataProvider>(m_makeProviderPlatform);
  std::shared_ptr<ClipboardDataProvider> replaced;
  {
    std::lock_guard lock(m_mutex);
    // For a new id operator[] adds a null entry, so replaced stays null; for a repeated id it
    // receives the earlier provider, which is then released after the unlock.
    replaced = std::exchange(m_providers[snapshotId], provider);
  }
  replaced.reset();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ClipboardSink::ReceiverProvideClipboardData: Snapshot: %1%, formats: %2% ") %
                               snapshotId % content->GetRowCount(),
                           70);
  }
  // Started only once stored, so a clean-up during the call can find it. The weak pointer keeps
  // the provider from owning the sink that owns it.
  provider->ProvideClipboardData(weak_from_this(), content);
}

void ClipboardSink::RemoveFinishedProviders() {
  std::map<std::uint32_t, std::shared_ptr<ClipboardDataProvider>> providers;
  {
    std::lock_guard lock(m_mutex);
    providers = m_providers;
  }
  std::vector<std::shared_ptr<ClipboardDataProvider>> removed;
  for (auto& [snapshotId, provider] : providers) {
    if (!provider->IsFinished()) continue;
    std::lock_guard lock(m_mutex);
    // Only the provider that was asked: a content that replaced it meanwhile stays.
    if (const auto found = m_providers.find(snapshotId); found != m_providers.end() && found->second == provider) {
      // Moved out so that erase destroys an empty pointer and no provider destructor runs under
      // the mutex.
      removed.push_back(std::move(found->second));
      m_providers.erase(found);
    }
  }
  // Both holders are emptied before the protocol call, so removed providers that nobody else holds
  // are already destroyed when it drops inactive transfers.
  removed.clear();
  providers.clear();
  if (const std::shared_ptr<ITransferProtocol> protocol = m_protocol.lock()) protocol->RemoveInactiveTransfers();
}

}  // namespace oxdatatransceiver
