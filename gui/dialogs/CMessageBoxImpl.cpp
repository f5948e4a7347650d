/*
 * Fills a message box's model and manages its time on screen. The setters pass texts and buttons
 * to the model; Show wraps that model in a new alert wrapper, which the box holds until the
 * wrapper's callback reports the close. The mutex guards only that held wrapper and is free
 * whenever the wrapper's own Show or Dismiss is called, as the callback locks it too.
 */
#include "gui/dialogs/CMessageBoxImpl.h"

#include <utility>

namespace oxgui {

std::shared_ptr<oxshared::IMessageBox> CMessageBoxImpl::Create() { return std::make_shared<CMessageBoxImpl>(); }

std::shared_ptr<oxshared::IMessageBox> CMessageBoxImpl::Create(const std::wstring& caption, const std::wstring& text,
                                                               MessageBoxButton button0, MessageBoxButton button1,
                                                               MessageBoxButton button2, MessageBoxButton button3,
                                                               bool timed, std::int32_t defaultAnswer) {
  auto box = std::make_shared<CMessageBoxImpl>();
  box->SetCaption(caption);
  box->SetText(text);
  const MessageBoxButton types[] = {button0, button1, button2, button3};
  for (std::int32_t index = 0; index < 4; ++index) {
    // A zero type leaves its slot unset and does not move later buttons up: types 1, 0, 2, 0 fill
    // slots 0 and 2.
    if (types[index] != 0) box->SetButton(index, ButtonCaption(types[index]), {});
  }
  if (timed) box->SetTimeoutFromSettings(defaultAnswer);
  return box;
}

CMessageBoxImpl::CMessageBoxImpl() = default;

void CMessageBoxImpl::SetCaption(const std::wstring& caption) { m_model->SetCaption(caption); }

void CMessageBoxImpl::SetText(const std::wstring& text) { m_model->SetText(text); }

void CMessageBoxImpl::SetButton(std::int32_t index, const std::wstring& caption, ButtonCallback callback) {
  // Tested while still signed: -1 cast to unsigned would become a huge index.
  if (index < 0 || index > 3) return;
  m_model->SetButton(static_cast<unsigned>(index), caption, std::move(callback));
}

void CMessageBoxImpl::SetButton0(const std::wstring& caption, ButtonCallback callback) {
  m_model->SetButton(0, caption, std::move(callback));
}
void CMessageBoxImpl::SetButton1(const std::wstring& caption, ButtonCallback callback) {
  m_model->SetButton(1, caption, std::move(callback));
}
void CMessageBoxImpl::SetButton2(const std::wstring& caption, ButtonCallback callback) {
  m_model->SetButton(2, caption, std::move(callback));
}
void CMessageBoxImpl::SetButton3(const std::wstring& caption, ButtonCallback callback) {
  m_model->SetButton(3, caption, std::move(callback));
}

void CMessageBoxImpl::Show() {
  std::weak_ptr<IMessageBox> weakSelf = weak_from_this();
  // The box must be owned by a shared_ptr; otherwise the callback could never find it. The throw
  // comes before any state changes.
  if (weakSelf.expired()) throw std::bad_weak_ptr();
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(m_model);
  std::weak_ptr<MessageBoxUIWrapper> weakWrapper = wrapper;
  {
    std::lock_guard lock(m_mutex);
    // Stored before the wrapper shows, so that a close reported at once finds it.
    m_wrapper = wrapper;
  }
  wrapper->Show([weakSelf, weakWrapper] {
    const auto self = std::static_pointer_cast<CMessageBoxImpl>(weakSelf.lock());
    if (!self) return;
    // Declared before the lock and so destroyed after it: the box's reference to the wrapper goes
    // with the mutex free.
    std::shared_ptr<MessageBoxUIWrapper> dropped;
    std::lock_guard lock(self->m_mutex);
    // A wrapper that a newer showing replaced is no longer the box's.
    if (self->m_wrapper && self->m_wrapper == weakWrapper.lock()) dropped = std::move(self->m_wrapper);
  });
}

void CMessageBoxImpl::Close() {
  std::shared_ptr<MessageBoxUIWrapper> wrapper;
  {
    std::lock_guard lock(m_mutex);
    wrapper = m_wrapper;
  }
  // The box still counts as showing after this call; it is the close callback that clears
  // m_wrapper.
  if (wrapper) wrapper->Dismiss();
}

bool CMessageBoxImpl::IsShowing() const {
  std::lock_guard lock(m_mutex);
  return m_wrapper != nullptr;
}

std::wstring CMessageBoxImpl::GetText() const { return m_model->GetText(); }

}  // namespace oxgui
