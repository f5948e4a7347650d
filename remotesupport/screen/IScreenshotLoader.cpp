#include "remotesupport/screen/IScreenshotLoader.h"

namespace oxremotesupport {

bool SameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

void IScreenshotLoader::LoadScreenshot(const std::shared_ptr<IReceiveScreenshotFromSystem>& receiver) {
  {
    std::lock_guard lock(m_mutex);
    m_receiver = receiver;
  }
  Load();
}

void IScreenshotLoader::RemoveReceiver(const std::weak_ptr<void>& receiver) {
  if (SameOwner(receiver, {})) return;  // names no one
  {
    std::lock_guard lock(m_mutex);
    if (!SameOwner(m_receiver, receiver)) return;
    m_receiver.reset();
  }
  Disarm(receiver);
}

std::weak_ptr<IReceiveScreenshotFromSystem> IScreenshotLoader::Receiver() const {
  std::lock_guard lock(m_mutex);
  return m_receiver;
}

}  // namespace oxremotesupport
