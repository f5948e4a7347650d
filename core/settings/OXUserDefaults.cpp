/*
 * Offers settings objects to the user interface as key-value user defaults with change
 * observation. The facade asks its resolvers in turn for the settings that own a key; the type
 * code found with it selects a Kind, which steers conversion in both directions. Observers are
 * counted per key path, so one settings signal serves them together. Key paths that cannot be
 * connected yet wait until registerDeferredObservationKeyPaths is called, which belongs after
 * adding a resolver. The enforced handler repeats this scheme for the question whether a key is
 * enforced.
 */
#include "core/settings/OXUserDefaults.h"

#include <cctype>
#include <cstdlib>
#include <exception>

#include "core/runtime/Logging.h"
#include "core/runtime/NSArrayVector.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ISettings.h"

namespace {

using oxplatform::Data;
using oxplatform::Number;
using oxplatform::Object;

// Keys and texts are UTF-8 on the platform side and wide strings in the settings, so they cross
// over through this pair.
std::wstring Wide(const std::string& text) { return oxhelper::Utf82WString(text, true); }
std::string Narrow(const std::wstring& text) { return oxhelper::WString2Utf8(text, true); }

// The platform's number messages applied to any object: a number answers
// itself, a string its leading numeric text, anything else 0.
Number NumberOf(const Object& object) {
  if (const Number* number = object.AsNumber()) return *number;
  if (const std::string* text = object.AsString()) {
    const char* begin = text->c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    // A first letter of Y or T, in either case, counts as true before any number is tried: "yes"
    // gives true, "12abc" gives 12 and "no" gives 0.
    if (*begin == 'Y' || *begin == 'y' || *begin == 'T' || *begin == 't') return Number::WithBool(true);
    return Number::WithDouble(std::strtod(begin, nullptr));
  }
  return Number::WithInt(0);
}

// A non-string is not formatted as text: a number or nil gives the empty string.
std::string StringOf(const Object& object) {
  if (const std::string* text = object.AsString()) return *text;
  return std::string();
}

// An object that is not data gives the empty tuple, length 0 with a null pointer, so nil written
// to a byte key becomes an empty value.
oxhelper::ByteArrayTuple BytesOf(const Object& object) {
  if (const Data* data = object.AsData()) return oxhelper::MakeByteArrayTuple(data->data(), data->size());
  return oxhelper::ByteArrayTuple(0, nullptr);
}

Object DataOf(const oxhelper::ByteArrayTuple& bytes) {
  const std::string_view view = oxhelper::ByteArrayView(bytes);
  return Data(view.begin(), view.end());
}

// The array of an object; nil (and any other object) gives an empty one.
const Object::Array& ArrayOf(const Object& object) {
  // Static because the function returns a reference, which must outlive the call. For a real array
  // the reference points into the object passed in, so that object has to stay alive while it is
  // used.
  static const Object::Array kEmpty;
  const Object::Array* array = object.AsArray();
  return array ? *array : kEmpty;
}

template <typename Element, typename Convert>
std::vector<Element> VectorOf(const Object& object, Convert convert) {
  std::vector<Element> out;
  if (const Object::Array* array = object.AsArray())
    for (const Object& element : *array) out.push_back(convert(element));
  return out;
}

// The row of the conversion table a type code belongs to.
enum class Kind { None, Double, Int, Int64, String, Bool, Bytes, IntVector, StringVector, BoolVector, BytesVector };

// Codes are compared whole, not bit by bit. In the listed ones 64 marks a vector, and adding 128
// or 256 keeps the kind: 200 is 128 + 64 + 8 and gives StringVector, like 72. A sum that is not
// listed, such as 130 (128 + 2), gives None, and then the key can be neither read nor written
// through the facade.
Kind KindOf(std::uint32_t typeCode) {
  switch (typeCode) {
    case 1: return Kind::Double;
    case 2: return Kind::Int;
    case 4: return Kind::Int64;
    case 8: case 136: case 264: return Kind::String;
    case 16: return Kind::Bool;
    case 32: case 160: case 288: return Kind::Bytes;
    case 66: case 194: case 322: return Kind::IntVector;
    case 72: case 200: case 328: return Kind::StringVector;
    case 80: return Kind::BoolVector;
    case 96: return Kind::BytesVector;
    default: return Kind::None;
  }
}

// A settings value of the alternative the kind names, as a platform object;
// nil when the value holds another alternative.
Object ObjectFromValue(Kind kind, const SettingsValue& value) {
  // Nothing is converted between alternatives: an int held under Kind::Int64 misses its get_if,
  // leaves the switch and ends as nil.
  switch (kind) {
    case Kind::Double:
      if (auto v = std::get_if<double>(&value)) return Number::WithDouble(*v);
      break;
    case Kind::Int:
      if (auto v = std::get_if<std::int32_t>(&value)) return Number::WithInt(*v);
      break;
    case Kind::Int64:
      if (auto v = std::get_if<std::int64_t>(&value)) return Number::WithLongLong(*v);
      break;
    case Kind::String:
      if (auto v = std::get_if<std::wstring>(&value)) return Narrow(*v);
      break;
    case Kind::Bool:
      if (auto v = std::get_if<bool>(&value)) return Number::WithBool(*v);
      break;
    case Kind::Bytes:
      if (auto v = std::get_if<oxhelper::ByteArrayTuple>(&value)) return DataOf(*v);
      break;
    case Kind::IntVector:
      if (auto v = std::get_if<std::vector<std::int32_t>>(&value)) return oxhelper::ArrayWithIntegerVector(*v);
      break;
    case Kind::StringVector:
      if (auto v = std::get_if<std::vector<std::wstring>>(&value)) return oxhelper::ArrayWithStringVector(*v);
      break;
    case Kind::BoolVector:
      if (auto v = std::get_if<std::vector<bool>>(&value)) return oxhelper::ArrayWithBoolVector(*v);
      break;
    case Kind::BytesVector:
      if (auto v = std::get_if<std::vector<oxhelper::ByteArrayTuple>>(&value)) {
        // Byte arrays are wrapped one by one into Data objects, in their original order; an empty
        // vector gives an empty array, not nil.
        Object::Array array;
        for (const auto& e : *v) array.push_back(DataOf(e));
        return array;
      }
      break;
    case Kind::None:
      break;
  }
  return Object();
}

// The value of a key read with the getter of its kind.
Object ReadValue(Kind kind, const oxhelper::ISettings& settings, const std::wstring& name) {
  switch (kind) {
    case Kind::Double: return Number::WithDouble(settings.GetDouble(name));
    case Kind::Int: return Number::WithInt(settings.GetInt(name));
    case Kind::Int64: return Number::WithLongLong(settings.GetInt64(name));
    case Kind::String: return Narrow(settings.GetString(name));
    case Kind::Bool: return Number::WithBool(settings.GetBool(name));
    case Kind::Bytes: return DataOf(settings.GetByteArrayPtrTuple(name));
    // The vector getters' results are wrapped in a SettingsValue so that the array building of
    // ObjectFromValue serves here as well.
    case Kind::IntVector: return ObjectFromValue(kind, settings.GetIntVector(name));
    case Kind::StringVector: return ObjectFromValue(kind, settings.GetStringVector(name));
    case Kind::BoolVector: return ObjectFromValue(kind, settings.GetBoolVector(name));
    case Kind::BytesVector: return ObjectFromValue(kind, settings.GetByteArrayVector(name));
    case Kind::None: break;
  }
  return Object();
}

// Empty only for Kind::None. For the other kinds an unsuitable object still yields a value: nil
// becomes 0, false, an empty text or an empty vector, so writing nil overwrites a setting instead
// of leaving it alone.
std::optional<SettingsValue> ValueFromObject(Kind kind, const Object& object) {
  switch (kind) {
    case Kind::Double: return SettingsValue(NumberOf(object).doubleValue());
    case Kind::Int: return SettingsValue(NumberOf(object).intValue());
    case Kind::Int64: return SettingsValue(NumberOf(object).longLongValue());
    case Kind::String: return SettingsValue(Wide(StringOf(object)));
    case Kind::Bool: return SettingsValue(NumberOf(object).boolValue());
    case Kind::Bytes: return SettingsValue(BytesOf(object));
    case Kind::IntVector:
      return SettingsValue(oxhelper::IntegerVector(ArrayOf(object)));
    case Kind::StringVector:
      return SettingsValue(oxhelper::StringVectorFrom(object));
    case Kind::BoolVector:
      return SettingsValue(oxhelper::BoolVector(ArrayOf(object)));
    case Kind::BytesVector:
      return SettingsValue(VectorOf<oxhelper::ByteArrayTuple>(object, [](const Object& e) { return BytesOf(e); }));
    case Kind::None: break;
  }
  return std::nullopt;
}

// Registrations that fail return a connection object that was never connected, not a null pointer,
// so both cases are tested.
bool IsLive(const OXSettingsConnection& connection) { return connection && connection->connected(); }

// Guards g_shared, both its creation on first use and its release.
std::mutex g_sharedMutex;
std::shared_ptr<OXUserDefaults> g_shared;

}  // namespace

