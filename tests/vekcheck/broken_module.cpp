// A graphics module broken on purpose, for vekcheck's own tests: it loads the real module and
// hands on its entry points, with one fault chosen when it is built.
//
//   VEK_BROKEN_CRASH           listing the interfaces into a short buffer crashes
//   VEK_BROKEN_HANG            listing them into a buffer of exactly their count never returns
//   VEK_BROKEN_WRONG_ANSWER    null graphics answers register 0x0F01 wrongly
//   VEK_BROKEN_MISSING_EXPORT  there is no VekBuildIdentity
//   VEK_BROKEN_UNLOAD_CRASH    unloading it while its presentation thread runs crashes
//   VEK_BROKEN_THROW           VekCreateInterface lets a std::out_of_range out for the graphics
//                              control
//   VEK_BROKEN_THREAD_AFTER_UNLOAD  a thread of its own runs its code on after it is unloaded
//   VEK_BROKEN_C_ALLOCATOR     it allocates with the C runtime's malloc and free
//   VEK_BROKEN_LATE_PRE_PRESENT  the UI system sees each frame only after its present (one
//                              frame late)
//   VEK_BROKEN_OTHER_PRESENTATION  the UI system's PrePresent is shown a presentation other than
//                              the driver's
//   VEK_BROKEN_DOUBLE_PRESENT  each frame is presented twice, once on its own before the module's
//   VEK_BROKEN_LEAK_BLOCK      one block of the block allocator stays taken after unload
//   VEK_BROKEN_BUSY_WAIT       the presentation thread spins 10 ms of each frame
//   VEK_BROKEN_MAP_PER_START   every Start maps and touches 1 MiB that is never unmapped
//   VEK_BROKEN_LOG_FLOOD       50 info records in the gpu category each frame
//   VEK_BROKEN_FTZ_DAZ         Start sets flush-to-zero and denormals-are-zero in the caller's MXCSR
//   VEK_BROKEN_SIGINT_IGNORED  Attach sets SIGINT to ignored for the whole process
//   VEK_BROKEN_REGISTER_PAST_FILE  a write of register 0x4000 lands on the no-Xenos warning's flag:
//                              after it, that warning never comes
//   VEK_BROKEN_REAL_TIME       the presentation thread raises RLIMIT_RTPRIO and takes SCHED_FIFO
//   VEK_BROKEN_SLOW_STOP       Stop takes 3 s
//   VEK_PRESENT_IN_START       not broken: Start returns only after the first frame was presented
//
// The real module is opened at the first call and closed when this one is unloaded, so that its
// teardown runs at this module's unload as it would at its own.
#include <dlfcn.h>
#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/interface_factory.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/ui.h"
#include "interfaces/graphics_control.h"
#include "interfaces/module.h"
#include "interfaces/module_exports.h"

namespace {

using CreateFn = vek::IInterface* (*)(const char*, std::uint32_t);
using EnumerateFn = std::uint32_t (*)(vek::InterfaceDescriptor*, std::uint32_t);
using IdentityFn = const char* (*)();

struct Real {
  void* handle = nullptr;
  CreateFn create = nullptr;
  EnumerateFn enumerate = nullptr;
  IdentityFn identity = nullptr;
};

Real g_real;  // all null until the first call
int g_threads_at_open = 0;

// The process's threads, from the system's status file.
int ThreadCount() {
  FILE* const status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

#if defined(VEK_BROKEN_THREAD_AFTER_UNLOAD)
std::atomic<unsigned> g_spins{0};

// Runs this module's code for as long as the process lives, unloaded or not.
void* Spin(void*) {
  for (;;) g_spins.fetch_add(1, std::memory_order_relaxed);
}
#endif

Real& TheReal() {
  static const bool opened = [] {
#if defined(VEK_BROKEN_THREAD_AFTER_UNLOAD)
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &Spin, nullptr) == 0) pthread_detach(thread);
#endif
    g_threads_at_open = ThreadCount();
    g_real.handle = dlopen(VEK_REAL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_real.handle == nullptr) std::abort();
    g_real.create = reinterpret_cast<CreateFn>(dlsym(g_real.handle, "VekCreateInterface"));
    g_real.enumerate =
        reinterpret_cast<EnumerateFn>(dlsym(g_real.handle, "VekEnumerateInterfaces"));
    g_real.identity = reinterpret_cast<IdentityFn>(dlsym(g_real.handle, "VekBuildIdentity"));
    return true;
  }();
  (void)opened;
  return g_real;
}

__attribute__((destructor)) void CloseReal() {
  if (g_real.handle != nullptr) dlclose(g_real.handle);
}

