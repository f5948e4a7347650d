#pragma once
// The platform's user-defaults interface and the objects it deals in.
//
// Objects are property-list values as the platform passes them: nil, numbers
// (which remember what they were made from and convert on request), strings
// (UTF-8), data and arrays. Key-value observing is the platform's: an
// observable object keeps a list of observers per key path and tells them when
// a change is announced with willChangeValueForKey / didChangeValueForKey.
//
// UserDefaults itself keeps its values in memory; subclasses (the settings
// facade) override objectForKey / setObjectForKey and inherit the typed
// accessors, which are all built on those two.
#include "platform/PlatformObject.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace oxplatform {

// A number object. Conversions follow the platform's: a fractional number
// truncates towards zero (saturating at the target's limits), any non-zero
// number is true.
class Number {
 public:
  enum class Kind { Bool, Int, LongLong, Integer, UnsignedInt, UnsignedInteger, Float, Double };

  static Number WithBool(bool value);
  static Number WithInt(std::int32_t value);
  static Number WithLongLong(std::int64_t value);
  static Number WithInteger(std::int64_t value);
  static Number WithUnsignedInt(std::uint32_t value);
  static Number WithUnsignedInteger(std::uint64_t value);
  static Number WithFloat(float value);
  static Number WithDouble(double value);

  Kind GetKind() const { return m_kind; }
  bool IsBoolean() const { return m_kind == Kind::Bool; }

  bool boolValue() const;
  std::int32_t intValue() const;
  std::int64_t longLongValue() const;
  std::int64_t integerValue() const { return longLongValue(); }
  std::uint32_t unsignedIntValue() const;
  std::uint64_t unsignedIntegerValue() const;
  float floatValue() const;
  double doubleValue() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  enum class Store { Signed, Unsigned, Real };
  Number(Kind kind, Store store) : m_kind(kind), m_store(store) {}

  Kind m_kind;
  Store m_store;
  std::int64_t m_signed = 0;
  std::uint64_t m_unsigned = 0;
  double m_real = 0.0;
};

using Data = std::vector<std::uint8_t>;

// nil, a number, a string (UTF-8), data, an array of objects, or a platform
// object (shared, compared by identity; never written to a property list).
class Object {
 public:
  using Array = std::vector<Object>;

  Object() = default;  // nil
  Object(Number number) : m_value(number) {}
  Object(std::string text) : m_value(std::move(text)) {}
  Object(const char* text) : m_value(std::string(text)) {}
  Object(Data data) : m_value(std::move(data)) {}
  Object(Array array) : m_value(std::move(array)) {}
  // A null pointer is nil.
  template <class T, class = std::enable_if_t<std::is_base_of_v<PlatformObject, T>>>
  Object(std::shared_ptr<T> object) {
    if (object) m_value = std::shared_ptr<PlatformObject>(std::move(object));
  }

  bool IsNil() const { return m_value.index() == 0; }
  const Number* AsNumber() const { return std::get_if<Number>(&m_value); }
  const std::string* AsString() const { return std::get_if<std::string>(&m_value); }
  const Data* AsData() const { return std::get_if<Data>(&m_value); }
  const Array* AsArray() const { return std::get_if<Array>(&m_value); }
  // The platform object when it is a T (or derives from one); null otherwise.
  template <class T>
  std::shared_ptr<T> AsObject() const {
    const auto* object = std::get_if<std::shared_ptr<PlatformObject>>(&m_value);
    return object ? std::dynamic_pointer_cast<T>(*object) : nullptr;
  }

  friend bool operator==(const Object& a, const Object& b) { return a.m_value == b.m_value; }

 private:
  std::variant<std::monostate, Number, std::string, Data, Array, std::shared_ptr<PlatformObject>> m_value;
};

// A URL: a file URL (a path) or any other URL as its absolute text.
class URL {
 public:
  static URL FileURLWithPath(const std::string& path);
  // The text as given; a "file:" URL counts as a file URL.
  static URL URLWithString(const std::string& text);

  bool isFileURL() const { return m_scheme == "file"; }
  const std::string& scheme() const { return m_scheme; }
  // The path of a file URL; empty for other URLs.
  std::string path() const;
  const std::string& absoluteString() const { return m_absolute; }

  friend bool operator==(const URL& a, const URL& b) { return a.m_absolute == b.m_absolute; }

 private:
  std::string m_scheme;
  std::string m_absolute;
};

// The keyed archive of a URL, as the keyed archiver writes it; the reader
// gives nothing for data that is not such an archive.
Data ArchivedDataWithURL(const URL& url);
std::optional<URL> UnarchiveURL(const Data& data);