// --- OXUserDefaultsResolver -------------------------------------------------

std::shared_ptr<OXUserDefaultsResolver> OXUserDefaultsResolver::userDefaultsResolverWithSettings(
    const std::shared_ptr<oxhelper::ISettings>& settings) {
  return std::make_shared<OXUserDefaultsResolver>(settings);
}

OXUserDefaultsResolver::OXUserDefaultsResolver(const std::shared_ptr<oxhelper::ISettings>& settings)
    : m_settings(settings) {}

std::shared_ptr<oxhelper::ISettings> OXUserDefaultsResolver::settingsForProperty(const std::string& property,
                                                                                 std::uint64_t* propertyType) {
  // The settings are held weakly, so the resolver does not prolong their life. Once they are gone
  // a key looks unknown, and the facade goes on to the next resolver.
  std::shared_ptr<oxhelper::ISettings> settings = m_settings.lock();
  const std::wstring name = Wide(property);
  if (!settings || !settings->HasProperty(name)) return nullptr;
  // Written only when the property exists; on a null return the caller's variable keeps its old
  // content.
  if (propertyType != nullptr) *propertyType = settings->GetPropertyFlags(name);
  return settings;
}

std::set<std::string> OXUserDefaultsResolver::knownProperies() {
  std::set<std::string> names;
  // Settings that no longer exist contribute no names, which gives an empty set.
  if (const std::shared_ptr<oxhelper::ISettings> settings = m_settings.lock())
    settings->VisitProperties(
        [&](const std::wstring& name, const oxhelper::PropertyFlags&, const SettingsValue&) {
          names.insert(Narrow(name));
        },
        true);
  return names;
}

