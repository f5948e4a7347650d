/*
 * Forwards to a platform part made once at construction; without one the calls do nothing and the
 * provider reports itself finished, so ClipboardSink drops it at its next clean-up.
 */
#include "datatransceiver/clipboard/ClipboardDataProvider.h"

namespace oxdatatransceiver {

// The maker is tested first because calling an empty std::function throws std::bad_function_call.
ClipboardDataProvider::ClipboardDataProvider(const PlatformMaker& makePlatform)
    : m_platform(makePlatform ? makePlatform() : nullptr) {}

ClipboardDataProvider::~ClipboardDataProvider() = default;

void ClipboardDataProvider::ProvideClipboardData(const std::weak_ptr<ClipboardSink>& sink,
                                                 const std::shared_ptr<ClipboardContent>& content) {
  if (m_platform) m_platform->ProvideClipboardData(sink, content);
}

void ClipboardDataProvider::StopActiveProviding(bool reset) {
  if (m_platform) m_platform->StopActiveProviding(reset);
}

void ClipboardDataProvider::Shutdown() {
  if (m_platform) m_platform->Shutdown();
}

bool ClipboardDataProvider::IsFinished() { return m_platform ? m_platform->IsFinished() : true; }

}  // namespace oxdatatransceiver
