#include "tools/vekhost/result_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/format.h"
#include "tools/vekhost/platform.h"
#include "tools/vekhost/records.h"

namespace vek::vekhost {
namespace {

namespace fs = std::filesystem;

// How many links a path may go through before it is taken for a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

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

Error CannotWrite(std::string_view what, const std::string& path, std::string_view reason) {
  return Error{kRunnerErrorKind, Format("cannot write the {} to '{}': {}", what, path, reason), 0};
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

fs::path TemporaryBeside(const fs::path& target) {
  return fs::path(Format("{}.{}.tmp", target.string(), platform::ProcessId()));
}

// Writes `text` to an open stream; closes it unless it is standard output.
Result<> WriteStream(std::FILE* file, std::string_view what, const std::string& path,
                     std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = written ? 0 : errno;
  if (file == stdout) {
    if (std::fflush(file) != 0 && error == 0) error = errno;
  } else if (std::fclose(file) != 0 && error == 0) {
    error = errno;
  }
  if (!written || error != 0) {
    return MakeError(kRunnerErrorKind,
                     Format("writing the {} to '{}' failed: {}", what, path,
                            std::generic_category().message(error != 0 ? error : EIO)));
  }
  return {};
}

}  // namespace

Result<> CheckWritable(const std::string& path, std::string_view what) {
  if (path == kStandardOutputPath) return {};
  Result<Destination> destination = Resolve(path, what);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (destination->way == WriteWay::kDirect) return {};
  // The write makes its temporary in the target's folder: that is what must be possible.
  const fs::path temporary = TemporaryBeside(destination->target);
  const bool writable = static_cast<bool>(std::ofstream(temporary, std::ios::binary));
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (!writable)
    return MakeError(kRunnerErrorKind, Format("cannot write the {} to '{}'", what, path));
  return {};
}

Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text) {
  if (path == kStandardOutputPath) return WriteStream(stdout, what, path, text);
  Result<Destination> destination = Resolve(path, what);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (destination->way == WriteWay::kDirect) {
    std::FILE* const file = std::fopen(destination->target.string().c_str(), "wb");
    if (file == nullptr) {
      return std::unexpected(CannotWrite(what, path, std::generic_category().message(errno)));
    }
    return WriteStream(file, what, path, text);
  }

  // Written whole beside the file, then put in its place: a failed write leaves the old file.
  const fs::path temporary = TemporaryBeside(destination->target);
  std::error_code ignored;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      return MakeError(kRunnerErrorKind, Format("cannot write the {} to '{}'", what, path));
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
      fs::remove(temporary, ignored);
      return MakeError(kRunnerErrorKind, Format("writing the {} to '{}' failed", what, path));
    }
  }
  // The file that takes the old one's place keeps its permissions.
  if (destination->permissions != fs::perms::unknown) {
    fs::permissions(temporary, destination->permissions, ignored);
  }
  std::error_code renamed;
  fs::rename(temporary, destination->target, renamed);
  if (renamed) {
    fs::remove(temporary, ignored);
    return MakeError(kRunnerErrorKind,
                     Format("writing the {} to '{}' failed: {}", what, path, renamed.message()));
  }
  return {};
}

}  // namespace vek::vekhost
