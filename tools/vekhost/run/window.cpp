/*
 * Sizes the simulated title's front buffers from the options and looks after the window that a
 * real driver presents into. RunWindow::Open creates the window and passes its surface on, Pump
 * then serves its events during the run, and Summary describes how it fared. Pump stores the size,
 * the number of changes and the ending that Summary reads, so Summary belongs after the last Pump.
 */
#include "tools/vekhost/run/window.h"

#include <algorithm>

#include "host/format.h"

namespace vek::vekhost {

void ConfigureFrontBuffer(const Options& options, hostsim::SimulatedTitleConfig& config) {
  config.display.width = options.title_width;
  config.display.height = options.title_height;
  // Four bytes a pixel and no padding between rows: a width of 1280 gives a pitch of 5120.
  config.frontbuffer_pitch = options.title_width * 4;
  config.draw_frames = WindowRequested(options);
}

// The buffers' end follows from the config, so ConfigureFrontBuffer must have filled it in first.
std::size_t GuestMemoryBytes(const hostsim::SimulatedTitleConfig& config, std::size_t at_least) {
  return std::max(at_least, static_cast<std::size_t>(hostsim::FrontBuffersEnd(config)));
}

Result<std::unique_ptr<RunWindow>> RunWindow::Open(const Options& options, hostsim::UISystem& ui) {
  auto window = hostsim::Window::Open(options.window_width, options.window_height, kWindowTitle);
  if (!window) return std::unexpected(window.error());
  ui.SetSurface((*window)->Surface());
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<RunWindow>(new RunWindow(std::move(*window)));
}

RunWindow::RunWindow(std::unique_ptr<hostsim::Window> window) : window_(std::move(window)) {
  const PresentationSurface surface = window_->Surface();
  // Taken from the surface instead of the options, so Pump compares against the size the window
  // really had.
  opened_width_ = width_ = surface.width;
  opened_height_ = height_ = surface.height;
}

std::optional<std::string> RunWindow::Pump() {
  const hostsim::WindowEvents events = window_->Pump();
  if (events.width != width_ || events.height != height_) {
    ++size_changes_;
    width_ = events.width;
    height_ = events.height;
  }
  // When several of these hold at once the first one tested gives the reason, so a lost server
  // outranks a close request.
  if (events.server_gone) {
    ending_ = "lost with the display server";
    return "the display server went away";
  }
  if (events.destroyed) {
    ending_ = "destroyed during the run";
    return "the window was destroyed";
  }
  if (events.close_requested) {
    ending_ = "closed by its close button";
    return "the window was closed";
  }
  return std::nullopt;
}

std::string RunWindow::Summary() const {
  return Format("window {}x{} '{}', {}{}, {}", opened_width_, opened_height_, kWindowTitle,
                size_changes_ == 0 ? std::string("never resized")
                                   : Format("now {}x{} after {} size change{}", width_, height_,
                                            size_changes_, size_changes_ == 1 ? "" : "s"),
                window_->ProtocolErrors() == 0
                    ? std::string()
                    : Format(", {} X errors about it", window_->ProtocolErrors()),
                ending_);
}

}  // namespace vek::vekhost
