#include "tools/vekhost/run/guest_checks.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/format.h"
#include "tools/vekhost/run/messages.h"

namespace vek::vekhost {
namespace {

// Null graphics' answers to the registers the title polls.
constexpr std::uint32_t kNullGpuId0 = 0x08100748;  // identification word 0
constexpr std::uint32_t kNullGpuId1 = 0x0000200E;  // identification word 1
constexpr std::uint32_t kNullDisplayStatus = 1;    // the display controller is up
constexpr std::uint32_t kMaxDisplaySide = 0x0FFF;  // wider or taller modes read as this

std::string Hex(std::uint32_t value) { return Format("0x{:08X}", value); }

// What null graphics answers for a display of `mode`.
hostsim::TitleRegisterAnswers NullGraphicsAnswers(const DisplayMode& mode) {
  const std::uint32_t width = std::min<std::uint32_t>(mode.width, kMaxDisplaySide);
  const std::uint32_t height = std::min<std::uint32_t>(mode.height, kMaxDisplaySide);
  return {kNullGpuId0, kNullGpuId1, height, kNullDisplayStatus, width << 16 | height};
}

template <class Read>
hostsim::TitleRegisterAnswers ReadAnswers(Read read) {
  return {read(hostsim::kGpuIdRegister0), read(hostsim::kGpuIdRegister1),
          read(hostsim::kDisplayHeightRegister), read(hostsim::kDisplayStatusRegister),
          read(hostsim::kDisplaySizeRegister)};
}

std::string AnswersText(const hostsim::TitleRegisterAnswers& a) {
  return Format("0x{:04X}={} 0x{:04X}={} 0x{:04X}={} 0x{:04X}={} 0x{:04X}={}",
                hostsim::kGpuIdRegister0, Hex(a.gpu_id0), hostsim::kGpuIdRegister1, Hex(a.gpu_id1),
                hostsim::kDisplayHeightRegister, a.display_height, hostsim::kDisplayStatusRegister,
                a.display_status, hostsim::kDisplaySizeRegister, Hex(a.display_size));
}

}  // namespace

bool CheckGuestTraffic(const hostsim::SimulatedTitleReport& report, hostsim::SimulatedGpu* gpu,
                       std::string_view runtime, const DisplayMode& display,
                       const hostsim::GuestMemory& memory, Console& out) {
  bool ok = true;
  // The title's reads go where the module sends them: to the driver's Xenos interface, to the
  // module's 0 without one, or to null graphics. Only null graphics models the display
  // controller; the simulated driver's register file holds what was written to it.
  if (report.register_reads == 0) {
    out.Line("registers: the title polled none");
  } else {
    std::string source, how;
    hostsim::TitleRegisterAnswers expected;
    if (gpu == nullptr) {
      source = "null graphics";
      how = "its fixed answers";
      expected = NullGraphicsAnswers(display);
    } else if (gpu->config().xenos) {
      source = Format("the driver '{}'", runtime);
      how = "its register file, which models no display controller";
      expected = ReadAnswers([&](std::uint32_t index) { return gpu->ReadRegister(index); });
    } else {
      source = "the module";
      how = "0 for every register: the driver has no Xenos interface";
      expected = ReadAnswers([](std::uint32_t) { return 0u; });
    }
    out.Line(Format("registers the title last polled ({} reads), answered by {} ({}): {}",
                    report.register_reads, source, how, AnswersText(report.answers)));
    if (report.answers != expected) {
      PrintError(Format("the title's register reads differ from what {} answers: {}", source,
                        AnswersText(expected)));
      ok = false;
    }
  }

  // Null graphics and a Xenos driver both write every read-pointer value back to guest memory.
  if (gpu == nullptr || gpu->config().xenos) {
    const auto last = memory.LastWrite();
    const bool complete =
        report.writebacks_found == report.rptr_writes &&
        memory.WriteCount() == report.rptr_writes &&
        (report.rptr_writes == 0 || (last && last->address == report.writeback_guest_address &&
                                     last->value == report.last_rptr));
    out.Line(
        Format("write-back by {}: {} of {} read-pointer writes found in guest memory at {}, "
               "{} writes in all, last value {}",
               gpu == nullptr ? "null graphics" : "the driver", report.writebacks_found,
               report.rptr_writes, Hex(report.writeback_guest_address), memory.WriteCount(),
               last ? Hex(last->value) : std::string("none")));
    if (!complete) {
      PrintError(Format("guest memory misses read-pointer write-backs: {} of {} found, {} writes",
                        report.writebacks_found, report.rptr_writes, memory.WriteCount()));
      ok = false;
    }
  } else {
    out.Line(
        Format("write-back: none (the driver has no Xenos interface); guest memory got {} "
               "writes",
               memory.WriteCount()));
  }
  return ok;
}

}  // namespace vek::vekhost
