#pragma once
// The common base of the GUI side's session objects: it ties the session's
// connection parameters, its in-process socket to the network side, a context
// object of the session factory and the broadcast through which the session
// hands commands to the session manager, and it holds the session's
// file-transfer feature. Once terminated it stays ended.
//
// Threads: every operation may be called from any thread; the feature slot
// has its own mutex, never held while the feature is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "core/commands/BCommand.h"
#include "network/session/TQualitySettingsStruct.h"

namespace oxdatatransceiver {
class IDataTransceiverManager;
}

namespace oxshared {
class CConnectParam;
class CGeneralSocket;
}  // namespace oxshared

namespace oxbasesession {

// Selects the receivers of a broadcast: 0 and 2 the incoming sessions.
using BroadcastFilter = std::int32_t;
// Forwards to the session manager's broadcast; bound to the manager weakly,
// so that a call after the manager is gone does nothing.
using BroadcastFunction = std::function<void(const std::shared_ptr<oxhelper::BCommand>&, BroadcastFilter)>;
// Makes a session's data-transceiver manager; empty (or giving none) while
// the transfer engine is not built.
using DataTransceiverManagerMaker = std::function<std::shared_ptr<oxdatatransceiver::IDataTransceiverManager>()>;

class BaseSession : public std::enable_shared_from_this<BaseSession> {
 public:
  // A session of class Session (BaseSession or one derived from it, made
  // from the four inputs followed by `extra`), owned by a shared pointer,
  // with its file-transfer feature over the same connection parameters and
  // socket. Empty when any of the four inputs is empty.
  template <class Session = BaseSession, class... Extra>
  static std::shared_ptr<Session> Create(std::shared_ptr<oxshared::CConnectParam> connectParam,
                                         std::shared_ptr<oxshared::CGeneralSocket> socket,
                                         std::shared_ptr<void> context, BroadcastFunction broadcast,
                                         const DataTransceiverManagerMaker& maker, Extra&&... extra) {
    if (!connectParam || !socket || !context || !broadcast) return nullptr;
    auto session = std::make_shared<Session>(connectParam, socket, std::move(context), std::move(broadcast),
                                             std::forward<Extra>(extra)...);
    static_cast<BaseSession&>(*session).AttachFileTransferFeature(maker);
    return session;
  }

  BaseSession(std::shared_ptr<oxshared::CConnectParam> connectParam, std::shared_ptr<oxshared::CGeneralSocket> socket,
              std::shared_ptr<void> context, BroadcastFunction broadcast);
  BaseSession(const BaseSession&) = delete;
  BaseSession& operator=(const BaseSession&) = delete;
  virtual ~BaseSession();

  // Marks the session ended, sets the parameters' session-state value to 2
  // and stops the file-transfer feature (each time it is called).
  virtual void Terminate();

  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const { return m_connectParam; }
  std::shared_ptr<oxshared::CGeneralSocket> GetGeneralSocket() const { return m_socket; }
  std::shared_ptr<void> GetContext() const { return m_context; }
  std::shared_ptr<ISessionFeatureFileTransfer> GetFileTransferFeature() const;
  void SetFileTransferFeature(std::shared_ptr<ISessionFeatureFileTransfer> feature);
  std::shared_ptr<void> GetComponentA() const { return m_componentA; }
  std::shared_ptr<void> GetComponentD() const { return m_componentD; }
  bool IsEnded() const { return m_ended.load(); }
  // A copy of the parameters' quality settings; the defaults without them.
  oxshared::TQualitySettingsStruct GetQualitySettings() const;
  // Hands the provider to the file-transfer feature; nothing without one.
  void SetAccessControlProvider(ISessionFeatureFileTransfer::AccessControlProvider provider);
  // Hands the command to the session manager.
  void Broadcast(const std::shared_ptr<oxhelper::BCommand>& command, BroadcastFilter filter) const;

 private:
  // Creation step 3: the file-transfer feature over the same parameters and
  // socket, with an empty access-control provider.
  void AttachFileTransferFeature(const DataTransceiverManagerMaker& maker);

  const std::shared_ptr<void> m_context;
  const std::shared_ptr<oxshared::CConnectParam> m_connectParam;
  const std::shared_ptr<oxshared::CGeneralSocket> m_socket;
  const BroadcastFunction m_broadcast;
  mutable std::mutex m_featureMutex;
  std::shared_ptr<ISessionFeatureFileTransfer> m_fileTransferFeature;  // under m_featureMutex
  const std::shared_ptr<void> m_componentA;
  const std::shared_ptr<void> m_componentB;
  const std::shared_ptr<void> m_componentC;
  const std::shared_ptr<void> m_componentD;
  std::atomic<bool> m_ended{false};
};

}  // namespace oxbasesession