// --- OXUserDefaultsObservationInfo ------------------------------------------

OXUserDefaultsObservationInfo::OXUserDefaultsObservationInfo(std::string propertyName,
                                                             OXSettingsConnection callbackConnection,
                                                             unsigned numberOfObservers)
    : m_propertyName(std::move(propertyName)),
      m_numberOfObservers(numberOfObservers),
      m_callbackConnection(std::move(callbackConnection)) {}

unsigned OXUserDefaultsObservationInfo::numberOfObservers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_numberOfObservers;
}

void OXUserDefaultsObservationInfo::incrementNumberOfObservers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_numberOfObservers;
}

// The count stops at zero, because an unsigned value would otherwise wrap round to a huge number.
// With two observers the first removal leaves the signal connected and the second disconnects it.
void OXUserDefaultsObservationInfo::decrementNumberOfObservers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_numberOfObservers > 0) --m_numberOfObservers;
  if (m_numberOfObservers == 0 && m_callbackConnection) m_callbackConnection->disconnect();
}

// --- OXUserDefaultsObserver -------------------------------------------------

OXUserDefaultsObserver::OXUserDefaultsObserver(std::weak_ptr<OXUserDefaultsObserving> observingDelegate)
    : m_observingDelegate(std::move(observingDelegate)) {}

