/*
 * Implements a session whose parts are fixed at construction, apart from a replaceable
 * file-transfer feature and an ended flag. The feature is attached after construction, because it
 * is built from the stored parameters and socket. Later calls to it go through a shared pointer
 * copied under the mutex, so the lock is free again before the feature runs.
 */
#include "app/sessions/BaseSession.h"

#include "app/sessions/SessionFeatureFileTransfer.h"
#include "network/session/CConnectParam.h"

namespace oxbasesession {

BaseSession::BaseSession(std::shared_ptr<oxshared::CConnectParam> connectParam,
                         std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<void> context,
                         BroadcastFunction broadcast)
    : m_context(std::move(context)),
      m_connectParam(std::move(connectParam)),
      m_socket(std::move(socket)),
      m_broadcast(std::move(broadcast)) {}

BaseSession::~BaseSession() = default;

void BaseSession::AttachFileTransferFeature(const DataTransceiverManagerMaker& maker) {
  SetFileTransferFeature(SessionFeatureFileTransfer::Create(m_connectParam, m_socket, {}, maker));
}

void BaseSession::Terminate() {
  // The flag is set first, so IsEnded() already answers true while the feature is being stopped.
  m_ended.store(true);
  if (m_connectParam) m_connectParam->SetSessionState(oxshared::CConnectParam::kSessionStateTerminated);
  if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = GetFileTransferFeature()) feature->Stop();
}

std::shared_ptr<ISessionFeatureFileTransfer> BaseSession::GetFileTransferFeature() const {
  std::lock_guard lock(m_featureMutex);
  return m_fileTransferFeature;
}

void BaseSession::SetFileTransferFeature(std::shared_ptr<ISessionFeatureFileTransfer> feature) {
  std::shared_ptr<ISessionFeatureFileTransfer> previous;
  {
    std::lock_guard lock(m_featureMutex);
    // std::mutex is not recursive: a feature destroyed under this lock would deadlock if its
    // destructor asked for the feature again.
    previous = std::exchange(m_fileTransferFeature, std::move(feature));
  }
  // An earlier feature, if this was its last owner, goes outside the lock.
}

oxshared::TQualitySettingsStruct BaseSession::GetQualitySettings() const {
  if (!m_connectParam) return {};
  return m_connectParam->GetQualitySettings().Get();
}

void BaseSession::SetAccessControlProvider(ISessionFeatureFileTransfer::AccessControlProvider provider) {
  // The local copy keeps the feature alive during the call, even if another thread replaces it
  // meanwhile.
  if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = GetFileTransferFeature()) {
    feature->SetAccessControlProvider(std::move(provider));
  }
}

void BaseSession::Broadcast(const std::shared_ptr<oxhelper::BCommand>& command, BroadcastFilter filter) const {
  if (m_broadcast) m_broadcast(command, filter);
}

}  // namespace oxbasesession
