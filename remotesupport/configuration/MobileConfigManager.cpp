#include "remotesupport/configuration/MobileConfigManager.h"

#include <algorithm>
#include <boost/format.hpp>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "platform/Application.h"

namespace oxremotesupport {

namespace {

std::mutex& StoreInstanceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<MobileConfigManager>& StoreInstance() {
  static std::shared_ptr<MobileConfigManager> instance;
  return instance;
}

// The text escaped for a URL's query in ASCII: every byte but the unreserved
// characters as %XX.
std::string EscapeForURL(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

}  // namespace

std::shared_ptr<MobileConfigManager> MobileConfigManager::getInstance() {
  std::lock_guard lock(StoreInstanceMutex());
  std::shared_ptr<MobileConfigManager>& instance = StoreInstance();
  if (!instance) instance = std::make_shared<MobileConfigManager>();
  return instance;
}

void MobileConfigManager::destoryInstance() {
  std::shared_ptr<MobileConfigManager> dropped;
  {
    std::lock_guard lock(StoreInstanceMutex());
    dropped.swap(StoreInstance());
  }
}

void MobileConfigManager::SessionEnded(std::int32_t session) {
  std::shared_ptr<MobileConfigManager> store;
  {
    std::lock_guard lock(StoreInstanceMutex());
    store = StoreInstance();
  }
  if (store) store->RemoveSessionConfigs(session);
}

bool MobileConfigManager::addMobileConfigFile(std::string bytes, const std::wstring& identifier,
                                              std::int32_t session) {
  std::vector<std::string> one;
  one.push_back(std::move(bytes));
  return AddMobileConfigFiles(std::move(one), identifier, session);
}

bool MobileConfigManager::AddMobileConfigFiles(std::vector<std::string> profiles, const std::wstring& identifier,
                                               std::int32_t session) {
  std::size_t size = 0;
  for (const std::string& profile : profiles) size += profile.size();
  {
    std::lock_guard lock(mutex_);
    std::size_t sessionProfiles = 0;
    std::size_t sessionBytes = 0;
    for (const Entry& entry : entries_) {
      if (entry.session != session) continue;
      ++sessionProfiles;
      sessionBytes += entry.bytes.size();
    }
    // Each sum is compared only once its parts are known to be below the cap: no overflow.
    const bool fits = profiles.size() <= kMaxProfiles && size <= kMaxBytes &&
                      sessionProfiles + profiles.size() <= kMaxProfiles && sessionBytes + size <= kMaxBytes &&
                      entries_.size() + profiles.size() <= kMaxStoredProfiles && bytes_ + size <= kMaxStoredBytes;
    if (fits) {
      for (std::string& profile : profiles) {
        entries_.push_back(Entry{FreeKeyLocked(identifier), std::move(profile), session});
      }
      bytes_ += size;
      return true;
    }
  }
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"MobileConfigManager: store full, %1% profiles refused") % profiles.size(),
                           300);
  }
  return false;
}

bool MobileConfigManager::TryInstallConfigs() {
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return false;
  }
  // Outside the lock: the platform's opener is called out to.
  return oxplatform::Application::Shared().openURL(InstallURL());
}

std::optional<MobileConfigManager::Entry> MobileConfigManager::getConfigData(const std::string& /*path*/) const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front();
}

void MobileConfigManager::removeConfigData(const std::wstring& key) {
  std::shared_ptr<MobileConfigManagerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& entry) { return entry.key == key; });
    if (found == entries_.end()) return;
    bytes_ -= found->bytes.size();
    entries_.erase(found);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->configInstalled(key);
}

void MobileConfigManager::RemoveSessionConfigs(std::int32_t session) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.session == session) bytes_ -= entry.bytes.size();
  }
  std::erase_if(entries_, [session](const Entry& entry) { return entry.session == session; });
}

void MobileConfigManager::setDelegate(std::weak_ptr<MobileConfigManagerDelegate> delegate) {
  std::weak_ptr<MobileConfigManagerDelegate> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(delegate_, std::move(delegate));
  }
}

std::shared_ptr<MobileConfigManagerDelegate> MobileConfigManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::vector<std::wstring> MobileConfigManager::Keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> keys;
  for (const Entry& entry : entries_) keys.push_back(entry.key);
  return keys;
}

std::size_t MobileConfigManager::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::string MobileConfigManager::InstallURL() {
  return (boost::format(kInstallURLFormat) % EscapeForURL(kReturnText)).str();
}

bool MobileConfigManager::HasKeyLocked(const std::wstring& key) const {
  return std::any_of(entries_.begin(), entries_.end(), [&key](const Entry& entry) { return entry.key == key; });
}

std::wstring MobileConfigManager::FreeKeyLocked(const std::wstring& identifier) const {
  if (!HasKeyLocked(identifier)) return identifier;
  // At most kMaxStoredProfiles keys are taken, so a free one comes soon.
  for (std::size_t n = 1;; ++n) {
    std::wstring key = identifier + L"_" + std::to_wstring(n);
    if (!HasKeyLocked(key)) return key;
  }
}

}  // namespace oxremotesupport
