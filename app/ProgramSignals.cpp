/*
 * Sets up the signal set that a waiting thread later hands to sigwait, and writes text to a
 * descriptor with no buffer in between.
 */
#include "app/ProgramSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace oxapplication {

sigset_t BlockTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction inherited {};
    // With a null new action, sigaction only reads the current disposition; if that read fails,
    // the signal is blocked anyway.
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace oxapplication