// Three outcomes: a key path already connected gets one more observer, a new one is connected
// through the delegate, and one that cannot be connected is put on the waiting list. The mutex is
// held during the delegate's registration and is not recursive, so the delegate must not call back
// into this object from there.
void OXUserDefaultsObserver::addObserverForKeyPath(const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (const auto it = m_observationInfos.find(keyPath); it != m_observationInfos.end()) {
    it->second->incrementNumberOfObservers();
    return;
  }
  // The delegate is the object that owns this observer; a strong pointer back to it would keep
  // both alive for ever.
  if (const auto delegate = m_observingDelegate.lock()) {
    OXSettingsConnection connection = delegate->registerDefaultForChangeNotifications(keyPath);
    if (IsLive(connection)) {
      m_observationInfos[keyPath] = std::make_shared<OXUserDefaultsObservationInfo>(keyPath, connection);
      return;
    }
  }
  // The count matters as well as the key path: two observers added now make a count of 2, which
  // the later connection takes over.
  m_deferredObservationKeyPaths.insert(keyPath);
  ++m_deferredObserverCounts[keyPath];
}

void OXUserDefaultsObserver::removeObserverForKeyPath(const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (const auto it = m_observationInfos.find(keyPath); it != m_observationInfos.end()) {
    it->second->decrementNumberOfObservers();
    // The entry goes with its last observer, so that a later add makes a new connection instead of
    // counting on a disconnected one.
    if (it->second->numberOfObservers() == 0) m_observationInfos.erase(it);
    return;
  }
  // Only waiting: the key path stays in the deferred set, one observer fewer.
  if (auto count = m_deferredObserverCounts.find(keyPath); count != m_deferredObserverCounts.end() && count->second > 0)
    --count->second;
}

// May be called repeatedly, for example after each added resolver. Key paths stay in the deferred
// set even once connected, so the checks in the loop, not the set, decide what is still to be
// done.
void OXUserDefaultsObserver::registerDeferredObservationKeyPaths() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto delegate = m_observingDelegate.lock();
  if (!delegate) return;
  for (const std::string& keyPath : m_deferredObservationKeyPaths) {
    const auto existing = m_observationInfos.find(keyPath);
    // A second call must not connect the key again (every change would be
    // announced twice, and the first connection could never be released).
    if (existing != m_observationInfos.end() && IsLive(existing->second->callbackConnection())) continue;
    // A reference into the map, so that the reset below clears the stored count.
    auto& waiting = m_deferredObserverCounts[keyPath];
    if (waiting == 0) continue;  // nobody observes it any more
    OXSettingsConnection connection = delegate->registerDefaultForChangeNotifications(keyPath);
    // Still unresolved: the count is left as it is, and a later call tries again.
    if (!IsLive(connection)) continue;
    // One connection stands for the observers that were waiting: with a count of 3 it takes three
    // removals to disconnect it.
    m_observationInfos[keyPath] = std::make_shared<OXUserDefaultsObservationInfo>(keyPath, connection, waiting);
    waiting = 0;
  }
}

std::shared_ptr<OXUserDefaultsObservationInfo> OXUserDefaultsObserver::observationInfo(
    const std::string& keyPath) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_observationInfos.find(keyPath);
  return it == m_observationInfos.end() ? nullptr : it->second;
}

