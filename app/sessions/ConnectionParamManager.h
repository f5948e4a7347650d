#pragma once
// The connection parameters of the sessions, found by session ID: the
// session manager keeps the parameter objects of running sessions here
// (weakly: an object lives as long as its session holds it). A session ID
// that none of them carries is asked of the login registry, whose running
// logins carry theirs; a registry that has stopped answers nothing.
//
// Threads: the list is used only under its mutex; the objects are asked
// and the registry is called outside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxshared {

class CConnectParam;
class LoginManager;

class ConnectionParamManager {
 public:
  // None: the process's login registry, taken at each look-up.
  explicit ConnectionParamManager(std::shared_ptr<LoginManager> logins = nullptr);
  ~ConnectionParamManager();
  ConnectionParamManager(const ConnectionParamManager&) = delete;
  ConnectionParamManager& operator=(const ConnectionParamManager&) = delete;

  // Drops the entries whose objects have gone, then appends the new one.
  void AddConnectionParams(const std::weak_ptr<CConnectParam>& connectParams);
  // The first live entry of the session ID, in the order added; else the
  // login registry's parameters of that session; else none.
  std::shared_ptr<CConnectParam> GetConnectionParams(std::int32_t sessionId);
  void Clear();

  // The entries held, live or not.
  std::size_t EntryCount() const;

 private:
  const std::shared_ptr<LoginManager> m_logins;
  mutable std::mutex m_mutex;
  std::vector<std::weak_ptr<CConnectParam>> m_entries;
};

}  // namespace oxshared