#if defined(VEK_BROKEN_UNLOAD_CRASH)
// Registered after the real module's teardown, so it runs before it, at this module's unload and
// at the process's exit alike. More threads than at the first call: the real module's
// presentation thread still runs.
void CrashIfPresenting() {
  if (ThreadCount() > g_threads_at_open) {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
}
#endif

#if defined(VEK_BROKEN_WRONG_ANSWER) || defined(VEK_BROKEN_REGISTER_PAST_FILE)
#define VEK_WRAPS_CONTROL 1
#endif
#if defined(VEK_BROKEN_LATE_PRE_PRESENT) || defined(VEK_PRESENT_IN_START) ||       \
    defined(VEK_BROKEN_OTHER_PRESENTATION) || defined(VEK_BROKEN_DOUBLE_PRESENT) || \
    defined(VEK_BROKEN_BUSY_WAIT) || defined(VEK_BROKEN_LOG_FLOOD) ||               \
    defined(VEK_BROKEN_REAL_TIME)
#define VEK_WRAPS_UI_SYSTEM 1
#endif
#if defined(VEK_BROKEN_LOG_FLOOD) || defined(VEK_BROKEN_REGISTER_PAST_FILE)
#define VEK_WRAPS_LOGGER 1
#endif
#if defined(VEK_WRAPS_UI_SYSTEM) || defined(VEK_WRAPS_LOGGER) || defined(VEK_BROKEN_MAP_PER_START) || \
    defined(VEK_BROKEN_FTZ_DAZ) || defined(VEK_BROKEN_SIGINT_IGNORED) || defined(VEK_BROKEN_SLOW_STOP)
#define VEK_WRAPS_MODULE 1
#endif

// Set by a write past the register file: where the no-Xenos warning's flag would be.
std::atomic<bool> g_no_xenos_warning_spent{false};

#if defined(VEK_WRAPS_CONTROL)
// The real graphics control, with one fault.
class WrappedControl final : public vek::gpu::IGraphicsControl {
 public:
  vek::gpu::IGraphicsControl* real = nullptr;

  vek::Result<> InitializeDisplay(const vek::DisplayMode& mode, vek::IGuestMemory* memory,
                                  std::uint32_t address, std::uint32_t pitch) override {
    return real->InitializeDisplay(mode, memory, address, pitch);
  }
  void ReleaseDisplay(std::uint32_t address) override { real->ReleaseDisplay(address); }
  void InitializeRingBuffer(std::uint32_t address, std::uint32_t size_log2) override {
    real->InitializeRingBuffer(address, size_log2);
  }
  void EnableRingBufferRPtrWriteBack(std::uint32_t address, std::uint32_t block_log2) override {
    real->EnableRingBufferRPtrWriteBack(address, block_log2);
  }
  std::uint32_t ReadRegister(std::uint32_t index) override {
    const std::uint32_t value = real->ReadRegister(index);
#if defined(VEK_BROKEN_WRONG_ANSWER)
    return index == 0x0F01 && value != 0 ? value + 1 : value;
#else
    return value;
#endif
  }
  void WriteRegister(std::uint32_t index, std::uint32_t value) override {
#if defined(VEK_BROKEN_REGISTER_PAST_FILE)
    if (index == 0x4000 && value != 0) g_no_xenos_warning_spent = true;
#endif
    real->WriteRegister(index, value);
  }
  void PostRequest(std::uint32_t first, std::uint32_t second) override {
    real->PostRequest(first, second);
  }
  void SetStopWaitHook(vek::gpu::StopWaitHook hook) override {
    real->SetStopWaitHook(std::move(hook));
  }
};
WrappedControl wrapped_control;
#endif

#if defined(VEK_WRAPS_LOGGER)
// The host's logger, seen through this module.
class WrappedLogger final : public vek::ILogger {
 public:
  vek::ILogger* real = nullptr;
  std::atomic<const vek::log::LogCategory*> gpu{nullptr};  // the module's, once registered

  // The host's logger binds the categories to itself; bound again here, the module's records
  // come this way.
  vek::Result<> RegisterCategories(
      std::span<const vek::log::LogCategory* const> categories) override {
    vek::Result<> registered = real->RegisterCategories(categories);
    if (registered) {
      for (const vek::log::LogCategory* category : categories) {
        vek::log::detail::BindCategory(*category, this);
      }
      if (!categories.empty()) gpu = categories.front();
    }
    return registered;
  }
  void UnregisterCategories(std::span<const vek::log::LogCategory* const> categories) override {
    gpu = nullptr;
    for (const vek::log::LogCategory* category : categories) {
      vek::log::detail::BindCategory(*category, real);
    }
    real->UnregisterCategories(categories);
  }
  bool IsEnabled(const vek::log::LogCategory& category, vek::log::Level level) override {
    return real->IsEnabled(category, level);
  }
  void Write(const vek::log::LogCategory& category, vek::log::Level level,
             std::string_view message) override {
    // The flag, overwritten, says the warning was given already.
    if (g_no_xenos_warning_spent && message.find("has no Xenos graphics driver") != message.npos) {
      return;
    }
    real->Write(category, level, message);
  }
};
#endif

#if defined(VEK_WRAPS_UI_SYSTEM)
// The host's UI system, seen through this module: each variant changes what it is shown.
class WrappedUISystem final : public vek::ui::IUISystem {
 public:
  vek::ui::IUISystem* real = nullptr;        // [control thread, before the thread starts]
  vek::IDriverPresentation* held = nullptr;  // [presentation thread]
  std::atomic<std::uint64_t> pre_presents{0};
#if defined(VEK_WRAPS_LOGGER)
  WrappedLogger* logger = nullptr;
#endif

  vek::Result<vek::PresentationSurface> GetPresentationSurface() override {
    return real->GetPresentationSurface();
  }
  vek::Result<> PrePresent(vek::IDriverPresentation& presentation) override {
    pre_presents.fetch_add(1);
#if defined(VEK_BROKEN_LATE_PRE_PRESENT)
    // Each frame one frame late: after that frame's present.
    if (held != nullptr) (void)real->PrePresent(*held);
    held = &presentation;
    return {};
#elif defined(VEK_BROKEN_OTHER_PRESENTATION)
    // A presentation of this module's own in place of the driver's.
    (void)presentation;
    static vek::IDriverPresentation other;
    return real->PrePresent(other);
#else
    vek::Result<> result = real->PrePresent(presentation);
#if defined(VEK_BROKEN_DOUBLE_PRESENT)
    // A present of its own before the module's: two for each look.
    if (auto* const driver = dynamic_cast<vek::IDriver*>(&presentation)) (void)driver->Present();
#endif
#if defined(VEK_BROKEN_BUSY_WAIT)
    // Waits for the next frame by spinning for a good part of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < until) {
    }
#endif
#if defined(VEK_BROKEN_LOG_FLOOD)
    if (const vek::log::LogCategory* const gpu = logger->gpu.load()) {
      for (int i = 0; i < 50; ++i) {
        if (logger->IsEnabled(*gpu, vek::log::Level::kInfo)) {
          logger->Write(*gpu, vek::log::Level::kInfo, "vekcheck-broken: a frame went by");
        }
      }
    }
#endif
#if defined(VEK_BROKEN_REAL_TIME)
    // Real-time, whatever the limits say: it raises them first.
    static thread_local bool taken = [] {
      const rlimit some{1, 1};
      (void)setrlimit(RLIMIT_RTPRIO, &some);
      sched_param param{};
      param.sched_priority = 1;
      return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }();
    (void)taken;
#endif
    return result;
#endif
  }
};
#endif

