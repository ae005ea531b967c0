/*
 * Ties a run to the Vulkan host driver: it registers the driver's factory when a window is
 * requested, and later copies what the driver recorded into the run's record. RunVulkan::Register
 * makes a VulkanRun, and its overrides then work from the latest driver the factory made; until
 * there is one they give an empty or false answer, or leave the record alone. VulkanRun exists
 * only in builds with VEK_HAVE_VULKAN_DRIVER, while Register and ReadBackCsv are compiled in all
 * of them.
 */
#include "tools/vekhost/run/vulkan.h"

#include <array>

#if defined(VEK_HAVE_VULKAN_DRIVER)
#include "host/format.h"
#include "hostsim/vulkan/vulkan_driver.h"
#endif

namespace vek::vekhost {

#if defined(VEK_HAVE_VULKAN_DRIVER)
namespace {

namespace vk = hostsim::vulkan;

constexpr const char* kVulkanDriverName = "vulkan";
#if defined(_WIN32)
constexpr bool kDefaultDriver = false;
#else
constexpr bool kDefaultDriver = true;  // the default driver of a Linux host
#endif

// The driver's configuration from the command line; FactoryRun sets its guest side.
vk::VulkanDriverConfig VulkanConfig(const Options& o) {
  vk::VulkanDriverConfig config;
  config.present_mode = o.present_mode;
  config.images = o.images;
  config.validation = o.vk_validation;
  config.device = o.vk_device;
  // Giving a path is what turns reading back on; no separate switch is consulted.
  config.read_back = !o.vk_read_back_path.empty();
  return config;
}

class VulkanRun final : public FactoryRun<vk::VulkanDriverFactory, vk::VulkanDriverConfig> {
 public:
  // Constructing the object is what registers the driver. The base is built first, so the factory
  // has its configuration by the time Register runs.
  VulkanRun(const Options& o, DriverRegistry& drivers, const hostsim::SimulatedDriverConfig& guest)
      : FactoryRun(VulkanConfig(o), guest) {
    Register(drivers, kVulkanDriverName, kDefaultDriver);
  }

  // Empty until a driver has been made, as there is no device to name before that. The mode's note
  // and the validation layer are mentioned only when they apply.
  std::string StartLine() const override {
    const auto made = factory_->Latest();
    if (!made) return std::string();
    const vk::VulkanRunInfo info = made->records->Info();
    return Format("vulkan: {}, present mode {}{}, {} images{}", info.device_name, info.present_mode,
                  info.mode_note.empty() ? std::string() : Format(" ({})", info.mode_note),
                  info.images, info.validation ? ", validation layer on" : "");
  }

  // Without a driver run.host_driver is left as it was, and Summarize leaves out the driver's
  // section when it is unset. The numbers are gathered in a local record and moved into the run at
  // the end, when it is complete.
  void Fill(RunRecord& run) const override {
    const auto made = factory_->Latest();
    if (!made) return;
    const vk::VulkanRecords& records = *made->records;
    const vk::VulkanRunInfo info = records.Info();
    HostDriverRun host;
    // The result is the list of reasons and counts that the summary prints after "not:".
    host.not_presented = MergeHostPresents(records.presents.Read(0), records.gpu_copies.Read(0),
                                           records.displays.Read(0), run);
    host.name = kVulkanDriverName;
    // Its first timestamp falls when the copy's commands start, before the wait for the acquired
    // image is over: the time holds the presentation engine's hold on the image.
    host.gpu_copy_call = "GPU copy with the image wait";
    host.start_line = StartLine();
    host.display_times = info.display_times;
    const vk::PresentingState state = records.Presenting();
    host.recreations = state.counts.recreations;
    host.suboptimal = state.counts.suboptimal;
    host.out_of_date = state.counts.out_of_date;
    host.no_image = state.counts.no_image;
    // A note is added only when there is something to tell; each becomes a "said once" line in the
    // summary.
    if (const std::uint64_t late = records.WindowSystemLate(); late > 0) {
      host.notes.push_back(
          Format("the window system held {} presents past 100 ms; each went on without the "
                 "presentation thread, and presents meanwhile were dropped",
                 late));
    }
    if (records.WindowSystemLeft()) {
      host.notes.push_back(
          "at the stop the window system still held a present: its thread was left to destroy "
          "the Vulkan objects once it returns");
    }
    host.end_message = state.end_message;
    // Losing the surface ends the presenting but does not count as a failure; any other end does.
    // The end message is kept in both cases.
    host.failed = state.end != vk::PresentEnd::kNone && state.end != vk::PresentEnd::kSurfaceLost;
    host.validation = info.validation;
    const vk::ValidationCounts validation = records.Validation();
    host.validation_errors = validation.errors;
    // Messages that are neither errors nor warnings are counted as warnings, so the summary's
    // total includes them: 2 warnings and 3 others are reported as 5.
    host.validation_warnings = validation.warnings + validation.other;
    host.validation_messages = records.ValidationMessages();
    run.host_driver = std::move(host);
  }

  bool WindowSystemLeft() const override {
    const auto made = factory_->Latest();
    return made && made->records->WindowSystemLeft();
  }

  // An empty list can mean that no driver was made or that no shown frame was recorded.
  std::vector<ReadBack> ReadBacks() const override {
    std::vector<ReadBack> rows;
    const auto made = factory_->Latest();
    if (!made) return rows;
    for (const vk::ShownFrameRecord& r : made->records->shown_frames.Read(0)) {
      rows.push_back({r.present, r.frame, r.shown});
    }
    return rows;
  }
};

}  // namespace
#endif

// The fields are plain numbers and need no quoting: present 4, frame 3 and shown 2 give "4,3,2".
// Without rows the heading stands alone.
std::string ReadBackCsv(const std::vector<RunHostDriver::ReadBack>& rows) {
  std::string text = "Present,Frame,Shown\n";
  for (const RunHostDriver::ReadBack& r : rows) {
    text += std::to_string(r.present) + "," + std::to_string(r.frame) + "," +
            std::to_string(r.shown) + "\n";
  }
  return text;
}

// The caller must accept null as an ordinary result. In a build without the driver the casts to
// void keep the unused parameters from raising warnings.
std::unique_ptr<RunHostDriver> RunVulkan::Register(const Options& options, DriverRegistry& drivers,
                                                   const hostsim::SimulatedDriverConfig& guest) {
#if defined(VEK_HAVE_VULKAN_DRIVER)
  if (WindowRequested(options)) return std::make_unique<VulkanRun>(options, drivers, guest);
#else
  (void)options;
  (void)drivers;
  (void)guest;
#endif
  return nullptr;
}

}  // namespace vek::vekhost
