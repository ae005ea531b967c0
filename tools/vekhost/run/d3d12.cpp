/*
 * Connects the run to the D3D12 driver: it turns the options into the driver's configuration,
 * registers a factory, and later reads back what the driver recorded. Registration comes first,
 * and the start line, the run's record and the read-back rows then come from the factory's latest
 * driver, so each copes with there being none. In a build without the driver, registering gives
 * null.
 */
#include "tools/vekhost/run/d3d12.h"

#if defined(VEK_HAVE_D3D12_DRIVER)
#include <array>

#include "host/format.h"
#include "hostsim/d3d12/d3d12_driver.h"
#include "hostsim/frame_code.h"
#endif

namespace vek::vekhost {

#if defined(VEK_HAVE_D3D12_DRIVER)
namespace {

namespace dx = hostsim::d3d12;

// The driver's configuration from the command line; FactoryRun sets its guest side.
dx::D3d12DriverConfig D3d12Config(const Options& o) {
  dx::D3d12DriverConfig config;
  config.present_mode = o.present_mode;
  config.buffers = o.images;
  config.max_latency = o.dx_latency;
  config.adapter = o.dx_adapter;
  // Either option turns read-back on, since ReadBacks has no rows to give unless the driver
  // recorded some.
  config.readback = o.dx_readback || !o.vk_read_back_path.empty();
  return config;
}

class D3d12Run final : public FactoryRun<dx::D3d12DriverFactory, dx::D3d12DriverConfig> {
 public:
  // The base constructor completes config_ with its guest side before the body runs, so Register
  // hands the factory a full configuration.
  D3d12Run(const Options& o, DriverRegistry& drivers, const hostsim::SimulatedDriverConfig& guest)
      : FactoryRun(D3d12Config(o), guest) {
    Register(drivers, kD3d12DriverName, true);  // the default driver of a Windows host
  }

  std::string StartLine() const override {
    const auto made = factory_->Latest();
    if (!made) return std::string();
    const dx::D3d12RunInfo info = made->records->Info();
    // The optional parts sit inside the parentheses: interval 0 with tearing and no note reads
    // "(sync interval 0, tearing)".
    return Format(
        "d3d12: {}, feature level 11_0, present mode {} (sync interval {}{}{}), {} buffers, "
        "frame latency {}{}",
        info.adapter, info.present_mode, info.sync_interval, info.tearing ? ", tearing" : "",
        info.sync_note.empty() ? std::string() : "; " + info.sync_note, info.buffers,
        info.max_latency, info.readback ? ", back buffers read back" : "");
  }

  void Fill(RunRecord& run) const override {
    const auto made = factory_->Latest();
    if (!made) return;
    const dx::D3d12Records& records = *made->records;
    const dx::D3d12RunInfo info = records.Info();
    HostDriverRun host;
    // This changes run.presents in place and returns only the tally of presents that were not
    // queued.
    host.not_presented = MergeHostPresents(records.presents.Read(0), records.gpu_copies.Read(0),
                                           records.displays.Read(0), run);
    host.name = kD3d12DriverName;
    host.start_line = StartLine();
    host.acquire_call = "frame-latency wait";
    host.present_call = "IDXGISwapChain::Present";
    const dx::D3d12Presenting state = records.Presenting();
    // Both must hold: without a recorded display time, each queued present keeps the return of its
    // present call as its display.
    host.display_times = state.display_times && records.displays.Size() > 0;
    host.display_source = "the system's (GetFrameStatistics)";
    host.has_validation = false;
    DxgiRun dxgi;
    dxgi.resizes = state.counts.resizes;
    dxgi.occluded = state.counts.occluded;
    dxgi.latency_timeouts = state.counts.latency_timeouts;
    dxgi.still_drawing = state.counts.still_drawing;
    for (const dx::PresentCountRecord& c : records.present_counts.Read(0)) {
      ++dxgi.counted_presents;
      // Unsigned subtraction carries over the wrap: 4294967295 before and 0 after give a rise of
      // 1, which counts as even.
      const std::uint32_t rise = c.after - c.before;  // the count wraps as a UINT does
      dxgi.present_count_rise += rise;
      if (rise != 1) ++dxgi.uneven_rises;
    }
    dxgi.readback = info.readback;
    if (info.readback) {
      // Present 0 is a valid index, so a separate flag, not a zero value, tells whether the first
      // mismatch was already noted.
      bool mismatched = false;
      for (const dx::ReadbackRecord& r : records.readbacks.Read(0)) {
        ++dxgi.readbacks;
        // The image carries only the low bits of the frame number, so the frame is masked before
        // comparing; an unreadable code or wrong colours also count as a mismatch.
        if (r.decoded && r.colours && r.code == (r.frame & hostsim::frame_code::kNumberMask)) {
          ++dxgi.readbacks_matching;
        } else if (!mismatched) {
          mismatched = true;
          dxgi.first_mismatch_present = r.present;
        }
      }
    }
    host.dxgi = dxgi;
    host.notes = state.notes;
    host.end_message = state.end_message;
    // A closed window is a normal end of presenting; any other end marks the run as failed.
    host.failed = state.end != dx::PresentEnd::kNone && state.end != dx::PresentEnd::kWindowGone;
    run.host_driver = std::move(host);
  }

  std::vector<ReadBack> ReadBacks() const override {
    std::vector<ReadBack> rows;
    const auto made = factory_->Latest();
    if (!made) return rows;
    for (const dx::ReadbackRecord& r : made->records->readbacks.Read(0)) {
      // The signed 64-bit cast leaves room for -1, which marks an image whose code could not be
      // decoded.
      rows.push_back({r.present, r.frame, r.decoded ? static_cast<std::int64_t>(r.code) : -1});
    }
    return rows;
  }
};

}  // namespace
#endif

std::unique_ptr<RunHostDriver> RunD3d12::Register(const Options& options, DriverRegistry& drivers,
                                                  const hostsim::SimulatedDriverConfig& guest) {
#if defined(VEK_HAVE_D3D12_DRIVER)
  if (WindowRequested(options)) return std::make_unique<D3d12Run>(options, drivers, guest);
#else
  (void)options;
  (void)drivers;
  (void)guest;
#endif
  return nullptr;
}

}  // namespace vek::vekhost
