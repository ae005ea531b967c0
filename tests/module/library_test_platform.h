// The platform's side of the tests that load the built module: whether a library is mapped into
// this process, the system's word for a missing file, running the build host's tools, and one
// test step run in a process of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::library_test {

// True while the library at `path` is mapped into this process.
bool IsMapped(std::string_view path);

// A part of the system's message when a module file to be loaded does not exist.
std::string_view MissingFileReason();

// Whether this process can run the build host's tools (nm, git). A Windows build's tests run
// under Wine and cannot; a test of its own checks the DLL's export table on the build host.
bool BuildHostToolsRun();

// The output of a shell command, or nullopt when it cannot run or fails.
std::optional<std::string> CommandOutput(const std::string& command);

struct ChildOutcome {
  bool exited_cleanly = false;  // ended with exit code 0
  std::string reports;          // everything the child wrote to its report descriptor
};

// Runs `child` in a process of its own, with a descriptor to write its reports to; `child` ends
// that process with _exit. On POSIX the child is forked. On Windows it is this test executable
// again, running only the current test, whose call of RunInChild then runs `child`: the call must
// be the first thing the test does.
ChildOutcome RunInChild(void (*child)(int report_fd));

}  // namespace vek::library_test
