/*
 * Resolves, stores and announces named property values across several settings domains. A read
 * asks the sources in a fixed order, while a set passes the enforced check and the interceptor,
 * then hands the value with its context to the persistent domain and fires signals. Records are
 * shared pointers in a map, so one in use survives its replacement. The map, the two domain lists
 * and each record have separate locks. GetPropertyValue takes no record lock itself, which is what
 * lets sets, visits and connect triggers call it while they hold one.
 */
#include "core/runtime/PropertyHandler.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

namespace oxhelper {
namespace {

const char kDefaultDomainName[] = "Default Domain";

// A function-local static is built on first use, so a factory can be registered even from another
// file's static initialiser.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Touch the returned reference only while holding FactoryMutex; the accessor takes no lock.
PropertyHandler::PersistentDomainFactory& Factory() {
  static PropertyHandler::PersistentDomainFactory factory;
  return factory;
}

std::shared_ptr<ISettingsDomainPersistent> CreatePersistentDomain(const PropertyFlags& kind, int reserved) {
  PropertyHandler::PersistentDomainFactory factory;
  {
    // The factory is copied under the lock and called after it. The mutex is not recursive, so a
    // factory that registers or queries factories would deadlock if it were called inside.
    std::lock_guard lock(FactoryMutex());
    factory = Factory();
  }
  // Calling an empty std::function would throw std::bad_function_call; this check turns that case
  // into a CException with a clear text.
  if (!factory) throw CException("PropertyHandler: no persistent settings domain factory is registered");
  return factory(kind, reserved);
}

// The level is tested before formatting, so a suppressed line costs no string work.
void LogGetterFailure(const wchar_t* format, const std::wstring& name) {
  if (GetLogLevel() <= 300) LogFormatted(boost::wformat(format) % name, 300);
}

// Only the exact alternative counts and nothing is converted: a property holding a 32-bit 5 gives
// 5 through GetInt, but 0 and a log line through GetInt64.
template <typename T>
T GetTyped(const SettingsValue& value, const wchar_t* failure, const std::wstring& name, T neutral) {
  if (const T* held = std::get_if<T>(&value)) return *held;
  LogGetterFailure(failure, name);
  return neutral;
}

}  // namespace

void PropertyHandler::SetPersistentDomainFactory(PersistentDomainFactory factory) {
  std::lock_guard lock(FactoryMutex());
  Factory() = std::move(factory);
}

bool PropertyHandler::HasPersistentDomainFactory() {
  std::lock_guard lock(FactoryMutex());
  return static_cast<bool>(Factory());
}

// The factory runs before any member exists; a null result is caught by the constructor this one
// delegates to.
PropertyHandler::PropertyHandler(const PropertyFlags& kind, int reserved)
    : PropertyHandler(CreatePersistentDomain(kind, reserved)) {}

PropertyHandler::PropertyHandler(std::shared_ptr<ISettingsDomainPersistent> persistentDomain)
    : m_defaultDomain(std::make_shared<SettingsDomainBase>(SettingsDomainDefaults, kDefaultDomainName, 0,
                                                           SettingsDomainUuid{})),
      m_persistentDomain(std::move(persistentDomain)) {
  // Later methods use m_persistentDomain without a null check, so a handler without one must not
  // come into being.
  if (!m_persistentDomain) throw CException("PropertyHandler: no persistent settings domain");
  // Being first in the list, a defined default is found before any attached domain's value;
  // attached domains answer for names the defaults leave undefined.
  m_domains.push_back(m_defaultDomain);
}

PropertyHandler::~PropertyHandler() = default;

// ---- registration ---------------------------------------------------------

void PropertyHandler::AddProperty(const std::wstring& name, const SettingsValue& defaultValue,
                                  const PropertyFlags& flags) {
  auto record = std::make_shared<Property>(flags);
  {
    std::unique_lock lock(m_propertiesMutex);
    // A thread that already fetched the old record keeps it alive and may still work on it, but
    // later look-ups get the new one.
    m_properties[name] = std::move(record);
  }
  // Written after the map lock is released, so for a moment another thread can find the record
  // without its default. No change signal is fired.
  m_defaultDomain->SetValue(name, defaultValue);
}

void PropertyHandler::AddProperty(const std::wstring& name, const SettingsValue& defaultValue,
                                  std::uint32_t flagWord, std::uint32_t typeCode) {
  AddProperty(name, defaultValue, PropertyFlags(flagWord, typeCode));
}

// An unregistered name is ignored silently. Both words change in one atomic store, so no reader
// sees half of an update and the property's lock is not needed.
void PropertyHandler::SetPropertyFlags(const std::wstring& name, const PropertyFlags& flags) {
  if (auto record = LookUp(name)) record->SetFlags(flags);
}

PropertyFlags PropertyHandler::GetPropertyFlags(const std::wstring& name) const {
  auto record = LookUp(name);
  return record ? record->GetFlags() : PropertyFlags();
}

bool PropertyHandler::HasProperty(const std::wstring& name) const { return LookUp(name) != nullptr; }

// Returns a shared pointer, not a reference into the map, so the record stays valid once the map
// lock is gone.
std::shared_ptr<Property> PropertyHandler::LookUp(const std::wstring& name) const {
  std::shared_lock lock(m_propertiesMutex);
  auto it = m_properties.find(name);
  return it == m_properties.end() ? nullptr : it->second;
}

// The substitute lets callers lock and query without a null check. Each call makes a new one, so
// its mutex excludes nobody else.
std::shared_ptr<Property> PropertyHandler::FindProperty(const std::wstring& name) const {
  if (auto record = LookUp(name)) return record;
  return std::make_shared<Property>(PropertyFlags());
}

// ---- domains --------------------------------------------------------------

void PropertyHandler::AttachDomain(std::shared_ptr<ISettingsDomain> domain) {
  // Null is dropped here because the loops over the lists dereference every entry.
  if (!domain) return;
  std::lock_guard lock(m_domainsMutex);
  m_domains.push_back(std::move(domain));
}

void PropertyHandler::AttachEnforcedDomain(std::shared_ptr<ISettingsDomain> domain) {
  if (!domain) return;
  std::lock_guard lock(m_enforcedDomainsMutex);
  m_enforcedDomains.push_back(std::move(domain));
}

void PropertyHandler::DetachEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain) {
  std::lock_guard lock(m_enforcedDomainsMutex);
  // Compares pointers and removes every matching entry, so a domain attached twice is gone after
  // one call.
  std::erase(m_enforcedDomains, domain);
}

