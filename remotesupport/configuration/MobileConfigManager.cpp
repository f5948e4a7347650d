/*
 * Implements the queue between the sessions that add profiles and the requests that fetch them. An
 * entry comes in through AddMobileConfigFiles, is marked by TakeConfigData, and then either leaves
 * through removeConfigData or is offered again through ReleaseConfigData; the end of its session
 * drops it whatever its mark. mutex_ guards entries_, bytes_ and delegate_, and bytes_ must equal
 * the summed sizes of the entries whenever that mutex is free. A separate mutex guards only the
 * pointer to the process-wide store.
 */
#include "remotesupport/configuration/MobileConfigManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "platform/Application.h"
#include "remotesupport/configuration/HttpServer.h"

namespace oxremotesupport {

namespace {

// Statics inside functions are made on first call, and thread-safely, so the store can be used
// whatever the order in which other globals are initialised.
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
    // Where char is signed, a byte above 127 would be negative and the shift below would index
    // before the table. As unsigned, 0xE4 gives 14 and 4, so "%E4".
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

// kTokenBytes from the process's random pool as lower-case hex; empty (with
// a line) when the pool cannot give them.
std::string MakeToken() {
  std::uint8_t bytes[MobileConfigManager::kTokenBytes];
  try {
    // The pool is shared by the whole process, so its mutex is held while the bytes are drawn.
    std::lock_guard lock(oxhelper::ProcessRandomPoolMutex());
    oxhelper::GetProcessRandomPool().GenerateBlock(bytes, sizeof bytes);
  } catch (const std::exception&) {
    oxhelper::LogText(L"MobileConfigManager: no random token, the install pages are not served", 300);
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    // Both digits are written even for small bytes (10 gives "0a"), so 16 bytes make 32
    // characters.
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

}  // namespace

// token_ is const: a store that got no token stays without one until destoryInstance drops it and
// getInstance makes another.
MobileConfigManager::MobileConfigManager() : token_(MakeToken()) {}

std::shared_ptr<MobileConfigManager> MobileConfigManager::getInstance() {
  std::lock_guard lock(StoreInstanceMutex());
  std::shared_ptr<MobileConfigManager>& instance = StoreInstance();
  // Tested and filled under one lock, so two first callers at the same time get the same store.
  if (!instance) instance = std::make_shared<MobileConfigManager>();
  return instance;
}

void MobileConfigManager::destoryInstance() {
  // Declared outside the locked block, so that if this is the last reference, the store is
  // destroyed after the mutex is released. Callers still holding the store keep the old one alive.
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
    // The copied pointer keeps the store alive after the unlock, so the two mutexes are not held
    // together. No store is made just to remove from it.
    store = StoreInstance();
  }
  if (store) store->RemoveSessionConfigs(session);
}

bool MobileConfigManager::addMobileConfigFile(std::string bytes, const std::wstring& identifier,
                                              std::int32_t session) {
  std::vector<std::string> one;
  // Moved in rather than given as an initializer list, which would copy the profile's bytes.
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
      // Entries whose answer is running still count against the session, since they leave the sums
      // only when they are erased.
      if (entry.session != session) continue;
      ++sessionProfiles;
      sessionBytes += entry.bytes.size();
    }
    // Each sum is compared only once its parts are known to be below the cap: no overflow.
    const bool fits = profiles.size() <= kMaxProfiles && size <= kMaxBytes &&
                      sessionProfiles + profiles.size() <= kMaxProfiles && sessionBytes + size <= kMaxBytes &&
                      entries_.size() + profiles.size() <= kMaxStoredProfiles && bytes_ + size <= kMaxStoredBytes;
    // With 30 profiles waiting, a batch of 2 fits the session's 32, but a batch of 3 is refused
    // whole. An empty batch queues nothing and answers true.
    if (fits) {
      for (std::string& profile : profiles) {
        // The key is chosen before the entry is added, so each profile sees the keys of those
        // before it in the batch: three under a free "Office" become "Office", "Office_1" and
        // "Office_2".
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
    // An entry that is already being served also counts as queued here. The queue may change once
    // the lock is released, so a profile is not certain to be left when the browser asks.
    if (entries_.empty()) return false;
  }
  const std::uint16_t port = HttpServer::InstancePort();
  if (port == 0 || token_.empty()) {
    oxhelper::LogText(L"MobileConfigManager::TryInstallConfigs: the install web server does not run", 300);
    return false;
  }
  // Outside the lock: the platform's opener is called out to.
  return oxplatform::Application::Shared().openURL(InstallURL(port));
}

std::optional<MobileConfigManager::Entry> MobileConfigManager::getConfigData(const std::string& /*path*/) const {
  std::lock_guard lock(mutex_);
  const auto next = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.serving; });
  if (next == entries_.end()) return std::nullopt;
  // Returns a copy, which stays valid whatever happens to the queue after the unlock.
  return *next;
}

