#pragma once
// The participant options of the transfer engine; the classical file transfer
// and the clipboard derive theirs from it and add their own fields.
//
// Threads: the transceiver writes them, its instances and transfers read them
// from their threads: the flags are atomic, the participant and the handlers
// sit under one mutex, and nothing is called under it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/ITransferParticipantOptions.h"

namespace oxdatatransceiver {

class TransferSessionOptions;

class TransferParticipantOptions : public ITransferParticipantOptions {
 public:
  // The name flags under which the participant manager gives the display text.
  static constexpr std::int32_t kAttributeTextFlags = 8 | 16 | 32;

  TransferParticipantOptions(std::int32_t kind, std::shared_ptr<TransferSessionOptions> sessionOptions,
                             std::int32_t partnerVersion);
  TransferParticipantOptions(const TransferParticipantOptions&) = delete;
  TransferParticipantOptions& operator=(const TransferParticipantOptions&) = delete;
  ~TransferParticipantOptions() override;

  std::int32_t GetTransferKind() const override { return m_kind; }
  oxhelper::ParticipantIdentifier GetParticipantIdentifier() const override;
  void SetParticipantIdentifier(const oxhelper::ParticipantIdentifier& participant) override;
  std::int32_t GetPartnerVersion() const override { return m_partnerVersion; }
  bool GetFlagOne() const override { return m_flagOne.load(); }
  void SetFlagOne(bool flag) override { m_flagOne.store(flag); }
  bool GetFlagTwo() const override { return m_flagTwo.load(); }
  void SetFlagTwo(bool flag) override { m_flagTwo.store(flag); }
  std::shared_ptr<IDataTransferStatusHandler> GetDataTransferStatusHandler() const override;
  void SetDataTransferStatusHandler(std::shared_ptr<IDataTransferStatusHandler> handler) override;
  std::shared_ptr<IFileTransferStatusHandler> GetFileTransferStatusHandler() const override;
  void SetFileTransferStatusHandler(std::shared_ptr<IFileTransferStatusHandler> handler) override;
  std::wstring GetParticipantAttributeText() const override;
  std::wstring GetOwnAttributeText() const override;
  ParticipantMode GetParticipantMode() const override;
  oxhelper::ParticipantIdentifier GetOwnParticipantIdentifier() const override;
  std::shared_ptr<ITransferSocket> GetTransferSocket() const override;
  std::weak_ptr<ITransferSession> GetSession() const override;
  bool GetDumpClipboardFormats() const override;
  std::shared_ptr<UncarriedBudget> GetUncarriedBudget() const override;

  const std::shared_ptr<TransferSessionOptions>& GetSessionOptions() const { return m_sessionOptions; }

 private:
  std::wstring AttributeTextOf(const oxhelper::ParticipantIdentifier& participant) const;

  const std::int32_t m_kind;
  const std::int32_t m_partnerVersion;
  const std::shared_ptr<TransferSessionOptions> m_sessionOptions;
  std::atomic<bool> m_flagOne{true};
  std::atomic<bool> m_flagTwo{false};
  mutable std::mutex m_mutex;
  oxhelper::ParticipantIdentifier m_participant;                       // under m_mutex
  std::shared_ptr<IDataTransferStatusHandler> m_dataStatusHandler;     // under m_mutex
  std::shared_ptr<IFileTransferStatusHandler> m_fileStatusHandler;     // under m_mutex
};

}  // namespace oxdatatransceiver
