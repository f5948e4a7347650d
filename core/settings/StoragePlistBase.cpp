/*
 * Stores typed settings as property-list nodes in a shared preferences domain, where a backslash
 * in a name descends into nested dictionaries. Setters build a node and pass it to Write, which
 * changes the domain and synchronises under the domain's mutex. Getters take a copy from Read and
 * convert it after the lock is released; a node of an unsuitable type reads as absent. The helpers
 * with Locked in their name rely on the caller holding that mutex. Failures are gathered under the
 * lock and logged or thrown once it is let go.
 */
#include "core/settings/StoragePlistBase.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace oxhelper {

namespace {

using oxplatform::PlistPtr;

constexpr char kPathSeparator = '\\';

// Returns at least one component and keeps empty ones, so callers may use front() and back()
// unchecked: "a\b" gives {"a", "b"}, "a\" gives {"a", ""} and "" gives {""}.
std::vector<std::string> SplitPath(const std::string& key) {
  std::vector<std::string> components;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = key.find(kPathSeparator, start);
    if (end == std::string::npos) {
      components.push_back(key.substr(start));
      return components;
    }
    components.push_back(key.substr(start, end - start));
    start = end + 1;
  }
}

// Null counts as no dictionary, so the result of a failed lookup can be passed straight in.
bool IsDict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

// Sets (value) or removes (null) the path below the first component in the
// domain; the caller holds the domain's lock and synchronises. Empty, or why
// the domain refused the value (nothing changed then).
std::string SetPathLocked(oxplatform::PreferencesDomain& domain, const std::vector<std::string>& components,
                          PlistPtr value) {
  // All edits below are made on this copy. The domain sees them only through the SetValue or
  // RemoveValue at the end, which is why an early return or a refusal leaves the stored value as
  // it was.
  PlistPtr top = domain.CopyValue(components.front());
  if (!IsDict(top.get())) {
    // Removing below a first component that holds no dictionary leaves it alone.
    if (!value) return {};
    // When storing, a first component that holds something else, such as an integer, is replaced
    // by a dictionary.
    top.reset(plist_new_dict());
  }

  // The dictionaries along the path, top first.
  std::vector<plist_t> chain{top.get()};
  // Stops before the last component, which names the value and not a dictionary. chain[i] is the
  // dictionary reached through components[i]: for a\b\c the chain ends as the dictionaries of a
  // and b.
  for (std::size_t i = 1; i + 1 < components.size(); ++i) {
    plist_t parent = chain.back();
    plist_t child = plist_dict_get_item(parent, components[i].c_str());
    if (!IsDict(child)) {
      if (!value) {
        // Nothing stored below here: nothing to remove.
        chain.clear();
        // Leaves only the loop; the emptied chain tells the code below that there is nothing to
        // do.
        break;
      }
      // The parent takes ownership of the new node and drops any non-dictionary that was in the
      // way. The child is then looked up again as a borrowed pointer, valid as long as top lives.
      plist_dict_set_item(parent, components[i].c_str(), plist_new_dict());
      child = plist_dict_get_item(parent, components[i].c_str());
    }
    chain.push_back(child);
  }
  if (chain.empty()) return {};

  const std::string& last = components.back();
  if (value) {
    // The dictionary takes ownership, hence release(); freeing the node here as well would be a
    // double free.
    plist_dict_set_item(chain.back(), last.c_str(), value.release());
  } else if (plist_dict_get_item(chain.back(), last.c_str())) {
    plist_dict_remove_item(chain.back(), last.c_str());
  }

  // Dictionaries left empty along the path go, innermost first.
  for (std::size_t i = chain.size() - 1; i >= 1; --i) {
    // Removing a\b\c when c was the only entry of b also takes b out of a. The first dictionary
    // with entries ends the walk, since its parents then hold something too. After a store the
    // innermost one holds the new value, so nothing is pruned. Index 0 has no parent in the chain
    // and is handled below.
    if (plist_dict_get_size(chain[i]) != 0) break;
    plist_dict_remove_item(chain[i - 1], components[i].c_str());
  }

  // Reached only by removals: the last value below the first component is gone, so the top-level
  // key goes too instead of staying as an empty dictionary.
  if (plist_dict_get_size(top.get()) == 0) {
    domain.RemoveValue(components.front());
    return {};
  }
  std::string refused;
  if (!domain.SetValue(components.front(), std::move(top), &refused)) return refused;
  return {};
}

// Sets or removes the value of a name (a top-level key or a path); the caller
// holds the domain's lock. Empty, or why the value was refused.
std::string SetNameLocked(oxplatform::PreferencesDomain& domain, const std::string& key, PlistPtr value) {
  if (key.find(kPathSeparator) != std::string::npos) return SetPathLocked(domain, SplitPath(key), std::move(value));
  std::string refused;
  if (!value) {
    // Null means remove, as in SetPathLocked.
    domain.RemoveValue(key);
  } else if (!domain.SetValue(key, std::move(value), &refused)) {
    return refused;
  }
  return {};
}

