// The files a run leaves behind (the trace, the present CSV, the summary, the report): checked
// before the run, so that a path that cannot be written is refused before anything starts, and
// written whole after it.
//
// What a path names decides how it is written. A regular file, or a path where nothing is yet, is
// written to a temporary file in its folder and renamed over it, so that a reader never sees half
// a file and a failed write leaves the old one. The temporary is always a file this process makes
// new (never one that was there, never through a link): a name in use in the folder is passed
// over for another, so that what someone else put there is neither truncated nor written nor
// waited on. A symbolic link is followed: the file it names is
// the one written, its temporary in that file's folder, and the link stays. A device, a FIFO or
// `-` (standard output) is opened and written directly: renaming over it would put a regular file
// where the device or the pipe was. A folder or a socket is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/error.h"

namespace vek::vekhost {

// The path that means standard output.
inline constexpr std::string_view kStandardOutputPath = "-";

// [any thread] The file a write of `path` ends in: the path with the links of its last part
// followed, also where the last link names nothing yet. `path` itself for standard output, or
// where a link cannot be read.
std::filesystem::path ResultTarget(const std::string& path);

// [any thread] The name tried for the temporary of `target` at attempt `attempt`, from 0:
// "<target>.<process id>.tmp" first, then that with a random number before ".tmp".
std::filesystem::path TemporaryPath(const std::filesystem::path& target, unsigned attempt);

// [control thread] Whether `path` can be written; `what` names the file in the error ("trace").
// Nothing is opened but a temporary the check makes and removes: a file that exists is left as it
// is, and a device or a FIFO is not opened (opening a FIFO waits for its reader): its write
// reports what goes wrong. An error gives the system's reason.
Result<> CheckWritable(const std::string& path, std::string_view what);

// [control thread; blocks while a FIFO has no reader] Writes `text` as the file at `path`, in the
// way the header describes; an error names the file, the path and the system's reason.
Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text);

}  // namespace vek::vekhost
