/*
 * Runs a message box whose texts and buttons live in a mutex-guarded model while its alert is
 * handled on the main queue. Show posts DoShow, which copies the captions out of the model once,
 * so later model changes do not reach an alert already built. A button press runs the model's
 * callback, then the owner's onClosed, then lets the alert go; Dismiss ends in the same onClosed
 * without a model callback.
 */
#include "ui/alerts/MessageBoxUIWrapper.h"

#include <utility>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "platform/MainQueue.h"
#include "platform/PlatformException.h"

namespace oxgui {

void MessageBoxModel::SetButton(unsigned id, const std::wstring& caption, Callback callback) {
  std::lock_guard lock(m_mutex);
  Button& button = m_buttons[id];
  button.caption = caption;
  button.callback = std::move(callback);
}

void MessageBoxModel::SetCaption(const std::wstring& caption) {
  std::lock_guard lock(m_mutex);
  m_caption = caption;
}

void MessageBoxModel::SetText(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_text = text;
}

std::wstring MessageBoxModel::GetCaption() const {
  std::lock_guard lock(m_mutex);
  return m_caption;
}

std::wstring MessageBoxModel::GetText() const {
  std::lock_guard lock(m_mutex);
  return m_text;
}

std::map<unsigned, std::wstring> MessageBoxModel::GetButtons() const {
  std::map<unsigned, std::wstring> buttons;
  std::lock_guard lock(m_mutex);
  for (const auto& [id, button] : m_buttons) buttons.emplace(id, button.caption);
  return buttons;
}

void MessageBoxModel::ButtonPressed(unsigned id) {
  // Copied under the lock and called after its release: the mutex is not recursive, so a callback
  // that used the model again would otherwise deadlock.
  Callback callback;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_buttons.find(id);
    if (it == m_buttons.end()) return;
    callback = it->second.callback;
  }
  if (callback) callback();
}

MessageBoxUIWrapper::MessageBoxUIWrapper(std::shared_ptr<MessageBoxModel> model) : m_model(std::move(model)) {}

void MessageBoxUIWrapper::Show(std::function<void()> onClosed) {
  // weak_from_this does not throw for an object without a shared owner, hence the explicit check.
  // If the wrapper dies before the posted task runs, onClosed is dropped uncalled.
  std::weak_ptr<MessageBoxUIWrapper> weakSelf = weak_from_this();
  if (weakSelf.expired()) throw std::bad_weak_ptr();
  oxplatform::PostToMainQueue([weakSelf, onClosed = std::move(onClosed)]() mutable {
    if (const auto self = weakSelf.lock()) self->DoShow(std::move(onClosed));
  });
}

void MessageBoxUIWrapper::Dismiss() {
  auto self = shared_from_this();
  oxplatform::PostToMainQueue([self] { self->DoDismiss(); });
}

void MessageBoxUIWrapper::DoShow(std::function<void()> onClosed) {
  m_onClosed = std::move(onClosed);
  try {
    m_alert = OXUniversalAlert::initDefaultAlertWithTitle(oxhelper::StringWithWString(m_model->GetCaption()),
                                                          oxhelper::StringWithWString(m_model->GetText()));
  } catch (const oxplatform::PlatformException& e) {
    // Nothing can be shown: the owner learns at once that the box is gone.
    oxhelper::LogException(L"MessageBoxUIWrapper::Show: no alert shown", e);
    RunOnClosed();
    return;
  }
  const std::map<unsigned, std::wstring> buttons = m_model->GetButtons();
  // The actions hold the wrapper, which holds the alert: a cycle that lasts until ButtonPressed or
  // DoDismiss empties m_alert.
  auto self = shared_from_this();
  if (buttons.empty()) {
    m_alert->actionWithTitle(oxplatform::PlatformString::StringWithUtf8("OK"), kActionStyleDefault,
                             [self](const auto&) { self->ButtonPressed(std::nullopt); });
  } else {
    // With ids 1 and 2, button 1 comes first in cancel style and button 2 follows in default
    // style.
    for (const auto& [id, caption] : buttons) {
      m_alert->actionWithTitle(oxhelper::StringWithWString(caption),
                               id == 1 ? kActionStyleCancel : kActionStyleDefault,
                               [self, id = id](const auto&) { self->ButtonPressed(id); });
    }
  }
  m_alert->presentInAlertWindow();
}

void MessageBoxUIWrapper::ButtonPressed(std::optional<unsigned> id) {
  if (id) m_model->ButtonPressed(*id);
  RunOnClosed();
  m_alert.reset();
}

void MessageBoxUIWrapper::DoDismiss() {
  // Emptying the member first makes a second dismissal find no alert. onClosed follows without
  // waiting for the animation.
  if (const std::shared_ptr<OXUniversalAlert> alert = std::move(m_alert)) {
    m_alert.reset();
    alert->dismissAnimated(true);
  }
  RunOnClosed();
}

void MessageBoxUIWrapper::RunOnClosed() {
  // Once per wrapper: a tap and a later dismissal do not both report it.
  if (m_closed) return;
  m_closed = true;
  // A moved-from std::function has an unspecified value, hence the explicit clearing before the
  // handler runs.
  if (std::function<void()> onClosed = std::move(m_onClosed)) {
    m_onClosed = nullptr;
    onClosed();
  }
}

}  // namespace oxgui