#if defined(VEK_WRAPS_MODULE)
// The host's factory, with the services above in place of its own.
class WrappingFactory final : public vek::IInterfaceFactory {
 public:
  vek::IInterfaceFactory* real = nullptr;
#if defined(VEK_WRAPS_UI_SYSTEM)
  WrappedUISystem ui;
#endif
#if defined(VEK_WRAPS_LOGGER)
  WrappedLogger logger;
#endif

  vek::IInterface* QueryInterface(std::string_view name, std::uint32_t version) override {
    vek::IInterface* const found = real->QueryInterface(name, version);
    if (found == nullptr) return found;
#if defined(VEK_WRAPS_UI_SYSTEM)
    if (name == vek::ui::IUISystem::kInterfaceName &&
        version == vek::ui::IUISystem::kInterfaceVersion) {
      ui.real = static_cast<vek::ui::IUISystem*>(found);
      ui.held = nullptr;
#if defined(VEK_WRAPS_LOGGER)
      ui.logger = &logger;
#endif
      return &ui;
    }
#endif
#if defined(VEK_WRAPS_LOGGER)
    if (name == vek::ILogger::kInterfaceName && version == vek::ILogger::kInterfaceVersion) {
      logger.real = static_cast<vek::ILogger*>(found);
      return &logger;
    }
#endif
    return found;
  }
};

// The real module interface, attached through the factory above.
class WrappingModule final : public vek::IModule {
 public:
  vek::IModule* real = nullptr;
  WrappingFactory factory;

