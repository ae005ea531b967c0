// Threads: guest register traffic from 8 threads while a host thread commits settings and another
// reads the statistics, during repeated start and stop.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/format.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using Clock = std::chrono::steady_clock;

// The closing register test loops over the same count, so it covers the first register of each
// thread's block.
constexpr int kGuestThreads = 8;
constexpr std::uint32_t kFirstRegister = 0x2000;  // each guest thread writes its own 16

// The calling thread starts and stops the module twelve times while ten others run: eight on
// registers, one on settings, one on statistics. They share only the atomics below, and the inner
// block joins them before the totals are judged. The interface pointers are fetched once and used
// throughout, so they must stay valid across each start and stop.
void GuestRegistersDuringStartStop(CheckContext& ctx) {
  CheckHost host;
  hostsim::LoadedModule module = LoadModule(ctx);
  IModule* const graphics = RequireInterface<IModule>(ctx, module);
  auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, module);
  auto* const control = RequireInterface<gpu::IGraphicsControl>(ctx, module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
          .has_value(),
      "attach failed");
  host.Set(ctx, "driver", "null");
  // Done once, before any thread exists; the twelve rounds all run on this display setup.
  ctx.Require(control->InitializeDisplay({0, 1280, 720, 60.0f}, &host.host().guest_memory(), 0, 0)
                  .has_value(),
              "InitializeDisplay failed");

  // Relaxed loads are enough for this flag, since it guards no other data; joining the threads is
  // what makes their results visible.
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> guest_operations{0};
  std::atomic<std::uint64_t> commits{0};
  std::atomic<int> refused_commits{0};
  std::atomic<int> present_total_went_back{0};
  {
    // Destroying this vector at the end of the block joins the threads. The atomics are declared
    // outside it and so outlive the references the threads hold.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kGuestThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        // [guest thread]
        std::uint32_t value = static_cast<std::uint32_t>(t) << 24;
        std::uint64_t operations = 0;
        while (!done.load(std::memory_order_relaxed)) {
          // Thread 3 at operation 18 uses 0x2000 + 48 + 2 = 0x2032. The blocks do not overlap and
          // together end at 0x207F.
          const std::uint32_t index = kFirstRegister + static_cast<std::uint32_t>(t) * 16 +
                                      static_cast<std::uint32_t>(operations % 16);
          // The top byte of the value starts as the thread's number: thread 3 first writes
          // 0x03000001.
          control->WriteRegister(index, ++value);
          (void)control->ReadRegister(index);
          (void)control->ReadRegister(0x0F00);
          // 64 is a multiple of 16, so a request carries the first register of the thread's block,
          // 0x2030 for thread 3.
          if (operations % 64 == 0) control->PostRequest(value, index);
          ++operations;
        }
        // Added once at the end, which keeps the loop off a shared counter; the total is therefore
        // complete only after the join.
        guest_operations += operations;
      });
    }
    threads.emplace_back([&] {
      // [host thread] Settings the presentation loop reads, committed while it runs.
      const char* const values[][2] = {
          {"gpu.frame_limit", "120"},
          {"gpu.present_pacing_offset_us", "2000"},
          {"gpu.present_pacing_stats", "true"},
          {"gpu.present_pace_to_guest_vblank", "false"},
          {"gpu.frame_limit", "0"},
          {"gpu.present_pacing_offset_us", "0"},
          {"gpu.present_pacing_stats", "false"},
          {"gpu.present_pace_to_guest_vblank", "true"},
      };
      // The index wraps over the eight pairs, so i = 9 commits the pacing offset of 2000 again.
      // The second four undo the switches and limits of the first four.
      for (std::size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
        const auto& [key, text] = values[i % std::size(values)];
        if (!host.settings().Set(key, text)) ++refused_commits;
        ++commits;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    threads.emplace_back([&] {
      // [host thread] The statistics, which only grow while the system lives.
      std::uint64_t last = 0;
      while (!done.load(std::memory_order_relaxed)) {
        const gpu::PresentStats stats = system->GetPresentStats();
        // An unchanged total is fine, as when nothing is presented between two reads; only a drop
        // counts.
        if (stats.total_presents < last) ++present_total_went_back;
        last = stats.total_presents;
        (void)system->HasDriver();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });

    // [control thread] Start and stop, again and again.
    double longest_stop_ms = 0.0;
    for (int round = 0; round < 12; ++round) {
      const Result<> started = Calling(ctx, "IModule::Start()", [&] { return graphics->Start(); });
      // A failed start leaves the loop and not the block, so done is still set. The threads watch
      // only that flag, and joining them without it would never return.
      if (!ctx.Expect(started.has_value(),
                      Format("start {} failed: {}", round + 1, ResultText(started)))) {
        break;
      }
      // Runs for 20, 30, 40, 50 or 60 ms in turn, so the stops do not all come after the same
      // running time.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (round % 5)));
      const auto begin = Clock::now();
      Calling(ctx, "IModule::Stop()", [&] { return graphics->Stop(); });
      longest_stop_ms = std::max(
          longest_stop_ms, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    // Must come before the block ends, where the threads are joined.
    done = true;
    ctx.Note(Format("longest stop {:.1f} ms", longest_stop_ms));
    ctx.Expect(longest_stop_ms <= 2000.0,
               Format("a stop took {:.1f} ms under guest traffic", longest_stop_ms));
  }
  ctx.Note(Format("{} guest register operations, {} settings commits", guest_operations.load(),
                  commits.load()));
  ctx.Expect(refused_commits == 0,
             Format("{} settings commits were refused", refused_commits.load()));
  ctx.Expect(present_total_went_back == 0, "the total of presents went back");
  ctx.Expect(host.DriversAlive() == 0, "a driver is alive after the last stop");

  // Null graphics again, and its answers intact.
  for (int t = 0; t < kGuestThreads; ++t) {
    // Each register gets a value of its own, 0x5A5A0003 at 0x2030 for instance, so a mix-up
    // between blocks would show.
    const std::uint32_t index = kFirstRegister + static_cast<std::uint32_t>(t) * 16;
    control->WriteRegister(index, 0x5A5A0000u + static_cast<std::uint32_t>(t));
    ctx.Expect(control->ReadRegister(index) == 0x5A5A0000u + static_cast<std::uint32_t>(t),
               Format("register 0x{:04X} does not read back after the threads ended", index));
  }
  ctx.Expect(control->ReadRegister(0x0F00) == 0x08100748,
             "register 0x0F00 lost its fixed answer after the threads ended");
  // Comes after the last use of system and control, and before module and then host are destroyed.
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

}  // namespace

void AddThreadChecks(std::vector<Check>& checks) {
  checks.push_back(
      Check{.name = "threads.guest-registers-during-start-stop",
            .level = 2,
            .what = "8 guest threads on registers, settings commits and statistics reads, during "
                    "repeated start and stop",
            .run = &GuestRegistersDuringStartStop});
}

}  // namespace vek::vekcheck
