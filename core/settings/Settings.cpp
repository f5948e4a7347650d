/*
 * Passes reads, writes and connections on to one PropertyHandler and adds the steps that need more
 * than a plain call. Changes enter by two paths: SetProperty, which a subclass may override, and
 * the ReceivedSetProperty overloads, which check name and type and then write to the handler
 * directly. Change handlers connected in the constructor copy the client ID and the version into
 * members with their own mutexes, so the cached getters do not ask the handler. Policy values take
 * a separate path through the converter list, which is filled once in the constructor.
 */
#include "core/settings/Settings.h"

#include <boost/format.hpp>

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ObservableProperty.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "core/settings/GlobalSettings.h"
#include "core/settings/LoggingSettings.h"
#include "core/settings/SettingsConverter.h"
#include "core/settings/SettingsDomainPersistent.h"

namespace oxhelper {
namespace {

// Parameters of a received property change.
constexpr std::uint8_t kParamName = 1;
constexpr std::uint8_t kParamValue = 2;
constexpr std::uint8_t kParamValueDescriptor = 5;

// No conversion takes place: a value holding another alternative gives an empty T. A property that
// holds 32-bit integers therefore reads as an empty vector through GetInt64Vector. The result is a
// copy, because callers pass a temporary that ends with their return statement.
template <typename T>
T GetAlternative(const SettingsValue& value) {
  if (const T* held = std::get_if<T>(&value)) return *held;
  return T();
}

std::uint32_t DrawNonZeroRandom() {
  // Taken before the pool is fetched and held across redraws, since the pool is shared by the
  // whole process.
  std::lock_guard lock(ProcessRandomPoolMutex());
  OXAutoSeededRandomPool& pool = GetProcessRandomPool();
  // Starting at 0 makes the loop draw at least once; a drawn 0 is thrown away because
  // EnsureClientIC reads 0 as "no number yet".
  std::uint32_t value = 0;
  while (value == 0) value = pool.GenerateWord32();
  return value;
}

}  // namespace

Settings::Settings(const PropertyFlags& kind, const ConverterList& converters, int reserved) {
  // Comes first, so that the factory is registered by the time the property handler is
  // constructed.
  RegisterSettingsDomainPersistentFactory();
  m_propertyHandler = std::make_shared<PropertyHandler>(kind, reserved);

  // Its place at the front matters: Convert stops at the first result that is not empty, so a
  // subclass converter cannot override the default mapping of "EnableLogging".
  m_converters.push_back(std::make_shared<SettingsConverter>());
  for (const auto& converter : converters) {
    // Null entries are dropped here because the conversion loops dereference each converter
    // without a check.
    if (converter) m_converters.push_back(converter);
  }

  // The global properties have to exist before the code below connects to ClientID and Version and
  // reads them.
  for (const GlobalSettingDefinition& definition : GetGlobalSettingDefinitions()) {
    AddProperty(definition.name, definition.defaultValue, definition.flagWord, definition.typeCode);
  }

  // Connecting comes before the first explicit update. In the opposite order, a change made
  // between the two steps would be missed and the cache would keep the old number. The callback
  // ignores the value it is given and reads the property again.
  m_ownConnections.emplace_back(m_propertyHandler->ConnectIntPropertyChanged(
      GlobalSettingsKeys::ClientID, [this](const std::wstring&, int) { UpdateCachedClientID(); }, ConnectOnly));
  UpdateCachedClientID();
  m_ownConnections.emplace_back(m_propertyHandler->ConnectStringPropertyChanged(
      GlobalSettingsKeys::Version, [this](const std::wstring&, const std::wstring&) { UpdateCachedVersion(); },
      ConnectOnly));
  UpdateCachedVersion();
}

// The property handler is shared through GetPropertyHandler and can outlive this object, while the
// connected lambdas hold a plain this pointer. Clearing the scoped connections disconnects them
// before the cached members are destroyed.
Settings::~Settings() {
  std::lock_guard lock(m_ownConnectionsMutex);
  m_ownConnections.clear();
}

void Settings::AddProperty(const std::wstring& name, const SettingsValue& defaultValue, std::uint32_t flagWord,
                           std::uint32_t typeCode) {
  m_propertyHandler->AddProperty(name, defaultValue, flagWord, typeCode);
}

bool Settings::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter) {
  {
    // The flag is set before the read and stays set when the read returns false, so IsLoaded tells
    // that a load was begun, not that values arrived. The inner block frees the mutex first; it is
    // not recursive, and a callback asking IsLoaded during the load would otherwise lock it twice
    // on one thread.
    std::lock_guard lock(m_loadedMutex);
    m_loaded = true;
  }
  return m_propertyHandler->LoadFromStorage(storage, filter) != 0;
}

