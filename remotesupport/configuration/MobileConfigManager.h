#pragma once
// The process-wide profile store: configuration profiles waiting for the
// device's browser to fetch them from the local install web server, each
// under a key made from the supporter's identifier, in the order queued.
//
// A profile is taken out of the store's offer when its answer starts
// (TakeConfigData: a second request, at the same time, gets the next one or
// nothing) and leaves the store once it was served whole (removeConfigData,
// called when its response was written); a failed write gives it back
// (ReleaseConfigData), so the next request of the browser gets it again.
//
// The store makes a random token (from the secure random source) when it is
// made: the install pages are served only under it ("/TOKEN/install"), and
// the URL the device's browser is sent to carries it, with the port the
// install web server was given at its start. A store that could not get its
// token serves nothing and opens no page.
//
// Every profile is charged to the session that queued it, and each session
// has a budget of its own: at most kMaxProfiles profiles and kMaxBytes bytes
// waiting, so that one partner's profiles never refuse another session's.
// The store as a whole holds at most kMaxStoredProfiles and kMaxStoredBytes.
// An add that would pass any of them queues nothing of its batch and logs
// "MobileConfigManager: store full, %1% profiles refused" (Error, 300). When a
// session ends, what it queued and the browser did not fetch leaves with it
// (SessionEnded): it is neither served in a later session nor charged to it.
//
// Threads: adds on a session's strand, the queries of the install pages on
// the main queue; one mutex guards the entries and nothing is called out
// under it (the delegate and the URL opener run after it is released).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxremotesupport {

// Told of each profile that left the store because it was served.
class MobileConfigManagerDelegate {
 public:
  virtual ~MobileConfigManagerDelegate() = default;
  virtual void configInstalled(const std::wstring& key) = 0;
};

class MobileConfigManager {
 public:
  // What one session may have waiting.
  static constexpr std::size_t kMaxProfiles = 32;
  static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
  // What the store holds for all sessions together.
  static constexpr std::size_t kMaxStoredProfiles = 4 * kMaxProfiles;
  static constexpr std::size_t kMaxStoredBytes = 4 * kMaxBytes;
  // The install page the device's browser is sent to: port, token, return text.
  static constexpr const char* kInstallURLFormat = "http://localhost:%1%/%2%/installConfigs?done=%3%";
  // The token's random bytes (written as twice as many hex digits).
  static constexpr std::size_t kTokenBytes = 16;
  static constexpr const char* kReturnText = "Return to App";

  struct Entry {
    std::wstring key;
    std::string bytes;
    std::int32_t session = 0;  // the session that queued it
    bool serving = false;      // its answer has started
  };

  MobileConfigManager();
  MobileConfigManager(const MobileConfigManager&) = delete;
  MobileConfigManager& operator=(const MobileConfigManager&) = delete;

  // The process-wide store, made on first use.
  static std::shared_ptr<MobileConfigManager> getInstance();
  // Drops the process-wide store with every profile in it; the next
  // getInstance makes a new one.
  static void destoryInstance();
  // The session has ended: the process-wide store (when there is one) drops
  // the profiles the session queued.
  static void SessionEnded(std::int32_t session);

  // Queues one profile of the session under the identifier (the key: the
  // identifier, else the identifier followed by "_1", "_2" ... the first one
  // not queued); false, nothing queued, when the session's budget or the
  // store is full.
  bool addMobileConfigFile(std::string bytes, const std::wstring& identifier, std::int32_t session);
  // Queues the session's profiles in order, each under its own key of the
  // identifier, all or none: false, nothing queued, when the session's budget
  // or the store cannot take them all.
  bool AddMobileConfigFiles(std::vector<std::string> profiles, const std::wstring& identifier,
                            std::int32_t session);
  // Drops the profiles the session queued (the delegate is not told: they
  // were not served).
  void RemoveSessionConfigs(std::int32_t session);

  // Opens the install page in the device's browser when something is
  // queued and the process-wide install web server runs; whether it did.
  bool TryInstallConfigs();

  // The profile to serve next (the first one queued whose answer has not
  // started), which stays queued; none when there is none. The request's
  // path is not used.
  std::optional<Entry> getConfigData(const std::string& path) const;
  // The profile to serve next, which no other request gets while its answer
  // runs; none when there is none.
  std::optional<Entry> TakeConfigData();
  // The answer of the key's profile failed: it is offered again.
  void ReleaseConfigData(const std::wstring& key);
  // Takes the profile of the key out of the store (once it was served) and
  // tells the delegate; a key not queued changes nothing.
  void removeConfigData(const std::wstring& key);

  // The token the install pages are served under; empty when the secure
  // random source gave none.
  const std::string& Token() const { return token_; }

  void setDelegate(std::weak_ptr<MobileConfigManagerDelegate> delegate);
  std::shared_ptr<MobileConfigManagerDelegate> delegate() const;

  // The keys queued, in order, and the bytes they hold.
  std::vector<std::wstring> Keys() const;
  std::size_t QueuedBytes() const;

  // The URL TryInstallConfigs opens for a server on the port.
  std::string InstallURL(std::uint16_t port) const;

 private:
  bool HasKeyLocked(const std::wstring& key) const;
  std::wstring FreeKeyLocked(const std::wstring& identifier) const;

  const std::string token_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::weak_ptr<MobileConfigManagerDelegate> delegate_;
};

}  // namespace oxremotesupport
