/*
 * Decides for each property whether a change reaches the storage and whether a stored value comes
 * back at load, and keeps the resulting values in memory. A change passes through the store rules,
 * then a typed write or a delete, and last the update in memory. A load runs the other way: rule,
 * typed read, then memory. The type code drives both directions, so the write and read switches
 * have to stay mirror images. Storage errors are logged and do not stop either path, while a value
 * of the wrong type stops a change before memory is touched.
 */
#include "core/settings/SettingsDomainPersistent.h"

#include <sstream>

#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PropertyHandler.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/StorageInterface.h"

namespace oxhelper {
namespace {

using namespace PropertyFlagBits;

constexpr char kPersistentDomainName[] = "Persistent Domain";

// Type codes of the storage forms.
enum : std::uint32_t {
  // The codes are sums of bits. The scalar forms use one bit each, from 1 to 32, and a vector adds
  // 64 to its element's code: 64 + 2 = 66 for an int vector, 64 + 8 = 72 for a string vector.
  kTypeDouble = 1,
  kTypeInt = 2,
  kTypeInt64 = 4,
  kTypeString = 8,
  kTypeBool = 16,
  kTypeByteArray = 32,
  kTypeIntVector = 66,
  kTypeInt64Vector = 68,
  kTypeStringVector = 72,
  kTypeBoolVector = 80,
  kTypeByteArrayVector = 96,
  // The encrypted forms add 128 (Legacy) or 256 (Named) to the plain code: 128 + 8 = 136 and 256 +
  // 8 = 264 for strings, 256 + 64 + 2 = 322 for an int vector. The 256 bit is the one the storage
  // reads to choose the cipher.
  kTypeStringLegacy = 136,
  kTypeStringNamed = 264,
  kTypeByteArrayLegacy = 160,
  kTypeByteArrayNamed = 288,
  kTypeIntVectorLegacy = 194,
  kTypeIntVectorNamed = 322,
  kTypeStringVectorLegacy = 200,
  kTypeStringVectorNamed = 328,
};

void LogStorageException(const wchar_t* context, const std::exception& e) {
  if (GetLogLevel() <= 300) LogException(context, e);
}

// Returns a reference into the given value, so the result is valid only as long as that value
// lives. The alternative must match exactly: an int32 held under type code 4 throws instead of
// being widened.
template <typename T>
const T& Require(const SettingsValue& value, const std::wstring& name, std::uint32_t typeCode) {
  if (const T* held = std::get_if<T>(&value)) return *held;
  throw SettingsValueTypeError(name, typeCode);
}

// Keeps "nothing stored" apart from a stored zero or empty string: an empty optional becomes the
// undefined value, which the load then skips.
template <typename T>
SettingsValue FromOptional(std::optional<T>&& stored) {
  if (!stored) return SettingsValue{};
  return SettingsValue(std::move(*stored));
}

}  // namespace

// The message carries the property name and type code but not the value, so the contents of a
// setting do not end up in a log through this exception.
SettingsValueTypeError::SettingsValueTypeError(const std::wstring& name, std::uint32_t typeCode)
    : std::invalid_argument("SettingsDomainPersistent: value of the wrong type for '" + WString2Utf8(name, true) +
                            "' (type code " + std::to_string(typeCode) + ")") {}

SettingsDomainPersistent::SettingsDomainPersistent(const PropertyFlags& kind)
    : SettingsDomainBase(SettingsDomainPersistentType, kPersistentDomainName, 0, SettingsDomainUuid{}),
      m_kind(kind) {}

SettingsDomainPersistent::~SettingsDomainPersistent() = default;

// The base dump is made before the changed-by lock is taken, so the two are not one snapshot; a
// change in between can show in the second part only.
std::wstring SettingsDomainPersistent::Dump(int verbosity, const NameFilter& filter) const {
  std::wostringstream out;
  out << SettingsDomainBase::Dump(verbosity, filter);
  // Held while the filter runs. The mutex is recursive, so a filter may call GetChangedBy on the
  // same thread.
  std::lock_guard lock(m_changedByMutex);
  for (const auto& [name, changedBy] : m_changedBy) {
    if (filter && !filter(name)) continue;
    out << L"\t\t\t" << name << L": " << (changedBy == ChangedByLogic ? L"ChangedByLogic" : L"ChangedByUser")
        << L"\n";
  }
  return out.str();
}

// Replaces only the remembered pointer. A running SetPropInternal is not affected, because it
// writes to the storage it was given as an argument.
void SettingsDomainPersistent::SetStorage(const std::shared_ptr<StorageInterface>& storage) {
  std::lock_guard lock(m_storageMutex);
  m_storage = storage;
}

// Returns an owning copy, so the caller's storage stays alive even if SetStorage replaces it
// meanwhile. Null until a storage has been set.
std::shared_ptr<StorageInterface> SettingsDomainPersistent::GetStorage() const {
  std::lock_guard lock(m_storageMutex);
  return m_storage;
}

PropertyFlags SettingsDomainPersistent::GetKind() const { return KindSnapshot(); }

// Copies the kind under the lock so that the rules can work on it with no lock held.
PropertyFlags SettingsDomainPersistent::KindSnapshot() const {
  std::lock_guard lock(m_storageMutex);
  return m_kind;
}

// A name without an entry counts as changed by the user. That includes values that came only from
// a load, since loading records no origin.
PropertyChangedBy SettingsDomainPersistent::GetChangedBy(const std::wstring& name) const {
  std::lock_guard lock(m_changedByMutex);
  auto it = m_changedBy.find(name);
  return it == m_changedBy.end() ? ChangedByUser : it->second;
}

void SettingsDomainPersistent::SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy) {
  std::lock_guard lock(m_changedByMutex);
  m_changedBy[name] = changedBy;
}