bool Settings::IsLoaded() const {
  std::lock_guard lock(m_loadedMutex);
  return m_loaded;
}

std::shared_ptr<Property> Settings::FindProperty(const std::wstring& name) const {
  return m_propertyHandler->FindProperty(name);
}

void Settings::UpdateCachedClientID() {
  const int clientID = m_propertyHandler->GetInt(GlobalSettingsKeys::ClientID);
  // Taken only after the handler has answered, so this mutex is never held during a call into the
  // handler.
  std::lock_guard lock(m_clientIDMutex);
  m_cachedClientID = clientID;
}

void Settings::UpdateCachedVersion() {
  // The string is fetched without the lock and then moved in, which keeps the locked part short.
  std::wstring version = m_propertyHandler->GetString(GlobalSettingsKeys::Version);
  std::lock_guard lock(m_versionMutex);
  m_cachedVersion = std::move(version);
}

int Settings::GetCachedClientID() const {
  std::lock_guard lock(m_clientIDMutex);
  return m_cachedClientID;
}

std::wstring Settings::GetCachedVersion() const {
  // The copy for the caller is made while the lock is held; a returned reference could be read
  // while UpdateCachedVersion replaces the string.
  std::lock_guard lock(m_versionMutex);
  return m_cachedVersion;
}

// ---- connections -----------------------------------------------------------

boost::signals2::connection Settings::ConnectModifySetFun(const std::wstring& name, const ModifySetHook& hook) {
  return m_propertyHandler->ConnectSetInterceptor(name, hook);
}

boost::signals2::connection Settings::ConnectValueChanged(const std::wstring& name,
                                                          const ValueChangedHandler& handler, int mode) {
  return m_propertyHandler->ConnectValueChanged(name, handler, mode);
}

boost::signals2::connection Settings::ConnectIntChanged(const std::wstring& name, const IntChangedHandler& handler,
                                                        int mode) {
  return m_propertyHandler->ConnectIntPropertyChanged(name, handler, mode);
}

boost::signals2::connection Settings::ConnectBoolChanged(const std::wstring& name,
                                                         const BoolChangedHandler& handler, int mode) {
  return m_propertyHandler->ConnectBoolPropertyChanged(name, handler, mode);
}

boost::signals2::connection Settings::ConnectStringChanged(const std::wstring& name,
                                                           const StringChangedHandler& handler, int mode) {
  return m_propertyHandler->ConnectStringPropertyChanged(name, handler, mode);
}

boost::signals2::connection Settings::ConnectEnforcedChanged(const std::wstring& name,
                                                             const BoolChangedHandler& handler, int mode) {
  // Enforcement changes have a bool signal of their own in the handler, separate from the value
  // signals used by the other connect methods.
  return m_propertyHandler->ConnectAuxBoolSignal(name, handler, mode);
}

void Settings::ConnectLoggingSettings() {
  std::vector<boost::signals2::connection> connections =
      ConnectLoggingSettingsHandlers(*this, GetLoggingSettingsTarget());
  // The handlers are connected before the lock is taken; it covers only the list. Stored as scoped
  // connections, they end with this object like the constructor's own.
  std::lock_guard lock(m_ownConnectionsMutex);
  for (auto& connection : connections) m_ownConnections.emplace_back(std::move(connection));
}

