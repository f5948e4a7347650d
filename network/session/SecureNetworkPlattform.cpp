/*
 * Answers the secure network's questions about this device from the client settings and three
 * in-memory stores, and runs its delayed calls. The ID lists all come from GetServedIDs and are
 * computed anew on each call. Certificate data enter through SetCertificateData, which also
 * persists them, or through LoadCertificateData, which does not. Each delayed call is an entry in
 * a shared table of timers: whichever of the expiring handler, the returned canceller and
 * CancelCalls removes the entry first decides whether the function runs.
 */
#include "network/session/SecureNetworkPlattform.h"

#include "core/runtime/BasicIOService.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"
#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/crypto/CryptoKey.h"

#include <algorithm>
#include <utility>

namespace oxnetwork {

namespace {

// "UseTestMasterKeys" is a flag; a number 1 counts as set as well.
bool SecureNetworkPlattformUsesTestKeys(const oxhelper::ISettings& settings) {
  // The value is a variant, so each type is tried in turn: true and 1 give true, while 2, a string
  // or an unset value gives false.
  const SettingsValue value = settings.GetValue(oxhelper::GlobalSettingsKeys::UseTestMasterKeys);
  if (const bool* flag = std::get_if<bool>(&value)) return *flag;
  if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) return *number == 1;
  return false;
}

}  // namespace

// The later initialisers read m_collaborators, not the moved-from parameter; this relies on
// m_collaborators being declared before m_io and m_timers.
SecureNetworkPlattform::SecureNetworkPlattform(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)),
      m_io(m_collaborators.io ? *m_collaborators.io : oxhelper::GetIOService()),
      m_timers(m_collaborators.timers ? m_collaborators.timers : oxhelper::GetDefaultDeadlineTimerFactory()) {}

SecureNetworkPlattform::~SecureNetworkPlattform() { CancelCalls(); }

std::uint32_t SecureNetworkPlattform::GetOwnID() const {
  if (!m_collaborators.clientSettings) return 0;
  return static_cast<std::uint32_t>(m_collaborators.clientSettings->GetCachedClientID());
}