// This list must agree with the cases in WriteValue and ReadValue. A code added here but not in
// WriteValue would reach its default branch and be dropped without an error.
bool SettingsDomainPersistent::IsStorableTypeCode(std::uint32_t typeCode) {
  switch (typeCode) {
    case kTypeDouble:
    case kTypeInt:
    case kTypeInt64:
    case kTypeString:
    case kTypeBool:
    case kTypeByteArray:
    case kTypeIntVector:
    case kTypeInt64Vector:
    case kTypeStringVector:
    case kTypeBoolVector:
    case kTypeByteArrayVector:
    case kTypeStringLegacy:
    case kTypeStringNamed:
    case kTypeByteArrayLegacy:
    case kTypeByteArrayNamed:
    case kTypeIntVectorLegacy:
    case kTypeIntVectorNamed:
    case kTypeStringVectorLegacy:
    case kTypeStringVectorNamed:
      return true;
    default:
      return false;
  }
}

// ---- change ----------------------------------------------------------------

void SettingsDomainPersistent::SetPropInternal(const std::wstring& name, const PropertyFlags& propertyFlags,
                                               const SettingsValue& newValue, const SettingsValue& current,
                                               const SettingsValue& defaultValue, bool skip, int defaultDomainCount,
                                               const PropertyFlags& kind,
                                               const std::shared_ptr<StorageInterface>& storage,
                                               PropertyChangedBy changedBy) {
  const std::uint32_t pf = propertyFlags.flags;
  const std::uint32_t pt = propertyFlags.typeCode;

  // One common bit in either word is enough: flags 6 and kind flags 4 share the 4. A kind with
  // both words zero matches no property, so its values stay in memory.
  const bool ofThisKind = (pf & kind.flags) != 0 || (pt & kind.typeCode) != 0;
  // Each failed condition only turns off the storage part; the value is still set in memory at the
  // end. The unchanged-value shortcut that follows applies with at most one default domain; with
  // two or more, an equal value is written again.
  bool store = storage && !skip && (pf & kNeverStored) == 0 && ofThisKind && !IsEdition5();
  // Nothing changed.
  if (store && defaultDomainCount <= 1 && SettingsValueEquals(newValue, current)) store = false;
  // A type code without a storage form stays in memory.
  if (store && !IsStorableTypeCode(pt)) store = false;

  if (store) {
    // True when the current edition requires a flag bit that the property lacks. HasValue is asked
    // only for a gated property with kKeepWhenStored, so ordinary changes cost no extra storage
    // access.
    const bool gated = ((pf & kEditions2And3) == 0 && IsEditionIn2_3()) ||
                       ((pf & kEditionsMeetingApp) == 0 && IsEditionMeetingApp()) ||
                       ((pf & kEditions2And3) == 0 && IsEditionGlimmerkitIos());
    // Declared outside the try so that the handler can tell which operation failed; it is set
    // before DeleteValue is called.
    bool deleting = false;
    try {
      // Without its edition bit a property is still written where the storage
      // already holds a value for it, when it carries kKeepWhenStored.
      if (gated && !((pf & kKeepWhenStored) != 0 && storage->HasValue(name))) {
        store = false;
      } else if (defaultDomainCount == 1 && SettingsValueEquals(newValue, defaultValue)) {
        // Back to its default: the entry goes instead of being stored.
        deleting = true;
        // Applies with exactly one default domain. With a count of 0 or 2, a value equal to the
        // default is written like any other.
        storage->DeleteValue(name);
      } else {
        // A SettingsValueTypeError passes the handler below, which catches CException only. It
        // leaves this method before SetValue, so memory keeps the old value and origin.
        WriteValue(*storage, name, propertyFlags, newValue);
      }
    } catch (const CException& e) {
      LogStorageException(deleting ? L"SettingsDomainPersistent::SetPropInternal() DeleteValue"
                                   : L"SettingsDomainPersistent::SetPropInternal() save to storage",
                          e);
    }
  }

  // Reached after a logged storage error too: memory takes the new value although the write
  // failed, and the storage retries the write at its next Synchronize.
  SetValue(name, newValue);
  SetChangedBy(name, changedBy);
}