// ---- changes ---------------------------------------------------------------

void Settings::SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                           PropertyChangedBy changedBy) {
  m_propertyHandler->SetProperty(name, value, memoryOnly, changedBy);
}

bool MatchesTypeCode(const SettingsValue& value, std::uint32_t typeCode) {
  // Only the low seven bits of the type code count. For example, 0x84 & 0x7F leaves 0x04, so a
  // value whose type flags are 0x04 matches whether or not bit 0x80 is set.
  return SettingsValueTypeFlags(value) == (typeCode & kValueTypeBits);
}

void Settings::ReceivedSetProperty(const std::wstring& name, const SettingsValue& value) {
  if (name.empty()) return;
  // The type is compared only for a defined value and a known property; an undefined value or an
  // unknown name goes on to the handler. HasProperty is asked first, so the flags record is read
  // only for a name that exists.
  if (IsDefined(value) && HasProperty(name) && !MatchesTypeCode(value, GetPropertyFlagsRecord(name).typeCode)) {
    // A lower level logs more: at 200 the message is written, at 400 it is not even formatted.
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"Settings::ReceivedSetProperty(): a value of another type for %1%, ignored") % name,
                   300);
    }
    return;
  }
  try {
    // The handler's set, not the virtual one: a received change is not sent back.
    m_propertyHandler->SetProperty(name, value, false, ChangedByLogic);
  } catch (const SettingsValueTypeError& e) {
    // A type error ends here and the caller gets no sign of it; exceptions of other types pass
    // through.
    if (GetLogLevel() <= 300) LogException(L"Settings::ReceivedSetProperty(): " + name, e);
  }
}

void Settings::ReceivedSetProperty(const BCommand& command) {
  const std::wstring name = command.GetParamString(kParamName).second;
  if (name.empty()) return;
  SettingsValue value;
  try {
    // The value is decoded from two parameters, the data in 2 and its descriptor in 5. A
    // CException from decoding drops the command, leaving the property as it was.
    value = command.GetParamAny(kParamValue, kParamValueDescriptor).second;
  } catch (const CException& e) {
    if (GetLogLevel() <= 300) LogException(L"Settings::ReceivedSetProperty(): " + name, e);
    return;
  }
  // Needed here because the overload called below lets an undefined value through to the handler.
  if (!IsDefined(value)) {
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"Settings::ReceivedSetProperty(): no value for %1%") % name, 300);
    }
    return;
  }
  ReceivedSetProperty(name, value);
}

void Settings::ReceivedSetPropertyContainer(const SettingsIPCContainer& container) {
  for (const auto& [name, entry] : container.properties) {
    // Entries equal to the current value are skipped, so they cause no set. The others are checked
    // one by one, and an entry refused for its type does not stop those after it.
    if (SettingsValueEquals(GetValue(name), entry.first)) continue;
    ReceivedSetProperty(name, entry.first);
  }
}

void Settings::EnsureClientIC() {
  if (GetInt(GlobalSettingsKeys::ClientIC) != 0) return;
  // The cast keeps all 32 bits, so half of the possible draws are stored as negative numbers:
  // 0xFFFFFFFF becomes -1, which still counts as set.
  const auto clientIC = static_cast<std::int32_t>(DrawNonZeroRandom());
  // Uses the virtual SetProperty, unlike the received changes, so a subclass that forwards its
  // changes sees the new number.
  SetProperty(GlobalSettingsKeys::ClientIC, clientIC, false, ChangedByUser);
}

// ---- reading ---------------------------------------------------------------

SettingsValue Settings::GetDomainValue(const std::wstring& name) const { return m_propertyHandler->GetDomainValue(name); }

std::uint64_t Settings::GetPropertyFlags(const std::wstring& name) const {
  return m_propertyHandler->GetPropertyFlags(name).ToUInt64();
}

