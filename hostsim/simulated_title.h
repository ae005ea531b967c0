// A simulated title: the GPU side of a game, on a guest thread of its own, against
// IGraphicsControl.
//
// At start it sets up the display (with the host's guest memory), the command ring buffer and the
// write-back of the ring's read pointer, as a title does through the console kernel. Then, frame
// after frame, it polls the display registers, works for a drawn frame time, advances the read
// pointer through its register (which the GPU, or null graphics, writes back to guest memory at
// once), tells the GPU that the frame is done, now and then posts a request for the presentation
// thread, and waits for the next guest vblank before it starts the next frame. A title that
// finishes within one vblank period so makes one frame per vblank. At stop it releases the display.
//
// Asked to (draw_frames), it also draws each frame when the frame starts: a bar sweeping across
// and the frame's number in the frame code (frame_painter.h, frame_code.h). It draws into a front
// buffer of the frame's own, one of frontbuffer_count in turn, in one block write, and hands the
// frame over whole when its work is done: it writes the buffer's address to
// kFrontBufferAddressRegister, then the frame's number to kFrameDoneRegister, and a driver shows
// that buffer for that frame. A buffer is drawn into again only frontbuffer_count frames later, so
// the frame being drawn is never the one shown, however long its work, and the frame a present
// took stays whole in its buffer for at least frontbuffer_count - 1 periods after a newer one was
// handed over.
//
// It checks, right after each read-pointer write, whether guest memory already holds the value at
// the write-back address: with null graphics or a Xenos driver every write should be found there.
//
// Threads: Start, Stop and the destructor on the control thread; the title's work on its own guest
// thread; Report and Frames from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/driver.h"
#include "host/error.h"
#include "hostsim/frame_painter.h"
#include "hostsim/guest_memory.h"
#include "interfaces/graphics_control.h"

namespace vek::hostsim {

// Registers the title polls each frame, and what it writes.
inline constexpr std::uint32_t kGpuIdRegister0 = 0x0F00;  // fixed identification words
inline constexpr std::uint32_t kGpuIdRegister1 = 0x0F01;
inline constexpr std::uint32_t kDisplayHeightRegister = 0x194C;  // active display height
inline constexpr std::uint32_t kDisplayStatusRegister = 0x1951;  // display controller status
inline constexpr std::uint32_t kDisplaySizeRegister = 0x1961;    // width << 16 | height
// The ring's read pointer register and the frame-done register come from register_file.h:
// kRingReadPointerRegister (0x1C5), kFrameDoneRegister (0x3F00).

struct SimulatedTitleConfig {
  // Each frame's work takes mean ± jitter, drawn uniformly (below 0: none); each 0 .. an hour.
  double frame_mean_ms = 8.0;
  double frame_jitter_ms = 1.0;
  std::uint64_t seed = 1;  // of the frame-time generator
  // The guest vblank clock the title waits on: vblank k falls at origin + k × period. An origin of
  // 0 starts the clock when the guest thread starts.
  std::int64_t vblank_origin_ns = 0;
  std::int64_t vblank_period_ns = 16'666'667;  // > 0, at most an hour

  DisplayMode display{0, 1280, 720, 60.0f};
  std::uint32_t frontbuffer_address = 0x0008'0000;
  std::uint32_t frontbuffer_pitch = 1280 * 4;
  std::uint32_t ring_address = 0x0004'0000;
  std::uint32_t ring_size_log2 = 12;  // a 4 KiB ring
  // Given with the high bits a title's kernel addresses carry; the low 29 bits are the guest
  // address the write-back lands at.
  std::uint32_t writeback_address = 0xA000'F000;
  std::uint32_t writeback_block_log2 = 6;
  std::uint32_t ring_advance_bytes = 256;  // how far one frame's commands move the read pointer

  // Draws each frame into a front buffer (display.width x display.height pixels, rows
  // frontbuffer_pitch bytes apart, at least 4 x width); off, the front buffers are never written.
  bool draw_frames = false;
  // The front buffers frames are drawn into in turn, 2 .. 16, one after the other from
  // frontbuffer_address (FrontBufferAddress); frame 1 goes into the first.
  std::uint32_t frontbuffer_count = 3;

