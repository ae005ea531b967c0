// How far a group's headline numbers (average FPS, 1% low, p99 frame time) could move by chance
// alone, from the group's own frames: a block bootstrap. Consecutive frames are not independent
// (a scene's load lasts), so the frames are cut into up to kNoiseBlocks blocks of consecutive
// frames (at least kNoiseBlockFrames each, equal but for rounding) and each of kNoiseResamples
// resamples draws as many blocks again, with replacement, from a fixed seed: the same frames give
// the same intervals on every machine. A number's interval runs from the 2.5th to the 97.5th
// percentile of the number over the resamples.
//
// Each block keeps its frames' count and sum (for the mean) and its frame times from the group's
// p95 up, sorted, which hold every resample's p99 and slowest 1%: those are exact for each
// resample. The interval is moved by the difference between the exact number and the same
// reading of all frames once (the blocks add their frame times as floats), so that it is centred
// as the exact number is.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {

inline constexpr std::size_t kNoiseBlocks = 64;
inline constexpr std::size_t kNoiseBlockFrames = 50;
inline constexpr std::size_t kNoiseMinBlocks = 8;  // fewer frames than 8 blocks: no interval
inline constexpr std::size_t kNoiseResamples = 400;

// [any thread] The intervals of `summary`'s average FPS, 1% low and p99 frame time (worked out on
// every frame of `frame_times_ms`, a group's column in capture order, NaN for none); none for
// fewer than kNoiseMinBlocks * kNoiseBlockFrames frame times or a median that is not above 0.
std::optional<HeadlineNoise> BootstrapHeadlines(std::span<const float> frame_times_ms,
                                                const FrameSummary& summary);

}  // namespace vek::vekhost
