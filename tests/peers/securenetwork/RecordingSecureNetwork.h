#pragma once
// A secure network for tests of the parts beneath it (handshake, connections,
// map): it answers the own-certificate request with the certificate, key and
// proof the test gives it, and the time query with a time the test sets;
// either answer can be held back until the test releases it. It records
// sends, registrations and shutdowns and delivers nothing.

#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingSecureNetwork : public oxencrypt::ISecureNetwork {
 public:
  // A SendCommand, or a SendBytes with its payload type and bytes.
  struct SentCommand {
    std::uint32_t targetID;
    oxhelper::BCommand command;
    CommandCompletion completion;
    std::optional<std::uint32_t> payloadType;
    oxhelper::CByteArrayWrapper bytes;
  };

  explicit RecordingSecureNetwork(std::shared_ptr<oxencrypt::ISecureNetworkPlattform> plattform)
      : m_plattform(std::move(plattform)) {}

  // What RequestCertificateData answers.
  void SetCertificateAnswer(const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper& proof) {
    std::lock_guard lock(m_mutex);
    m_certificateData = data;
    m_proof = proof;
  }
  // What GetCurrentTime answers.
  void SetTime(const boost::posix_time::ptime& time) {
    std::lock_guard lock(m_mutex);
    m_time = time;
  }
  // While held, requests wait for Release...; releasing answers them with
  // what is set then.
  void HoldCertificateAnswers(bool hold) {
    std::lock_guard lock(m_mutex);
    m_holdCertificates = hold;
  }
  void HoldTimeAnswers(bool hold) {
    std::lock_guard lock(m_mutex);
    m_holdTimes = hold;
  }
  std::size_t ReleaseCertificateAnswers() {
    std::vector<CertificateDataCallback> callbacks;
    oxencrypt::CertificateData data;
    oxhelper::CByteArrayWrapper proof;
    {
      std::lock_guard lock(m_mutex);
      callbacks = std::exchange(m_heldCertificateRequests, {});
      data = m_certificateData;
      proof = m_proof;
    }
    for (const auto& callback : callbacks) callback(data, proof);
    return callbacks.size();
  }
  std::size_t ReleaseTimeAnswers() {
    std::vector<TimeCallback> callbacks;
    boost::posix_time::ptime time;
    {
      std::lock_guard lock(m_mutex);
      callbacks = std::exchange(m_heldTimeRequests, {});
      time = m_time;
    }
    for (const auto& callback : callbacks) callback(time);
    return callbacks.size();
  }

  // Drops the requests held back without answering them (what they hold may
  // hold this network: a handshake's step holds its Context).
  void DropHeldAnswers() {
    std::vector<CertificateDataCallback> certificates;
    std::vector<TimeCallback> times;
    {
      std::lock_guard lock(m_mutex);
      certificates.swap(m_heldCertificateRequests);
      times.swap(m_heldTimeRequests);
    }
  }

  int CertificateRequests() const {
    std::lock_guard lock(m_mutex);
    return m_certificateRequests;
  }
  int TimeRequests() const {
    std::lock_guard lock(m_mutex);
    return m_timeRequests;
  }
  std::vector<SentCommand> SentCommands() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  int Shutdowns() const {
    std::lock_guard lock(m_mutex);
    return m_shutdowns;
  }

  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({targetID, command, std::move(completion), std::nullopt, {}});
  }
  void SendBytes(std::uint32_t targetID, std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes,
                 CommandCompletion completion) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({targetID, {}, std::move(completion), payloadType, bytes});
  }
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t, DataCallback) override { return {}; }
  void Shutdown() override {
    std::lock_guard lock(m_mutex);
    ++m_shutdowns;
  }
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t, DataCallback) override { return {}; }

  std::uint32_t GetOwnID() const override { return m_plattform->GetOwnID(); }
  void GetCurrentTime(TimeCallback callback) override {
    boost::posix_time::ptime time;
    {
      std::lock_guard lock(m_mutex);
      ++m_timeRequests;
      if (m_holdTimes) {
        m_heldTimeRequests.push_back(std::move(callback));
        return;
      }
      time = m_time;
    }
    callback(time);
  }
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return nullptr; }
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override { return m_plattform; }
  void RequestCertificateData(CertificateDataCallback callback) override {
    oxencrypt::CertificateData data;
    oxhelper::CByteArrayWrapper proof;
    {
      std::lock_guard lock(m_mutex);
      ++m_certificateRequests;
      if (m_holdCertificates) {
        m_heldCertificateRequests.push_back(std::move(callback));
        return;
      }
      data = m_certificateData;
      proof = m_proof;
    }
    callback(data, proof);
  }
  void RequestNewCertificate(NewCertificateCallback callback) override {
    if (callback) callback(false);
  }

 private:
  const std::shared_ptr<oxencrypt::ISecureNetworkPlattform> m_plattform;
  mutable std::mutex m_mutex;
  oxencrypt::CertificateData m_certificateData;
  oxhelper::CByteArrayWrapper m_proof;
  boost::posix_time::ptime m_time;
  bool m_holdCertificates = false;
  bool m_holdTimes = false;
  std::vector<CertificateDataCallback> m_heldCertificateRequests;
  std::vector<TimeCallback> m_heldTimeRequests;
  int m_certificateRequests = 0;
  int m_timeRequests = 0;
  int m_shutdowns = 0;
  std::vector<SentCommand> m_sent;
};

}  // namespace oxtest
