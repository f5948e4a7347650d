#include "ui/support/KVOControllerHelper.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace oxgui {

// One observation: the observer that the observed object calls. It holds the
// observed object weakly; once ended it runs nothing, even for a change that
// was already on its way.
class KVOControllerHelper::Observation final : public oxplatform::KeyValueObserver,
                                               public std::enable_shared_from_this<Observation> {
 public:
  Observation(const std::shared_ptr<oxplatform::KeyValueObservable>& object, std::string keyPath,
              std::function<void()> fire)
      : m_object(object), m_address(object.get()), m_keyPath(std::move(keyPath)), m_fire(std::move(fire)) {}

  void ObserveValueForKeyPath(const std::string&, const void*, void*) override { Fire(); }

  void Fire() {
    if (m_ended) return;
    // The block may end this observation or destroy the helper: the
    // observation stays alive until its call has returned.
    const std::shared_ptr<Observation> keep = shared_from_this();
    m_fire();
  }

  void Register(unsigned options) {
    if (const auto object = m_object.lock()) object->addObserver(this, m_keyPath, options, nullptr);
  }

  // Unregisters from the observed object when it is still there; one that has
  // gone took its observations with it.
  void End() {
    m_ended = true;
    if (const auto object = m_object.lock()) object->removeObserver(this, m_keyPath);
  }

  bool Gone() const { return m_object.expired(); }
  bool Observes(const oxplatform::KeyValueObservable* object) const { return !Gone() && m_address == object; }
  const std::string& keyPath() const { return m_keyPath; }

 private:
  std::weak_ptr<oxplatform::KeyValueObservable> m_object;
  // Only compared, never followed: the object may have gone.
  const oxplatform::KeyValueObservable* m_address;
  std::string m_keyPath;
  std::function<void()> m_fire;
  bool m_ended = false;
};

KVOControllerHelper::~KVOControllerHelper() {
  removeObserver();
  // Moved out first: ending a binding must not touch the list it is in.
  const auto bindings = std::move(m_bindings);
}

void KVOControllerHelper::ReplaceBinding(const std::string& targetKeyPath, std::shared_ptr<Binding> binding) {
  std::shared_ptr<Binding> earlier;  // ended after the list is consistent
  for (auto& [target, held] : m_bindings) {
    if (target == targetKeyPath) {
      earlier = std::exchange(held, std::move(binding));
      return;
    }
  }
  m_bindings.emplace_back(targetKeyPath, std::move(binding));
}

void KVOControllerHelper::unbind(const std::string& targetKeyPath) {
  std::shared_ptr<Binding> earlier;
  for (auto it = m_bindings.begin(); it != m_bindings.end(); ++it) {
    if (it->first == targetKeyPath) {
      earlier = std::move(it->second);
      m_bindings.erase(it);
      return;
    }
  }
}

void KVOControllerHelper::Add(const std::shared_ptr<oxplatform::KeyValueObservable>& object,
                              const std::string& keyPath, unsigned options, std::function<void()> fire) {
  // Observations of objects that have gone are dropped here, so that a
  // helper that keeps observing new objects does not keep the old entries.
  End([](const Observation&) { return false; });
  auto observation = std::make_shared<Observation>(object, keyPath, std::move(fire));
  m_observations.push_back(observation);
  observation->Register(options);
  // Last: the block may stop this observation or destroy the helper.
  if (options & kOptionInitial) observation->Fire();
}

template <class Matches>
void KVOControllerHelper::End(Matches matches) {
  std::vector<std::shared_ptr<Observation>> ended;
  auto kept = std::partition(m_observations.begin(), m_observations.end(), [&](const auto& observation) {
    return !observation->Gone() && !matches(*observation);
  });
  std::move(kept, m_observations.end(), std::back_inserter(ended));
  m_observations.erase(kept, m_observations.end());
  for (const auto& observation : ended) observation->End();
}

void KVOControllerHelper::stopObserver(const oxplatform::KeyValueObservable* object, const std::string& keyPath) {
  End([&](const Observation& observation) {
    return observation.Observes(object) && observation.keyPath() == keyPath;
  });
}

void KVOControllerHelper::stopObserve(const oxplatform::KeyValueObservable* object) {
  End([&](const Observation& observation) { return observation.Observes(object); });
}

void KVOControllerHelper::removeObserver() {
  End([](const Observation&) { return true; });
}

std::size_t KVOControllerHelper::observationCount() const {
  return static_cast<std::size_t>(std::count_if(m_observations.begin(), m_observations.end(),
                                                [](const auto& observation) { return !observation->Gone(); }));
}

}  // namespace oxgui