// ---- reading --------------------------------------------------------------

SettingsValue PropertyHandler::GetPropertyValue(const std::wstring& name, bool skipPersistent) const {
  if (auto record = LookUp(name)) {
    // A plain read runs providers without the property's lock, but a set or a connect trigger
    // reads while holding it exclusively. A provider must therefore not set or connect to its own
    // property.
    if (auto* providers = record->valueProvider.IfConnected()) {
      // FirstProvidedValue passes on only defined values, so a result here needs no further test;
      // an empty one falls through to the domains.
      if (std::optional<SettingsValue> provided = (*providers)(name)) return std::move(*provided);
    }
  }
  SettingsValue value = GetEnforcedValue(name);
  if (IsDefined(value)) return value;
  // Skipping gives the value that would apply if nothing had been set or loaded; providers and
  // enforced domains still come first.
  if (!skipPersistent) {
    value = m_persistentDomain->GetValue(name);
    if (IsDefined(value)) return value;
  }
  return GetDomainValue(name);
}

SettingsValue PropertyHandler::GetDomainValue(const std::wstring& name) const {
  // The lock is held while domains are queried. It is recursive, so a domain that calls back into
  // the handler on the same thread does not block itself.
  std::lock_guard lock(m_domainsMutex);
  for (const auto& domain : m_domains) {
    SettingsValue value = domain->GetValue(name);
    if (IsDefined(value)) return value;
  }
  return {};
}

SettingsValue PropertyHandler::GetEnforcedValue(const std::wstring& name) const {
  std::lock_guard lock(m_enforcedDomainsMutex);
  for (const auto& domain : m_enforcedDomains) {
    SettingsValue value = domain->GetValue(name);
    if (IsDefined(value)) return value;
  }
  return {};
}

// Counts the ordinary list only, without persistent and enforced domains. A name defined by its
// default and by one attached domain gives 2.
int PropertyHandler::CountDomainsDefining(const std::wstring& name) const {
  std::lock_guard lock(m_domainsMutex);
  int count = 0;
  for (const auto& domain : m_domains) {
    if (IsDefined(domain->GetValue(name))) ++count;
  }
  return count;
}

