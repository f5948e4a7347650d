/*
 * Keeps typed values by key in one map and tells observers about changes. Typed getters read
 * through objectForKey and convert what they find; typed setters wrap their value and go through
 * setObjectForKey, which makes the change and then sends the notice. Numbers live in a signed,
 * unsigned or real store that decides how they convert, and URLs are kept as path text or as
 * marked archive bytes. Values and observations have separate mutexes, and observers are called
 * with neither held by the notifying code.
 */
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/AppHome.h"

namespace oxplatform {

namespace {

// Drops the fraction and clamps to the range of T, because casting a double that is out of range
// is undefined. For int32, -2.9 gives -2 and 3e9 gives 2147483647; NaN gives 0.
template <typename T>
T SaturatingFromDouble(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The largest 64-bit values round up to a power of two as doubles, so equality must clamp too:
  // that power itself no longer fits T.
  if (truncated >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(truncated);
}

// The archive: this marker, then the URL's absolute text.
constexpr std::string_view kUrlArchivePrefix("NSKeyedArchiver\0NSURL\0", 22);

}  // namespace

// --- Number -----------------------------------------------------------------

Number Number::WithBool(bool value) {
  // The kind remembers that this was a bool, while the value sits in the signed store as 0 or 1.
  Number n(Kind::Bool, Store::Signed);
  n.m_signed = value ? 1 : 0;
  return n;
}
Number Number::WithInt(std::int32_t value) {
  Number n(Kind::Int, Store::Signed);
  n.m_signed = value;
  return n;
}
Number Number::WithLongLong(std::int64_t value) {
  Number n(Kind::LongLong, Store::Signed);
  n.m_signed = value;
  return n;
}
Number Number::WithInteger(std::int64_t value) {
  Number n(Kind::Integer, Store::Signed);
  n.m_signed = value;
  return n;
}
Number Number::WithUnsignedInt(std::uint32_t value) {
  Number n(Kind::UnsignedInt, Store::Unsigned);
  n.m_unsigned = value;
  return n;
}
Number Number::WithUnsignedInteger(std::uint64_t value) {
  Number n(Kind::UnsignedInteger, Store::Unsigned);
  n.m_unsigned = value;
  return n;
}
Number Number::WithFloat(float value) {
  Number n(Kind::Float, Store::Real);
  n.m_real = value;
  return n;
}
Number Number::WithDouble(double value) {
  Number n(Kind::Double, Store::Real);
  n.m_real = value;
  return n;
}

bool Number::boolValue() const {
  switch (m_store) {
    case Store::Signed: return m_signed != 0;
    case Store::Unsigned: return m_unsigned != 0;
    // NaN compares unequal to 0.0, so it needs its own test to count as false.
    case Store::Real: return m_real != 0.0 && !std::isnan(m_real);
  }
  return false;
}

std::int64_t Number::longLongValue() const {
  switch (m_store) {
    case Store::Signed: return m_signed;
    case Store::Unsigned: return static_cast<std::int64_t>(m_unsigned);  // two's complement, as the platform
    case Store::Real: return SaturatingFromDouble<std::int64_t>(m_real);
  }
  return 0;
}

std::int32_t Number::intValue() const {
  // Reals clamp, whereas integers keep their low 32 bits: a stored integer 4294967297 reads as 1,
  // a real of that size as 2147483647.
  if (m_store == Store::Real) return SaturatingFromDouble<std::int32_t>(m_real);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(longLongValue())));
}

std::uint64_t Number::unsignedIntegerValue() const {
  switch (m_store) {
    case Store::Signed: return static_cast<std::uint64_t>(m_signed);
    case Store::Unsigned: return m_unsigned;
    // A negative real is first clamped as a signed value and then wrapped, so -1.0 gives
    // 18446744073709551615, the same as a stored integer -1.
    case Store::Real: return m_real < 0 ? static_cast<std::uint64_t>(SaturatingFromDouble<std::int64_t>(m_real))
                                        : SaturatingFromDouble<std::uint64_t>(m_real);
  }
  return 0;
}

// Keeps the low 32 bits for reals as well: 5e9 gives 705032704, not the largest value.
std::uint32_t Number::unsignedIntValue() const { return static_cast<std::uint32_t>(unsignedIntegerValue()); }

