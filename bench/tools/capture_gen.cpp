// Writes a synthetic PresentMon 1.x capture of four swap chains (a game at 144 Hz, the desktop
// compositor at 60 Hz, a launcher and an overlay), rows interleaved in time as PresentMon writes
// them, values in PresentMon 1.x's number forms. The same seed gives the same file.
//
//   vekhost-capture-gen --rows 1000000 --out /tmp/capture.csv
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A small fast generator of uniform numbers in [0, 1).
class Random {
 public:
  // Seed 0 becomes state 1. The added 1 matters because a state of 0 would stay 0 through the
  // shifts in Uniform.
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double Uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The top 53 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53 and 1.0
    // itself cannot come out.
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_;
};

struct Chain {
  const char* application;
  int process_id;
  const char* swap_chain;
  double frame_ms;   // mean frame time
  double jitter_ms;  // uniform spread around it
  // Time of this chain's next row in seconds, before the half second that main adds. It moves on
  // by one frame time per row written.
  double next_s = 0.0;
  // When the chain last put a frame on screen, on the shifted time scale. Dropped frames leave it
  // alone.
  double last_display_s = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rows = 1'000'000;
  std::string out_path;
  std::uint64_t seed = 1;
  CLI::App app("Writes a synthetic PresentMon 1.x capture of four swap chains",
               "vekhost-capture-gen");
  app.add_option("--rows", rows, "Frame rows to write")->capture_default_str();
  app.add_option("--out", out_path, "The file to write")->required();
  app.add_option("--seed", seed, "The generator's seed")->capture_default_str();
  // The macro returns from main by itself on a bad command line or --help, so the file is opened
  // only after a good parse.
  CLI11_PARSE(app, argc, argv);

  // Binary mode keeps the explicit \r\n line ends as they are where text mode would translate \n.
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "error: cannot write '%s'\n", out_path.c_str());
    return 1;
  }
  std::array<Chain, 4> chains = {{
      {"game.exe", 4120, "0x000002A1B3C4D5E0", 6.944, 1.5},
      {"dwm.exe", 1268, "0x00000224B280A1C0", 16.667, 0.3},
      {"launcher.exe", 8800, "0x0000015EFD8424E0", 16.667, 4.0},
      {"overlay.exe", 5120, "0x0000000000000000", 33.333, 2.0},
  }};
  Random random(seed);
  fmt::memory_buffer text;
  // The header opens with the UTF-8 byte order mark. Its columns must stay in step with the row
  // format in the loop below.
  fmt::format_to(std::back_inserter(text),
                 "\xEF\xBB\xBF"
                 "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
                 "TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,"
                 "msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange,msFlipDelay,"
                 "msUntilRenderStart,msGPUActive,msGPUVideoActive,msSinceInput,QPCTime\r\n");
  // Each row goes to the chain whose next_s is smallest, which keeps the rows in time order. The
  // strict comparison lets the earlier chain win a tie, so with every next_s at 0 the first four
  // rows are game, dwm, launcher and overlay.
  for (std::uint64_t row = 0; row < rows; ++row) {
    Chain* next = &chains[0];
    for (Chain& c : chains) {
      next = c.next_s < next->next_s ? &c : next;
    }
    Chain& c = *next;
    // Uniform's [0, 1) is stretched to [-1, 1), so the game's frames last from 5.444 up to 8.444
    // ms before any hitch.
    double frame_ms = c.frame_ms + (random.Uniform() * 2.0 - 1.0) * c.jitter_ms;
    if (random.Uniform() < 0.002) {
      frame_ms += 20.0 + random.Uniform() * 400.0;  // a hitch
    }
    const bool dropped = random.Uniform() < 0.01;
    const double time_s = c.next_s + 0.5;
    const double until_displayed_ms = dropped ? 0.0 : 1.0 + random.Uniform() * 15.0;
    const double display_s = time_s + until_displayed_ms / 1000.0;
    // A dropped frame reports 0 here and keeps last_display_s, so the next shown frame's gap
    // reaches back over it to the last frame shown.
    const double display_ms = dropped ? 0.0 : (display_s - c.last_display_s) * 1000.0;
    if (!dropped) {
      c.last_display_s = display_s;
    }
    // The literal zeros after each field pad the rounded values to 14 decimals: 7 + 7 for the
    // time, 4 + 10 for the milliseconds. The last column counts ticks of 100 ns, so 0.5 s is
    // written as 5000000.
    fmt::format_to(std::back_inserter(text),
                   "{},{},{},DXGI,1,0,{},{:.7f}0000000,{:.4f}0000000000,{:.4f}0000000000,0,"
                   "Hardware: Independent Flip,{:.4f}0000000000,{:.4f}0000000000,"
                   "{:.4f}0000000000,0.00000000000000,{:.4f}0000000000,{:.4f}0000000000,"
                   "0.00000000000000,0.00000000000000,{}\r\n",
                   c.application, c.process_id, c.swap_chain, dropped ? 1 : 0, time_s,
                   0.05 + random.Uniform() * 0.2, frame_ms, random.Uniform() * 2.0,
                   until_displayed_ms, display_ms, -frame_ms * 0.9, 1.0 + random.Uniform() * 4.0,
                   static_cast<std::int64_t>(time_s * 1e7));
    c.next_s += frame_ms / 1000.0;
    // Rows collect in memory and go out once they pass 1 MiB, which bounds the buffer however many
    // rows are asked for.
    if (text.size() > (1u << 20)) {
      std::fwrite(text.data(), 1, text.size(), out);
      text.clear();
    }
  }
  // The rest that never reached the limit; with --rows 0 this is the header alone.
  std::fwrite(text.data(), 1, text.size(), out);
  // Closing writes out what stdio still holds, so a write error can first appear here.
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "error: writing '%s' failed\n", out_path.c_str());
    return 1;
  }
  return 0;
}
