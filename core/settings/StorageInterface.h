#pragma once
// The typed key/value store under a persistent settings domain. Names are wide
// strings; a name holding "\" is a path of nested dictionaries (first component
// the top-level key, last component the value).
//
// Reads never throw: a missing name, a value of another kind or a number that
// does not convert gives an empty optional. Writes (every Set/Save operation and
// DeleteValue) reach the persistent store before they return; when that fails
// they throw oxhelper::CException, and the change is retried by the next
// Synchronize.
//
// The encrypted operations take the property's flag word and type code; the
// type code's bit 0x100 selects the cipher (set: key from the name; clear: the
// legacy built-in key).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"

namespace oxhelper {

class StorageInterface {
 public:
  virtual ~StorageInterface() = default;

  // Called before a load; no effect in the property-list storage.
  virtual void BeginLoad() = 0;
  // Writes pending changes and re-reads the store; false when the write failed.
  virtual bool Synchronize() = 0;
  virtual bool IsOpen() = 0;

  virtual void SetInt(const std::wstring& name, std::int32_t value) = 0;
  virtual std::optional<std::int32_t> GetInt(const std::wstring& name) = 0;
  virtual void SetInt64(const std::wstring& name, std::int64_t value) = 0;
  virtual std::optional<std::int64_t> GetInt64(const std::wstring& name) = 0;
  virtual void SetDouble(const std::wstring& name, double value) = 0;
  virtual std::optional<double> GetDouble(const std::wstring& name) = 0;
  virtual void SetString(const std::wstring& name, const std::wstring& value) = 0;
  virtual std::optional<std::wstring> GetString(const std::wstring& name) = 0;

  virtual void SaveEncryptedString(const std::wstring& name, const std::wstring& value, std::uint32_t flagWord,
                                   std::uint32_t typeCode) = 0;
  virtual std::optional<std::wstring> LoadEncryptedString(const std::wstring& name, std::uint32_t flagWord,
                                                          std::uint32_t typeCode) = 0;

  virtual void SetByteArray(const std::wstring& name, const ByteArrayTuple& value) = 0;
  virtual std::optional<ByteArrayTuple> GetByteArray(const std::wstring& name) = 0;

  virtual void SaveEncryptedByteArray(const std::wstring& name, const ByteArrayTuple& value, std::uint32_t flagWord,
                                      std::uint32_t typeCode) = 0;
  virtual std::optional<ByteArrayTuple> LoadEncryptedByteArray(const std::wstring& name, std::uint32_t flagWord,
                                                               std::uint32_t typeCode) = 0;
  virtual std::optional<std::vector<std::int32_t>> LoadCryptedIntVector(const std::wstring& name,
                                                                        std::uint32_t flagWord,
                                                                        std::uint32_t typeCode) = 0;
  virtual void SaveEncryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                                      std::uint32_t flagWord, std::uint32_t typeCode) = 0;
  virtual std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& name,
                                                                           std::uint32_t flagWord,
                                                                           std::uint32_t typeCode) = 0;
  virtual void SaveEncryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                         std::uint32_t flagWord, std::uint32_t typeCode) = 0;

  virtual void SetStringVector(const std::wstring& name, const std::vector<std::wstring>& value) = 0;
  virtual void SetIntVector(const std::wstring& name, const std::vector<std::int32_t>& value) = 0;
  virtual void SetInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value) = 0;
  virtual void SetBoolVector(const std::wstring& name, const std::vector<bool>& value) = 0;
  virtual void SetByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value) = 0;

  virtual std::optional<std::vector<std::wstring>> GetStringVector(const std::wstring& name) = 0;
  virtual std::optional<std::vector<std::int32_t>> GetIntVector(const std::wstring& name) = 0;
  virtual std::optional<std::vector<std::int64_t>> GetInt64Vector(const std::wstring& name) = 0;
  virtual std::optional<std::vector<bool>> GetBoolVector(const std::wstring& name) = 0;
  virtual std::optional<std::vector<ByteArrayTuple>> GetByteArrayVector(const std::wstring& name) = 0;

  // Removes the value (and dictionaries left empty above it); true.
  virtual bool DeleteValue(const std::wstring& name) = 0;
  // True when the name holds any value.
  virtual bool HasValue(const std::wstring& name) = 0;
  // 1 any user, 2 current user, 0 otherwise.
  virtual int GetScope() = 0;
};

}  // namespace oxhelper
