#pragma once
// The named properties of one settings object: which value of a property is in
// effect, the guard of enforced properties, stores routed to the persistent
// domain, and per-property change signals.
//
// Values live in settings domains: the "Default Domain" (the registered
// defaults, first entry of the ordinary list), the persistent domain (set and
// loaded values; it alone talks to the storage) and the enforced domains (a
// value there wins and blocks every set). The handler depends only on the
// domain interfaces: the persistent domain comes from the factory that the
// settings library registers, or is passed in.
//
// Read order of the effective value: the value providers of the property, the
// enforced domains, the persistent domain, the ordinary domains; the first
// defined value wins.
//
// Locks: one reader-writer lock per property, taken exclusively by the connect
// operations (including their trigger) and by a set up to the store, shared by
// visits; it is not recursive, so a slot that runs inside a connect trigger must
// not set the same property. Change signals fire after the lock is released.

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/runtime/ISettingsDomain.h"
#include "core/runtime/ISettingsDomainPersistent.h"
#include "core/runtime/ObservableProperty.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsDomainBase.h"
#include "core/runtime/SettingsValue.h"

namespace oxhelper {

class StorageInterface;

// Combiner of the value providers: the first defined value that a provider gives.
struct FirstProvidedValue {
  using result_type = std::optional<SettingsValue>;
  template <typename InputIterator>
  result_type operator()(InputIterator first, InputIterator last) const {
    for (; first != last; ++first) {
      std::optional<SettingsValue> value = *first;
      if (value && IsDefined(*value)) return value;
    }
    return std::nullopt;
  }
};

// A signal that is created on its first use, once however many threads ask.
template <typename Signal>
class LazySignal {
 public:
  Signal& Get() {
    std::call_once(m_once, [this] {
      m_signal = std::make_unique<Signal>();
      m_created.store(true, std::memory_order_release);
    });
    return *m_signal;
  }
  // The signal when it has been created and has a connected slot, else null.
  Signal* IfConnected() const {
    if (!m_created.load(std::memory_order_acquire)) return nullptr;
    return m_signal->empty() ? nullptr : m_signal.get();
  }

 private:
  std::once_flag m_once;
  std::atomic<bool> m_created{false};
  std::unique_ptr<Signal> m_signal;
};

// The record of one registered property.
class Property {
 public:
  using CommitCallback = std::function<void(const std::wstring& name, const SettingsValue& value)>;
  using AuxBoolSignal = boost::signals2::signal<void(const std::wstring&, bool)>;
  using ValueChangedSignal = boost::signals2::signal<void(const std::wstring&, const SettingsValue&)>;
  using IntChangedSignal = boost::signals2::signal<void(const std::wstring&, int)>;
  using BoolChangedSignal = boost::signals2::signal<void(const std::wstring&, bool)>;
  using StringChangedSignal = boost::signals2::signal<void(const std::wstring&, std::wstring)>;
  // Returns whether the proposed value is to be stored; the result of the last slot called.
  using SetInterceptorSignal =
      boost::signals2::signal<bool(const std::wstring&, const SettingsValue&, const CommitCallback&),
                              boost::signals2::optional_last_value<bool>>;
  using ValueProviderSignal = boost::signals2::signal<std::optional<SettingsValue>(const std::wstring&), FirstProvidedValue>;

  explicit Property(const PropertyFlags& flags) : m_flags(flags.ToUInt64()) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  PropertyFlags GetFlags() const { return PropertyFlags::FromUInt64(m_flags.load(std::memory_order_relaxed)); }
  void SetFlags(const PropertyFlags& flags) { m_flags.store(flags.ToUInt64(), std::memory_order_relaxed); }
  // Outside users may take it shared to read the property consistently.
  std::shared_mutex& GetMutex() const { return m_mutex; }