SettingsValue Settings::GetValue(const std::wstring& name) const { return m_propertyHandler->GetPropertyValue(name); }

std::wstring Settings::GetString(const std::wstring& name) const { return m_propertyHandler->GetString(name); }

int Settings::GetInt(const std::wstring& name) const { return m_propertyHandler->GetInt(name); }

unsigned int Settings::GetUInt(const std::wstring& name) const {
  // Reads the same bits as unsigned: a stored -1 comes back as 4294967295.
  return static_cast<unsigned int>(m_propertyHandler->GetInt(name));
}

std::int64_t Settings::GetInt64(const std::wstring& name) const { return m_propertyHandler->GetInt64(name); }

std::uint64_t Settings::GetUInt64(const std::wstring& name) const {
  // As in GetUInt but with 64 bits, so a negative number comes back as a very large one.
  return static_cast<std::uint64_t>(m_propertyHandler->GetInt64(name));
}

double Settings::GetDouble(const std::wstring& name) const { return m_propertyHandler->GetDouble(name); }

bool Settings::GetBool(const std::wstring& name) const { return m_propertyHandler->GetBool(name); }

ByteArrayTuple Settings::GetByteArrayPtrTuple(const std::wstring& name) const {
  return m_propertyHandler->GetByteArrayPtrTuple(name);
}

std::vector<std::int32_t> Settings::GetIntVector(const std::wstring& name) const {
  // The vector getters go through the virtual GetValue, so a subclass that overrides it changes
  // them too; the scalar getters ask the handler directly.
  return GetAlternative<std::vector<std::int32_t>>(GetValue(name));
}

std::vector<std::int64_t> Settings::GetInt64Vector(const std::wstring& name) const {
  return GetAlternative<std::vector<std::int64_t>>(GetValue(name));
}

std::vector<std::wstring> Settings::GetStringVector(const std::wstring& name) const {
  return GetAlternative<std::vector<std::wstring>>(GetValue(name));
}

std::vector<bool> Settings::GetBoolVector(const std::wstring& name) const {
  return GetAlternative<std::vector<bool>>(GetValue(name));
}

std::vector<ByteArrayTuple> Settings::GetByteArrayVector(const std::wstring& name) const {
  return GetAlternative<std::vector<ByteArrayTuple>>(GetValue(name));
}

bool Settings::HasProperty(const std::wstring& name) const { return m_propertyHandler->HasProperty(name); }

bool Settings::IsEnforced(const std::wstring& name) const { return m_propertyHandler->IsEnforced(name); }

void Settings::ForEachProperty(const PropertyVisitor& visitor, bool lock) const {
  m_propertyHandler->ForEachProperty(visitor, lock);
}

std::wstring Settings::GetSettingsName() const { return m_propertyHandler->GetSettingsName(); }

std::string Settings::GetNonDefaultDomainName() const { return m_propertyHandler->GetNonDefaultDomainName(); }

bool Settings::HasEnforcedDomains() const { return m_propertyHandler->HasEnforcedDomains(); }

// ---- conversion ------------------------------------------------------------

SettingsConversionEntries Settings::Convert(const std::wstring& policyName, const SettingsValue& value,
                                            bool enforce) {
  for (const auto& converter : m_converters) {
    SettingsConversionEntries entries = converter->Convert(policyName, value, enforce);
    // An empty result always means "ask the next one", so a converter cannot claim a policy name
    // and yield nothing for it.
    if (!entries.empty()) return entries;
  }
  return {};
}

SettingsConversionEntries Settings::ConvertOutgoing(const std::wstring& policyName, const SettingsValue& value,
                                                    bool enforce, std::uint32_t extra) {
  for (const auto& converter : m_converters) {
    // Follows the same order as Convert but calls each converter's outgoing form, which may give
    // other entries for the same name.
    SettingsConversionEntries entries = converter->ConvertOutgoing(policyName, value, enforce, extra);
    if (!entries.empty()) return entries;
  }
  return {};
}

}  // namespace oxhelper