// Picks the storage operation by type code alone and requires the value to hold the matching
// alternative. ReadValue must undo each form written here.
void SettingsDomainPersistent::WriteValue(StorageInterface& storage, const std::wstring& name,
                                          const PropertyFlags& propertyFlags, const SettingsValue& value) {
  const std::uint32_t pf = propertyFlags.flags;
  const std::uint32_t pt = propertyFlags.typeCode;
  switch (pt) {
    case kTypeDouble: storage.SetDouble(name, Require<double>(value, name, pt)); break;
    case kTypeInt: storage.SetInt(name, Require<std::int32_t>(value, name, pt)); break;
    case kTypeInt64: storage.SetInt64(name, Require<std::int64_t>(value, name, pt)); break;
    case kTypeString: storage.SetString(name, Require<std::wstring>(value, name, pt)); break;
    // Booleans have no storage form of their own and are kept as the integers 1 and 0.
    case kTypeBool: storage.SetInt(name, Require<bool>(value, name, pt) ? 1 : 0); break;
    case kTypeByteArray: storage.SetByteArray(name, Require<ByteArrayTuple>(value, name, pt)); break;
    case kTypeIntVector: storage.SetIntVector(name, Require<std::vector<std::int32_t>>(value, name, pt)); break;
    case kTypeInt64Vector:
      storage.SetInt64Vector(name, Require<std::vector<std::int64_t>>(value, name, pt));
      break;
    case kTypeStringVector:
      storage.SetStringVector(name, Require<std::vector<std::wstring>>(value, name, pt));
      break;
    case kTypeBoolVector: storage.SetBoolVector(name, Require<std::vector<bool>>(value, name, pt)); break;
    case kTypeByteArrayVector:
      storage.SetByteArrayVector(name, Require<std::vector<ByteArrayTuple>>(value, name, pt));
      break;
    // Both encrypted codes share one call; the type code is passed along because the storage
    // chooses the cipher from it.
    case kTypeStringLegacy:
    case kTypeStringNamed:
      storage.SaveEncryptedString(name, Require<std::wstring>(value, name, pt), pf, pt);
      break;
    case kTypeByteArrayLegacy:
    case kTypeByteArrayNamed:
      storage.SaveEncryptedByteArray(name, Require<ByteArrayTuple>(value, name, pt), pf, pt);
      break;
    case kTypeIntVectorLegacy:
    case kTypeIntVectorNamed:
      storage.SaveEncryptedIntVector(name, Require<std::vector<std::int32_t>>(value, name, pt), pf, pt);
      break;
    case kTypeStringVectorLegacy:
    case kTypeStringVectorNamed:
      storage.SaveEncryptedStringVector(name, Require<std::vector<std::wstring>>(value, name, pt), pf, pt);
      break;
    default:
      break;
  }
}

// ---- load ------------------------------------------------------------------

bool SettingsDomainPersistent::IsLoadedFromStorage(const PropertyFlags& propertyFlags, const PropertyFlags& filter,
                                                   const PropertyFlags& kind) {
  const std::uint32_t pf = propertyFlags.flags;
  // The filter excludes: a property carrying all its bits is skipped. A zero filter has to be
  // tested first, since it stands for no exclusion.
  if (!filter.IsZero() && propertyFlags.ContainsAll(filter)) return false;
  // The kind works the opposite way: its bits must all be present.
  if (!propertyFlags.ContainsAll(kind)) return false;
  if ((pf & kNeverRead) != 0) return false;
  if (IsEdition5() && (pf & kEdition5Read) == 0) return false;
  if (IsEdition26() && (pf & kEdition26Read) == 0) return false;
  // kKeepWhenStored is accepted in place of the edition bit, matching the store rule that keeps
  // updating such a value once the storage holds it.
  if (IsEditionIn2_3() && (pf & (kEditions2And3 | kKeepWhenStored)) == 0) return false;
  if (IsEditionMeetingApp() && (pf & (kEditionsMeetingApp | kKeepWhenStored)) == 0) return false;
  return true;
}

