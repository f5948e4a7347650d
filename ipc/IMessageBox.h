#pragma once
// A dialog with a few buttons that the core wants the user to see. Two kinds
// exist: the GUI side's box, which shows a platform alert, and the channel
// box of the network side, which describes itself in a message-box command
// (control type 4) to the GUI process and waits for the answer (control type
// 10) naming the pressed button.
//
// A box is always owned by a shared pointer; a pending answer holds the box
// through one taken from its weak self.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxshared {

class IMessageBox : public std::enable_shared_from_this<IMessageBox> {
 public:
  // The button type: 0 no button; the known types have a caption text id.
  using MessageBoxButton = std::int32_t;
  using ButtonCallback = std::function<void()>;
  // (pressed button index or -1, whether the answer is the time-out's default).
  using AnswerCallback = std::function<void(std::int32_t result, bool timedOut)>;

  // origin: 0 a box the GUI made for itself, 1 a box standing for a channel box.
  static constexpr std::int32_t kOriginOwn = 0;
  static constexpr std::int32_t kOriginChannel = 1;

  // The text id of a button type's caption; none for 0 and unknown types.
  static std::optional<std::wstring> ButtonTextId(MessageBoxButton type);
  // The caption of a button type: the looked-up text of its id, "Undefined"
  // (not looked up) for an unknown type, empty for 0.
  static std::wstring ButtonCaption(MessageBoxButton type);

  IMessageBox() = default;
  IMessageBox(const IMessageBox&) = delete;
  IMessageBox& operator=(const IMessageBox&) = delete;
  virtual ~IMessageBox();

  virtual void SetCaption(const std::wstring& caption) = 0;
  virtual void SetCaptionId(const std::wstring& textId) = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual void SetTextId(const std::wstring& textId) = 0;

  virtual void SetItems(const std::vector<std::wstring>& items) = 0;
  virtual void AddItem(const std::wstring& item) = 0;

  // The option of parameter 5; the box's option value (29) and option text (30).
  virtual void SetOption(std::int32_t option) = 0;
  virtual void SetOptionValue(std::uint32_t value);
  virtual void SetOptionText(const std::string& text);

  // index 0 to 3: the caption form of that button; other indices are ignored.
  virtual void SetButton(std::int32_t index, const std::wstring& caption, ButtonCallback callback);
  virtual void SetButton0(const std::wstring& caption, ButtonCallback callback) = 0;
  virtual void SetButton0Id(const std::wstring& textId, ButtonCallback callback) = 0;
  virtual void SetButton1(const std::wstring& caption, ButtonCallback callback) = 0;
  virtual void SetButton1Id(const std::wstring& textId, ButtonCallback callback) = 0;
  virtual void SetButton2(const std::wstring& caption, ButtonCallback callback) = 0;
  virtual void SetButton2Id(const std::wstring& textId, ButtonCallback callback) = 0;
  virtual void SetButton3(const std::wstring& caption, ButtonCallback callback) = 0;
  virtual void SetButton3Id(const std::wstring& textId, ButtonCallback callback) = 0;

  // The first and second button-index options (parameters 14 and 23; -1 unset).
  virtual void SetFirstButtonOption(std::int32_t index) = 0;
  virtual void SetSecondButtonOption(std::int32_t index) = 0;
  // The option text of parameter 21; that of 15 with its flag (22).
  virtual void SetExtraText(const std::wstring& text) = 0;
  virtual void SetFlaggedText(const std::wstring& text, bool flag) = 0;

  // Time-out from the client setting "MsgBoxDefaultTimeout" (30 s unless set).
  virtual void SetTimeoutFromSettings(std::int32_t defaultAnswer) = 0;
  // seconds 0: no time-out.
  virtual void SetTimeout(std::uint32_t seconds, std::int32_t defaultAnswer) = 0;

  // The option flag of parameter 16 (set true); the option of parameter 28.
  virtual void SetOptionFlag() = 0;
  virtual void SetOption28(std::int32_t option) = 0;

  virtual void Show() = 0;
  // The second show: the GUI box shows itself as with Show; here nothing.
  virtual void ShowAgain() {}
  virtual std::int32_t ShowModal() = 0;
  virtual void ShowAsync(AnswerCallback callback) = 0;
  virtual void Close() = 0;
  virtual bool IsShowing() const = 0;
  virtual void SetId(std::int32_t id);
  virtual std::wstring GetText() const = 0;

  std::int32_t GetId() const { return m_id.load(); }
  std::int32_t GetOrigin() const { return m_origin.load(); }
  void SetOrigin(std::int32_t origin) { m_origin.store(origin); }
  bool IsIdle() const { return m_idle.load(); }
  std::uint32_t GetOptionValue() const { return m_optionValue.load(); }
  std::string GetOptionText() const;

 protected:
  void SetIdle(bool idle) { m_idle.store(idle); }

 private:
  std::atomic<std::int32_t> m_id{0};
  std::atomic<std::int32_t> m_origin{kOriginOwn};
  std::atomic<bool> m_idle{true};
  std::atomic<std::uint32_t> m_optionValue{0};
  mutable std::mutex m_optionTextMutex;
  std::string m_optionText;
};

}  // namespace oxshared
