#pragma once
// The objects of the user-interface toolkit belong to the main thread and
// have no mutex: a call from another thread is a fault of its caller, and the
// process aborts naming the call. Destroying an object counts as a call until
// the main loop has quit; after that, what dropped blocks and given-up
// hand-overs hold may go on any thread.

namespace oxplatform {

// Aborts with "<call>: called off the main thread" unless on the main thread.
void RequireMainThread(const char* call);
// The same for destructors: passes once the main loop has quit.
void RequireMainThreadForDestruction(const char* call);

}  // namespace oxplatform

// The first line of every toolkit call: the call is named by its signature.
#define OX_MAIN_THREAD_ONLY() ::oxplatform::RequireMainThread(__PRETTY_FUNCTION__)
#define OX_MAIN_THREAD_DESTRUCTION() ::oxplatform::RequireMainThreadForDestruction(__PRETTY_FUNCTION__)