double Number::doubleValue() const {
  switch (m_store) {
    case Store::Signed: return static_cast<double>(m_signed);
    case Store::Unsigned: return static_cast<double>(m_unsigned);
    case Store::Real: return m_real;
  }
  return 0.0;
}

float Number::floatValue() const { return static_cast<float>(doubleValue()); }

// Compares values, not kinds, so a bool true equals an integer 1. If either side is real both are
// compared as doubles, where integers beyond 2^53 may lose their low digits.
bool operator==(const Number& a, const Number& b) {
  if (a.m_store == Number::Store::Real || b.m_store == Number::Store::Real) return a.doubleValue() == b.doubleValue();
  if (a.m_store == b.m_store) return a.m_store == Number::Store::Signed ? a.m_signed == b.m_signed
                                                                      : a.m_unsigned == b.m_unsigned;
  const Number& s = a.m_store == Number::Store::Signed ? a : b;
  const Number& u = a.m_store == Number::Store::Signed ? b : a;
  // Without the sign test, -1 would equal 18446744073709551615 after the cast.
  return s.m_signed >= 0 && static_cast<std::uint64_t>(s.m_signed) == u.m_unsigned;
}

// --- URL --------------------------------------------------------------------

URL URL::FileURLWithPath(const std::string& path) {
  URL url;
  url.m_scheme = "file";
  url.m_absolute = "file://" + path;
  return url;
}

URL URL::URLWithString(const std::string& text) {
  URL url;
  url.m_absolute = text;
  const auto colon = text.find(':');
  // A colon at the very start leaves the scheme empty. The scheme is lower-cased for comparison,
  // while the absolute text keeps its spelling.
  if (colon != std::string::npos && colon > 0) {
    url.m_scheme = text.substr(0, colon);
    std::transform(url.m_scheme.begin(), url.m_scheme.end(), url.m_scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return url;
}

std::string URL::path() const {
  if (!isFileURL()) return std::string();
  std::string rest = m_absolute.substr(m_absolute.find(':') + 1);
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    const auto slash = rest.find('/');
    rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  }
  return rest;
}

Data ArchivedDataWithURL(const URL& url) {
  // The marker is copied by its length of 22 bytes, so the NUL bytes inside it are kept.
  const std::string archive = std::string(kUrlArchivePrefix) + url.absoluteString();
  return Data(archive.begin(), archive.end());
}

std::optional<URL> UnarchiveURL(const Data& data) {
  // The size test comes first, since the comparison reads as many bytes as the marker has.
  if (data.size() < kUrlArchivePrefix.size() ||
      !std::equal(kUrlArchivePrefix.begin(), kUrlArchivePrefix.end(), data.begin()))
    return std::nullopt;
  return URL::URLWithString(std::string(data.begin() + kUrlArchivePrefix.size(), data.end()));
}

std::string AbbreviatingWithTildeInPath(const std::string& path) {
  const std::string home = AppHome::Root().string();
  if (home.empty() || path.rfind(home, 0) != 0) return path;
  if (path.size() == home.size()) return "~";
  // The home must end at a separator: with home "/home/app", "/home/apple/x" is left alone.
  if (path[home.size()] != '/') return path;
  return "~" + path.substr(home.size());
}

std::string ExpandingTildeInPath(const std::string& path) {
  // Only the "~" is replaced and the slash after it stays; "~name/x" is returned unchanged.
  if (path == "~" || path.rfind("~/", 0) == 0) return AppHome::Root().string() + path.substr(1);
  return path;
}

// --- ObserverCalls ----------------------------------------------------------

ObserverCalls::Call::Call(ObserverCalls& calls, std::mutex& mutex, std::uint64_t id)
    : m_calls(calls), m_mutex(mutex), m_entry(calls.m_inFlight.emplace(id, std::this_thread::get_id())) {}

// Takes the mutex itself, so a Call must not end while its thread holds that mutex. The
// constructor is the opposite: it adds its entry without locking and relies on the caller holding
// the mutex.
ObserverCalls::Call::~Call() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.m_inFlight.erase(m_entry);
  m_calls.m_ended.notify_all();
}

