#pragma once
// The network side's message box: it has no user interface of its own. It
// describes itself in a message-box command (control type 4) sent to the GUI
// process (type 2) and takes the GUI's answer (control type 10: the index of
// the pressed button) as the reply to it.
//
// A box is touched by its sender and by the thread that delivers replies:
// one mutex guards its fields and is never held while a callback runs or a
// command is sent. A modal wait is refused on the main thread, where it would
// block the very alert it waits for.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/CEvent.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/IMessageBox.h"
#include "ipc/INetworkSideChannel.h"

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class CIPCMessageBox : public IMessageBox {
 public:
  // Message-box command parameters.
  enum Param : std::uint8_t {
    Param_AnswerExpected = 1,
    Param_Caption = 2,
    Param_Text = 3,
    Param_Id = 4,
    Param_Option = 5,
    Param_Button0Caption = 6,
    Param_Timeout = 10,
    Param_DefaultAnswer = 11,
    Param_Close = 12,
    Param_SenderType = 13,
    Param_FirstButtonOption = 14,
    Param_FlaggedText = 15,
    Param_OptionFlag = 16,
    Param_HubBoxId = 17,
    Param_CaptionId = 18,
    Param_TextId = 19,
    Param_Items = 20,
    Param_ExtraText = 21,
    Param_TextFlag = 22,
    Param_SecondButtonOption = 23,
    Param_Button0CaptionId = 24,
    Param_Option28 = 28,
    Param_OptionValue = 29,
    Param_OptionText = 30,
  };
  // Answer parameters: 1 the box id, 2 the pressed index.
  static constexpr std::uint8_t kAnswerParamId = 1;
  static constexpr std::uint8_t kAnswerParamIndex = 2;
  static constexpr std::uint32_t kGuiProcessType = 2;

  // Button types 0 to 3 (0: no button) get the caption of their type. The
  // channel defaults to the process's (over its shared endpoint).
  static std::shared_ptr<IMessageBox> Create(const std::wstring& captionId, const std::wstring& textId,
                                             MessageBoxButton button0, MessageBoxButton button1,
                                             MessageBoxButton button2, MessageBoxButton button3,
                                             std::uint32_t timeoutSeconds, std::int32_t defaultAnswer,
                                             std::shared_ptr<INetworkSideChannel> channel = nullptr);

  explicit CIPCMessageBox(std::shared_ptr<INetworkSideChannel> channel);

  void SetCaption(const std::wstring& caption) override;
  void SetCaptionId(const std::wstring& textId) override;
  void SetText(const std::wstring& text) override;
  void SetTextId(const std::wstring& textId) override;
  void SetItems(const std::vector<std::wstring>& items) override;
  void AddItem(const std::wstring& item) override;
  void SetOption(std::int32_t option) override;
  void SetButton0(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton0Id(const std::wstring& textId, ButtonCallback callback) override;
  void SetButton1(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton1Id(const std::wstring& textId, ButtonCallback callback) override;
  void SetButton2(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton2Id(const std::wstring& textId, ButtonCallback callback) override;
  void SetButton3(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton3Id(const std::wstring& textId, ButtonCallback callback) override;
  void SetFirstButtonOption(std::int32_t index) override;
  void SetSecondButtonOption(std::int32_t index) override;
  void SetExtraText(const std::wstring& text) override;
  void SetFlaggedText(const std::wstring& text, bool flag) override;
  void SetTimeoutFromSettings(std::int32_t defaultAnswer) override;
  void SetTimeout(std::uint32_t seconds, std::int32_t defaultAnswer) override;
  void SetOptionFlag() override;
  void SetOption28(std::int32_t option) override;

  // Sent only when the GUI is reachable (own type 2, or type 2 connected).
  void Show() override;
  // The pressed index; without a GUI the default answer when a time-out is
  // set, else -1. A box still showing is not sent again (by any of the show
  // operations): the call waits for its pending answer.
  std::int32_t ShowModal() override;
  void ShowAsync(AnswerCallback callback) override;
  void Close() override;
  bool IsShowing() const override;
  std::wstring GetText() const override { return {}; }
  // How many modal calls are waiting for an answer now.
  std::size_t ModalWaiters() const;

  // The reply callback of the sent command.
  void MessageboxResponse(const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result);

 private:
  struct Button {
    std::wstring caption;
    std::wstring captionId;
    ButtonCallback callback;
  };

  bool IsGuiReachable() const;
  // Marks the box showing for a new send; false when it is showing already.
  bool BeginShowingLocked();
  void Respond(const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result,
               std::uint64_t generation);
  void SetButtonCaption(std::size_t index, const std::wstring& caption, ButtonCallback callback);
  void SetButtonCaptionId(std::size_t index, const std::wstring& textId, ButtonCallback callback);
  // Builds and sends the command; false when the channel refused it (the
  // refusal is then answered as a cancel).
  bool Send(bool answerExpected);
  oxhelper::BCommand BuildShowCommand(bool answerExpected) const;

  const std::shared_ptr<INetworkSideChannel> m_channel;
  oxhelper::CEvent m_event{false};

  mutable std::mutex m_mutex;
  std::size_t m_modalWaiters = 0;
  std::wstring m_caption;
  std::wstring m_captionId;
  std::wstring m_text;
  std::wstring m_textId;
  std::int32_t m_option = 0;
  std::int32_t m_firstButtonOption = -1;
  std::int32_t m_secondButtonOption = -1;
  std::wstring m_flaggedText;
  bool m_textFlag = false;
  bool m_optionFlag = false;
  std::wstring m_extraText;
  std::int32_t m_option28 = 0;
  std::vector<std::wstring> m_items;
  std::array<Button, 5> m_buttons;
  std::uint32_t m_timeout = 0;
  std::int32_t m_defaultAnswer = 0;
  std::int32_t m_result = -1;
  AnswerCallback m_answerCallback;
  bool m_showing = false;
  // Counts the showings; a reply carries the one it answers.
  std::uint64_t m_generation = 0;
};

}  // namespace oxshared
