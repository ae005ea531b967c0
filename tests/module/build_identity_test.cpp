// The script that names the build: the version, then the source revision's short hash, or seven
// zeros outside a git checkout; the header is rewritten only when its text changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The output of a shell command, or nullopt when it fails.
std::optional<std::string> Shell(const std::string& command) {
  // Error output is merged into the result instead of reaching the test's own log.
  FILE* const pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Nonzero covers both a command that exited with an error and a failed pclose. A successful
  // command that prints nothing yields an empty string, which still counts as success.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Single quotes keep spaces and shell characters literal, provided the path holds no single quote
// itself.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class BuildIdentityScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock's tick count gives each test a folder of its own, so no header or repository is
    // carried over.
    root_ = fs::path(testing::TempDir()) /
            ("vekgpu-identity-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    sources_ = root_ / "sources";
    header_ = root_ / "out" / "identity.h";
    fs::create_directories(sources_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the script for `sources_` and returns the identity it wrote.
  std::string Identity() {
    const std::optional<std::string> ran =
        Shell(std::string(VEK_CMAKE) + " -DSOURCE_DIR=" + Quoted(sources_) + " -DOUTPUT=" +
              Quoted(header_) + " -DVERSION=1.2.3.4 -P " + Quoted(VEK_IDENTITY_SCRIPT));
    // Not an ASSERT, which would need a function returning void; a failed run goes on to the
    // fallback text below.
    EXPECT_TRUE(ran.has_value());
    std::ifstream in(header_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::string marker = "#define VEKGPU_BUILD_IDENTITY \"";
    const std::size_t at = header.find(marker);
    // Returned as the identity so that the caller's failed comparison prints what the header held.
    if (at == std::string::npos) return "(no identity in: " + header + ")";
    const std::size_t begin = at + marker.size();
    return header.substr(begin, header.find('"', begin) - begin);
  }

  // The name also serves as file content and commit message, unquoted in the shell, so it must be
  // a single plain word.
  bool Commit(const std::string& file) {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // git add reads it.
    std::ofstream(sources_ / file) << file;
    const std::string git = "git -C " + Quoted(sources_) + " ";
    // The author is given on the command line, so the commit works on a machine with no git
    // identity configured.
    return Shell(git + "add " + file) &&
           Shell(git + "-c user.name=vek -c user.email=vek@localhost commit -q -m " + file);
  }

  fs::path root_;
  fs::path sources_;
  fs::path header_;
};

TEST_F(BuildIdentityScript, OutsideACheckoutTheHashIsSevenZeros) {
  EXPECT_EQ(Identity(), "1.2.3.4-dev.g0000000");
}

TEST_F(BuildIdentityScript, TakesTheRevisionAndRewritesTheHeaderOnlyWhenItChanges) {
  if (!Shell("git --version")) GTEST_SKIP() << "no git";
  ASSERT_TRUE(Shell("git init -q " + Quoted(sources_)));
  ASSERT_TRUE(Commit("first"));
  const std::optional<std::string> head = Shell("git -C " + Quoted(sources_) + " rev-parse HEAD");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(Identity(), "1.2.3.4-dev.g" + head->substr(0, 7));

  // The same revision leaves the header alone, so nothing that includes it rebuilds.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // A day back, so that any rewrite shows in the time stamp however coarse the file system's clock
  // is.
  fs::last_write_time(header_, long_ago);
  EXPECT_EQ(Identity(), "1.2.3.4-dev.g" + head->substr(0, 7));
  EXPECT_EQ(fs::last_write_time(header_), long_ago);

  ASSERT_TRUE(Commit("second"));
  const std::optional<std::string> next = Shell("git -C " + Quoted(sources_) + " rev-parse HEAD");
  ASSERT_TRUE(next.has_value());
  // Without two different revisions the checks below would prove nothing.
  ASSERT_NE(*next, *head);
  EXPECT_EQ(Identity(), "1.2.3.4-dev.g" + next->substr(0, 7));
  EXPECT_NE(fs::last_write_time(header_), long_ago);
}

TEST_F(BuildIdentityScript, AFolderInsideAnotherCheckoutIsNotACheckout) {
  if (!Shell("git --version")) GTEST_SKIP() << "no git";
  ASSERT_TRUE(Shell("git init -q " + Quoted(sources_)));
  ASSERT_TRUE(Commit("outer"));
  // From here git would search upwards and find the outer repository, whose hash must not be
  // taken. TearDown removes root_, so moving sources_ leaves nothing behind.
  sources_ /= "unpacked";
  fs::create_directories(sources_);
  EXPECT_EQ(Identity(), "1.2.3.4-dev.g0000000");
}

}  // namespace
