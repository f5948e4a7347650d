/*
 * Holds a mode and seven interaction settings and converts them to and from command parameters.
 * The constructors that take a parameter id go through ReadStoredForm, which unpacks a nested
 * command and hands it to ReadParameters; the one that takes a plain command calls ReadParameters
 * directly. Writing mirrors this: WriteToBCommand wraps a new command around the parameters that
 * WriteToCommand adds. Reading starts from the in-class initial values, so whatever a command does
 * not supply keeps them.
 */
#include "participants/records/CInteractionDefaults.h"

#include "core/commands/BCommand.h"

#include <boost/format.hpp>

namespace oxclientbase {
namespace {

constexpr std::uint8_t kParticipantManagerCommandType = 11;
constexpr std::uint8_t kParticipantManagerCommandClass = 6;
constexpr std::uint8_t kParamCommandCode = 100;
constexpr std::uint8_t kParamCommandState = 101;
constexpr std::uint8_t kInteractionDefaultsCode = 239;
constexpr std::int32_t kStoredState = 3;

}  // namespace

// Only mode 0 needs assignments, since the in-class initial values already suit the other modes. A
// record built with 0 differs from one read from a command without these parameters: both have
// mode 0, but chat is 2 here and 1 there, so operator== answers false.
CInteractionDefaults::CInteractionDefaults(std::int32_t mode) : m_mode(mode) {
  if (mode == 0) {
    m_chat = 2;
    m_video = 0;
    m_audio = 0;
    m_drawing = 0;
    m_seeOtherParticipants = 0;
    m_pointing = 0;
    m_shareFiles = 1;
  }
}

CInteractionDefaults::CInteractionDefaults(const oxhelper::BCommand& command) { ReadParameters(command); }

CInteractionDefaults::CInteractionDefaults(std::uint8_t parameterId, const oxhelper::BCommand& command) {
  ReadStoredForm(parameterId, command);
}

CInteractionDefaults::CInteractionDefaults(std::uint8_t parameterId,
                                           const std::shared_ptr<const oxhelper::BCommand>& command) {
  if (command) ReadStoredForm(parameterId, *command);
}

CInteractionDefaults::~CInteractionDefaults() = default;

bool CInteractionDefaults::operator==(const CInteractionDefaults& other) const {
  return m_mode == other.m_mode && m_chat == other.m_chat && m_video == other.m_video && m_audio == other.m_audio &&
         m_drawing == other.m_drawing && m_seeOtherParticipants == other.m_seeOtherParticipants &&
         m_pointing == other.m_pointing && m_shareFiles == other.m_shareFiles;
}

// Assigns the fields directly, past the mode check of the setters, so values sent with a preset
// mode are kept as sent: mode 0 with chat 5 gives exactly that pair.
void CInteractionDefaults::ReadParameters(const oxhelper::BCommand& command) {
  const auto read = [&command](std::uint8_t id, std::int32_t& field) {
    const auto [found, value] = command.GetParamInt(id);
    // The first member of the result is a width in bytes, so a parameter of another width leaves
    // the field as it was.
    if (found == sizeof(std::int32_t)) field = value;
  };
  read(kParamMode, m_mode);
  read(kParamChat, m_chat);
  read(kParamVideo, m_video);
  read(kParamAudio, m_audio);
  read(kParamDrawing, m_drawing);
  read(kParamSeeOtherParticipants, m_seeOtherParticipants);
  read(kParamPointing, m_pointing);
  read(kParamShareFiles, m_shareFiles);
}

// The type, class and parameters 100 and 101 of the nested command are not checked here. An
// exception from Deserialize leaves through the constructor, so no object results.
void CInteractionDefaults::ReadStoredForm(std::uint8_t parameterId, const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(parameterId);
  if (bytes.first == 0 || !bytes.second) return;
  oxhelper::BCommand inner;
  inner.Deserialize(bytes);
  ReadParameters(inner);
}

void CInteractionDefaults::WriteToCommand(oxhelper::BCommand& command) const {
  command.AddParamInt(kParamMode, m_mode);
  command.AddParamInt(kParamChat, m_chat);
  command.AddParamInt(kParamVideo, m_video);
  command.AddParamInt(kParamAudio, m_audio);
  command.AddParamInt(kParamDrawing, m_drawing);
  command.AddParamInt(kParamSeeOtherParticipants, m_seeOtherParticipants);
  command.AddParamInt(kParamPointing, m_pointing);
  command.AddParamInt(kParamShareFiles, m_shareFiles);
}

void CInteractionDefaults::WriteToBCommand(std::uint8_t parameterId, oxhelper::BCommand& command) const {
  oxhelper::BCommand stored(kParticipantManagerCommandType);
  stored.SetCommandClass(kParticipantManagerCommandClass);
  stored.AddParamInt(kParamCommandState, kStoredState);
  stored.AddParamByte(kParamCommandCode, kInteractionDefaultsCode);
  WriteToCommand(stored);
  command.AddParamByteArray(parameterId, stored.Serialize());
}

// The values are not in wire order, so match them by position: a record built with mode 0 prints
// (0) [ 0,2,0,0,1,0,0], where the 2 is chat and the 1 is the share-files value.
std::wstring CInteractionDefaults::ToString() const {
  return (boost::wformat(L"CInteractionDefaults = (%1%) [ %2%,%3%,%4%,%5%,%6%,%7%,%8%]") % m_mode % m_audio % m_chat %
          m_pointing % m_seeOtherParticipants % m_shareFiles % m_video % m_drawing)
      .str();
}

}  // namespace oxclientbase
