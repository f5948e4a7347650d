#pragma once
// The main queue and the main thread. The main thread is the one that runs the
// main loop (RunMainLoop), else the one a test adopted, else the process's
// first thread; it runs the user interface and every block of the main queue.
// Blocks posted from any thread run there in the order each thread posted
// them. Once the loop has quit it says so (MainLoopHasQuit): later posts are
// dropped, blocks still queued are dropped with them, and a hand-over that
// waits for the main thread gives up. What a dropped block holds is released
// on the thread that drops it.
//
// There is no timer here: code at or above the timer seam arms its timers on
// MainQueue(), whose handlers the loop runs like any block.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace oxplatform {

// The main loop's service.
boost::asio::io_context& MainQueue();
// Posts the block to the main queue; it never runs inside this call. After
// the loop has quit the block is dropped at once.
void PostToMainQueue(std::function<void()> block);
// Runs the blocks that are ready on the calling thread, as the main thread
// does; returns how many ran. Runs nothing once the loop has quit.
size_t RunMainQueueOnce();
// RunMainQueueOnce repeated until nothing is ready (it never waits for a
// timer); returns how many ran.
size_t RunMainQueueUntilIdle();
// Runs the main queue on the calling thread until `done` is true or the time
// has passed; true when `done` became true.
bool RunMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Makes the calling thread the main thread and runs the main queue, waiting
// for work, until QuitMainLoop. Returns at once when the loop has quit already.
void RunMainLoop();
// Ends the main loop, from any thread: RunMainLoop returns, queued blocks are
// dropped, waiting hand-overs give up. Final until a thread is adopted anew.
void QuitMainLoop();
bool MainLoopHasQuit();

// True on the main thread.
bool IsMainThread();
// Makes the calling thread the main thread (a test's thread) and opens the
// main loop again after a quit.
void AdoptMainThread();

// Runs the block on the main thread and waits until it has run: inline on the
// main thread, else queued. False, without running it, when the loop has quit
// before the block could run (the block is then released on this thread).
bool PerformOnMainThreadAndWait(std::function<void()> block);

}  // namespace oxplatform