bool PropertyHandler::IsEnforced(const std::wstring& name) const { return IsDefined(GetEnforcedValue(name)); }

bool PropertyHandler::HasEnforcedDomains() const {
  std::lock_guard lock(m_enforcedDomainsMutex);
  return !m_enforcedDomains.empty();
}

int PropertyHandler::GetInt(const std::wstring& name) const {
  return GetTyped<std::int32_t>(GetPropertyValue(name), L"GetInt failed for %1%", name, 0);
}

bool PropertyHandler::GetBool(const std::wstring& name) const {
  return GetTyped<bool>(GetPropertyValue(name), L"GetBool failed for %1%", name, false);
}

std::wstring PropertyHandler::GetString(const std::wstring& name) const {
  return GetTyped<std::wstring>(GetPropertyValue(name), L"GetString failed for %1%", name, std::wstring());
}

double PropertyHandler::GetDouble(const std::wstring& name) const {
  return GetTyped<double>(GetPropertyValue(name), L"GetDouble failed for %1%", name, 0.0);
}

std::int64_t PropertyHandler::GetInt64(const std::wstring& name) const {
  return GetTyped<std::int64_t>(GetPropertyValue(name), L"GetInt64 failed for %1%", name, 0);
}

// The neutral result is length 0 with a null pointer, so callers must check before dereferencing.
ByteArrayTuple PropertyHandler::GetByteArrayPtrTuple(const std::wstring& name) const {
  return GetTyped<ByteArrayTuple>(GetPropertyValue(name), L"GetByteArrayPtrTuple failed for %1%", name,
                                  ByteArrayTuple(0, nullptr));
}

// Both words must match exactly: a kind of {1, 0} is MachineSettings, while {3, 0} is
// UnknownSettings although it contains the machine bit.
std::wstring PropertyHandler::GetSettingsKindName() const {
  const PropertyFlags kind = m_persistentDomain->GetKind();
  if (kind == kMachineSettingsKind) return L"MachineSettings";
  if (kind == kUserSettingsKind) return L"UserSettings";
  return L"UnknownSettings";
}

std::string PropertyHandler::GetCustomDomainName() const {
  auto custom = [](const std::shared_ptr<ISettingsDomain>& domain) {
    std::string name = domain->GetName();
    return !name.empty() && name != kDefaultDomainName;
  };
  {
    // This lock ends with its block, before the enforced list is locked, so the two are not held
    // together here and cannot add a lock-order problem.
    std::lock_guard lock(m_domainsMutex);
    for (const auto& domain : m_domains) {
      if (custom(domain)) return domain->GetName();
    }
  }
  std::lock_guard lock(m_enforcedDomainsMutex);
  for (const auto& domain : m_enforcedDomains) {
    if (custom(domain)) return domain->GetName();
  }
  return {};
}

void PropertyHandler::VisitProperties(const PropertyVisitor& visitor, bool lock) const {
  // A snapshot of the map, so that a visitor may register properties.
  std::vector<std::pair<std::wstring, std::shared_ptr<Property>>> records;
  {
    std::shared_lock mapLock(m_propertiesMutex);
    records.assign(m_properties.begin(), m_properties.end());
  }
  for (const auto& [name, record] : records) {
    // Stays empty unless locking is asked for, and is released at the end of each round, so at
    // most one property is locked by the visit at a time.
    std::shared_lock<std::shared_mutex> recordLock;
    if (lock) recordLock = std::shared_lock(record->GetMutex());
    // With lock set, the visitor must not set or connect to the visited property: that needs the
    // exclusive lock while this thread holds the shared one. If the name was registered again
    // since the snapshot, the flags come from the old record but the value is current.
    visitor(name, record->GetFlags(), GetPropertyValue(name));
  }
}

// ---- changing and loading -------------------------------------------------

void PropertyHandler::SetProperty(const std::wstring& name, const SettingsValue& value, bool skipStore,
                                  PropertyChangedBy changedBy) {
  SetPropertyValueInStorage(name, value, m_persistentDomain->GetStorage(), m_persistentDomain->GetKind(),
                            skipStore, changedBy);
}

