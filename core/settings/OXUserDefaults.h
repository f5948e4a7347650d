#pragma once
// The settings facade of the user interface: the platform's user-defaults
// interface over the settings objects of the core. No value lives in the
// facade; every key belongs to a settings object found through a list of
// resolvers (the first resolver whose settings object has the property wins).
// Values are converted by the property's type code between platform objects
// and settings values; key-value observers of a key get one change
// connection to the settings object, however many they are; keys observed
// before any resolver knew them wait until registerSettingsObservers.
// `enforced` is an observable object whose value for a key is whether the key
// is enforced. Nothing here reports an error: an unknown key reads as nil, 0
// or false and is not written.
//
// oxUserDefaults() is the one shared facade; the application adds one
// resolver for its user settings and then calls registerSettingsObservers once.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace oxhelper {
class ISettings;
}

using OXSettingsConnection = std::shared_ptr<boost::signals2::connection>;

// Finds the settings object of a property.
class OXUserDefaultsSettingsResolving {
 public:
  virtual ~OXUserDefaultsSettingsResolving() = default;
  // The settings object that has the property, with the property's flags
  // (low word) and type code (high word) written to propertyType when given;
  // empty (propertyType untouched) when none.
  virtual std::shared_ptr<oxhelper::ISettings> settingsForProperty(const std::string& property,
                                                                   std::uint64_t* propertyType) = 0;
  // Every property name the resolver answers for.
  virtual std::set<std::string> knownProperies() = 0;
};

// Connects a key's change signal for key-value observing.
class OXUserDefaultsObserving {
 public:
  virtual ~OXUserDefaultsObserving() = default;
  // Empty (or not connected) for a nil or unresolved key.
  virtual OXSettingsConnection registerDefaultForChangeNotifications(const std::optional<std::string>& key) = 0;
};

class OXUserDefaultsEnforced {
 public:
  virtual ~OXUserDefaultsEnforced() = default;
  virtual bool isEnforcedForKey(const std::string& key) = 0;
  virtual void registerDeferredObservationKeyPaths() = 0;
};

class OXUserDefaultsResolver : public OXUserDefaultsSettingsResolving {
 public:
  static std::shared_ptr<OXUserDefaultsResolver> userDefaultsResolverWithSettings(
      const std::shared_ptr<oxhelper::ISettings>& settings);
  explicit OXUserDefaultsResolver(const std::shared_ptr<oxhelper::ISettings>& settings);

  std::shared_ptr<oxhelper::ISettings> settingsForProperty(const std::string& property,
                                                           std::uint64_t* propertyType) override;
  std::set<std::string> knownProperies() override;
  // The settings object, held weakly: the resolver never keeps it alive.
  std::weak_ptr<oxhelper::ISettings> settings() const { return m_settings; }

 private:
  std::weak_ptr<oxhelper::ISettings> m_settings;
};

// The record of one observed key.
class OXUserDefaultsObservationInfo {
 public:
  OXUserDefaultsObservationInfo(std::string propertyName, OXSettingsConnection callbackConnection,
                                unsigned numberOfObservers = 1);
  const std::string& propertyName() const { return m_propertyName; }
  unsigned numberOfObservers() const;
  const OXSettingsConnection& callbackConnection() const { return m_callbackConnection; }
  void incrementNumberOfObservers();
  // Lowers a count above 0; at 0 the connection is disconnected.
  void decrementNumberOfObservers();

 private:
  mutable std::mutex m_mutex;
  std::string m_propertyName;
  unsigned m_numberOfObservers;
  OXSettingsConnection m_callbackConnection;
};

// Counts key-value observers per key path and holds their change connections.
class OXUserDefaultsObserver {
 public:
  explicit OXUserDefaultsObserver(std::weak_ptr<OXUserDefaultsObserving> observingDelegate);

  void addObserverForKeyPath(const std::string& keyPath);
  void removeObserverForKeyPath(const std::string& keyPath);
  // Connects the key paths that had to wait. A key path that already has a
  // live connection keeps it; one that nobody observes any more is not
  // connected. The deferred set is kept.
  void registerDeferredObservationKeyPaths();

  std::shared_ptr<OXUserDefaultsObservationInfo> observationInfo(const std::string& keyPath) const;
  std::set<std::string> deferredObservationKeyPaths() const;