std::vector<std::uint32_t> SecureNetworkPlattform::GetServedIDs() const {
  std::vector<std::uint32_t> ids;
  if (m_collaborators.sessionIDs) ids = m_collaborators.sessionIDs();
  ids.push_back(GetOwnID());
  // Zero means "no ID" and is dropped first; sorting must precede unique, which removes only
  // adjacent duplicates. Sessions {7, 0, 5, 7} with own ID 5 become {7, 5, 7, 5}, then {5, 5, 7,
  // 7}, then {5, 7}.
  ids.erase(std::remove(ids.begin(), ids.end(), 0u), ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::uint32_t> SecureNetworkPlattform::GetOwnProviderIDs() const { return GetServedIDs(); }

std::vector<std::uint32_t> SecureNetworkPlattform::GetProviderIDs() const {
  std::vector<std::uint32_t> ids = GetServedIDs();
  const auto own = std::find(ids.begin(), ids.end(), GetOwnID());
  // One erase is enough because the list holds no duplicates; an own ID of 0 is not found and
  // leaves the list unchanged.
  if (own != ids.end()) ids.erase(own);
  return ids;
}

oxencrypt::Certificate SecureNetworkPlattform::GetRootCertificate() const {
  const std::shared_ptr<oxhelper::ISettings>& settings = m_collaborators.clientSettings;
  const bool test = settings && SecureNetworkPlattformUsesTestKeys(*settings);
  return oxencrypt::GetBuiltInRootCertificate(test ? 1 : 0);
}

oxencrypt::Certificate SecureNetworkPlattform::GetCACertificate() const {
  std::lock_guard lock(m_caMutex);
  return m_caCertificate;
}

void SecureNetworkPlattform::SetCACertificate(const oxencrypt::Certificate& certificate) {
  std::lock_guard lock(m_caMutex);
  m_caCertificate = certificate;
}

oxencrypt::CertificateData SecureNetworkPlattform::GetCertificateData() const {
  std::lock_guard lock(m_certificateMutex);
  return m_certificateData;
}

void SecureNetworkPlattform::LoadCertificateData(const oxencrypt::CertificateData& data) {
  std::lock_guard lock(m_certificateMutex);
  m_certificateData = data;
}

void SecureNetworkPlattform::SetCertificateData(const oxencrypt::CertificateData& data) {
  // Memory is updated first and its mutex released before the settings are written, so a settings
  // listener may read the certificate back without deadlock.
  LoadCertificateData(data);
  const std::shared_ptr<oxhelper::ISettings>& settings = m_collaborators.machineSettings;
  if (!settings) return;
  const oxhelper::CByteArrayWrapper certificate =
      data.certificate.IsValid() ? data.certificate.Serialize() : oxhelper::CByteArrayWrapper();
  const oxhelper::CByteArrayWrapper key =
      data.privateKey && data.privateKey->IsPrivate() ? data.privateKey->ExportKey() : oxhelper::CByteArrayWrapper();
  settings->SetProperty(MachineSettingsKeys::Certificate, SettingsValue(certificate.ToByteArrayTuple()), false,
                        oxhelper::ChangedByLogic);
  settings->SetProperty(MachineSettingsKeys::CertificateKey, SettingsValue(key.ToByteArrayTuple()), false,
                        oxhelper::ChangedByLogic);
}

oxhelper::CByteArrayWrapper SecureNetworkPlattform::GetValidityProof() const {
  std::lock_guard lock(m_proofMutex);
  return m_validityProof;
}

void SecureNetworkPlattform::SetValidityProof(const oxhelper::CByteArrayWrapper& proof) {
  std::lock_guard lock(m_proofMutex);
  m_validityProof = proof;
}

std::function<void()> SecureNetworkPlattform::CallAfter(std::function<void()> function,
                                                       const boost::posix_time::time_duration& delay) {
  if (!function) return [] {};
  // The table holds the timer until it has run or is cancelled; the handler
  // holds only the table, so a cancelled call leaves nothing behind.
  std::shared_ptr<oxhelper::IDeadlineTimer> timer = m_timers(m_io);
  const std::shared_ptr<WaitingCalls> waiting = m_waiting;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(waiting->mutex);
    number = ++waiting->next;
    // The entry must exist before the wait starts, as a handler that finds no entry takes the call
    // for cancelled.
    waiting->timers.emplace(number, timer);
  }
  timer->AsyncWait(delay, [waiting, number, function = std::move(function)](const boost::system::error_code& error) {
    std::shared_ptr<oxhelper::IDeadlineTimer> done;
    {
      std::lock_guard lock(waiting->mutex);
      const auto found = waiting->timers.find(number);
      if (found != waiting->timers.end()) {
        // Moved out so that the table's reference to the timer is dropped after the mutex is
        // released.
        done = std::move(found->second);
        waiting->timers.erase(found);
      }
    }
    // The error alone is not enough: a timer cancelled after it expired can still deliver success,
    // and then the missing entry stops the call.
    if (!error && done) function();
  });
  // The weak reference lets the canceller outlive the platform object. Numbers are not reused, so
  // cancelling twice, or after the call has run, finds nothing and cannot hit a later call.
  return [weak = std::weak_ptr<WaitingCalls>(waiting), number] {
    const std::shared_ptr<WaitingCalls> table = weak.lock();
    if (!table) return;
    std::shared_ptr<oxhelper::IDeadlineTimer> cancelled;
    {
      std::lock_guard lock(table->mutex);
      const auto found = table->timers.find(number);
      if (found == table->timers.end()) return;
      cancelled = std::move(found->second);
      table->timers.erase(found);
    }
    cancelled->Cancel();
  };
}

void SecureNetworkPlattform::CancelCalls() {
  std::map<std::uint64_t, std::shared_ptr<oxhelper::IDeadlineTimer>> cancelled;
  {
    std::lock_guard lock(m_waiting->mutex);
    // Emptying the table in one step makes handlers already queued find no entry, and lets the
    // timers be cancelled without the mutex. Calls added afterwards are not affected.
    cancelled.swap(m_waiting->timers);
  }
  for (auto& [number, timer] : cancelled) timer->Cancel();
}

}  // namespace oxnetwork
