/*
 * Turns a scratch prefix and options into the launch of a child process, and once it has ended
 * gathers its exit status, signal and both output files for the test.
 */
#include "spawn.hpp"

#include "files.hpp"

namespace tarnwell::e2e {
namespace {

Launch launch_of(const std::vector<std::string>& args, const std::string& scratch, const SpawnOptions& options) {
  // The input must be on disk before the child starts reading it.
  write_file(scratch + ".in", options.stdin_text);
  Launch launch{.program = options.program,
                .args = args,
                .env = {},
                .cwd = {},
                .in = Stream::file(scratch + ".in"),
                .out = Stream::file(scratch + ".out"),
                .err = Stream::file(scratch + ".err"),
                .limits = {},
                .user = {}};
  if (options.file_size_limit.has_value()) {
    launch.limits.emplace_back(RLIMIT_FSIZE, *options.file_size_limit);
  }
  return launch;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& scratch, const SpawnOptions& options)
    : m_scratch(scratch), m_process(launch_of(args, scratch, options)) {}

Result Child::wait() {
  // The output files are complete only once the child has ended.
  const Exit exit = m_process.wait();
  m_signal = exit.signal;
  return Result{.status = exit.status, .out = read_file(m_scratch + ".out"), .err = read_file(m_scratch + ".err")};
}

}  // namespace tarnwell::e2e