SettingsValue SettingsDomainPersistent::ReadValue(StorageInterface& storage, const std::wstring& name,
                                                  const PropertyFlags& propertyFlags) {
  const std::uint32_t pf = propertyFlags.flags;
  const std::uint32_t pt = propertyFlags.typeCode;
  switch (pt) {
    case kTypeDouble: return FromOptional(storage.GetDouble(name));
    case kTypeInt: return FromOptional(storage.GetInt(name));
    case kTypeInt64: return FromOptional(storage.GetInt64(name));
    case kTypeString: return FromOptional(storage.GetString(name));
    case kTypeBool: {
      std::optional<std::int32_t> stored = storage.GetInt(name);
      // Without this test a missing boolean would turn into a defined false and hide the default.
      if (!stored) return SettingsValue{};
      // Any number other than zero reads as true, so a stored 2 gives true as well.
      return SettingsValue(*stored != 0);
    }
    case kTypeByteArray: return FromOptional(storage.GetByteArray(name));
    case kTypeIntVector: return FromOptional(storage.GetIntVector(name));
    case kTypeInt64Vector: return FromOptional(storage.GetInt64Vector(name));
    case kTypeStringVector: return FromOptional(storage.GetStringVector(name));
    case kTypeBoolVector: return FromOptional(storage.GetBoolVector(name));
    case kTypeByteArrayVector: return FromOptional(storage.GetByteArrayVector(name));
    case kTypeStringLegacy:
    case kTypeStringNamed:
      return FromOptional(storage.LoadEncryptedString(name, pf, pt));
    case kTypeByteArrayLegacy:
    case kTypeByteArrayNamed:
      return FromOptional(storage.LoadEncryptedByteArray(name, pf, pt));
    case kTypeIntVectorLegacy:
    case kTypeIntVectorNamed:
      return FromOptional(storage.LoadCryptedIntVector(name, pf, pt));
    case kTypeStringVectorLegacy:
    case kTypeStringVectorNamed:
      return FromOptional(storage.LoadCryptedStringVector(name, pf, pt));
    default:
      return SettingsValue{};
  }
}

bool SettingsDomainPersistent::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage,
                                               const PropertyFlags& filter,
                                               const std::shared_ptr<PropertyHandler>& handler) {
  // Done before the null check, so loading with a null storage detaches the previous one and
  // returns false.
  SetStorage(storage);
  const PropertyFlags kind = KindSnapshot();
  if (!storage) return false;

  try {
    // A failure here is logged and the properties are read all the same.
    storage->BeginLoad();
  } catch (const CException& e) {
    LogStorageException(L"SettingsDomainPersistent::LoadFromStorage() load from storage", e);
  }

  if (handler) {
    handler->ForEachProperty(
        [&](const std::wstring& name, const PropertyFlags& propertyFlags, const SettingsValue&) {
          if (!IsLoadedFromStorage(propertyFlags, filter, kind)) return;
          SettingsValue stored;
          try {
            stored = ReadValue(*storage, name, propertyFlags);
          } catch (const CException& e) {
            // Reads are not expected to throw; one that does counts as absent.
            LogStorageException(L"SettingsDomainPersistent::LoadFromStorage() load from storage", e);
            // Leaves only the lambda: this property is skipped and the loop goes on with the next.
            return;
          }
          // Goes straight to SetValue, so a load neither writes back to the storage nor alters the
          // changed-by record. An absent value leaves whatever memory already holds.
          if (IsDefined(stored)) SetValue(name, stored);
        },
        false);
  }

  try {
    storage->Synchronize();
  } catch (const CException& e) {
    LogStorageException(L"SettingsDomainPersistent::LoadFromStorage() load from storage", e);
  }
  // True means that a storage was given, even if single steps failed and were logged.
  return true;
}

// ---- factory ---------------------------------------------------------------

void RegisterSettingsDomainPersistentFactory() {
  // Each call of the factory makes a separate domain for the given kind; the integer argument is
  // ignored.
  PropertyHandler::SetPersistentDomainFactory(
      [](const PropertyFlags& kind, int) -> std::shared_ptr<ISettingsDomainPersistent> {
        return std::make_shared<SettingsDomainPersistent>(kind);
      });
}

}  // namespace oxhelper
