/*
 * Keeps a device's identity and certificates in memory and queues its delayed calls instead of
 * timing them. The overriding setters and the test's own setters write the same fields that the
 * getters copy out, so either side sees what the other stored. CallAfter only appends to
 * m_delayedCalls; the test fetches the batch with TakeDelayedCalls, then has to check each
 * cancelled flag and run the functions itself. One mutex guards all fields, and no queued function
 * runs under it.
 */
#pragma once
// The platform object of a test device: IDs, certificates and proof as the
// test sets them, and delayed calls that wait until the test runs them.

#include "encryption/securenetwork/ISecureNetworkPlattform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest {

class TestSecureNetworkPlattform : public oxencrypt::ISecureNetworkPlattform {
 public:
  // Cancelling sets the flag but leaves the entry in the queue. Copies of an entry share the flag,
  // so a cancellation still shows after the call was taken out.
  struct DelayedCall {
    std::function<void()> function;
    boost::posix_time::time_duration delay;
    // Set once the caller cancelled the call.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };

  TestSecureNetworkPlattform(std::uint32_t ownID, std::vector<std::uint32_t> providerIDs)
      : m_ownID(ownID), m_providerIDs(std::move(providerIDs)) {}

  std::uint32_t GetOwnID() const override {
    std::lock_guard lock(m_mutex);
    return m_ownID;
  }
  // The own ID and the provider IDs, ascending.
  std::vector<std::uint32_t> GetServedIDs() const override {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> ids = m_providerIDs;
    ids.push_back(m_ownID);
    // unique removes only neighbouring duplicates, so the sort must come first: providers 9 and 4
    // with own ID 4 give 4, 4, 9 and then 4, 9.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }
  // In the order they were set, neither sorted nor freed of duplicates, unlike GetServedIDs.
  std::vector<std::uint32_t> GetOwnProviderIDs() const override {
    std::lock_guard lock(m_mutex);
    return m_providerIDs;
  }
  oxencrypt::Certificate GetRootCertificate() const override {
    std::lock_guard lock(m_mutex);
    return m_root;
  }
  oxencrypt::Certificate GetCACertificate() const override {
    std::lock_guard lock(m_mutex);
    return m_ca;
  }
  void SetCACertificate(const oxencrypt::Certificate& certificate) override {
    std::lock_guard lock(m_mutex);
    m_ca = certificate;
  }
  oxencrypt::CertificateData GetCertificateData() const override {
    std::lock_guard lock(m_mutex);
    return m_certificateData;
  }
  void SetCertificateData(const oxencrypt::CertificateData& data) override {
    std::lock_guard lock(m_mutex);
    m_certificateData = data;
  }
  oxhelper::CByteArrayWrapper GetValidityProof() const override {
    std::lock_guard lock(m_mutex);
    return m_proof;
  }
  void SetValidityProof(const oxhelper::CByteArrayWrapper& proof) override {
    std::lock_guard lock(m_mutex);
    m_proof = proof;
  }
  std::function<void()> CallAfter(std::function<void()> function,
                                  const boost::posix_time::time_duration& delay) override {
    std::lock_guard lock(m_mutex);
    // The third member is left to its initializer, which makes a fresh flag for each call.
    m_delayedCalls.push_back({std::move(function), delay});
    // Captures the flag's shared pointer, not the entry, which moves when the vector grows or is
    // taken out.
    return [cancelled = m_delayedCalls.back().cancelled] { *cancelled = true; };
  }

  void SetOwnID(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_ownID = id;
  }
  void SetOwnProviderIDs(std::vector<std::uint32_t> ids) {
    std::lock_guard lock(m_mutex);
    m_providerIDs = std::move(ids);
  }
  void SetRootCertificate(const oxencrypt::Certificate& certificate) {
    std::lock_guard lock(m_mutex);
    m_root = certificate;
  }
  // The calls asked for so far, taken out.
  std::vector<DelayedCall> TakeDelayedCalls() {
    std::lock_guard lock(m_mutex);
    // Leaves an empty queue, so calls asked for while this batch runs land in the next one.
    return std::exchange(m_delayedCalls, {});
  }

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_ownID;
  std::vector<std::uint32_t> m_providerIDs;
  // The certificates, their data and the proof are default-constructed until set.
  oxencrypt::Certificate m_root;
  oxencrypt::Certificate m_ca;
  oxencrypt::CertificateData m_certificateData;
  oxhelper::CByteArrayWrapper m_proof;
  std::vector<DelayedCall> m_delayedCalls;
};

}  // namespace oxtest
