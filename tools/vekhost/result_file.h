// The files a run leaves behind (the trace, the present CSV): checked before the run, so that a
// path that cannot be written is refused before anything starts, and written whole after it.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"

namespace vek::vekhost {

// [control thread] Whether `path` can be written; `what` names the file in the error ("trace").
// A file that exists is left as it is; one that did not is not left behind.
Result<> CheckWritable(const std::string& path, std::string_view what);

// [control thread] Replaces the file at `path` with `text`, written first to a temporary file
// beside it and then renamed, so that a failed write leaves the old file as it was; an error names
// the file and the path.
Result<> WriteResultFile(const std::string& path, std::string_view what, std::string_view text);

}  // namespace vek::vekhost