// Blocks until no other thread is inside a call for this id; the wait releases the lock so that
// those calls can finish. Calls on the current thread are not waited for, otherwise an observer
// that removes itself from its own callback would wait for ever.
void ObserverCalls::WaitForOtherThreads(std::unique_lock<std::mutex>& lock, std::uint64_t id) {
  const std::thread::id self = std::this_thread::get_id();
  m_ended.wait(lock, [&] {
    const auto [first, last] = m_inFlight.equal_range(id);
    return std::all_of(first, last, [&](const auto& call) { return call.second == self; });
  });
}

// --- KeyValueObservable -----------------------------------------------------

void KeyValueObservable::addObserver(KeyValueObserver* observer, const std::string& keyPath, unsigned,
                                     void* context) {
  if (observer == nullptr) return;
  std::lock_guard<std::mutex> lock(m_observationsMutex);
  // Registering the same observer twice makes two observations, each with its own id and its own
  // notice. The id lets a notice find its observation again after the lock was released.
  m_observations.push_back({m_nextId++, observer, keyPath, context});
}

// Erases one observation, then waits for its running calls. Once it returns, no other thread is in
// a call for that observation. The caller must not hold a lock that the observer's callback needs,
// or both would wait on each other.
template <class Matches>
void KeyValueObservable::RemoveLatest(Matches matches) {
  std::unique_lock<std::mutex> lock(m_observationsMutex);
  // The most recent matching observation goes, as on the platform.
  const auto it = std::find_if(m_observations.rbegin(), m_observations.rend(), matches);
  if (it == m_observations.rend()) return;
  const std::uint64_t id = it->id;
  // erase needs a forward iterator; the base of the next reverse position points at the element
  // that was found.
  m_observations.erase(std::next(it).base());
  // Waiting comes after the erase, so no new call for this id can start in the meantime.
  m_calls.WaitForOtherThreads(lock, id);
}

// Ignores the context, so the latest observation with this observer and key path goes, whatever
// context it was added with.
void KeyValueObservable::removeObserver(KeyValueObserver* observer, const std::string& keyPath) {
  RemoveLatest([&](const Observation& o) { return o.observer == observer && o.keyPath == keyPath; });
}

void KeyValueObservable::removeObserver(KeyValueObserver* observer, const std::string& keyPath, void* context) {
  RemoveLatest([&](const Observation& o) {
    return o.observer == observer && o.keyPath == keyPath && o.context == context;
  });
}

void KeyValueObservable::willChangeValueForKey(const std::string&) {}

// Collects the ids of matching observations first, then looks each one up again just before
// calling it. Observers added during delivery are not told of this change, and those removed
// before their turn are skipped.
void KeyValueObservable::didChangeValueForKey(const std::string& key) {
  std::vector<std::uint64_t> targets;
  {
    std::lock_guard<std::mutex> lock(m_observationsMutex);
    for (const auto& o : m_observations)
      if (o.keyPath == key) targets.push_back(o.id);
  }
  for (const std::uint64_t id : targets) {
    Observation target;
    // Declared outside the locked block, so it ends after the observer returns or throws, when the
    // mutex is free for its destructor to take.
    std::optional<ObserverCalls::Call> call;
    {
      std::lock_guard<std::mutex> lock(m_observationsMutex);
      const auto it = std::find_if(m_observations.begin(), m_observations.end(),
                                   [id](const Observation& o) { return o.id == id; });
      if (it == m_observations.end()) continue;  // removed meanwhile
      // A copy is needed because the vector may change once the lock is released.
      target = *it;
      // Recorded under the same lock as the lookup: a removal either erases the observation before
      // it is found or sees this call and waits for it.
      call.emplace(m_calls, m_observationsMutex, id);
    }
    // Runs unlocked, so the observer may add or remove observations or set values from here.
    target.observer->ObserveValueForKeyPath(key, this, target.context);
  }
}

std::size_t KeyValueObservable::ObservationCount(const std::string& keyPath) const {
  std::lock_guard<std::mutex> lock(m_observationsMutex);
  return static_cast<std::size_t>(std::count_if(m_observations.begin(), m_observations.end(),
                                                [&](const Observation& o) { return o.keyPath == keyPath; }));
}

// --- UserDefaults -----------------------------------------------------------

Object UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_valuesMutex);
  const auto it = m_values.find(key);
  // The result is copied while the lock is held; a missing key gives a nil object.
  return it == m_values.end() ? Object() : it->second;
}