 private:
  std::weak_ptr<OXUserDefaultsObserving> m_observingDelegate;
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<OXUserDefaultsObservationInfo>> m_observationInfos;
  std::set<std::string> m_deferredObservationKeyPaths;
  // Observers of each deferred key path that are still there.
  std::map<std::string, unsigned> m_deferredObserverCounts;
};

class OXUserDefaults;

// The observable enforced state of the keys.
class OXUserDefaultsEnforcedHandler : public oxplatform::KeyValueObservable,
                                      public OXUserDefaultsEnforced,
                                      public OXUserDefaultsObserving,
                                      public std::enable_shared_from_this<OXUserDefaultsEnforcedHandler> {
 public:
  static std::shared_ptr<OXUserDefaultsEnforcedHandler> initWithUserDefaults(
      const std::shared_ptr<OXUserDefaults>& userDefaults);

  bool isEnforcedForKey(const std::string& key) override;
  // A boolean number: whether the whole key path (not split at dots) is enforced.
  oxplatform::Object valueForKeyPath(const std::string& keyPath);
  // Connects the key's enforced-state signal.
  OXSettingsConnection registerDefaultForChangeNotifications(const std::optional<std::string>& key) override;

  void addObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath, unsigned options,
                   void* context) override;
  void removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath) override;
  void removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath, void* context) override;
  void registerDeferredObservationKeyPaths() override;

  OXUserDefaultsObserver& oxUserDefaultsObserver() { return *m_observer; }

  OXUserDefaultsEnforcedHandler() = default;  // use initWithUserDefaults

 private:
  std::weak_ptr<OXUserDefaults> m_userDefaults;
  std::unique_ptr<OXUserDefaultsObserver> m_observer;
};

class OXUserDefaults : public oxplatform::UserDefaults,
                       public OXUserDefaultsObserving,
                       public std::enable_shared_from_this<OXUserDefaults> {
 public:
  // The one shared facade, created on first use.
  static std::shared_ptr<OXUserDefaults> oxUserDefaults();
  // Drops the shared facade; the next oxUserDefaults() makes a new one.
  static void resetOXUserDefaults();

  // A facade of its own (the process uses oxUserDefaults()).
  static std::shared_ptr<OXUserDefaults> create();

  void addSettingsResolver(const std::shared_ptr<OXUserDefaultsSettingsResolving>& resolver);
  std::vector<std::shared_ptr<OXUserDefaultsSettingsResolving>> settingsResolver() const;
  // The first resolver's settings object that has the key, with its type code.
  std::shared_ptr<oxhelper::ISettings> resolve(const std::string& key, std::uint32_t* typeCode) const;

  oxplatform::Object objectForKey(const std::string& key) override;
  void setObjectForKey(const oxplatform::Object& value, const std::string& key) override;
  // Does nothing: values belong to the settings.
  void removeObjectForKey(const std::string& key) override;
  std::optional<std::map<std::string, oxplatform::Object>> dictionaryForKey(const std::string& key) override;
  // The registered default (first domain value), converted by the type code.
  oxplatform::Object defaultObjectForKey(const std::string& key) override;
  // The union of every resolver's properties.
  std::set<std::string> knownProperties() override;
  void registerSettingsObservers() override { registerDeferredObservationKeyPaths(); }

  bool isEnforcedForKey(const std::string& key);
  OXSettingsConnection registerDefaultForChangeNotifications(const std::optional<std::string>& key) override;

  void addObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath, unsigned options,
                   void* context) override;
  void removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath) override;
  void removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath, void* context) override;
  void registerDeferredObservationKeyPaths();

  OXUserDefaultsObserver& oxUserDefaultsObserver() { return *m_observer; }
  const std::shared_ptr<OXUserDefaultsEnforcedHandler>& enforced() const { return m_enforced; }

  OXUserDefaults() = default;  // use create() or oxUserDefaults()

 private:
  void init();

  std::unique_ptr<OXUserDefaultsObserver> m_observer;
  std::shared_ptr<OXUserDefaultsEnforcedHandler> m_enforced;
  mutable std::mutex m_resolverMutex;
  std::vector<std::shared_ptr<OXUserDefaultsSettingsResolving>> m_settingsResolver;
};