// What went wrong in a synchronise, for the log and for exceptions.
std::string DescribeSyncFailure(const oxplatform::PreferencesSyncReport& report) {
  std::string text = report.error;
  if (!report.movedAside.empty()) {
    text += "; the file was moved aside to " + report.movedAside.string();
    if (report.written) text += " and the values in memory were written in its place";
  }
  // Both additions can appear together: a file moved aside whose replacement was not written gives
  // the error, the new location and the note that the changes stay pending.
  if (!report.written) text += "; the changes stay pending";
  return text;
}

// Logs a synchronise that did not go through; the caller holds no lock.
void LogSyncFailure(const oxplatform::PreferencesSyncReport& report) {
  if (report.Ok() || GetLogLevel() > 400) return;
  LogText(L"StoragePlistBase::Synchronize(): " + StringToWString(DescribeSyncFailure(report)), 400);
}

PlistPtr ReadPathLocked(const oxplatform::PreferencesDomain& domain, const std::vector<std::string>& components) {
  PlistPtr top = domain.CopyValue(components.front());
  // A plain name has one component, and the copy is handed on whatever its type.
  if (components.size() == 1) return top;
  if (!IsDict(top.get())) return nullptr;
  plist_t node = top.get();
  for (std::size_t i = 1; i < components.size(); ++i) {
    // Catches a path that goes on below a plain value: a\b\c is absent when b holds a string.
    if (!IsDict(node)) return nullptr;
    node = plist_dict_get_item(node, components[i].c_str());
    if (!node) return nullptr;
  }
  // node belongs to top, which is freed on return, so the caller needs a copy of its own.
  return oxplatform::PlistCopy(node);
}

// A number as signed 64-bit; none for other nodes and for reals that are no
// whole number in range.
std::optional<std::int64_t> NumberAsInt64(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Undoes the cast in NewInt: -1 is stored as 18446744073709551615 and comes back as -1.
      return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      // The upper bound is exclusive because 2^63 is a double but does not fit the type, and
      // casting it would be undefined. The lower bound, -2^63, does fit. So 3.0 gives 3, while
      // 3.5, NaN and infinity give none.
      if (!std::isfinite(value) || value != std::trunc(value) || value < -9223372036854775808.0 ||
          value >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value);
    }
    default:
      return std::nullopt;
  }
}

// Out-of-range numbers read as absent instead of wrapping: 2147483648 gives none.
std::optional<std::int32_t> NumberAsInt32(plist_t node) {
  const std::optional<std::int64_t> value = NumberAsInt64(node);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

PlistPtr NewInt(std::int64_t value) { return PlistPtr(plist_new_uint(static_cast<uint64_t>(value))); }

PlistPtr NewString(const std::wstring& value) { return PlistPtr(plist_new_string(WStringToString(value).c_str())); }

PlistPtr NewData(const ByteArrayTuple& value) {
  const std::string_view bytes = ByteArrayView(value);
  return PlistPtr(plist_new_data(bytes.data(), bytes.size()));
}

std::optional<std::wstring> NodeAsString(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  // A null pointer becomes an empty string, so a string node still reads as present.
  return StringToWString(std::string_view(text ? text : "", text ? length : 0));
}

std::optional<ByteArrayTuple> NodeAsData(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  // The length is forced to 0 when there are no bytes, so empty data also counts as a present
  // value.
  return MakeByteArrayTuple(bytes, bytes ? length : 0);
}

// Empty when the file can hold every character of the text; else why not. A
// lone surrogate would otherwise be dropped on the way to UTF-8 and the text
// stored altered.
std::string WideTextProblem(const std::wstring& text) {
  const std::optional<std::uint32_t> bad = FirstNonScalarValue(text);
  if (!bad) return {};
  char name[16];
  // Pads to at least four digits, so 0x1 becomes U+0001. The longest 32-bit result has ten
  // characters and fits the buffer.
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(*bad));
  return std::string("the character ") + name + ", which XML cannot hold";
}

// Throws before any lock is taken or node changed. name identifies the setting, while what says
// whether its key or its text holds the bad character.
void RefuseWideText(const std::wstring& name, const std::wstring& text, const char* what) {
  const std::string problem = WideTextProblem(text);
  if (problem.empty()) return;
  throw CException("StoragePlistBase::Write(): " + WString2Utf8(name, true) + " not stored: " + what + " with " +
                   problem);
}

