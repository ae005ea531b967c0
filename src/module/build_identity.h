// The build's identity: the project's four-part version, "-dev.g" and the short hash of the
// source revision it was built from, e.g. "0.1.0.0-dev.g1a2b3c4"; seven zeros stand for the hash
// when the sources were not a git checkout. Fixed when the module is built.
#pragma once

namespace vek::gpu {

// [any thread] NUL-terminated, in the module's constant data.
const char* BuildIdentity();

}  // namespace vek::gpu
