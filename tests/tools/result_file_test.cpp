// Result files on what a path can name: a regular file replaced whole, a link followed to its
// file, a FIFO and standard output written where they are, a folder and a socket refused. Every
// path is inside the test's own temporary folder.
#include "tools/vekhost/shared/result_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace vek::vekhost {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("vekhost_result_file_test_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string Read(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir;
};

// The old file is replaced whole, by a file of its own, and keeps its permissions; nothing is left
// beside it.
TEST_F(ResultFileTest, ReplacesARegularFileWhole) {
  const fs::path path = dir / "out.csv";
  std::ofstream(path) << "old content, longer than the new";
  // Not what a new file gets (Windows keeps only whether a file is read-only).
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms permissions = fs::status(path).permissions();
  // A second name of the old file: it keeps the old text, since the new file is another file.
  const fs::path old_name = dir / "old.csv";
  fs::create_hard_link(path, old_name);
  ASSERT_TRUE(CheckWritable(path.string(), "present CSV"));
  ASSERT_TRUE(WriteResultFile(path.string(), "present CSV", "new"));
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Read(old_name), "old content, longer than the new");
  EXPECT_EQ(fs::status(path).permissions(), permissions);
  EXPECT_THAT(Names(dir), UnorderedElementsAre("out.csv", "old.csv"));
  fs::remove(old_name);

  // A path where nothing is yet: checked without leaving a file, then made.
  const fs::path fresh = dir / "fresh.json";
  ASSERT_TRUE(CheckWritable(fresh.string(), "summary"));
  EXPECT_FALSE(fs::exists(fresh));
  ASSERT_TRUE(WriteResultFile(fresh.string(), "summary", "{}"));
  EXPECT_EQ(Read(fresh), "{}");
}

// A folder in the way is refused before and at the write, the folder kept, no temporary left.
TEST_F(ResultFileTest, RefusesAFolder) {
  const fs::path folder = dir / "taken";
  fs::create_directories(folder / "inside");
  for (const Result<>& refused :
       {CheckWritable(folder.string(), "trace"), WriteResultFile(folder.string(), "trace", "x")}) {
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message,
                HasSubstr("the trace to '" + folder.string() + "': it is a folder"));
  }
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_THAT(Names(dir), UnorderedElementsAre("taken"));
}