// Elements that convert turns down are left out without notice, so the result can be shorter than
// the array: read as integers, {1, "x", 3} gives {1, 3}. An empty array gives an empty vector, not
// an absent value.
template <typename T, typename Convert>
std::optional<std::vector<T>> ReadArray(plist_t node, Convert convert) {
  if (!node || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
  std::vector<T> values;
  const uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<T> element = convert(plist_array_get_item(node, i));
    if (element) values.push_back(std::move(*element));
  }
  return values;
}

// Each element is released into the array, which owns it from then on and frees it with itself.
template <typename T, typename Make>
PlistPtr MakeArray(const std::vector<T>& values, Make make) {
  PlistPtr array(plist_new_array());
  for (const auto& value : values) {
    PlistPtr element = make(value);
    if (element) plist_array_append_item(array.get(), element.release());
  }
  return array;
}

}  // namespace

// The first synchronise comes before the migration so that it works on the file's keys; the second
// sends out what it moved. One lock spans all three steps, so no other holder of the mutex gets in
// between. Failures are only logged here and do not stop construction.
StoragePlistBase::StoragePlistBase(const std::string& identifier, const std::string& user, const std::string& host)
    : m_user(user),
      m_host(host),
      m_identifier(identifier),
      m_domain(oxplatform::PreferencesDomain::ForIdentifier(identifier)) {
  oxplatform::PreferencesSyncReport first;
  oxplatform::PreferencesSyncReport second;
  std::vector<std::string> unmigrated;
  {
    std::lock_guard<std::recursive_mutex> lock(m_domain->Mutex());
    first = m_domain->Synchronize();
    unmigrated = MigrateFlatPathKeys();
    second = m_domain->Synchronize();
  }
  LogSyncFailure(first);
  LogSyncFailure(second);
  for (const std::string& problem : unmigrated) {
    if (GetLogLevel() <= 300) LogText(L"StoragePlistBase: key left as it is: " + StringToWString(problem), 300);
  }
}

StoragePlistBase::~StoragePlistBase() = default;

// Turns a flat key "a\b" holding 5 into a key "a" whose dictionary has b = 5, replacing a value
// already stored at that path. The loop runs over a copied key list because it adds and removes
// keys as it goes.
std::vector<std::string> StoragePlistBase::MigrateFlatPathKeys() {
  std::vector<std::string> refused;
  for (const std::string& key : m_domain->CopyKeyList()) {
    if (key.find(kPathSeparator) == std::string::npos) continue;
    PlistPtr value = m_domain->CopyValue(key);
    // A null passed on to SetPathLocked would mean removal and delete the value at that path.
    if (!value) continue;
    // The flat key goes only once its value has a place below the path.
    std::string problem = SetPathLocked(*m_domain, SplitPath(key), std::move(value));
    if (problem.empty()) {
      // Cannot hit the value just placed: that sits under the first component, which contains no
      // separator and so is a different key.
      m_domain->RemoveValue(key);
    } else {
      refused.push_back(std::move(problem));
    }
  }
  return refused;
}

// Reports failure through the result, where Write throws for the same report.
bool StoragePlistBase::Synchronize() {
  oxplatform::PreferencesSyncReport report;
  {
    std::lock_guard<std::recursive_mutex> lock(m_domain->Mutex());
    report = m_domain->Synchronize();
  }
  LogSyncFailure(report);
  return report.Ok();
}

void StoragePlistBase::Write(const std::wstring& name, PlistPtr value) {
  RefuseWideText(name, name, "a key");
  const std::string key = WStringToString(name);
  std::string refused;
  oxplatform::PreferencesSyncReport report;
  {
    std::lock_guard<std::recursive_mutex> lock(m_domain->Mutex());
    refused = SetNameLocked(*m_domain, key, std::move(value));
    // Runs under the same lock as the change, and only if the domain accepted it.
    if (refused.empty()) report = m_domain->Synchronize();
  }
  if (!refused.empty()) throw CException("StoragePlistBase::Write(): " + key + " not stored: " + refused);
  LogSyncFailure(report);
  if (!report.Ok()) throw CException("StoragePlistBase::Write(): " + DescribeSyncFailure(report));
}

PlistPtr StoragePlistBase::Read(const std::wstring& name) const {
  // No key the file holds has such a character: nothing is read under another name.
  if (!WideTextProblem(name).empty()) return nullptr;
  const std::string key = WStringToString(name);
  std::lock_guard<std::recursive_mutex> lock(m_domain->Mutex());
  // A name without a separator splits into one component, so this covers plain keys as well.
  return ReadPathLocked(*m_domain, SplitPath(key));
}

// The value is widened with its sign, so a negative number set here reads the same through
// GetInt64.
void StoragePlistBase::SetInt(const std::wstring& name, std::int32_t value) { Write(name, NewInt(value)); }

std::optional<std::int32_t> StoragePlistBase::GetInt(const std::wstring& name) {
  // The temporary from Read lives until the end of the full expression, so the raw pointer stays
  // valid during the conversion. The other one-line getters depend on this too.
  return NumberAsInt32(Read(name).get());
}

