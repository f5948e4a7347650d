/*
 * Looks up localized texts in a bundle and in the bundles nested in it, and remembers per bundle
 * what was already resolved or logged. Constructing a BundleTexts finds or creates the bundle's
 * State in a process-wide registry, so separate wrappers of one bundle share it. LanguageBundle
 * and ResourceBundle both go through Resolved, which hands back another BundleTexts that is
 * queried in the same way.
 */
#include "core/runtime/BundleTexts.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/format.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace oxhelper {

struct BundleTexts::State {
  // A bundle inside this one, resolved once (a second thread waits for the first).
  struct Inner {
    std::once_flag resolved;
    BundleTexts texts;
  };
  std::mutex mutex;  // guards the map only
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Inner>> inner;
  std::atomic<bool> tableChecked{false};
};

namespace {

// The state of every bundle object that has one, by address; an entry whose
// bundle has gone is replaced or dropped.
struct Registered {
  std::weak_ptr<const oxplatform::Bundle> bundle;
  std::shared_ptr<void> state;
};
std::mutex g_registryMutex;
std::map<const oxplatform::Bundle*, Registered> g_registry;

template <class State>
std::shared_ptr<State> StateOf(const std::shared_ptr<oxplatform::Bundle>& bundle) {
  // Declared before the lock guard and therefore destroyed after it: dropping a state may release
  // a whole tree of nested bundles.
  std::vector<Registered> gone;  // let go outside the lock
  std::lock_guard lock(g_registryMutex);
  auto found = g_registry.find(bundle.get());
  // The key is a bare address, so a new bundle allocated where a dead one stood must not inherit
  // the old state.
  if (found != g_registry.end() && !found->second.bundle.expired()) {
    return std::static_pointer_cast<State>(found->second.state);
  }
  for (auto it = g_registry.begin(); it != g_registry.end();) {
    if (it->second.bundle.expired()) {
      gone.push_back(std::move(it->second));
      it = g_registry.erase(it);
    } else {
      ++it;
    }
  }
  auto state = std::make_shared<State>();
  g_registry[bundle.get()] = Registered{bundle, state};
  return state;
}

}  // namespace

BundleTexts::BundleTexts(std::shared_ptr<oxplatform::Bundle> bundle) : m_bundle(std::move(bundle)) {
  if (m_bundle) m_state = StateOf<State>(m_bundle);
}

oxplatform::PlatformStringRef BundleTexts::Text(const oxplatform::PlatformStringRef& key,
                                                const oxplatform::PlatformStringRef& value) const {
  if (!m_bundle) return nullptr;
  oxplatform::PlatformStringRef text = m_bundle->localizedStringForKey(key, value, nullptr);
  // The exchange lets one caller per state do the check, even when several threads look up texts
  // at once.
  if (!m_state->tableChecked.exchange(true)) {
    if (const auto failure = m_bundle->stringTableFailure(nullptr)) {
      LogFormatted(boost::wformat(L"LoadLocalizedString: string table %1% unreadable: %2%") %
                       Utf82WString(failure->file.string(), true) % Utf82WString(failure->reason, true),
                   400);
    }
  }
  return text;
}

BundleTexts BundleTexts::LanguageBundle(const std::string& language) const { return Resolved(language, "lproj"); }

BundleTexts BundleTexts::ResourceBundle(const std::string& name, const std::string& type) const {
  return Resolved(name, type);
}

BundleTexts BundleTexts::Resolved(const std::string& name, const std::string& type) const {
  if (!m_bundle) return BundleTexts();
  std::shared_ptr<State::Inner> inner;
  {
    // The lock covers only finding or creating the slot; callers asking for another name or type
    // do not wait while this one is resolved.
    std::lock_guard lock(m_state->mutex);
    auto& slot = m_state->inner[{name, type}];
    if (!slot) slot = std::make_shared<State::Inner>();
    inner = slot;
  }
  // An empty result is kept and not looked up again, but if resolving throws, the flag stays unset
  // and the next caller retries.
  std::call_once(inner->resolved, [&] {
    inner->texts = BundleTexts(oxplatform::Bundle::bundleWithPath(m_bundle->pathForResource(name, type)));
  });
  return inner->texts;
}

}  // namespace oxhelper