// A link is followed: the file it names is written (or made, when it names nothing yet), its
// temporary in that file's own folder, and the link stays a link. A relative link is read from
// the link's folder.
TEST_F(ResultFileTest, WritesTheFileALinkNames) {
  const fs::path links = dir / "links";
  const fs::path files = dir / "files";
  fs::create_directories(links);
  fs::create_directories(files);
  std::ofstream(files / "kept.csv") << "old";
  const struct {
    const char* link;
    fs::path points_to;
    const char* file;
  } cases[] = {
      {"absolute", files / "kept.csv", "kept.csv"},
      {"relative", fs::path("..") / "files" / "made.csv", "made.csv"},
      {"link-to-link", links / "absolute", "kept.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::error_code failed;
    fs::create_symlink(c.points_to, links / c.link, failed);
    if (failed) GTEST_SKIP() << "no symbolic links here: " << failed.message();
    const std::string text = std::string("through ") + c.link;
    ASSERT_TRUE(CheckWritable((links / c.link).string(), "present CSV"));
    ASSERT_TRUE(WriteResultFile((links / c.link).string(), "present CSV", text));
    EXPECT_TRUE(fs::is_symlink(links / c.link));
    EXPECT_EQ(Read(files / c.file), text);
  }
  EXPECT_THAT(Names(links), UnorderedElementsAre("absolute", "relative", "link-to-link"));
  EXPECT_THAT(Names(files), UnorderedElementsAre("kept.csv", "made.csv"));
}

// Someone who can write into a result's folder may have put something at the name of its
// temporary beforehand: a link to a file of the user's, a FIFO, a file. The check and the write
// pass over that name: the link's file is not truncated, the FIFO is neither opened nor written,
// the file is kept, and the result is written whole all the same.
TEST_F(ResultFileTest, WhatIsPutAtTheTemporarysNameIsLeftAlone) {
  const fs::path victim = dir / "victim.txt";
  const struct {
    const char* name;
    bool result_exists;  // the result replaces an older one
  } cases[] = {
    {"link", false},
    {"link", true},
    {"file", false},
#if !defined(_WIN32)
    {"fifo", false},
    {"fifo", true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.result_exists ? " over an older result" : ""));
    const fs::path result = dir / "result.json";
    const fs::path planted = TemporaryPath(result, 0);
    std::ofstream(victim) << "the user's own";
    // The FIFO's reader, so that a write to it would not wait (Windows has no FIFOs).
    [[maybe_unused]] int reader = -1;
    if (std::string_view(c.name) == "link") {
      std::error_code failed;
      fs::create_symlink(victim, planted, failed);
      if (failed) {
        std::cout << "no symbolic links here: " << failed.message() << "\n";
        continue;
      }
    } else if (std::string_view(c.name) == "file") {
      std::ofstream(planted) << "planted";
    }
#if !defined(_WIN32)
    else {
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
      reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_NE(reader, -1);
    }
#endif
    if (c.result_exists) std::ofstream(result) << "an older result";
    const Result<> checked = CheckWritable(result.string(), "summary");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(fs::exists(result), c.result_exists);
    const Result<> written = WriteResultFile(result.string(), "summary", "{\"frames\": 1}");
    ASSERT_TRUE(written) << written.error().message;

    EXPECT_EQ(Read(result), "{\"frames\": 1}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result)));
    EXPECT_EQ(Read(victim), "the user's own");
    if (std::string_view(c.name) == "link") {
      EXPECT_TRUE(fs::is_symlink(planted));
    } else if (std::string_view(c.name) == "file") {
      EXPECT_EQ(Read(planted), "planted");
    }
#if !defined(_WIN32)
    else {
      EXPECT_TRUE(fs::is_fifo(planted));
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO was written";
      close(reader);
    }
#endif
    EXPECT_THAT(Names(dir),
                UnorderedElementsAre("victim.txt", "result.json", planted.filename().string()));
    fs::remove(planted);
    fs::remove(result);
  }
}

// A write that cannot be done says why, as the system says it, and leaves no temporary: a folder
// that is not there, a device that is full, a file bigger than the process may write, a folder the
// user may not write into. An older result is kept whole.
TEST_F(ResultFileTest, FailuresSayTheSystemsReason) {
  const fs::path missing = dir / "no_such_folder" / "summary.json";
  for (const Result<>& refused : {CheckWritable(missing.string(), "summary"),
                                  WriteResultFile(missing.string(), "summary", "{}")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot write the summary to '" + missing.string() +
                                           "': " + std::generic_category().message(ENOENT));
  }
#if !defined(_WIN32)
  if (fs::exists("/dev/full")) {
    const Result<> full = WriteResultFile("/dev/full", "report", "x");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "writing the report to '/dev/full' failed: " +
                                        std::generic_category().message(ENOSPC));
  }

  // A limit on file sizes stands in for a full disk: the temporary's write fails midway.
  const fs::path path = dir / "report.html";
  std::ofstream(path) << "the older report";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_signal = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Result<> written = WriteResultFile(path.string(), "report", std::string(10000, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_signal);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "writing the report to '" + path.string() +
                                         "' failed: " + std::generic_category().message(EFBIG));
  EXPECT_EQ(Read(path), "the older report");
  EXPECT_THAT(Names(dir), UnorderedElementsAre("report.html"));

  // A folder the user may not write into, checked by a child that is not root (root may write
  // anywhere): the child sends back what the check said.
  const fs::path read_only = dir / "read_only";
  fs::create_directories(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  const std::string summary = (read_only / "t.json").string();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipe_ends[0]);
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    const Result<> checked = CheckWritable(summary, "summary");
    const std::string said = checked ? "written" : checked.error().message;
    _exit(write(pipe_ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0
                                                                                             : 3);
  }
  close(pipe_ends[1]);
  std::string said;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, n);
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(read_only, fs::perms::owner_all);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "root here cannot become another user, and root writes into any folder";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  EXPECT_EQ(said, "cannot write the summary to '" + summary +
                      "': " + std::generic_category().message(EACCES));
  EXPECT_TRUE(fs::is_empty(read_only));
#endif
}

// `-` is standard output, written there and not made as a file.
TEST_F(ResultFileTest, WritesStandardOutput) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  ASSERT_TRUE(CheckWritable("-", "summary"));
  ::testing::internal::CaptureStdout();
  const Result<> written = WriteResultFile("-", "summary", "{\"frames\": 3}\n");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  fs::current_path(before);
  ASSERT_TRUE(written);
  EXPECT_EQ(printed, "{\"frames\": 3}\n");
  EXPECT_TRUE(fs::is_empty(dir));
}

#if !defined(_WIN32)
// A FIFO is written where it is, to the child that reads it, and stays a FIFO. The check before the
// run does not open it: with no reader yet, opening it would wait.
TEST_F(ResultFileTest, WritesAFifoInPlace) {
  const fs::path fifo = dir / "pipe";
  const fs::path received = dir / "received";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(CheckWritable(fifo.string(), "trace"));

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::ifstream in(fifo, std::ios::binary);
    std::ofstream out(received, std::ios::binary);
    out << in.rdbuf();
    out.close();
    _exit(in && out ? 0 : 1);
  }
  const Result<> written = WriteResultFile(fifo.string(), "trace", "through the pipe");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(received), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_THAT(Names(dir), UnorderedElementsAre("pipe", "received"));
}

// A socket cannot be written as a file: refused, and left where it is.
TEST_F(ResultFileTest, RefusesASocket) {
  const fs::path path = dir / "socket";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_NE(fd, -1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof(address.sun_path));
  path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  for (const Result<>& refused :
       {CheckWritable(path.string(), "report"), WriteResultFile(path.string(), "report", "x")}) {
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message, HasSubstr("it is a socket"));
  }
  close(fd);
  EXPECT_TRUE(fs::is_socket(path));
}
#endif

}  // namespace
}  // namespace vek::vekhost