void StoragePlistBase::SetInt64(const std::wstring& name, std::int64_t value) { Write(name, NewInt(value)); }

std::optional<std::int64_t> StoragePlistBase::GetInt64(const std::wstring& name) {
  return NumberAsInt64(Read(name).get());
}

void StoragePlistBase::SetDouble(const std::wstring& name, double value) {
  Write(name, PlistPtr(plist_new_real(value)));
}

// Accepts integer nodes as well, read as signed, so -3 set with SetInt gives -3.0. Integers beyond
// 2^53 may be rounded.
std::optional<double> StoragePlistBase::GetDouble(const std::wstring& name) {
  const PlistPtr node = Read(name);
  if (!node) return std::nullopt;
  if (plist_get_node_type(node.get()) == PLIST_REAL) {
    double value = 0;
    plist_get_real_val(node.get(), &value);
    return value;
  }
  if (plist_get_node_type(node.get()) == PLIST_UINT) {
    uint64_t value = 0;
    plist_get_uint_val(node.get(), &value);
    return static_cast<double>(static_cast<std::int64_t>(value));
  }
  return std::nullopt;
}

void StoragePlistBase::SetString(const std::wstring& name, const std::wstring& value) {
  // The text is checked here because Write sees only the finished node, where a dropped character
  // no longer shows.
  RefuseWideText(name, value, "a string");
  Write(name, NewString(value));
}

std::optional<std::wstring> StoragePlistBase::GetString(const std::wstring& name) {
  return NodeAsString(Read(name).get());
}

void StoragePlistBase::SetByteArray(const std::wstring& name, const ByteArrayTuple& value) {
  Write(name, NewData(value));
}

std::optional<ByteArrayTuple> StoragePlistBase::GetByteArray(const std::wstring& name) {
  return NodeAsData(Read(name).get());
}

void StoragePlistBase::SetStringVector(const std::wstring& name, const std::vector<std::wstring>& value) {
  // Checks all elements before anything is built, so one bad string refuses the whole vector and
  // the stored one stays.
  for (const std::wstring& element : value) RefuseWideText(name, element, "a string");
  Write(name, MakeArray(value, NewString));
}

void StoragePlistBase::SetIntVector(const std::wstring& name, const std::vector<std::int32_t>& value) {
  Write(name, MakeArray(value, [](std::int32_t v) { return NewInt(v); }));
}

void StoragePlistBase::SetInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value) {
  Write(name, MakeArray(value, NewInt));
}

void StoragePlistBase::SetBoolVector(const std::wstring& name, const std::vector<bool>& value) {
  PlistPtr array(plist_new_array());
  for (bool element : value) plist_array_append_item(array.get(), plist_new_bool(element ? 1 : 0));
  Write(name, std::move(array));
}

void StoragePlistBase::SetByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value) {
  Write(name, MakeArray(value, NewData));
}

std::optional<std::vector<std::wstring>> StoragePlistBase::GetStringVector(const std::wstring& name) {
  return ReadArray<std::wstring>(Read(name).get(), NodeAsString);
}

std::optional<std::vector<std::int32_t>> StoragePlistBase::GetIntVector(const std::wstring& name) {
  return ReadArray<std::int32_t>(Read(name).get(), NumberAsInt32);
}

std::optional<std::vector<std::int64_t>> StoragePlistBase::GetInt64Vector(const std::wstring& name) {
  return ReadArray<std::int64_t>(Read(name).get(), NumberAsInt64);
}

std::optional<std::vector<bool>> StoragePlistBase::GetBoolVector(const std::wstring& name) {
  return ReadArray<bool>(Read(name).get(), oxplatform::PlistAsFlag);
}

std::optional<std::vector<ByteArrayTuple>> StoragePlistBase::GetByteArrayVector(const std::wstring& name) {
  return ReadArray<ByteArrayTuple>(Read(name).get(), NodeAsData);
}

bool StoragePlistBase::DeleteValue(const std::wstring& name) {
  // Removing an absent name also succeeds; failure shows as an exception from Write, never as
  // false.
  Write(name, nullptr);
  return true;
}

// Any node type counts, so this can be true while a typed getter returns none. After storing a\b,
// the name a has a value too: its dictionary.
bool StoragePlistBase::HasValue(const std::wstring& name) { return Read(name) != nullptr; }

// Derived from the user alone: 1 for any user, 2 for the current user, 0 for other strings. The
// host plays no part.
int StoragePlistBase::GetScope() {
  if (m_user == oxplatform::kPreferencesAnyUser) return 1;
  if (m_user == oxplatform::kPreferencesCurrentUser) return 2;
  return 0;
}

}  // namespace oxhelper