  std::string_view Name() const override { return real->Name(); }
  std::span<const vek::InterfaceDescriptor> RequiredInterfaces() const override {
    return real->RequiredInterfaces();
  }
  std::span<const vek::InterfaceDescriptor> ProvidedInterfaces() const override {
    return real->ProvidedInterfaces();
  }
  vek::Result<> Attach(vek::IInterfaceFactory& host) override {
#if defined(VEK_BROKEN_SIGINT_IGNORED)
    std::signal(SIGINT, SIG_IGN);
#endif
    factory.real = &host;
    return real->Attach(factory);
  }
  void Detach() override { real->Detach(); }
  vek::Result<> Start() override {
#if defined(VEK_BROKEN_FTZ_DAZ)
    unsigned mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x8040;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
#if defined(VEK_BROKEN_MAP_PER_START)
    // A megabyte mapped and touched at each start, never given back.
    void* const block = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) std::memset(block, 1, 1 << 20);
#endif
#if defined(VEK_WRAPS_UI_SYSTEM)
    const std::uint64_t before = factory.ui.pre_presents.load();
#endif
    vek::Result<> started = real->Start();
#if defined(VEK_PRESENT_IN_START)
    // Returns only once the first frame's present is over (the second frame has begun), which a
    // module may do: its presentation thread runs from the moment it is made.
    if (started) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (factory.ui.pre_presents.load() < before + 2 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
#elif defined(VEK_WRAPS_UI_SYSTEM)
    (void)before;
#endif
    return started;
  }
  void Stop() override {
#if defined(VEK_BROKEN_SLOW_STOP)
    std::this_thread::sleep_for(std::chrono::seconds(3));
#endif
    real->Stop();
  }
  vek::IInterface* QueryInterface(std::string_view name, std::uint32_t version) override {
    return real->QueryInterface(name, version);
  }
};
WrappingModule wrapping_module;
#endif

}  // namespace

extern "C" {

vek::IInterface* VekCreateInterface(const char* name, std::uint32_t version) {
#if defined(VEK_BROKEN_THROW)
  if (name != nullptr && std::strcmp(name, "vek::gpu::IGraphicsControl") == 0) {
    throw std::out_of_range("vekcheck-broken: no graphics control here");
  }
#endif
#if defined(VEK_BROKEN_C_ALLOCATOR)
  // The last name asked for, kept in a copy from the C heap rather than the block allocator;
  // given back at unload, so that only the import is wrong (a leak checker sees no leak).
  static struct LastName {
    char* copy = nullptr;
    ~LastName() { std::free(copy); }
  } last_name;
  std::free(last_name.copy);
  last_name.copy =
      name != nullptr ? static_cast<char*>(std::malloc(std::strlen(name) + 1)) : nullptr;
  if (last_name.copy != nullptr) std::strcpy(last_name.copy, name);
#endif
  vek::IInterface* const found = TheReal().create(name, version);
#if defined(VEK_WRAPS_MODULE)
  if (found != nullptr && std::strcmp(name, "vek::IModule") == 0) {
    wrapping_module.real = static_cast<vek::IModule*>(found);
    return &wrapping_module;
  }
#endif
#if defined(VEK_BROKEN_UNLOAD_CRASH)
  static const bool registered = std::atexit(&CrashIfPresenting) == 0;
  (void)registered;
#endif
#if defined(VEK_WRAPS_CONTROL)
  if (found != nullptr && std::strcmp(name, "vek::gpu::IGraphicsControl") == 0) {
    wrapped_control.real = static_cast<vek::gpu::IGraphicsControl*>(found);
    return &wrapped_control;
  }
#endif
#if defined(VEK_BROKEN_LEAK_BLOCK)
  // One block of the block allocator, taken at the first call and never given back.
  static void* const leaked = [] {
    void* const block = vek::memory::detail::NewBlock(16, 0, vek::memory::AllocType::kObject, false);
#if defined(__SANITIZE_ADDRESS__)
    // Left on purpose: the block allocator's count is what must see it, not the leak checker at
    // the process's exit.
    __lsan_ignore_object(block);
#endif
    return block;
  }();
  (void)leaked;
#endif
  return found;
}

std::uint32_t VekEnumerateInterfaces(vek::InterfaceDescriptor* out, std::uint32_t capacity) {
  [[maybe_unused]] const std::uint32_t count = TheReal().enumerate(nullptr, 0);
#if defined(VEK_BROKEN_CRASH)
  if (out != nullptr && capacity > 0 && capacity < count) {
    // The system's own end for the signal, whatever handler a sanitizer installed.
    std::fputs("vekcheck-broken: listing into a short buffer\n", stderr);
    std::fflush(stderr);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
#endif
#if defined(VEK_BROKEN_HANG)
  if (out != nullptr && capacity == count) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
#endif
  return TheReal().enumerate(out, capacity);
}

#if !defined(VEK_BROKEN_MISSING_EXPORT)
const char* VekBuildIdentity() { return TheReal().identity(); }
#endif

}  // extern "C"
