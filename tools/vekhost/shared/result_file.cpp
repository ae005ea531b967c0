#include "tools/vekhost/shared/result_file.h"

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/format.h"
#include "tools/vekhost/shared/error_kinds.h"
#include "tools/vekhost/shared/platform.h"

namespace vek::vekhost {
namespace {

namespace fs = std::filesystem;

// How many links a path may go through before it is taken for a loop, as the kernel counts.
constexpr int kMaxLinks = 40;
// Names tried for a temporary before giving up: only names someone else took are passed over.
constexpr unsigned kTemporaryAttempts = 64;
// Permission bits of a file made where none was (less the umask), and of a temporary that is to
// take an existing file's bits: none for others until it has them.
constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kPrivateMode = 0600;

enum class WriteWay {
  kReplace,  // nothing there yet, or a regular file: a temporary beside it, renamed over it
  kDirect,   // a device or a FIFO: opened and written where it is
};

// Where a result goes and how: `path` with the links of its last part followed.
struct Destination {
  fs::path target;
  WriteWay way = WriteWay::kReplace;
  fs::perms permissions = fs::perms::unknown;  // a regular file's, for the file that replaces it
};

std::string Reason(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

Error CannotWrite(std::string_view what, const std::string& path, std::string_view reason) {
  return Error{kRunnerErrorKind, Format("cannot write the {} to '{}': {}", what, path, reason), 0};
}

Error WriteFailed(std::string_view what, const std::string& path, int error) {
  return Error{kRunnerErrorKind,
               Format("writing the {} to '{}' failed: {}", what, path, Reason(error)), 0};
}

Result<Destination> Resolve(const std::string& path, std::string_view what) {
  fs::path target = path;
  for (int links = 0;; ++links) {
    std::error_code failed;
    const fs::file_status status = fs::symlink_status(target, failed);
    switch (status.type()) {
      case fs::file_type::not_found:
        // A link that names nothing yet is followed too: its file is made where it points.
        return Destination{target, WriteWay::kReplace};
      case fs::file_type::regular:
        return Destination{target, WriteWay::kReplace, status.permissions()};
      case fs::file_type::directory:
        return std::unexpected(CannotWrite(what, path, "it is a folder"));
      case fs::file_type::socket:
        return std::unexpected(CannotWrite(what, path, "it is a socket"));
      case fs::file_type::symlink:
        break;
      case fs::file_type::none:
        return std::unexpected(CannotWrite(what, path, failed.message()));
      default:  // a device, a FIFO, or what the system does not name
        return Destination{target, WriteWay::kDirect};
    }
    if (links == kMaxLinks) {
      return std::unexpected(CannotWrite(what, path, "too many symbolic links"));
    }
    const fs::path link = fs::read_symlink(target, failed);
    if (failed) return std::unexpected(CannotWrite(what, path, failed.message()));
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

// A temporary made new beside `target`: its descriptor and name.
struct Temporary {
  int fd = -1;
  fs::path path;
};

// Makes the temporary with `mode` (POSIX permission bits, less the umask); passes over names
// that are taken. The error is the errno value.
std::expected<Temporary, int> MakeTemporary(const fs::path& target, unsigned mode) {
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    Temporary temporary{-1, TemporaryPath(target, attempt)};
    temporary.fd = platform::CreateNewFile(temporary.path, mode, error);
    if (temporary.fd != -1) return temporary;
  }
  return std::unexpected(error);
}

// Writes `text` to standard output.
Result<> WriteStandardOutput(std::string_view what, const std::string& path,
                             std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  int error = written ? 0 : errno;
  if (std::fflush(stdout) != 0 && error == 0) error = errno;
  if (!written || error != 0) return std::unexpected(WriteFailed(what, path, error));
  return {};
}

// Writes `text` to the open `fd` and closes it; the first failure's errno, or 0.
int WriteAndClose(int fd, std::string_view text) {
  const int written = platform::WriteAll(fd, text);
  const int closed = platform::CloseFile(fd);
  return written != 0 ? written : closed;
}

}  // namespace

fs::path ResultTarget(const std::string& path) {
  if (path == kStandardOutputPath) return path;
  Result<Destination> destination = Resolve(path, "file");
  return destination ? destination->target : fs::path(path);
}

fs::path TemporaryPath(const fs::path& target, unsigned attempt) {
  if (attempt == 0) return fs::path(Format("{}.{}.tmp", target.string(), platform::ProcessId()));
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fs::path(Format("{}.{}.{:016x}.tmp", target.string(), platform::ProcessId(), random()));
}

Result<> CheckWritable(const std::string& path, std::string_view what) {
  if (path == kStandardOutputPath) return {};
  Result<Destination> destination = Resolve(path, what);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (destination->way == WriteWay::kDirect) return {};
  // The write makes its temporary in the target's folder: that is what must be possible. Only
  // the file made here is removed.
  auto temporary = MakeTemporary(destination->target, kPrivateMode);
  if (!temporary) return std::unexpected(CannotWrite(what, path, Reason(temporary.error())));
  platform::CloseFile(temporary->fd);
  std::error_code ignored;
  fs::remove(temporary->path, ignored);
  return {};
}

Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text) {
  if (path == kStandardOutputPath) return WriteStandardOutput(what, path, text);
  Result<Destination> destination = Resolve(path, what);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (destination->way == WriteWay::kDirect) {
    int error = 0;
    const int fd = platform::OpenExistingForWriting(destination->target, error);
    if (fd == -1) return std::unexpected(CannotWrite(what, path, Reason(error)));
    if (const int failed = WriteAndClose(fd, text); failed != 0) {
      return std::unexpected(WriteFailed(what, path, failed));
    }
    return {};
  }

  // Written whole beside the file, then put in its place: a failed write leaves the old file.
  // The file that takes the old one's place keeps its permissions; until it has them, only its
  // owner may open it.
  const bool keeps_permissions = destination->permissions != fs::perms::unknown;
  auto temporary =
      MakeTemporary(destination->target, keeps_permissions ? kPrivateMode : kNewFileMode);
  if (!temporary) return std::unexpected(CannotWrite(what, path, Reason(temporary.error())));
  int failed =
      keeps_permissions
          ? platform::SetFilePermissions(
                temporary->fd, static_cast<unsigned>(destination->permissions & fs::perms::mask))
          : 0;
  if (failed == 0) {
    failed = WriteAndClose(temporary->fd, text);
  } else {
    platform::CloseFile(temporary->fd);
  }
  std::error_code ignored;
  if (failed != 0) {
    fs::remove(temporary->path, ignored);
    return std::unexpected(WriteFailed(what, path, failed));
  }
  std::error_code renamed;
  fs::rename(temporary->path, destination->target, renamed);
  if (renamed) {
    fs::remove(temporary->path, ignored);
    return MakeError(kRunnerErrorKind,
                     Format("writing the {} to '{}' failed: {}", what, path, renamed.message()));
  }
  return {};
}

}  // namespace vek::vekhost