  std::uint32_t request_every_frames = 30;  // a PostRequest every this many frames; 0: never
  // Called on the guest thread when a frame is done, after the frame-done register write; for a
  // GPU that does not see register writes (a driver without a Xenos interface).
  std::function<void()> on_frame_done{};
};

// What the registers answered the last time the title polled them.
struct TitleRegisterAnswers {
  std::uint32_t gpu_id0 = 0;
  std::uint32_t gpu_id1 = 0;
  std::uint32_t display_height = 0;
  std::uint32_t display_status = 0;
  std::uint32_t display_size = 0;
  friend bool operator==(const TitleRegisterAnswers&, const TitleRegisterAnswers&) = default;
};

struct SimulatedTitleReport {
  std::optional<Error> display_error;  // InitializeDisplay refused; the title then did no frames
  std::uint64_t frames = 0;
  std::uint64_t register_reads = 0;
  TitleRegisterAnswers answers;
  std::uint32_t writeback_guest_address = 0;  // writeback_address's low 29 bits
  std::uint64_t rptr_writes = 0;              // read-pointer register writes
  std::uint64_t writebacks_found = 0;  // of those, found in guest memory right after the write
  std::uint32_t last_rptr = 0;         // the last value written
  std::uint64_t requests_posted = 0;
  std::uint64_t frames_drawn = 0;   // frames drawn into their front buffer, with draw_frames
  std::optional<Error> draw_error;  // the front buffer's write was refused; drawing then stopped
};

struct TitleFrame {
  std::uint64_t index = 0;       // from 1
  std::int64_t start_ns = 0;     // steady clock
  std::int64_t done_ns = 0;      // the frame was handed to the GPU
  std::int64_t handover_ns = 0;  // the hand-over (the frame-done write) began
};

// The guest address of the front buffer frame `index` (from 1) is drawn into.
std::uint64_t FrontBufferAddress(const SimulatedTitleConfig& config, std::uint64_t index);
// The first guest address past the last of the title's front buffers.
std::uint64_t FrontBuffersEnd(const SimulatedTitleConfig& config);

class SimulatedTitle {
 public:
  // `control` and `memory` must outlive the title. Throws std::invalid_argument for a
  // configuration that cannot run (a period or frame time out of its range, a ring size outside
  // 2 .. 31, a front buffer count outside 2 .. 16, frames to draw into a pitch narrower than their
  // width).
  SimulatedTitle(gpu::IGraphicsControl& control, GuestMemory& memory, SimulatedTitleConfig config);
  // [control thread; blocks until the guest thread has joined]
  ~SimulatedTitle();
  SimulatedTitle(const SimulatedTitle&) = delete;
  SimulatedTitle& operator=(const SimulatedTitle&) = delete;

  // [control thread] Starts the guest thread; a second call does nothing.
  void Start();
  // [control thread; blocks until the guest thread has released the display and joined]
  void Stop();

  // [any thread] Copies of what the title did so far.
  SimulatedTitleReport Report() const;
  std::vector<TitleFrame> Frames() const;

 private:
  void Run(std::stop_token stop);
  // Sleeps until `deadline` or a stop request; false after a stop request.
  bool SleepUntil(std::int64_t deadline_ns, std::stop_token& stop);
  void PollRegisters();
  void AdvanceReadPointer();
  // Draws frame `index` into its front buffer; true when it was drawn.
  bool DrawFrame(std::uint64_t index);

  gpu::IGraphicsControl& control_;
  GuestMemory& memory_;
  const SimulatedTitleConfig config_;
  std::optional<FramePainter> painter_;  // with draw_frames; used by the guest thread only

  // Written by the guest thread, read by anyone through Report and Frames.
  mutable std::mutex mutex_;
  SimulatedTitleReport report_;     // guarded by mutex_
  std::vector<TitleFrame> frames_;  // guarded by mutex_

  // Wakes the guest thread's sleeps on a stop request.
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;

  std::jthread thread_;  // owned by the control thread
};

}  // namespace vek::hostsim
