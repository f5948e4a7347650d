#pragma once
// The GUI side's message box: its texts and buttons live in a model, and it
// is put on screen through an alert wrapper made per showing. The box is
// showing while it holds a wrapper; the wrapper's close report drops it, but
// only while it is still the box's own (a box shown again keeps its newer one).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/IMessageBox.h"
#include "ui/alerts/MessageBoxUIWrapper.h"

namespace oxgui {

class CMessageBoxImpl : public oxshared::IMessageBox {
 public:
  static std::shared_ptr<oxshared::IMessageBox> Create();
  // Caption, text and a button of the type's caption for every non-zero type
  // (button 0's first); with `timed`, SetTimeoutFromSettings (nothing here).
  static std::shared_ptr<oxshared::IMessageBox> Create(const std::wstring& caption, const std::wstring& text,
                                                       MessageBoxButton button0, MessageBoxButton button1,
                                                       MessageBoxButton button2, MessageBoxButton button3, bool timed,
                                                       std::int32_t defaultAnswer);

  CMessageBoxImpl();

  void SetCaption(const std::wstring& caption) override;
  void SetCaptionId(const std::wstring&) override {}
  void SetText(const std::wstring& text) override;
  void SetTextId(const std::wstring&) override {}
  void SetItems(const std::vector<std::wstring>&) override {}
  void AddItem(const std::wstring&) override {}
  void SetOption(std::int32_t) override {}
  void SetOptionValue(std::uint32_t) override {}
  void SetOptionText(const std::string&) override {}
  void SetButton(std::int32_t index, const std::wstring& caption, ButtonCallback callback) override;
  void SetButton0(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton0Id(const std::wstring&, ButtonCallback) override {}
  void SetButton1(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton1Id(const std::wstring&, ButtonCallback) override {}
  void SetButton2(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton2Id(const std::wstring&, ButtonCallback) override {}
  void SetButton3(const std::wstring& caption, ButtonCallback callback) override;
  void SetButton3Id(const std::wstring&, ButtonCallback) override {}
  void SetFirstButtonOption(std::int32_t) override {}
  void SetSecondButtonOption(std::int32_t) override {}
  void SetExtraText(const std::wstring&) override {}
  void SetFlaggedText(const std::wstring&, bool) override {}
  void SetTimeoutFromSettings(std::int32_t) override {}
  void SetTimeout(std::uint32_t, std::int32_t) override {}
  void SetOptionFlag() override {}
  void SetOption28(std::int32_t) override {}

  // A new wrapper for the model (a previous one is dropped) shows the alert.
  void Show() override;
  void ShowAgain() override { Show(); }
  std::int32_t ShowModal() override { return 0; }
  void ShowAsync(AnswerCallback) override {}
  // Asks the wrapper to dismiss the alert.
  void Close() override;
  bool IsShowing() const override;
  std::wstring GetText() const override;

  std::shared_ptr<MessageBoxModel> GetModel() const { return m_model; }

 private:
  const std::shared_ptr<MessageBoxModel> m_model = std::make_shared<MessageBoxModel>();
  mutable std::mutex m_mutex;
  std::shared_ptr<MessageBoxUIWrapper> m_wrapper;
};

}  // namespace oxgui
