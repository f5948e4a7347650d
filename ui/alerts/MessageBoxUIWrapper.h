#pragma once
// A GUI message box's texts and buttons (the model) and the holder of its
// alert while it is up (the wrapper). Boxes are raised from core threads: the
// wrapper posts showing and dismissing to the main queue, builds the alert
// there, shows it in the alert window, routes a button press back to the
// model and tells its owner when the alert is gone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/alerts/OXUniversalAlert.h"

namespace oxgui {

// Any thread: its fields are guarded; a button's callback runs unlocked.
class MessageBoxModel {
 public:
  using Callback = std::function<void()>;

  // Adds the button, or replaces caption and callback of the one with the id.
  void SetButton(unsigned id, const std::wstring& caption, Callback callback);
  void SetCaption(const std::wstring& caption);
  void SetText(const std::wstring& text);
  std::wstring GetCaption() const;
  std::wstring GetText() const;
  // Id -> caption, ascending.
  std::map<unsigned, std::wstring> GetButtons() const;
  // Calls the button's callback, when it has one; an unknown id does nothing.
  void ButtonPressed(unsigned id);

 private:
  struct Button {
    std::wstring caption;
    Callback callback;
  };
  mutable std::mutex m_mutex;
  std::map<unsigned, Button> m_buttons;
  std::wstring m_text;
  std::wstring m_caption;
};

// Made per showing and owned by a shared pointer (Show and Dismiss raise
// std::bad_weak_ptr otherwise). Its alert's actions hold it until one runs.
class MessageBoxUIWrapper : public std::enable_shared_from_this<MessageBoxUIWrapper> {
 public:
  explicit MessageBoxUIWrapper(std::shared_ptr<MessageBoxModel> model);

  // Any thread: the alert is built on the main queue, unless the wrapper is
  // gone by then. onClosed runs once, when the alert goes (a button, Dismiss,
  // or an alert that could not be made).
  void Show(std::function<void()> onClosed);
  // Any thread: dismisses the alert on the main queue.
  void Dismiss();

  // Main thread: the alert while it is up.
  std::shared_ptr<OXUniversalAlert> GetAlert() const { return m_alert; }

 private:
  void DoShow(std::function<void()> onClosed);
  void DoDismiss();
  // The model step for a model button; none for the fallback "OK".
  void ButtonPressed(std::optional<unsigned> id);
  void RunOnClosed();

  const std::shared_ptr<MessageBoxModel> m_model;
  // Main thread only from here on.
  std::function<void()> m_onClosed;
  bool m_closed = false;
  std::shared_ptr<OXUniversalAlert> m_alert;
};

}  // namespace oxgui
