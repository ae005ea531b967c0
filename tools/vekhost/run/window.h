// The run's window and the title's front buffer: the window a real driver presents into, opened
// when the module takes that driver (or, with --window, before the module starts) and closed after
// it stopped, its events served by the control thread's watch loop; and the front buffers' size,
// memory and drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/error.h"
#include "hostsim/host.h"
#include "hostsim/simulated_title.h"
#include "hostsim/window.h"
#include "tools/vekhost/options.h"

namespace vek::vekhost {

// The title's display and front buffer as the options give them (--title-size); with a window
// the title draws each frame into it.
void ConfigureFrontBuffer(const Options& options, hostsim::SimulatedTitleConfig& config);
// Guest memory large enough for the title's front buffers, and never less than the host's default.
std::size_t GuestMemoryBytes(const hostsim::SimulatedTitleConfig& config, std::size_t at_least);

class RunWindow {  // [control thread] for every call
 public:
  // The window of the options' size, handed to `ui` as its surface. Fails as the window does
  // ("no X display: ...").
  static Result<std::unique_ptr<RunWindow>> Open(const Options& options, hostsim::UISystem& ui);

  // Serves the window's events; why the run must stop, once there is a reason: "the window was
  // closed" (its close button, as Ctrl+C), "the window was destroyed" (by another client), "the
  // display server went away" (the connection to the X server lost).
  std::optional<std::string> Pump();

  // "window 1280x720 'vekhost', now 640x360 after 1 size change, closed"
  std::string Summary() const;

 private:
  explicit RunWindow(std::unique_ptr<hostsim::Window> window);

  std::unique_ptr<hostsim::Window> window_;
  std::uint32_t opened_width_ = 0, opened_height_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint64_t size_changes_ = 0;
  std::string ending_ = "open until the end of the run";
};

}  // namespace vek::vekhost