std::optional<MobileConfigManager::Entry> MobileConfigManager::TakeConfigData() {
  std::lock_guard lock(mutex_);
  const auto next = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.serving; });
  if (next == entries_.end()) return std::nullopt;
  // Search and mark happen under the same lock; otherwise two requests could both pick this entry.
  next->serving = true;
  return *next;
}

void MobileConfigManager::ReleaseConfigData(const std::wstring& key) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.key == key) entry.serving = false;
  }
}

void MobileConfigManager::removeConfigData(const std::wstring& key) {
  std::shared_ptr<MobileConfigManagerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&key](const Entry& entry) { return entry.key == key; });
    // This happens when the session ended while its profile was being served; the delegate then
    // hears nothing.
    if (found == entries_.end()) return;
    // The size must be read before the erase, which invalidates the iterator.
    bytes_ -= found->bytes.size();
    entries_.erase(found);
    // Made a strong reference under the lock but called after it, so the delegate stays alive
    // during the call and may call back into the store without deadlock.
    delegate = delegate_.lock();
  }
  if (delegate) delegate->configInstalled(key);
}

void MobileConfigManager::RemoveSessionConfigs(std::int32_t session) {
  std::lock_guard lock(mutex_);
  // The sizes are subtracted in a pass of their own, because after erase_if the removed entries
  // can no longer be read.
  for (const Entry& entry : entries_) {
    if (entry.session == session) bytes_ -= entry.bytes.size();
  }
  std::erase_if(entries_, [session](const Entry& entry) { return entry.session == session; });
}

void MobileConfigManager::setDelegate(std::weak_ptr<MobileConfigManagerDelegate> delegate) {
  std::weak_ptr<MobileConfigManagerDelegate> earlier;
  {
    std::lock_guard lock(mutex_);
    // The earlier pointer is moved out and released only after the mutex is.
    earlier = std::exchange(delegate_, std::move(delegate));
  }
}

std::shared_ptr<MobileConfigManagerDelegate> MobileConfigManager::delegate() const {
  std::lock_guard lock(mutex_);
  // Null when no delegate was set or when it no longer exists, as the store holds it only weakly.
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

std::string MobileConfigManager::InstallURL(std::uint16_t port) const {
  // Only the return text needs escaping, as the token is plain hex digits: "Return to App" becomes
  // "Return%20to%20App".
  return (boost::format(kInstallURLFormat) % port % token_ % EscapeForURL(kReturnText)).str();
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would
// deadlock.
bool MobileConfigManager::HasKeyLocked(const std::wstring& key) const {
  return std::any_of(entries_.begin(), entries_.end(), [&key](const Entry& entry) { return entry.key == key; });
}

std::wstring MobileConfigManager::FreeKeyLocked(const std::wstring& identifier) const {
  if (!HasKeyLocked(identifier)) return identifier;
  // At most kMaxStoredProfiles keys are taken, so a free one comes soon.
  for (std::size_t n = 1;; ++n) {
    // Counting starts at 1 each time, so a freed number is used again: with "Office" and
    // "Office_2" queued, the next key is "Office_1". The number therefore says nothing about the
    // order.
    std::wstring key = identifier + L"_" + std::to_wstring(n);
    if (!HasKeyLocked(key)) return key;
  }
}

}  // namespace oxremotesupport