std::set<std::string> OXUserDefaultsObserver::deferredObservationKeyPaths() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deferredObservationKeyPaths;
}

// --- OXUserDefaultsEnforcedHandler ------------------------------------------

std::shared_ptr<OXUserDefaultsEnforcedHandler> OXUserDefaultsEnforcedHandler::initWithUserDefaults(
    const std::shared_ptr<OXUserDefaults>& userDefaults) {
  // The observer needs a weak pointer to the handler, which exists only once a shared pointer owns
  // the handler. It is therefore created here and not in a constructor.
  auto handler = std::make_shared<OXUserDefaultsEnforcedHandler>();
  handler->m_userDefaults = userDefaults;
  handler->m_observer = std::make_unique<OXUserDefaultsObserver>(
      std::weak_ptr<OXUserDefaultsObserving>(std::static_pointer_cast<OXUserDefaultsObserving>(handler)));
  return handler;
}

// Reports false when the facade is gone, the same answer as for an unknown key.
bool OXUserDefaultsEnforcedHandler::isEnforcedForKey(const std::string& key) {
  const auto facade = m_userDefaults.lock();
  return facade ? facade->isEnforcedForKey(key) : false;
}

// Observers of this object read the enforced state under the setting's own key path, not the
// setting's value.
Object OXUserDefaultsEnforcedHandler::valueForKeyPath(const std::string& keyPath) {
  return Number::WithBool(isEnforcedForKey(keyPath));
}

OXSettingsConnection OXUserDefaultsEnforcedHandler::registerDefaultForChangeNotifications(
    const std::optional<std::string>& key) {
  const auto facade = m_userDefaults.lock();
  // The unconnected object tells the observer that registration failed, and it then puts the key
  // path on its waiting list.
  if (!key || !facade) return std::make_shared<boost::signals2::connection>();
  const std::shared_ptr<oxhelper::ISettings> settings = facade->resolve(*key, nullptr);
  if (!settings) return std::make_shared<boost::signals2::connection>();
  // The slot captures a strong pointer, so the handler stays alive at least as long as the
  // connection does; removing the key's last observer disconnects it.
  std::shared_ptr<OXUserDefaultsEnforcedHandler> self = shared_from_this();
  return std::make_shared<boost::signals2::connection>(settings->ConnectAuxBoolSignal(
      Wide(*key),
      [self](const std::wstring& name, bool) {
        const std::string key = Narrow(name);
        // The flag sent with the signal is ignored; observers that want the state read it through
        // valueForKeyPath. Both messages are sent one after the other because the signal gives a
        // single call per change.
        self->willChangeValueForKey(key);
        self->didChangeValueForKey(key);
      },
      0));
}

// An add must be matched by one removal for the same key path through either overload below. The
// count knows nothing of observer or context, so an unmatched removal could disconnect the signal
// under another observer.
void OXUserDefaultsEnforcedHandler::addObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath,
                                                unsigned options, void* context) {
  m_observer->addObserverForKeyPath(keyPath);
  KeyValueObservable::addObserver(observer, keyPath, options, context);
}

void OXUserDefaultsEnforcedHandler::removeObserver(oxplatform::KeyValueObserver* observer,
                                                   const std::string& keyPath) {
  m_observer->removeObserverForKeyPath(keyPath);
  KeyValueObservable::removeObserver(observer, keyPath);
}

// The context picks the registration in the base class; the count per key path drops by one
// exactly as without it.
void OXUserDefaultsEnforcedHandler::removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath,
                                                   void* context) {
  m_observer->removeObserverForKeyPath(keyPath);
  KeyValueObservable::removeObserver(observer, keyPath, context);
}

void OXUserDefaultsEnforcedHandler::registerDeferredObservationKeyPaths() {
  m_observer->registerDeferredObservationKeyPaths();
}

// --- OXUserDefaults ---------------------------------------------------------

