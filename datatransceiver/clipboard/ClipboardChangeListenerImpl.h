#pragma once
// The platform part of the clipboard change listener: it watches the
// platform's clipboard between Start and Stop and tells its owner about
// each change. Start and Stop are called under the owner's lock and in its
// order: they only hand the work on (to the main thread on the device).
#include <memory>
#include <mutex>

namespace oxdatatransceiver {

class ClipboardChangeListener;

class ClipboardChangeListenerImpl {
 public:
  ClipboardChangeListenerImpl() = default;
  ClipboardChangeListenerImpl(const ClipboardChangeListenerImpl&) = delete;
  ClipboardChangeListenerImpl& operator=(const ClipboardChangeListenerImpl&) = delete;
  virtual ~ClipboardChangeListenerImpl();

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetOwner(std::weak_ptr<ClipboardChangeListener> owner);

 protected:
  std::shared_ptr<ClipboardChangeListener> GetOwner() const;

 private:
  mutable std::mutex m_mutex;
  std::weak_ptr<ClipboardChangeListener> m_owner;
};

}  // namespace oxdatatransceiver