  LazySignal<AuxBoolSignal> auxBool;
  LazySignal<ValueChangedSignal> valueChanged;
  LazySignal<IntChangedSignal> intChanged;
  LazySignal<BoolChangedSignal> boolChanged;
  LazySignal<StringChangedSignal> stringChanged;
  LazySignal<SetInterceptorSignal> setInterceptor;
  LazySignal<ValueProviderSignal> valueProvider;

 private:
  std::atomic<std::uint64_t> m_flags;
  mutable std::shared_mutex m_mutex;
};

class PropertyHandler : public std::enable_shared_from_this<PropertyHandler> {
 public:
  using PersistentDomainFactory =
      std::function<std::shared_ptr<ISettingsDomainPersistent>(const PropertyFlags& kind, int reserved)>;
  using PropertyVisitor =
      std::function<void(const std::wstring& name, const PropertyFlags& flags, const SettingsValue& value)>;
  using CommitCallback = Property::CommitCallback;

  // The settings library registers the factory of its persistent domain here;
  // an empty function removes it.
  static void SetPersistentDomainFactory(PersistentDomainFactory factory);
  static bool HasPersistentDomainFactory();

  // Creates the Default Domain and, through the registered factory, the
  // persistent domain of the settings kind. Throws CException when no factory
  // is registered or the factory gives none.
  PropertyHandler(const PropertyFlags& kind, int reserved);
  // The same with a given persistent domain (not null).
  explicit PropertyHandler(std::shared_ptr<ISettingsDomainPersistent> persistentDomain);
  PropertyHandler(const PropertyHandler&) = delete;
  PropertyHandler& operator=(const PropertyHandler&) = delete;
  virtual ~PropertyHandler();

  // Registration. AddProperty replaces any earlier record of the name (with its
  // signals and connections) and writes the default into the Default Domain.
  void AddProperty(const std::wstring& name, const SettingsValue& defaultValue, const PropertyFlags& flags);
  void AddProperty(const std::wstring& name, const SettingsValue& defaultValue, std::uint32_t flagWord,
                   std::uint32_t typeCode);
  virtual void SetPropertyFlags(const std::wstring& name, const PropertyFlags& flags);
  PropertyFlags GetPropertyFlags(const std::wstring& name) const;
  bool HasProperty(const std::wstring& name) const;
  // The record of the name; for an unregistered name a new record with zero
  // flags that is not kept.
  std::shared_ptr<Property> FindProperty(const std::wstring& name) const;

  // Domains. The handler reads its lists in attachment order.
  void AttachDomain(std::shared_ptr<ISettingsDomain> domain);
  void AttachEnforcedDomain(std::shared_ptr<ISettingsDomain> domain);
  void DetachEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain);
  std::shared_ptr<SettingsDomainBase> GetDefaultDomain() const { return m_defaultDomain; }
  std::shared_ptr<ISettingsDomainPersistent> GetPersistentDomain() const { return m_persistentDomain; }

  // Reading.
  SettingsValue GetPropertyValue(const std::wstring& name, bool skipPersistent = false) const;
  SettingsValue GetDomainValue(const std::wstring& name) const;
  SettingsValue GetEnforcedValue(const std::wstring& name) const;
  int CountDomainsDefining(const std::wstring& name) const;
  bool IsEnforced(const std::wstring& name) const;
  bool HasEnforcedDomains() const;