void PropertyHandler::SetPropertyValueInStorage(const std::wstring& name, const SettingsValue& value,
                                                const std::shared_ptr<StorageInterface>& storage,
                                                const PropertyFlags& scope, bool skipStore,
                                                PropertyChangedBy changedBy) {
  // Tested before the interceptor, so a refused set has no side effects beyond the log line.
  if (IsEnforced(name)) {
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"PropertyHandler tried to change enforced property '%1%'") % name, 300);
    }
    return;
  }

  // An unregistered name can be set too: it gets a temporary record and zero flags, its value
  // still goes to the persistent domain, and FirePropertyChanged then finds no record and does
  // nothing.
  std::shared_ptr<Property> record = FindProperty(name);
  std::unique_lock lock(record->GetMutex());

  if (auto* interceptor = record->setInterceptor.IfConnected()) {
    // Released so that the interceptor can lock, read or connect to this property without
    // deadlock. Another thread may change the value in the meantime.
    lock.unlock();
    // Goes straight to StoreValue, so a committed value does not run interceptors again, and it
    // may name a different property. The lambda captures by reference, which is why it must not
    // outlive the call.
    const CommitCallback commit = [&](const std::wstring& commitName, const SettingsValue& commitValue) {
      StoreValue(commitName, commitValue, storage, scope, skipStore, changedBy);
    };
    const boost::optional<bool> proceed = (*interceptor)(name, value, commit);
    // No result means every interceptor went away meanwhile: an ordinary set.
    if (proceed && !*proceed) return;
    lock.lock();
  }

  const SettingsValue previous = GetPropertyValue(name);
  StoreValue(name, value, storage, scope, skipStore, changedBy);
  // Slots run unlocked, so they may set this property or connect to it again.
  lock.unlock();

  FirePropertyChanged(name, previous);
}

void PropertyHandler::StoreValue(const std::wstring& name, const SettingsValue& value,
                                 const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& scope,
                                 bool skipStore, PropertyChangedBy changedBy) {
  // Flags, effective value, default and count are all read before the hand-over, so the persistent
  // domain sees the state before the store. The effective value may stem from a provider, while
  // the default comes from the ordinary domains alone.
  const PropertyFlags flags = GetPropertyFlags(name);
  const SettingsValue current = GetPropertyValue(name);
  const SettingsValue defaultValue = GetDomainValue(name);
  const int count = CountDomainsDefining(name);
  m_persistentDomain->SetPropInternal(name, flags, value, current, defaultValue, skipStore, count, scope, storage,
                                      changedBy);
}

int PropertyHandler::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter) {
  // Taken first, so a handler without a shared owner throws before anything is loaded. It also
  // keeps the handler alive if a slot drops the last outside reference.
  std::shared_ptr<PropertyHandler> self = shared_from_this();
  const bool result = m_persistentDomain->LoadFromStorage(storage, filter, self);

  // Copied first: no slot runs under the domain's lock, and a slot may register.
  std::vector<std::pair<std::wstring, SettingsValue>> defaults;
  m_defaultDomain->ForEach([&defaults](const std::wstring& name, const SettingsValue& value) {
    defaults.emplace_back(name, value);
  }, true);
  // Runs even when loading reported failure; the return value alone tells the caller about that.
  for (const auto& [name, value] : defaults) FirePropertyChanged(name, value);
  return result ? 1 : 0;
}

void PropertyHandler::FirePropertyChanged(const std::wstring& name, const SettingsValue& value) const {
  std::shared_ptr<Property> record = LookUp(name);
  if (!record) return;

  // The connected signal picks the branch, not the value's type. With slots on both the int and
  // the string signal, a string value reaches neither of them, only the value-changed signal
  // below.
  if (auto* intSignal = record->intChanged.IfConnected()) {
    if (const auto* v = std::get_if<std::int32_t>(&value)) (*intSignal)(name, *v);
  } else if (auto* boolSignal = record->boolChanged.IfConnected()) {
    if (const auto* v = std::get_if<bool>(&value)) (*boolSignal)(name, *v);
  } else if (auto* stringSignal = record->stringChanged.IfConnected()) {
    if (const auto* v = std::get_if<std::wstring>(&value)) (*stringSignal)(name, *v);
  }

  // Independent of the chain above, so generic listeners are told whatever the type.
  if (auto* valueSignal = record->valueChanged.IfConnected()) (*valueSignal)(name, value);
}

// ---- signals --------------------------------------------------------------

