/*
 * Identifier texts are collected from providers by generation, and one generation is marked as the
 * current one. Providers are added first, then Initialize fills the history and lets the subclass
 * load its choice. One mutex guards providers and history, while the published instance has its
 * own. LoadVersion and SaveVersion are called after the lock is released, because the mutex is not
 * recursive and a subclass may call locking methods from there.
 */
#include "core/settings/MID.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/MIDHandling.h"

#include <boost/format.hpp>

namespace oxhelper {

namespace {
std::mutex g_instanceMutex;
std::shared_ptr<MID> g_instance;
}  // namespace

// Generation 0 starts with an empty text, so GetCurrentMID finds an entry even before Initialize.
MID::MID(std::shared_ptr<MACAddressSelection> selection, std::shared_ptr<IRebootHash> rebootHash)
    : m_macAddressSelection(std::move(selection)), m_history{{0, std::wstring()}}, m_rebootHash(std::move(rebootHash)) {}

MID::~MID() = default;

std::shared_ptr<MID> MID::GetInstance() {
  std::lock_guard lock(g_instanceMutex);
  return g_instance;
}

void MID::SetInstance(std::shared_ptr<MID> mid) {
  std::lock_guard lock(g_instanceMutex);
  g_instance = std::move(mid);
}

void MID::AddMIDHandling(std::shared_ptr<MIDHandling> provider) {
  std::lock_guard lock(m_mutex);
  m_providers.push_back(std::move(provider));
}

void MID::Initialize() {
  {
    std::lock_guard lock(m_mutex);
    for (const auto& provider : m_providers) {
      const std::int32_t version = provider->GetMIDVersion();
      // Providers run while m_mutex is held, so they must not call this object's locking methods.
      m_history[version] = provider->GetMID();
    }
  }
  LoadVersion();
}

void MID::RefreshMIDv0() {
  {
    std::lock_guard lock(m_mutex);
    for (const auto& provider : m_providers) {
      if (provider->GetMIDVersion() == 0) m_history[0] = provider->GetMID();
    }
  }
  SaveVersion();
}

bool MID::SetVersion(std::int32_t version) {
  // Only the number is checked: 5 becomes 0, but 1 is accepted without a history entry, and
  // GetCurrentMID then throws until a provider has supplied one.
  if (version != 0 && version != 1) {
    LogFormatted(boost::wformat(L"MID::SetVersion: unknown MID version %1%, using 0") % version, 200);
    version = 0;
  }
  {
    std::lock_guard lock(m_mutex);
    m_currentVersion = version;
  }
  return SaveVersion();
}

std::wstring MID::GetCurrentMID() const {
  std::lock_guard lock(m_mutex);
  const auto it = m_history.find(m_currentVersion.load());
  if (it == m_history.end()) throw MIDHistoryNotFoundException();
  return it->second;
}

MID::History MID::GetHistory() const {
  std::lock_guard lock(m_mutex);
  return m_history;
}

// An empty text keeps its place: "" for 0 and "B" for 1 give "|B".
std::wstring MID::FormatHistory(const History& history) {
  std::wstring text;
  bool first = true;
  for (const auto& entry : history) {
    if (!first) text += L"|";
    text += entry.second;
    first = false;
  }
  return text;
}

std::int32_t MID::GetSupportedVersion() {
  GetBetaVersion();
  return kSupportedVersion;
}

std::wstring MID::GetRebootHash() const { return m_rebootHash ? m_rebootHash->GetRebootHash() : std::wstring(); }

}  // namespace oxhelper