// A nil value removes the key. The values lock is released before the notice because observers may
// read the value back, and the mutex cannot be taken twice by one thread. The notice goes out even
// when the value is unchanged or the key was already absent.
void UserDefaults::setObjectForKey(const Object& value, const std::string& key) {
  willChangeValueForKey(key);
  {
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (value.IsNil())
      m_values.erase(key);
    else
      m_values[key] = value;
  }
  didChangeValueForKey(key);
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObjectForKey(Object(), key); }

std::optional<std::map<std::string, Object>> UserDefaults::dictionaryForKey(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
  const Object object = objectForKey(key);
  // The pointer refers into the local object, so the text is copied out before that object ends. A
  // value of another type is not converted: a stored number gives none.
  if (const std::string* text = object.AsString()) return *text;
  return std::nullopt;
}

std::optional<Object::Array> UserDefaults::arrayForKey(const std::string& key) {
  const Object object = objectForKey(key);
  if (const Object::Array* array = object.AsArray()) return *array;
  return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) {
  const Object object = objectForKey(key);
  if (const Data* data = object.AsData()) return *data;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Object::Array* array = object.AsArray();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const Object& element : *array) {
    const std::string* text = element.AsString();
    // One element that is not a string makes the whole result none, whereas an empty array gives
    // an empty list.
    if (text == nullptr) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Number* number = object.AsNumber();
  // A missing key and a value that is not a number both give 0, so a caller cannot tell them from
  // a stored 0; objectForKey can. A stored text "12" also reads as 0. The other numeric getters
  // work the same way.
  return number ? number->integerValue() : 0;
}

float UserDefaults::floatForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Number* number = object.AsNumber();
  return number ? number->floatValue() : 0.0f;
}

double UserDefaults::doubleForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Number* number = object.AsNumber();
  return number ? number->doubleValue() : 0.0;
}

bool UserDefaults::boolForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Number* number = object.AsNumber();
  // Any stored number other than 0 and NaN is true; a text such as "YES" is not a number and gives
  // false.
  return number ? number->boolValue() : false;
}

std::uint64_t UserDefaults::unsignedIntegerForKey(const std::string& key) {
  const Object object = objectForKey(key);
  const Number* number = object.AsNumber();
  // A stored -1 wraps to 18446744073709551615 here.
  return number ? number->unsignedIntegerValue() : 0;
}

std::optional<URL> UserDefaults::URLForKey(const std::string& key) {
  const Object object = objectForKey(key);
  // The stored type tells the two forms written by setURL apart: bytes hold an archive, text holds
  // a file path. Bytes without the archive marker give none, and text is taken as a path even if
  // it looks like a web address.
  if (const Data* data = object.AsData()) return UnarchiveURL(*data);
  if (const std::string* text = object.AsString()) return URL::FileURLWithPath(ExpandingTildeInPath(*text));
  return std::nullopt;
}

void UserDefaults::setInteger(std::int64_t value, const std::string& key) {
  setObjectForKey(Number::WithInteger(value), key);
}
// The float keeps its own precision when widened to the real store: 0.1f reads back as the same
// float, but as a double it differs from 0.1.
void UserDefaults::setFloat(float value, const std::string& key) { setObjectForKey(Number::WithFloat(value), key); }
void UserDefaults::setDouble(double value, const std::string& key) {
  setObjectForKey(Number::WithDouble(value), key);
}
void UserDefaults::setBool(bool value, const std::string& key) { setObjectForKey(Number::WithBool(value), key); }
void UserDefaults::setUnsignedInteger(std::uint64_t value, const std::string& key) {
  setObjectForKey(Number::WithUnsignedInteger(value), key);
}

void UserDefaults::setURL(const std::optional<URL>& url, const std::string& key) {
  if (!url) {
    // No URL means a nil object, which removes the key and still notifies.
    setObjectForKey(Object(), key);
  } else if (url->isFileURL() && url->scheme() == "file") {
    // With home "/home/app", "/home/app/docs/a" is stored as "~/docs/a". URLForKey expands it with
    // the home of that moment, so the entry stays usable if the home directory moves.
    setObjectForKey(AbbreviatingWithTildeInPath(url->path()), key);
  } else {
    setObjectForKey(ArchivedDataWithURL(*url), key);
  }
}

}  // namespace oxplatform
