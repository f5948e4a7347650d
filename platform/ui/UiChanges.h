#pragma once
// One observer of changes to what the toolkit shows: views that change their
// frame, visibility, colours, texts or subviews, controllers that appear or
// disappear, alerts whose actions change. The toolkit calls NoteUiChange on
// the main thread; the observer only learns that something changed (it looks
// at the windows itself), so it must be cheap and must not touch the toolkit
// from inside the call (post to the main queue instead).
#include <functional>

namespace oxplatform {

// Installs the observer (empty: none) and returns the one it replaces.
// Any thread.
std::function<void()> SetUiChangeObserver(std::function<void()> observer);
// Tells the observer, if any; called by the toolkit on the main thread.
void NoteUiChange();

// While one lives, the calling thread's notes are not passed on: a reader of
// the windows that lays them out or draws them must not report its own
// reading as a change.
class UiChangesMuted {
 public:
  UiChangesMuted();
  ~UiChangesMuted();
  UiChangesMuted(const UiChangesMuted&) = delete;
  UiChangesMuted& operator=(const UiChangesMuted&) = delete;
};

}  // namespace oxplatform
