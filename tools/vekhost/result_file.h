// The files a run leaves behind (the trace, the present CSV, the summary, the report): checked
// before the run, so that a path that cannot be written is refused before anything starts, and
// written whole after it.
//
// What a path names decides how it is written. A regular file, or a path where nothing is yet, is
// written to a temporary file in its folder and renamed over it, so that a reader never sees half
// a file and a failed write leaves the old one. A symbolic link is followed: the file it names is
// the one written, its temporary in that file's folder, and the link stays. A device, a FIFO or
// `-` (standard output) is opened and written directly: renaming over it would put a regular file
// where the device or the pipe was. A folder or a socket is refused.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"

namespace vek::vekhost {

// The path that means standard output.
inline constexpr std::string_view kStandardOutputPath = "-";

// [control thread] Whether `path` can be written; `what` names the file in the error ("trace").
// A file that exists is left as it is; one that did not is not left behind. A device or a FIFO
// is not opened here (opening a FIFO waits for its reader): its write reports what goes wrong.
Result<> CheckWritable(const std::string& path, std::string_view what);

// [control thread; blocks while a FIFO has no reader] Writes `text` as the file at `path`, in the
// way the header describes; an error names the file and the path.
Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text);

}  // namespace vek::vekhost
