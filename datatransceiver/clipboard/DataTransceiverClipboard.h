#pragma once
// The session's clipboard data transceiver (type 4): one clipboard instance
// per participant while clipboard synchronisation is allowed (the user's
// setting "ClipboardSync", a presentation or remote-control session, remote
// control allowed to the participant), each registered with the process's
// clipboard controller so that local clipboard changes reach it, and the
// participants' clipboard commands (type 11) applied to the local clipboard.
// On this device every instance is of the legacy kind (text only): the
// extended kind needs stream type 24, which the transfer engine does not
// support here.
//
// Threads: commands come on the manager's general commands service, the
// participant events from the session's threads. Instances are added to and
// removed from the map, and registered with and unregistered from the
// controller, in one step under the transceiver's instance mutex, so that a
// racing creation and removal leave the controller agreeing with the map;
// the controller calls nothing back into the transceiver. A new instance is
// started after the mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "datatransceiver/DataTransceiverBase.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboardBase.h"
#include "datatransceiver/clipboard/ParticipantOptionsClipboard.h"

namespace oxhelper {
class ISettings;
}

namespace oxdatatransceiver {

class DataTransceiverCommandsService;
class IClipboardController;

class DataTransceiverClipboard
    : public DataTransceiverBase<DataTransceiverInstanceClipboardBase, ParticipantOptionsClipboard> {
 public:
  static constexpr std::uint8_t kCommandClipboard = 11;
  static constexpr std::uint8_t kParamText = 0;
  static constexpr std::uint8_t kParamContent = 1;
  // A joining participant's clipboard capability (4 bytes).
  static constexpr std::uint8_t kParamClipboardCapability = 71;
  static constexpr std::int32_t kExtendedStreamType = 24;

  // What the transceiver uses besides the commands service; each left empty
  // is the product's own (the process's shared controller, the user settings).
  struct Collaborators {
    std::function<std::shared_ptr<IClipboardController>()> acquireController;
    std::function<void()> releaseController;
    std::function<std::shared_ptr<oxhelper::ISettings>()> settings;
  };

  explicit DataTransceiverClipboard(std::shared_ptr<DataTransceiverCommandsService> service);
  DataTransceiverClipboard(std::shared_ptr<DataTransceiverCommandsService> service, Collaborators collaborators);
  // Every participant with an instance leaves, in ascending order; then the
  // controller is given back.
  ~DataTransceiverClipboard() override;

  void ParticipantJoined(const ParticipantIdentifier& participant,
                         const std::shared_ptr<oxhelper::BCommand>& command) override;
  void CreateParticipantInstance(const ParticipantIdentifier& participant,
                                 const oxclientbase::RCAccessControl& accessControl) override;
  // Type 11 goes to ReceivedClipboard; anything else is ignored.
  void ProcessLegacyCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  bool AddInstance(const ParticipantIdentifier& participant,
                   std::shared_ptr<DataTransceiverInstanceClipboardBase> instance) override;
  bool RemoveInstance(const ParticipantIdentifier& participant) override;

  // Nothing when the participant has an instance; the extended kind when asked.
  void CreateInstance(const std::shared_ptr<ParticipantOptionsClipboard>& options, bool extended);
  // A participant's clipboard command: its text (parameter 0) first, then its
  // content (parameter 1); nothing while "ClipboardSync" is off. An empty
  // text (also one that is not terminated) changes nothing.
  void ReceivedClipboard(const std::shared_ptr<oxhelper::BCommand>& command);

  bool ShouldSynchronizeClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                  const oxclientbase::RCAccessControl& accessControl) const;
  bool UseExtendedClipboard(const std::shared_ptr<ParticipantOptionsClipboard>& options) const;

  const std::shared_ptr<IClipboardController>& GetController() const { return m_controller; }

 private:
  std::shared_ptr<oxhelper::ISettings> Settings() const;

  const std::shared_ptr<DataTransceiverCommandsService> m_service;
  const Collaborators m_collaborators;
  const std::shared_ptr<IClipboardController> m_controller;
  // Held across a change of the instance map and the controller's registration.
  std::mutex m_instanceMutex;
};

}  // namespace oxdatatransceiver