  // Typed getters: the effective value when it holds that alternative; else a
  // level-300 line "Get... failed for <name>" and the neutral value.
  int GetInt(const std::wstring& name) const;
  bool GetBool(const std::wstring& name) const;
  std::wstring GetString(const std::wstring& name) const;
  double GetDouble(const std::wstring& name) const;
  std::int64_t GetInt64(const std::wstring& name) const;
  ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& name) const;

  // "MachineSettings", "UserSettings" or "UnknownSettings" by the persistent domain's kind.
  std::wstring GetSettingsKindName() const;
  std::wstring GetSettingsName() const { return GetSettingsKindName(); }
  // The first domain name, ordinary list then enforced list, that is neither
  // empty nor "Default Domain"; empty when there is none.
  std::string GetCustomDomainName() const;
  std::string GetNonDefaultDomainName() const { return GetCustomDomainName(); }

  // Every registered property in name order with its flags and effective value;
  // with lock set, the property's lock is held shared during its visit.
  void VisitProperties(const PropertyVisitor& visitor, bool lock) const;
  void ForEachProperty(const PropertyVisitor& visitor, bool lock) const { VisitProperties(visitor, lock); }

  // Changing and loading.
  void SetProperty(const std::wstring& name, const SettingsValue& value, bool skipStore, PropertyChangedBy changedBy);
  void SetPropertyValueInStorage(const std::wstring& name, const SettingsValue& value,
                                 const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& scope,
                                 bool skipStore, PropertyChangedBy changedBy);
  // Has the persistent domain load, then every default announces a change.
  // Throws std::bad_weak_ptr when the handler is not owned by a shared pointer.
  int LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter);
  // Fires the first connected typed signal (int, bool, string) when the value
  // holds its type, then the value-changed signal.
  void FirePropertyChanged(const std::wstring& name, const SettingsValue& value) const;

  // Signals. With ConnectAndTrigger the whole signal is called at once with the
  // current value. A connection to an unregistered name is dead at once.
  boost::signals2::connection ConnectValueChanged(const std::wstring& name,
                                                  const Property::ValueChangedSignal::slot_type& slot, int mode);
  boost::signals2::connection ConnectIntPropertyChanged(const std::wstring& name,
                                                        const Property::IntChangedSignal::slot_type& slot, int mode);
  boost::signals2::connection ConnectBoolPropertyChanged(const std::wstring& name,
                                                         const Property::BoolChangedSignal::slot_type& slot, int mode);
  boost::signals2::connection ConnectStringPropertyChanged(const std::wstring& name,
                                                           const Property::StringChangedSignal::slot_type& slot,
                                                           int mode);
  boost::signals2::connection ConnectAuxBoolSignal(const std::wstring& name,
                                                   const Property::AuxBoolSignal::slot_type& slot, int mode);
  // The interceptor runs before a set, without the property's lock: false ends
  // the set; the commit callback (valid only during the call) stores a value of
  // the interceptor's choosing without firing change signals.
  boost::signals2::connection ConnectSetInterceptor(const std::wstring& name,
                                                    const Property::SetInterceptorSignal::slot_type& slot);
  // A provider's defined value takes precedence over every domain.
  boost::signals2::connection ConnectValueProvider(const std::wstring& name,
                                                   const Property::ValueProviderSignal::slot_type& slot);

 private:
  enum class TriggerKind { Value, Int, Bool, String };

  std::shared_ptr<Property> LookUp(const std::wstring& name) const;
  template <TriggerKind Kind, typename Signal>
  boost::signals2::connection Connect(const std::wstring& name, LazySignal<Signal> Property::*member,
                                      const typename Signal::slot_type& slot, int mode);
  template <TriggerKind Kind, typename Signal>
  void Trigger(Signal& signal, const std::wstring& name) const;
  void StoreValue(const std::wstring& name, const SettingsValue& value,
                  const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& scope, bool skipStore,
                  PropertyChangedBy changedBy);

  std::map<std::wstring, std::shared_ptr<Property>> m_properties;
  mutable std::shared_mutex m_propertiesMutex;
  std::vector<std::shared_ptr<ISettingsDomain>> m_domains;
  std::vector<std::shared_ptr<ISettingsDomain>> m_enforcedDomains;
  std::shared_ptr<SettingsDomainBase> m_defaultDomain;
  std::shared_ptr<ISettingsDomainPersistent> m_persistentDomain;
  mutable std::recursive_mutex m_domainsMutex;
  mutable std::recursive_mutex m_enforcedDomainsMutex;
};

}  // namespace oxhelper
