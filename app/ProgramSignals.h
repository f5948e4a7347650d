#pragma once
// What a program of this project does with its termination signals and its
// last words: SIGINT and SIGTERM are waited for on a thread of their own
// (sigwait), so they are blocked before any other thread starts; and a line
// is written straight to a file descriptor, also from a thread that is about
// to end the process.

#include <signal.h>

#include <string>

namespace oxapplication {

// Blocks SIGINT and SIGTERM in the calling thread (every thread it starts
// later inherits that) and returns the set to wait for. A signal the program
// was started with ignored stays ignored and is left out: a shell starts its
// background commands with SIGINT ignored, so that the terminal's Ctrl-C
// reaches only the foreground (a blocked signal would be kept for sigwait even
// when ignored).
sigset_t BlockTerminationSignals();

// Writes the whole text, retrying short writes; gives up on an error.
void WriteAll(int fd, const std::string& text);

}  // namespace oxapplication