std::shared_ptr<OXUserDefaults> OXUserDefaults::create() {
  auto facade = std::make_shared<OXUserDefaults>();
  facade->init();
  return facade;
}

// Must run when a shared pointer already owns the facade, since shared_from_this throws
// std::bad_weak_ptr otherwise; create() keeps that order. Adding or removing observers before this
// has run would use a null m_observer.
void OXUserDefaults::init() {
  m_enforced = OXUserDefaultsEnforcedHandler::initWithUserDefaults(shared_from_this());
  m_observer = std::make_unique<OXUserDefaultsObserver>(
      std::weak_ptr<OXUserDefaultsObserving>(std::static_pointer_cast<OXUserDefaultsObserving>(shared_from_this())));
}

// The first call creates the facade under the lock, so threads that race get the same object. It
// starts with no resolver added by create(), and keys stay unknown until addSettingsResolver is
// called.
std::shared_ptr<OXUserDefaults> OXUserDefaults::oxUserDefaults() {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (!g_shared) g_shared = create();
  return g_shared;
}

void OXUserDefaults::resetOXUserDefaults() {
  std::shared_ptr<OXUserDefaults> dropped;  // released outside the lock
  // Locals are destroyed in reverse order, so the mutex is released before the facade. Declared
  // the other way round, the facade's destructor would run under the lock. Holders of the old
  // pointer keep it, while the next oxUserDefaults call creates a new facade that needs its
  // resolvers added again.
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  dropped = std::move(g_shared);
}

// The order of adding is the order of precedence in resolve. Observers already waiting are not
// connected here; that takes a call of registerDeferredObservationKeyPaths.
void OXUserDefaults::addSettingsResolver(const std::shared_ptr<OXUserDefaultsSettingsResolving>& resolver) {
  if (!resolver) return;
  std::lock_guard<std::mutex> lock(m_resolverMutex);
  m_settingsResolver.push_back(resolver);
}

// Returns a copy, so that callers run resolver code without holding m_resolverMutex and are not
// disturbed by a resolver added meanwhile.
std::vector<std::shared_ptr<OXUserDefaultsSettingsResolving>> OXUserDefaults::settingsResolver() const {
  std::lock_guard<std::mutex> lock(m_resolverMutex);
  return m_settingsResolver;
}

// The first resolver that knows the key wins, even if a later one knows it too. On a null return
// typeCode is left untouched.
std::shared_ptr<oxhelper::ISettings> OXUserDefaults::resolve(const std::string& key, std::uint32_t* typeCode) const {
  for (const auto& resolver : settingsResolver()) {
    std::uint64_t propertyType = 0;
    if (std::shared_ptr<oxhelper::ISettings> settings = resolver->settingsForProperty(key, &propertyType)) {
      // The type code is the upper half of the 64-bit flags: 0x0000004200000008 gives 0x42, which
      // is 66 and so an int vector.
      if (typeCode != nullptr) *typeCode = static_cast<std::uint32_t>(propertyType >> 32);
      return settings;
    }
  }
  return nullptr;
}

// Nil has several causes: no resolver knows the key, its type code has no Kind, or the getter
// threw, which is the one case that is logged.
Object OXUserDefaults::objectForKey(const std::string& key) {
  std::uint32_t typeCode = 0;
  const auto settings = resolve(key, &typeCode);
  if (!settings) return Object();
  try {
    return ReadValue(KindOf(typeCode), *settings, Wide(key));
  } catch (const std::exception& e) {
    oxhelper::LogException(L"OXUserDefaults::objectForKey", e);
    return Object();
  }
}

