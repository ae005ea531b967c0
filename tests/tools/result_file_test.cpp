// Result files on what a path can name: a regular file replaced whole, a link followed to its
// file, a FIFO and standard output written where they are, a folder and a socket refused. Every
// path is inside the test's own temporary folder.
#include "tools/vekhost/result_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The old file is replaced whole and keeps its permissions; nothing is left beside it.
TEST_F(ResultFileTest, ReplacesARegularFileWhole) {
  const fs::path path = dir / "out.csv";
  std::ofstream(path) << "old content, longer than the new";
  // Not what a new file gets (Windows keeps only whether a file is read-only).
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms permissions = fs::status(path).permissions();
  ASSERT_TRUE(CheckWritable(path.string(), "present CSV"));
  ASSERT_TRUE(WriteResultFile(path.string(), "present CSV", "new"));
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), permissions);
  EXPECT_THAT(Names(dir), UnorderedElementsAre("out.csv"));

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
