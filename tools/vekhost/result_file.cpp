#include "tools/vekhost/result_file.h"

#include <filesystem>
#include <fstream>

#include "host/format.h"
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
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return MakeError(kRunnerErrorKind, Format("cannot write the {} to '{}'", what, path));
  }
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) {
    return MakeError(kRunnerErrorKind, Format("writing the {} to '{}' failed", what, path));
  }
  return {};
}

}  // namespace vek::vekhost
