#pragma once
// Meeting-wide defaults of interaction between participants: chat, video,
// audio, drawing (the whiteboard), seeing the other participants, pointing
// (the marker) and an eighth value that the settings keep as the share-files
// entry. Mode 0 and any mode other than 2 are presets; mode 2 is custom, and
// only then do the setters change the values.
//
// Wire forms: the parameters 191 (mode) to 198 (eighth value) of a
// participant-manager command with code 239, each a signed 32-bit value; or
// one byte-array parameter holding such a command serialised (type 11,
// class 6, 101 = 3, 100 = 239 as one byte, and 191 to 198).

#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

class CInteractionDefaults {
 public:
  static constexpr std::int32_t kCustomMode = 2;
  static constexpr std::uint8_t kParamMode = 191;
  static constexpr std::uint8_t kParamChat = 192;
  static constexpr std::uint8_t kParamVideo = 193;
  static constexpr std::uint8_t kParamAudio = 194;
  static constexpr std::uint8_t kParamDrawing = 195;
  static constexpr std::uint8_t kParamSeeOtherParticipants = 196;
  static constexpr std::uint8_t kParamPointing = 197;
  static constexpr std::uint8_t kParamShareFiles = 198;

  // Mode 0: chat 2, the eighth value 1, the rest 0. Any other mode: the mode
  // and 1 everywhere.
  explicit CInteractionDefaults(std::int32_t mode);
  // Mode 0 and 1 everywhere else, then every 4-byte parameter 191 to 198 that
  // the command carries replaces its value.
  explicit CInteractionDefaults(const oxhelper::BCommand& command);
  // The command serialised in the byte-array parameter, read as above. A
  // missing or empty parameter (or a null command) reads like a command
  // without the parameters 191 to 198. Bytes that do not form a command throw
  // the command's parse exception (oxhelper::CException).
  CInteractionDefaults(std::uint8_t parameterId, const oxhelper::BCommand& command);
  CInteractionDefaults(std::uint8_t parameterId, const std::shared_ptr<const oxhelper::BCommand>& command);
  CInteractionDefaults(const CInteractionDefaults&) = default;
  CInteractionDefaults& operator=(const CInteractionDefaults&) = default;
  virtual ~CInteractionDefaults();

  bool operator==(const CInteractionDefaults& other) const;

  std::int32_t GetMode() const { return m_mode; }
  std::int32_t GetChat() const { return m_chat; }
  std::int32_t GetVideo() const { return m_video; }
  std::int32_t GetAudio() const { return m_audio; }
  std::int32_t GetDrawing() const { return m_drawing; }
  std::int32_t GetSeeOtherParticipants() const { return m_seeOtherParticipants; }
  std::int32_t GetPointing() const { return m_pointing; }
  // The eighth value; it has no setter.
  std::int32_t GetShareFiles() const { return m_shareFiles; }

  // Each changes its value only in mode 2.
  void SetChat(std::int32_t value) { SetIfCustom(m_chat, value); }
  void SetVideo(std::int32_t value) { SetIfCustom(m_video, value); }
  void SetAudio(std::int32_t value) { SetIfCustom(m_audio, value); }
  void SetDrawing(std::int32_t value) { SetIfCustom(m_drawing, value); }
  void SetSeeOtherParticipants(std::int32_t value) { SetIfCustom(m_seeOtherParticipants, value); }
  void SetPointing(std::int32_t value) { SetIfCustom(m_pointing, value); }

  // Adds the parameters 191 to 198.
  void WriteToCommand(oxhelper::BCommand& command) const;
  // Adds the stored form as a byte-array parameter.
  void WriteToBCommand(std::uint8_t parameterId, oxhelper::BCommand& command) const;

  // "CInteractionDefaults = (mode) [ audio,chat,pointing,see,eighth,video,drawing]".
  std::wstring ToString() const;

 private:
  void SetIfCustom(std::int32_t& field, std::int32_t value) {
    if (m_mode == kCustomMode) field = value;
  }
  void SetFromCommandDefaults();
  void ReadParameters(const oxhelper::BCommand& command);
  void ReadStoredForm(std::uint8_t parameterId, const oxhelper::BCommand& command);

  std::int32_t m_mode = 0;
  std::int32_t m_chat = 1;
  std::int32_t m_video = 1;
  std::int32_t m_audio = 1;
  std::int32_t m_drawing = 1;
  std::int32_t m_seeOtherParticipants = 1;
  std::int32_t m_pointing = 1;
  std::int32_t m_shareFiles = 1;
};

}  // namespace oxclientbase
