#pragma once
// The machine identifier (MID): a history that maps each MID generation to its
// identifier text, and the generation in use. Providers (MIDHandling) fill the
// history; a subclass keeps the force-update flag and the generations in the
// settings. The master login sends the history, the current text, the current
// and the supported generation and the reboot hash.
//
// Only generations 0 and 1 exist; a generation given from outside that is
// neither (also one read back from the settings) is replaced by 0 and that is
// stored, so that the current generation always has a history entry.

#include "core/runtime/PlatformDescriptors.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace oxhelper {

// The choice of MAC addresses a provider may use; empty on this platform.
class MACAddressSelection {
 public:
  virtual ~MACAddressSelection() = default;
  virtual void Select() = 0;
  const std::set<std::wstring>& GetAddresses() const { return m_addresses; }

 protected:
  std::set<std::wstring> m_addresses;
};

class MIDHandling;

class MID {
 public:
  using History = std::map<std::int32_t, std::wstring>;

  MID(std::shared_ptr<MACAddressSelection> selection, std::shared_ptr<IRebootHash> rebootHash);
  virtual ~MID();
  MID(const MID&) = delete;
  MID& operator=(const MID&) = delete;

  // The process-wide MID; empty until the network start publishes one.
  static std::shared_ptr<MID> GetInstance();
  static void SetInstance(std::shared_ptr<MID> mid);

  // Providers are added before Initialize.
  void AddMIDHandling(std::shared_ptr<MIDHandling> provider);
  // Fills the history from every provider (a later provider of a generation
  // replaces an earlier one), then LoadVersion.
  void Initialize();
  // Recomputes the generation-0 texts, then SaveVersion.
  void RefreshMIDv0();

  // Sets the generation in use: 0 and 1 are kept, anything else becomes 0
  // (logged). Returns the result of SaveVersion.
  bool SetVersion(std::int32_t version);
  std::int32_t GetVersion() const { return m_currentVersion.load(); }
  // The text of the generation in use; throws MIDHistoryNotFoundException when
  // the history has none.
  std::wstring GetCurrentMID() const;
  History GetHistory() const;
  // The texts in ascending generation order joined by "|".
  static std::wstring FormatHistory(const History& history);
  // The highest generation this client produces: 1.
  std::int32_t GetSupportedVersion();
  std::wstring GetRebootHash() const;

  // Kept by the subclass.
  virtual std::uint32_t GetForceUpdate() = 0;
  virtual void ClearForceUpdate() = 0;
  virtual void LoadVersion() = 0;
  virtual bool SaveVersion() = 0;
  virtual std::int32_t GetBetaVersion() = 0;

  static constexpr std::int32_t kSupportedVersion = 1;

 protected:
  std::shared_ptr<MACAddressSelection> m_macAddressSelection;

 private:
  std::vector<std::shared_ptr<MIDHandling>> m_providers;
  mutable std::mutex m_mutex;
  History m_history;
  std::atomic<std::int32_t> m_currentVersion{0};
  std::shared_ptr<IRebootHash> m_rebootHash;
};

}  // namespace oxhelper
