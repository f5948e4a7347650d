#pragma once
// The information exchange of the file-transfer module: when the module
// starts the device tells the partner in one information command (class 4,
// type 7, on stream 2) what it is and what it can do, and it reads the
// partner's. The common part (identity, versions, settings-derived values)
// is the base's; this class adds the platform's answers (platform code,
// capability bytes, supported list, displays) and the partner values the
// file transfer asks for afterwards.
//
// Threads: one handler per module, used on the session's strand.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/sessions/InfoCommandHandlerBase.h"
#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "remotesupport/screen/IMonitorInfoStrategy.h"

namespace oxhelper {
class ISettings;
}
namespace oxshared {
class CConnectParam;
}

namespace oxdesktop {

class InfoCommandHandlerDesktop : public oxshared::InfoCommandHandlerBase {
 public:
  // A count with two texts: sent as 26 (when the count is positive), 28 and 27.
  struct CountedTexts {
    std::int32_t count = 0;
    std::wstring first;
    std::wstring second;
  };
  // What the module hands over.
  struct Record {
    // The client settings; empty: the process's.
    std::shared_ptr<oxhelper::ISettings> settings;
    std::shared_ptr<oxshared::CConnectParam> connectParam;
    oxclientbase::RCAccessControl accessControl{0};
    std::shared_ptr<IMonitorInfoStrategy> strategy;
    std::shared_ptr<CountedTexts> countedTexts;
  };
  // A pair of values the partner sends together.
  struct Pair {
    std::int32_t first = 0;
    std::int32_t second = 0;
    bool operator==(const Pair&) const = default;
  };

  static constexpr std::uint8_t kCommandType = 7;
  static constexpr std::uint8_t kCommandClass = 4;
  static constexpr std::uint32_t kStreamType = 2;
  // The command flag a sent information command carries.
  static constexpr std::uint16_t kSendFlag = 1;

  explicit InfoCommandHandlerDesktop(Record record);
  ~InfoCommandHandlerDesktop() override;

  // Builds the device's information command into `command`; with `sendFlag`
  // 1 the command's flag 1 is set. False (and a line) without client settings.
  bool SendInfo(oxhelper::BCommand& command, std::int32_t sendFlag);
  // The same through a handler.
  static bool CreateInfoCommand(oxhelper::BCommand& command, InfoCommandHandlerDesktop& handler,
                                std::int32_t sendFlag) {
    return handler.SendInfo(command, sendFlag);
  }
  // Takes the partner's information command.
  void ReceivedInfo(const oxhelper::BCommand& command);
  // Told (with 1) of each partner command that carries flag 34 set.
  void SetPartnerListener(std::function<void(std::int32_t)> listener) { m_partnerListener = std::move(listener); }

  bool IsInfoReceived() const { return m_infoReceived; }
  bool GetPartnerFlag15() const { return m_partnerFlag15; }
  bool GetPartnerFlag20() const { return m_partnerFlag20; }
  bool GetPartnerFlag34() const { return m_partnerFlag34; }
  bool GetPartnerFlag6() const { return m_partnerFlag6; }
  bool GetPartnerFlag84() const { return m_partnerFlag84; }
  Pair GetPartnerPairA() const { return m_partnerPairA; }
  Pair GetPartnerPairB() const { return m_partnerPairB; }
  std::int32_t GetPartnerValue79() const { return m_partnerValue79; }

  // The platform's answers.
  virtual std::int32_t GetPlatformCode() const = 0;
  virtual std::int32_t GetFirstPlatformValue() const = 0;
  virtual std::int32_t GetSecondPlatformValue() const = 0;
  virtual std::uint8_t GetCapabilityByte1() const = 0;
  virtual std::uint8_t GetCapabilityByte2() const = 0;
  virtual std::uint8_t GetCapabilityByte3() const = 0;
  virtual std::uint8_t GetCapabilityByte4() const = 0;
  virtual std::uint8_t GetCapabilityByte5() const = 0;
  virtual std::uint8_t GetCapabilityByte6() const = 0;
  virtual std::vector<std::int32_t> GetSupportedList() const;
  virtual std::pair<std::uint32_t, std::uint32_t> GetDisplaySize() const;
  virtual std::uint32_t GetDisplayCount() const;

 private:
  const Record m_record;
  std::function<void(std::int32_t)> m_partnerListener;

  bool m_infoReceived = false;
  bool m_partnerFlag15 = false;
  bool m_partnerFlag20 = false;
  bool m_partnerFlag34 = false;
  bool m_partnerFlag6 = false;
  bool m_partnerFlag84 = false;
  Pair m_partnerPairA;
  Pair m_partnerPairB;
  std::int32_t m_partnerValue79 = 0;
};

}  // namespace oxdesktop
