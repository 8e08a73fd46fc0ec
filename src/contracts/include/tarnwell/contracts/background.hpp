// Work handed to a thread of its own while the main thread goes on.
#pragma once

#include <signal.h>

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwell::contracts {

// Runs `work` on a new thread that takes no signals: a signal sent to the process stays the
// main thread's, whose passphrase prompt blocks the signals it catches and waits for them
// with ppoll (a signal taken by another thread would leave that wait asleep). A thread
// starts with the signal mask of the one that makes it, so every signal is blocked around
// its making. Without a thread to be had, `work` runs when its result is asked for.
template <class Work>
[[nodiscard]] std::future<std::invoke_result_t<Work>> run_in_background(Work work) {
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::future<std::invoke_result_t<Work>> result;
  try {
    result = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    result = std::async(std::launch::deferred, std::move(work));
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace tarnwell::contracts
