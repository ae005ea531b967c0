#include "tools/vekhost/result_file.h"

#include <filesystem>
#include <fstream>

#include "host/format.h"
#include "tools/vekhost/platform.h"
#include "tools/vekhost/records.h"

namespace vek::vekhost {

Result<> CheckWritable(const std::string& path, std::string_view what) {
  std::error_code ignored;
  const bool existed = std::filesystem::exists(path, ignored);
  const bool writable = static_cast<bool>(std::ofstream(path, std::ios::app));
  if (writable && !existed) {
    std::filesystem::remove(path, ignored);
  }
  if (!writable) {
    return MakeError(kRunnerErrorKind, Format("cannot write the {} to '{}'", what, path));
  }
  return {};
}

Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text) {
  // Written whole beside the file, then put in its place: a failed write leaves the old file.
  const std::string temporary = Format("{}.{}.tmp", path, platform::ProcessId());
  std::error_code ignored;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      return MakeError(kRunnerErrorKind, Format("cannot write the {} to '{}'", what, path));
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
      std::filesystem::remove(temporary, ignored);
      return MakeError(kRunnerErrorKind, Format("writing the {} to '{}' failed", what, path));
    }
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return MakeError(kRunnerErrorKind,
                     Format("writing the {} to '{}' failed: {}", what, path, renamed.message()));
  }
  return {};
}

}  // namespace vek::vekhost