// The application's home as "~": a path below it abbreviated, and back.
std::string AbbreviatingWithTildeInPath(const std::string& path);
std::string ExpandingTildeInPath(const std::string& path);

// The calls of an observable's observers in flight, kept under the
// observable's own lock, so that removing an observer waits until no other
// thread is inside a call of it: once the removal has returned, the observer is
// never called again and may go. A removal from inside the observer's own call
// does not wait for that call. (So an observer must not be removed while
// holding a lock that its own call takes.)
class ObserverCalls {
 public:
  // One call of the observation `id` on the calling thread. Made under the
  // observable's lock, right after the observation was found registered;
  // destroyed outside it (it takes the lock to end the call).
  class Call {
   public:
    Call(ObserverCalls& calls, std::mutex& mutex, std::uint64_t id);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    ObserverCalls& m_calls;
    std::mutex& m_mutex;
    std::multimap<std::uint64_t, std::thread::id>::iterator m_entry;
  };

  // With the observable's lock held by `lock` and the observation `id`
  // already unregistered: waits until no other thread is inside a call of it.
  void WaitForOtherThreads(std::unique_lock<std::mutex>& lock, std::uint64_t id);

 private:
  std::condition_variable m_ended;
  std::multimap<std::uint64_t, std::thread::id> m_inFlight;
};

// An object that announces changes of its keys to key-value observers.
class KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;
  // The object's value for the key path changed (after didChangeValueForKey).
  virtual void ObserveValueForKeyPath(const std::string& keyPath, const void* object, void* context) = 0;
};

class KeyValueObservable {
 public:
  virtual ~KeyValueObservable() = default;

  // Observers are not retained: an observer removes itself before it goes.
  // A removal waits for a call of that observer in flight on another thread.
  virtual void addObserver(KeyValueObserver* observer, const std::string& keyPath, unsigned options, void* context);
  virtual void removeObserver(KeyValueObserver* observer, const std::string& keyPath);
  virtual void removeObserver(KeyValueObserver* observer, const std::string& keyPath, void* context);

  void willChangeValueForKey(const std::string& key);
  // Tells every observer of the key, on the calling thread; an observer
  // removed meanwhile is not called.
  void didChangeValueForKey(const std::string& key);

  // Number of observations of the key path (any observer).
  std::size_t ObservationCount(const std::string& keyPath) const;

 private:
  struct Observation {
    std::uint64_t id;
    KeyValueObserver* observer;
    std::string keyPath;
    void* context;
  };
  template <class Matches>
  void RemoveLatest(Matches matches);

  mutable std::mutex m_observationsMutex;
  std::vector<Observation> m_observations;
  std::uint64_t m_nextId = 1;
  ObserverCalls m_calls;
};

class UserDefaults : public KeyValueObservable {
 public:
  UserDefaults() = default;
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  ~UserDefaults() override = default;

  // The stored object; nil when there is none.
  virtual Object objectForKey(const std::string& key);
  // Stores the object (nil removes it) and announces the change.
  virtual void setObjectForKey(const Object& value, const std::string& key);
  virtual void removeObjectForKey(const std::string& key);
  // This store keeps no dictionaries: always none.
  virtual std::optional<std::map<std::string, Object>> dictionaryForKey(const std::string& key);

  // Typed getters over objectForKey.
  std::optional<std::string> stringForKey(const std::string& key);
  std::optional<Object::Array> arrayForKey(const std::string& key);
  std::optional<Data> dataForKey(const std::string& key);
  // Every element a string (an empty array included), else none.
  std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key);
  std::int64_t integerForKey(const std::string& key);
  float floatForKey(const std::string& key);
  double doubleForKey(const std::string& key);
  bool boolForKey(const std::string& key);
  // Data: the unarchived URL; a string: a file URL of the path, tilde expanded.
  std::optional<URL> URLForKey(const std::string& key);
  std::uint64_t unsignedIntegerForKey(const std::string& key);

  // Typed setters over setObjectForKey.
  void setInteger(std::int64_t value, const std::string& key);
  void setFloat(float value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setUnsignedInteger(std::uint64_t value, const std::string& key);
  // A file URL as a tilde-abbreviated path, another URL as its keyed
  // archive, none as nil.
  void setURL(const std::optional<URL>& url, const std::string& key);

  // What the settings facade answers; a plain store has nothing behind them.
  virtual Object defaultObjectForKey(const std::string& key) { return Object(); }
  virtual std::set<std::string> knownProperties() { return {}; }
  virtual void registerSettingsObservers() {}

 private:
  std::mutex m_valuesMutex;
  std::map<std::string, Object> m_values;
};

}  // namespace oxplatform
