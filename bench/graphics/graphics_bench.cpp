// The graphics system's hot paths: guest register traffic with and without a Xenos driver, beside
// a floor measured in the same run (one virtual call on an array of relaxed atomics), the present
// counter at 60, 1000 and a million events per second (the last one past what its ring holds, so
// the snapshot walks a full ring), and setting reads.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "floor_registers.h"
#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/present_counter.h"
#include "hostsim/guest_memory.h"
#include "hostsim/simulated_driver.h"

namespace vek::gpu {
namespace {

// An ordinary register with no fixed answer and no write-back: the plain path of the file.
constexpr std::uint32_t kPlainRegister = 0x0100;
constexpr std::size_t kGuestMemoryBytes = 1 << 20;

// Hides a pointer and the index from the optimiser, so calls through it stay virtual and the
// access stays a load or store of an unknown address.
template <class T>
T* Opaque(T* pointer) {
  benchmark::DoNotOptimize(pointer);
  return pointer;
}

std::uint32_t OpaqueIndex() {
  std::uint32_t index = kPlainRegister;
  benchmark::DoNotOptimize(index);
  return index;
}

void BM_FloorRead(benchmark::State& state) {
  const std::unique_ptr<bench::FloorRegisters> file = bench::MakeFloorRegisters();
  bench::FloorRegisters* const registers = Opaque(file.get());
  const std::uint32_t index = OpaqueIndex();
  for (auto _ : state) benchmark::DoNotOptimize(registers->Read(index));
}
BENCHMARK(BM_FloorRead);

void BM_FloorWrite(benchmark::State& state) {
  const std::unique_ptr<bench::FloorRegisters> file = bench::MakeFloorRegisters();
  bench::FloorRegisters* const registers = Opaque(file.get());
  const std::uint32_t index = OpaqueIndex();
  std::uint32_t value = 0;
  for (auto _ : state) registers->Write(index, ++value);
}
BENCHMARK(BM_FloorWrite);

// A graphics system reached as the guest reaches it, through IGraphicsControl: null graphics with
// display data (a hostsim guest memory), or a simulated Xenos driver attached.
class ControlFixture {
 public:
  explicit ControlFixture(bool with_driver) : memory_(kGuestMemoryBytes) {
    if (with_driver) {
      driver_ = std::make_unique<hostsim::SimulatedDriver>();
      (void)system_.AttachDriver(driver_.get());
    }
    (void)system_.InitializeDisplay(DisplayMode{0, 1280, 720, 60.0f}, &memory_, 0, 0);
  }
  ~ControlFixture() {
    system_.ReleaseDisplay(0);
    system_.DetachDriver();
  }
  IGraphicsControl* control() { return Opaque<IGraphicsControl>(&system_); }

 private:
  hostsim::GuestMemory memory_;
  std::unique_ptr<hostsim::SimulatedDriver> driver_;  // outlives the system's use of it
  GraphicsSystem system_;
};

void BM_ReadRegister(benchmark::State& state) {
  ControlFixture fixture(state.range(0) != 0);
  IGraphicsControl* const control = fixture.control();
  const std::uint32_t index = OpaqueIndex();
  for (auto _ : state) benchmark::DoNotOptimize(control->ReadRegister(index));
}
BENCHMARK(BM_ReadRegister)->ArgName("xenos_driver")->Arg(0)->Arg(1);

void BM_WriteRegister(benchmark::State& state) {
  ControlFixture fixture(state.range(0) != 0);
  IGraphicsControl* const control = fixture.control();
  const std::uint32_t index = OpaqueIndex();
  std::uint32_t value = 0;
  for (auto _ : state) control->WriteRegister(index, ++value);
}
BENCHMARK(BM_WriteRegister)->ArgName("xenos_driver")->Arg(0)->Arg(1);

// The present counter with a steady history of `events_per_second`: each record appends one entry
// and drops the one that left the last second. Clock readings are given, so the history size does
// not depend on how fast the benchmark runs; BM_SteadyNow is the clock read RecordPresent adds.
void BM_RecordPresent(benchmark::State& state) {
  const std::int64_t interval = 1'000'000'000 / state.range(0);
  PresentCounter counter;
  std::int64_t now = 1'000'000'000;
  for (int i = 0; i < state.range(0); ++i) counter.RecordPresentAt(now += interval);
  for (auto _ : state) counter.RecordPresentAt(now += interval);
}
BENCHMARK(BM_RecordPresent)->ArgName("events_per_second")->Arg(60)->Arg(1000)->Arg(1'000'000);

void BM_GetPresentStats(benchmark::State& state) {
  const std::int64_t interval = 1'000'000'000 / state.range(0);
  PresentCounter counter;
  std::int64_t now = 1'000'000'000;
  for (int i = 0; i < 2 * state.range(0); ++i) counter.RecordPresentAt(now += interval);
  for (auto _ : state) benchmark::DoNotOptimize(counter.GetPresentStatsAt(now));
}
BENCHMARK(BM_GetPresentStats)->ArgName("events_per_second")->Arg(60)->Arg(1000)->Arg(1'000'000);

void BM_SteadyNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SteadyNow());
}
BENCHMARK(BM_SteadyNow);

void BM_SettingGetScalar(benchmark::State& state) {
  GraphicsSettings settings;
  const Setting<double>* const frame_limit = Opaque(&settings.frame_limit);
  for (auto _ : state) benchmark::DoNotOptimize(frame_limit->Get());
}
BENCHMARK(BM_SettingGetScalar);

void BM_SettingGetString(benchmark::State& state) {
  GraphicsSettings settings;
  const Setting<std::string>* const driver = Opaque(&settings.driver);
  for (auto _ : state) benchmark::DoNotOptimize(driver->Get());
}
BENCHMARK(BM_SettingGetString);

}  // namespace
}  // namespace vek::gpu

BENCHMARK_MAIN();
