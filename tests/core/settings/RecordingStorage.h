/*
 * Stands in for real storage in tests of code that loads and saves settings. The typed setters and
 * getters go through four private helpers, which log the call first and then touch the value map
 * and a parallel map of encryption codes. Tests prepare and inspect the contents with methods that
 * leave no log entry, and can switch on failures for writes and for the start of a load. One mutex
 * guards both maps and the log.
 */
#pragma once
// An in-memory StorageInterface for the settings tests: values by name, and a
// log of every call as "<Operation>:<name>" so that tests can assert which
// writes, deletes and reads happened. Writes can be made to throw CException.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/CException.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/StorageInterface.h"

namespace oxtest {

class RecordingStorage : public oxhelper::StorageInterface {
 public:
  using ByteArrayTuple = oxhelper::ByteArrayTuple;

  // The value held under a name (undefined when none) and the encryption type
  // code it was written with (0 for plain values).
  SettingsValue Stored(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(name);
    return it == m_values.end() ? SettingsValue{} : it->second;
  }
  std::uint32_t EncryptedWith(const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_encryption.find(name);
    return it == m_encryption.end() ? 0 : it->second;
  }
  // Fills in a value without logging and regardless of FailWrites, so a test can prepare the
  // contents first. Both maps are always written together; the read helpers rely on finding a code
  // for every held value.
  void Put(const std::wstring& name, SettingsValue value, std::uint32_t encryptedTypeCode = 0) {
    std::lock_guard lock(m_mutex);
    m_values[name] = std::move(value);
    m_encryption[name] = encryptedTypeCode;
  }
  // Returns a copy, so the caller can go through it while other threads go on logging.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Calls whose text starts with the prefix ("Set", "Get", "Delete", ...).
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : Calls()) {
      // Matches at the start of the text only. The prefix "SetInt" also finds "SetInt64:" and
      // "SetIntVector:" entries, so use "SetInt:" for that one operation. Encrypted writes begin
      // with "Save" and are not found by "Set".
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
  void ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  void FailWrites(bool fail) { m_failWrites = fail; }
  void FailBeginLoad(bool fail) { m_failBeginLoad = fail; }

  void BeginLoad() override {
    // Logged before the possible throw, so a failed load still shows up as a call. The entry ends
    // in a bare colon, as there is no name.
    Record("BeginLoad", L"");
    if (m_failBeginLoad) throw oxhelper::CException("begin load failed");
  }
  bool Synchronize() override {
    Record("Synchronize", L"");
    return true;
  }
  bool IsOpen() override { return true; }

  void SetInt(const std::wstring& n, std::int32_t v) override { Write("SetInt", n, v); }
  std::optional<std::int32_t> GetInt(const std::wstring& n) override { return Read<std::int32_t>("GetInt", n); }
  void SetInt64(const std::wstring& n, std::int64_t v) override { Write("SetInt64", n, v); }
  std::optional<std::int64_t> GetInt64(const std::wstring& n) override { return Read<std::int64_t>("GetInt64", n); }
  void SetDouble(const std::wstring& n, double v) override { Write("SetDouble", n, v); }
  std::optional<double> GetDouble(const std::wstring& n) override { return Read<double>("GetDouble", n); }
  void SetString(const std::wstring& n, const std::wstring& v) override { Write("SetString", n, v); }
  std::optional<std::wstring> GetString(const std::wstring& n) override { return Read<std::wstring>("GetString", n); }

  // The first number is ignored and only the type code is kept. A value is therefore found again
  // whatever is passed for that number when loading.
  void SaveEncryptedString(const std::wstring& n, const std::wstring& v, std::uint32_t, std::uint32_t t) override {
    Write("SaveEncryptedString", n, v, t);
  }
  std::optional<std::wstring> LoadEncryptedString(const std::wstring& n, std::uint32_t, std::uint32_t t) override {
    return ReadEncrypted<std::wstring>("LoadEncryptedString", n, t);
  }
  // Plain and encrypted values share one slot per name. A plain write resets the code to 0, after
  // which loading with the earlier non-zero code finds nothing.
  void SetByteArray(const std::wstring& n, const ByteArrayTuple& v) override { Write("SetByteArray", n, v); }
  std::optional<ByteArrayTuple> GetByteArray(const std::wstring& n) override {
    return Read<ByteArrayTuple>("GetByteArray", n);
  }
  void SaveEncryptedByteArray(const std::wstring& n, const ByteArrayTuple& v, std::uint32_t, std::uint32_t t) override {
    Write("SaveEncryptedByteArray", n, v, t);
  }
  std::optional<ByteArrayTuple> LoadEncryptedByteArray(const std::wstring& n, std::uint32_t, std::uint32_t t) override {
    return ReadEncrypted<ByteArrayTuple>("LoadEncryptedByteArray", n, t);
  }
  std::optional<std::vector<std::int32_t>> LoadCryptedIntVector(const std::wstring& n, std::uint32_t,
                                                                std::uint32_t t) override {
    return ReadEncrypted<std::vector<std::int32_t>>("LoadCryptedIntVector", n, t);
  }
  void SaveEncryptedIntVector(const std::wstring& n, const std::vector<std::int32_t>& v, std::uint32_t,
                              std::uint32_t t) override {
    Write("SaveEncryptedIntVector", n, v, t);
  }
  std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& n, std::uint32_t,
                                                                   std::uint32_t t) override {
    return ReadEncrypted<std::vector<std::wstring>>("LoadCryptedStringVector", n, t);
  }
  void SaveEncryptedStringVector(const std::wstring& n, const std::vector<std::wstring>& v, std::uint32_t,
                                 std::uint32_t t) override {
    Write("SaveEncryptedStringVector", n, v, t);
  }