// The setting's type decides the conversion, not the object's: the string "42" written to an int
// key is stored as the number 42. An unknown key or a type code without a Kind ends the call
// without a log line.
void OXUserDefaults::setObjectForKey(const Object& value, const std::string& key) {
  std::uint32_t typeCode = 0;
  const auto settings = resolve(key, &typeCode);
  if (!settings) return;
  const std::optional<SettingsValue> converted = ValueFromObject(KindOf(typeCode), value);
  if (!converted) return;
  try {
    // The false means not memory only, so the value is also offered to the storage, and the change
    // is marked as made by the user.
    settings->SetProperty(Wide(key), *converted, false, oxhelper::ChangedByUser);
  } catch (const std::exception& e) {
    // Refusals are the settings' business; the user interface is not told.
    oxhelper::LogException(L"OXUserDefaults::setObjectForKey", e);
  }
}

void OXUserDefaults::removeObjectForKey(const std::string&) {}

std::optional<std::map<std::string, Object>> OXUserDefaults::dictionaryForKey(const std::string&) {
  return std::nullopt;
}

// Converts what GetDomainValue returns, unlike objectForKey with its typed getters. A value whose
// alternative does not match the key's type code therefore comes back as nil.
Object OXUserDefaults::defaultObjectForKey(const std::string& key) {
  std::uint32_t typeCode = 0;
  const auto settings = resolve(key, &typeCode);
  if (!settings) return Object();
  return ObjectFromValue(KindOf(typeCode), settings->GetDomainValue(Wide(key)));
}

// A name known to several resolvers appears once, because the results are merged into a set.
std::set<std::string> OXUserDefaults::knownProperties() {
  std::set<std::string> names;
  for (const auto& resolver : settingsResolver()) {
    std::set<std::string> known = resolver->knownProperies();
    names.insert(known.begin(), known.end());
  }
  return names;
}

bool OXUserDefaults::isEnforcedForKey(const std::string& key) {
  const auto settings = resolve(key, nullptr);
  return settings ? settings->IsEnforced(Wide(key)) : false;
}

// Serves m_observer, which expects an unconnected connection, not null, when the key is missing or
// no settings own it.
OXSettingsConnection OXUserDefaults::registerDefaultForChangeNotifications(const std::optional<std::string>& key) {
  if (!key) return std::make_shared<boost::signals2::connection>();
  const auto settings = resolve(*key, nullptr);
  if (!settings) return std::make_shared<boost::signals2::connection>();
  // The slot owns a strong pointer to the facade. A facade dropped by resetOXUserDefaults thus
  // lives on while one of its key paths is still connected.
  std::shared_ptr<OXUserDefaults> self = shared_from_this();
  return std::make_shared<boost::signals2::connection>(settings->ConnectValueChanged(
      Wide(*key),
      [self](const std::wstring& name, const SettingsValue&) {
        const std::string key = Narrow(name);
        // The new value carried by the signal is not passed on; observers get the key and read the
        // value through the facade.
        self->willChangeValueForKey(key);
        self->didChangeValueForKey(key);
      },
      0));
}

// The settings signal is connected or counted first, then the base class records the observer. For
// a key no resolver knows, the observer is still recorded but hears nothing from the settings
// until the deferred key paths are registered.
void OXUserDefaults::addObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath,
                                 unsigned options, void* context) {
  m_observer->addObserverForKeyPath(keyPath);
  UserDefaults::addObserver(observer, keyPath, options, context);
}

void OXUserDefaults::removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath) {
  m_observer->removeObserverForKeyPath(keyPath);
  UserDefaults::removeObserver(observer, keyPath);
}

// Lowers the same count as the overload without a context, so one added observer must be removed
// through only one of them.
void OXUserDefaults::removeObserver(oxplatform::KeyValueObserver* observer, const std::string& keyPath,
                                    void* context) {
  m_observer->removeObserverForKeyPath(keyPath);
  UserDefaults::removeObserver(observer, keyPath, context);
}

// The facade and the enforced handler keep separate waiting lists, so a key observed on both has
// to be connected on both.
void OXUserDefaults::registerDeferredObservationKeyPaths() {
  m_observer->registerDeferredObservationKeyPaths();
  m_enforced->registerDeferredObservationKeyPaths();
}