template <PropertyHandler::TriggerKind Kind, typename Signal>
void PropertyHandler::Trigger(Signal& signal, const std::wstring& name) const {
  // The choice must be made at compile time, since each signal takes a different argument type and
  // the other calls would not compile. Typed kinds go through the getters, so a value of the wrong
  // type is logged and sent as 0, false or empty, where FirePropertyChanged would stay silent.
  if constexpr (Kind == TriggerKind::Value) {
    signal(name, GetPropertyValue(name));
  } else if constexpr (Kind == TriggerKind::Int) {
    signal(name, GetInt(name));
  } else if constexpr (Kind == TriggerKind::Bool) {
    signal(name, GetBool(name));
  } else if constexpr (Kind == TriggerKind::String) {
    signal(name, GetString(name));
  } else {
    throw CException("Unknown function to trigger");
  }
}

// The member pointer selects which signal of the record is used, and Kind must fit that signal's
// argument type.
template <PropertyHandler::TriggerKind Kind, typename Signal>
boost::signals2::connection PropertyHandler::Connect(const std::wstring& name, LazySignal<Signal> Property::*member,
                                                     const typename Signal::slot_type& slot, int mode) {
  std::shared_ptr<Property> record = LookUp(name);
  // The mode is ignored for an unregistered name: the slot is not called even with
  // ConnectAndTrigger.
  if (!record) {
    // A throw-away record: its signal, and with it the connection, ends here.
    Property scratch{PropertyFlags()};
    return (scratch.*member).Get().connect(slot, boost::signals2::at_back);
  }
  // Held through the trigger, so the final store of a concurrent set cannot fall between
  // connecting and the first call.
  std::unique_lock lock(record->GetMutex());
  Signal& signal = ((*record).*member).Get();
  boost::signals2::connection connection = signal.connect(slot, boost::signals2::at_back);
  // Earlier slots are called again as well: connecting a third slot this way makes three calls.
  if (mode == ConnectAndTrigger) Trigger<Kind>(signal, name);
  return connection;
}

boost::signals2::connection PropertyHandler::ConnectValueChanged(
    const std::wstring& name, const Property::ValueChangedSignal::slot_type& slot, int mode) {
  return Connect<TriggerKind::Value>(name, &Property::valueChanged, slot, mode);
}

boost::signals2::connection PropertyHandler::ConnectIntPropertyChanged(
    const std::wstring& name, const Property::IntChangedSignal::slot_type& slot, int mode) {
  return Connect<TriggerKind::Int>(name, &Property::intChanged, slot, mode);
}

boost::signals2::connection PropertyHandler::ConnectBoolPropertyChanged(
    const std::wstring& name, const Property::BoolChangedSignal::slot_type& slot, int mode) {
  return Connect<TriggerKind::Bool>(name, &Property::boolChanged, slot, mode);
}

boost::signals2::connection PropertyHandler::ConnectStringPropertyChanged(
    const std::wstring& name, const Property::StringChangedSignal::slot_type& slot, int mode) {
  return Connect<TriggerKind::String>(name, &Property::stringChanged, slot, mode);
}

// FirePropertyChanged does not use this signal; the handler calls it only through
// ConnectAndTrigger, so a later set does not reach the slot.
boost::signals2::connection PropertyHandler::ConnectAuxBoolSignal(
    const std::wstring& name, const Property::AuxBoolSignal::slot_type& slot, int mode) {
  return Connect<TriggerKind::Bool>(name, &Property::auxBool, slot, mode);
}

boost::signals2::connection PropertyHandler::ConnectSetInterceptor(
    const std::wstring& name, const Property::SetInterceptorSignal::slot_type& slot) {
  std::shared_ptr<Property> record = LookUp(name);
  // The result is an empty connection, which reports itself as not connected and can be
  // disconnected without effect.
  if (!record) return {};
  std::unique_lock lock(record->GetMutex());
  return record->setInterceptor.Get().connect(slot, boost::signals2::at_back);
}

// Connecting may change the effective value at once, yet no change signal is fired, so listeners
// learn of it only by reading again.
boost::signals2::connection PropertyHandler::ConnectValueProvider(
    const std::wstring& name, const Property::ValueProviderSignal::slot_type& slot) {
  std::shared_ptr<Property> record = LookUp(name);
  if (!record) return {};
  std::unique_lock lock(record->GetMutex());
  return record->valueProvider.Get().connect(slot, boost::signals2::at_back);
}

}  // namespace oxhelper