  void SetStringVector(const std::wstring& n, const std::vector<std::wstring>& v) override {
    Write("SetStringVector", n, v);
  }
  void SetIntVector(const std::wstring& n, const std::vector<std::int32_t>& v) override { Write("SetIntVector", n, v); }
  // Keeps the element type: a vector written here is not found by GetIntVector, only by
  // GetInt64Vector.
  void SetInt64Vector(const std::wstring& n, const std::vector<std::int64_t>& v) override {
    Write("SetInt64Vector", n, v);
  }
  void SetBoolVector(const std::wstring& n, const std::vector<bool>& v) override { Write("SetBoolVector", n, v); }
  void SetByteArrayVector(const std::wstring& n, const std::vector<ByteArrayTuple>& v) override {
    Write("SetByteArrayVector", n, v);
  }
  std::optional<std::vector<std::wstring>> GetStringVector(const std::wstring& n) override {
    return Read<std::vector<std::wstring>>("GetStringVector", n);
  }
  std::optional<std::vector<std::int32_t>> GetIntVector(const std::wstring& n) override {
    return Read<std::vector<std::int32_t>>("GetIntVector", n);
  }
  std::optional<std::vector<std::int64_t>> GetInt64Vector(const std::wstring& n) override {
    return Read<std::vector<std::int64_t>>("GetInt64Vector", n);
  }
  std::optional<std::vector<bool>> GetBoolVector(const std::wstring& n) override {
    return Read<std::vector<bool>>("GetBoolVector", n);
  }
  std::optional<std::vector<ByteArrayTuple>> GetByteArrayVector(const std::wstring& n) override {
    return Read<std::vector<ByteArrayTuple>>("GetByteArrayVector", n);
  }

  bool DeleteValue(const std::wstring& n) override {
    Record("DeleteValue", n);
    // Throws before anything is erased, so a failed delete leaves the value in place while the log
    // shows the attempt.
    if (m_failWrites) throw oxhelper::CException("synchronize failed");
    std::lock_guard lock(m_mutex);
    // Erased from both maps to keep them in step. A name that is not held is no error, and the
    // result is true all the same.
    m_values.erase(n);
    m_encryption.erase(n);
    return true;
  }
  bool HasValue(const std::wstring& n) override {
    Record("HasValue", n);
    std::lock_guard lock(m_mutex);
    // Counts encrypted values as well, whatever their code, so this can be true for a name whose
    // plain getter returns nothing.
    return m_values.count(n) != 0;
  }
  int GetScope() override { return 2; }

 private:
  // Takes the mutex itself and releases it on return. The mutex is not recursive, so callers must
  // not hold it yet; that is why they log first and lock afterwards.
  void Record(const char* op, const std::wstring& name) {
    std::lock_guard lock(m_mutex);
    // Each wide character is cut down to a char, so only names in plain ASCII appear unchanged in
    // the log.
    m_calls.push_back(std::string(op) + ":" + std::string(name.begin(), name.end()));
  }
  void Write(const char* op, const std::wstring& name, SettingsValue value, std::uint32_t encrypted = 0) {
    Record(op, name);
    // The throw comes after logging and before storing: tests see the attempted write, and the
    // previous value and code remain.
    if (m_failWrites) throw oxhelper::CException("synchronize failed");
    // Put takes the mutex, so it must not be held here.
    Put(name, std::move(value), encrypted);
  }
  template <typename T>
  std::optional<T> Read(const char* op, const std::wstring& name) {
    Record(op, name);
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(name);
    // A value saved with a non-zero code is invisible to the plain getters, as if the name were
    // not there. The lookup by [] adds no entry, since each held value has a code.
    if (it == m_values.end() || m_encryption[name] != 0) return std::nullopt;
    // The held type must match exactly: an int64 written with SetInt64 is not found by GetInt,
    // even if it would fit.
    if (const T* held = std::get_if<T>(&it->second)) return *held;
    return std::nullopt;
  }
  template <typename T>
  std::optional<T> ReadEncrypted(const char* op, const std::wstring& name, std::uint32_t typeCode) {
    Record(op, name);
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(name);
    // The code has to equal the one used for saving. A value saved with code 2 is not found with
    // code 3, and a plain value, held with code 0, is not found with any other code.
    if (it == m_values.end() || m_encryption[name] != typeCode) return std::nullopt;
    if (const T* held = std::get_if<T>(&it->second)) return *held;
    return std::nullopt;
  }

  // Mutable so that the const inspection methods can lock it too.
  mutable std::mutex m_mutex;
  std::map<std::wstring, SettingsValue> m_values;
  // Has the same names as m_values at all times; 0 marks a plain value.
  std::map<std::wstring, std::uint32_t> m_encryption;
  std::vector<std::string> m_calls;
  // Atomic because the flags are read without the mutex, so a test can switch them while another
  // thread is using the storage.
  std::atomic<bool> m_failWrites{false};
  std::atomic<bool> m_failBeginLoad{false};
};

}  // namespace oxtest
