#pragma once
// The plain operations of the settings storage on a preferences domain
// (platform/Preferences.h). A name without "\" is a top-level key; a name with
// "\" is a path: its first component is a top-level key holding a dictionary,
// every further component but the last a nested dictionary, the last the value.
//
// Every write takes the domain's process-wide lock, reads the first
// component's dictionary, changes it, writes it back and synchronises before it
// lets go, so concurrent writes below one first component do not lose each
// other. A value the file could not hold (text XML cannot carry, nesting or a
// size the reader would refuse) is refused with CException and nothing
// changes. A write whose synchronise does not go through throws CException:
// when the file could not be written or read, the change stays pending in the
// domain and goes out with the next synchronise; when the file was damaged, it
// has been moved aside and the values in memory written in its place. Every
// synchronise that does not go through is logged at level 400.
//
// Construction synchronises the domain, rewrites every flat top-level key that
// holds "\" as a path (a key whose value cannot be placed there stays as it
// is), and synchronises again.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/CStorageEncrypted.h"

#include "platform/Preferences.h"

namespace oxhelper {

class StoragePlistBase : public CStorageEncrypted {
 public:
  // identifier: the preferences domain; user and host: the scope constants of
  // platform/Preferences.h.
  StoragePlistBase(const std::string& identifier, const std::string& user, const std::string& host);
  ~StoragePlistBase() override;

  void BeginLoad() override {}
  bool Synchronize() override;
  bool IsOpen() override { return true; }

  void SetInt(const std::wstring& name, std::int32_t value) override;
  std::optional<std::int32_t> GetInt(const std::wstring& name) override;
  void SetInt64(const std::wstring& name, std::int64_t value) override;
  std::optional<std::int64_t> GetInt64(const std::wstring& name) override;
  void SetDouble(const std::wstring& name, double value) override;
  std::optional<double> GetDouble(const std::wstring& name) override;
  void SetString(const std::wstring& name, const std::wstring& value) override;
  std::optional<std::wstring> GetString(const std::wstring& name) override;
  void SetByteArray(const std::wstring& name, const ByteArrayTuple& value) override;
  std::optional<ByteArrayTuple> GetByteArray(const std::wstring& name) override;

  void SetStringVector(const std::wstring& name, const std::vector<std::wstring>& value) override;
  void SetIntVector(const std::wstring& name, const std::vector<std::int32_t>& value) override;
  void SetInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value) override;
  void SetBoolVector(const std::wstring& name, const std::vector<bool>& value) override;
  void SetByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value) override;
  std::optional<std::vector<std::wstring>> GetStringVector(const std::wstring& name) override;
  std::optional<std::vector<std::int32_t>> GetIntVector(const std::wstring& name) override;
  std::optional<std::vector<std::int64_t>> GetInt64Vector(const std::wstring& name) override;
  std::optional<std::vector<bool>> GetBoolVector(const std::wstring& name) override;
  std::optional<std::vector<ByteArrayTuple>> GetByteArrayVector(const std::wstring& name) override;

  bool DeleteValue(const std::wstring& name) override;
  bool HasValue(const std::wstring& name) override;
  int GetScope() override;

  const std::string& GetIdentifier() const { return m_identifier; }
  const std::string& GetUser() const { return m_user; }
  const std::string& GetHost() const { return m_host; }
  const std::shared_ptr<oxplatform::PreferencesDomain>& GetDomain() const { return m_domain; }

 private:
  // Writes (or, with null, removes) the value of a name and synchronises.
  void Write(const std::wstring& name, oxplatform::PlistPtr value);
  // A copy of the value of a name; null when absent.
  oxplatform::PlistPtr Read(const std::wstring& name) const;
  // The reasons of keys left flat.
  std::vector<std::string> MigrateFlatPathKeys();

  std::string m_user;
  std::string m_host;
  std::string m_identifier;
  std::shared_ptr<oxplatform::PreferencesDomain> m_domain;
};

}  // namespace oxhelper
