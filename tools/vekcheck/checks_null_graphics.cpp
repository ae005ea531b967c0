// Null graphics, the module's own answers to guest register traffic while no driver is attached:
// the five fixed answers, the register file, the write-back of the ring read pointer into guest
// memory, and indexes beyond the file.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/format.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

// The registers with fixed or computed answers.
constexpr std::uint32_t kGpuId0 = 0x0F00;         // answers 0x08100748
constexpr std::uint32_t kGpuId1 = 0x0F01;         // answers 0x0000200E
constexpr std::uint32_t kDisplayHeight = 0x194C;  // the display's height, at most 0xFFF
constexpr std::uint32_t kDisplayStatus = 0x1951;  // answers 1
constexpr std::uint32_t kDisplaySize = 0x1961;    // width << 16 | height, each at most 0xFFF
constexpr std::uint32_t kReadPointer = 0x1C5;     // written back to guest memory
// Valid indexes run from 0 to 0x3FFF; 0x4000 is the first one beyond the file.
constexpr std::uint32_t kRegisterCount = 0x4000;
// Twelve bits for a side. The clamp also keeps the height inside the low half of kDisplaySize, so
// a huge height cannot spill into the width.
constexpr std::uint32_t kMaxSide = 0xFFF;

// Tells the checks which registers ignore what was written to them. kReadPointer is not among
// them: it reads back its last value like an ordinary register and only has a side effect on top.
bool IsFixed(std::uint32_t index) {
  return index == kGpuId0 || index == kGpuId1 || index == kDisplayHeight ||
         index == kDisplayStatus || index == kDisplaySize;
}

// The expected value for a fixed register, worked out independently of the module. Each side is
// clamped before packing: 5000x3000 gives 0xFFF and 0xBB8, so kDisplaySize is 0x0FFF0BB8. The
// default of 0 is not reached by the callers here, which pass only indexes that IsFixed accepts.
std::uint32_t FixedAnswer(std::uint32_t index, const DisplayMode& mode) {
  const std::uint32_t width = std::min(mode.width, kMaxSide);
  const std::uint32_t height = std::min(mode.height, kMaxSide);
  switch (index) {
    case kGpuId0:
      return 0x08100748;
    case kGpuId1:
      return 0x0000200E;
    case kDisplayHeight:
      return height;
    case kDisplayStatus:
      return 1;
    case kDisplaySize:
      return width << 16 | height;
    default:
      return 0;
  }
}

// A module with its graphics control, no driver attached, guest memory from a host.
struct NullGraphics {
  // The options are filled in a lambda because the host is built in the initializer list. The
  // memory size is a parameter so that a check can make a guest address fall outside memory.
  explicit NullGraphics(CheckContext& ctx, std::size_t memory_bytes = 1 << 16)
      : host([&] {
          hostsim::HostOptions options;
          options.guest_memory_bytes = memory_bytes;
          return options;
        }()),
        module(LoadModule(ctx)),
        control(RequireInterface<gpu::IGraphicsControl>(ctx, module)) {}

  // Hands the module this host's own guest memory, so the checks can observe write-backs through
  // the same object's Read32 and WriteCount.
  Result<> SetUpDisplay(const DisplayMode& mode) {
    return control->InitializeDisplay(mode, &host.guest_memory(), 0, 0);
  }

  // The order matters: members are built from top to bottom and destroyed in reverse, so the guest
  // memory given to the module outlives the module, and control is requested from a module that is
  // already loaded.
  hostsim::Host host;
  hostsim::LoadedModule module;
  gpu::IGraphicsControl* control;
};

void NoDisplayReadsZero(CheckContext& ctx) {
  NullGraphics null(ctx);
  for (std::uint32_t index :
       {kGpuId0, kGpuId1, kDisplayHeight, kDisplayStatus, kDisplaySize, std::uint32_t{0x100}}) {
    // The write makes the last index of the list meaningful: 0x100 must read 0 although 7 was just
    // stored there, so the 0 comes from the missing display and not from an empty register.
    null.control->WriteRegister(0x100, 7);
    const std::uint32_t value = null.control->ReadRegister(index);
    ctx.Expect(value == 0,
               Format("register 0x{:04X} reads {} before any display set-up, expected 0", index,
                      Hex(value)));
  }
}

void FixedAnswers(CheckContext& ctx) {
  // The modes sit around the clamp: both sides below it, the width alone above it, a height
  // exactly at 4095, both sides one past it, and the largest width there is. The last must give
  // 0x0FFF0001 for kDisplaySize.
  const DisplayMode modes[] = {
      {0, 1280, 720, 60.0f},  {0, 5000, 3000, 60.0f},    {0, 640, 4095, 50.0f},
      {0, 4096, 4096, 60.0f}, {0, 0xFFFFFFFF, 1, 60.0f},
  };
  // One instance serves all modes, so each new InitializeDisplay must also replace the answers
  // derived from the mode before it.
  NullGraphics null(ctx);
  for (const DisplayMode& mode : modes) {
    ExpectSuccess(ctx, null.SetUpDisplay(mode), "InitializeDisplay without a driver");
    for (std::uint32_t index : {kGpuId0, kGpuId1, kDisplayHeight, kDisplayStatus, kDisplaySize}) {
      // Whatever the guest wrote there.
      null.control->WriteRegister(index, 0xDEADBEEF);
      const std::uint32_t value = null.control->ReadRegister(index);
      const std::uint32_t want = FixedAnswer(index, mode);
      ctx.Expect(value == want, Format("display {}x{}: register 0x{:04X} reads {}, expected {}",
                                       mode.width, mode.height, index, Hex(value), Hex(want)));
    }
  }
}

void RegisterRoundTrip(CheckContext& ctx) {
  NullGraphics null(ctx);
  ExpectSuccess(ctx, null.SetUpDisplay({0, 1280, 720, 60.0f}), "InitializeDisplay");
  // Every register once, each with its own value, read back after all were written.
  for (std::uint32_t index = 0; index < kRegisterCount; ++index) {
    // The multiplier is odd, so the products differ for all indexes even after wrapping at 32
    // bits; two registers sharing storage would therefore show up as a wrong value. The + 1 keeps
    // register 0 from expecting 0, which an unwritten register might read as well.
    if (index != kReadPointer) null.control->WriteRegister(index, index * 2654435761u + 1);
  }
  std::uint32_t wrong = 0;
  for (std::uint32_t index = 0; index < kRegisterCount; ++index) {
    // The fixed registers were written too, but they answer with their own values, and the read
    // pointer was never written in the first loop.
    if (index == kReadPointer || IsFixed(index)) continue;
    const std::uint32_t value = null.control->ReadRegister(index);
    const std::uint32_t want = index * 2654435761u + 1;
    // The order of the two conditions matters: wrong grows only on a mismatch, and every mismatch
    // is counted while only the first five are reported one by one. The total is checked after the
    // loop.
    if (value != want && ++wrong <= 5) {
      ctx.Expect(false, Format("register 0x{:04X} reads {}, {} was written", index, Hex(value),
                               Hex(want)));
    }
  }
  ctx.Expect(wrong == 0, Format("{} registers did not read back what was written", wrong));
  null.control->WriteRegister(0x0100, 7);
  ctx.Expect(null.control->ReadRegister(0x0100) == 7, "a second write was not read back");
}

void WriteBack(CheckContext& ctx) {
  NullGraphics null(ctx);
  hostsim::GuestMemory& memory = null.host.guest_memory();
  ExpectSuccess(ctx, null.SetUpDisplay({0, 1280, 720, 60.0f}), "InitializeDisplay");

  // Before any write-back is set up, only the register changes.
  null.control->WriteRegister(kReadPointer, 0x11);
  // The count starts from zero, so this also shows that InitializeDisplay wrote nothing. The later
  // check for exactly one write relies on it.
  ctx.Expect(memory.WriteCount() == 0,
             "a read-pointer write reached guest memory before "
             "EnableRingBufferRPtrWriteBack");
  ctx.Expect(null.control->ReadRegister(kReadPointer) == 0x11, "register 0x1C5 lost its value");

  // The guest's address is a virtual one: its low 29 bits are the physical address.
  null.control->EnableRingBufferRPtrWriteBack(0xA0001000, 6);
  // 0xA0001000 & 0x1FFFFFFF is 0x1000, which is where the value has to appear.
  null.control->WriteRegister(kReadPointer, 0x40);
  const auto word = memory.Read32(0x1000);
  ctx.Expect(word && *word == 0x40,
             Format("guest word 0x1000 is {} after writing 0x40 to register 0x1C5 with write-back "
                    "to 0xA0001000",
                    word ? Hex(*word) : word.error().message));
  // One big-endian word: the bytes around it are untouched and its last byte holds the value.
  const auto before = memory.Read32(0x0FFC);
  const auto after = memory.Read32(0x1004);
  ctx.Expect(before && *before == 0 && after && *after == 0,
             "the write-back touched guest memory beside its word");
  // Reading one byte further on reveals the byte order. The bytes from 0x1000 must be 00 00 00 40,
  // and the next word is 0, so the word at 0x1001 is 00 00 40 00, or 0x4000. With the bytes
  // reversed, 0x40 would lie at 0x1000 and this read would give 0.
  const auto low_byte_word = memory.Read32(0x1001);
  ctx.Expect(low_byte_word && *low_byte_word == 0x4000,
             "the write-back is not one big-endian word at 0x1000");
  ctx.Expect(memory.WriteCount() == 1,
             Format("{} writes to guest memory for one register write", memory.WriteCount()));
  ctx.Expect(null.control->ReadRegister(kReadPointer) == 0x40, "register 0x1C5 lost its value");

  // 0x20000000 is not 0, so it writes back, to physical 0.
  null.control->EnableRingBufferRPtrWriteBack(0x20000000, 6);
  // Separates the two meanings of zero: a guest address of 0 turns the write-back off, while a
  // nonzero address whose low 29 bits are 0 is a valid target. The test for 0 must come before the
  // masking.
  null.control->WriteRegister(kReadPointer, 0x12345678);
  const auto zero = memory.Read32(0);
  ctx.Expect(zero && *zero == 0x12345678,
             Format("guest word 0 is {} after a write-back to 0x20000000",
                    zero ? Hex(*zero) : zero.error().message));

  // Released display: only the register changes.
  const std::uint64_t writes = memory.WriteCount();
  // The write-back address is still set at this point, so it is the release alone that must stop
  // the writes. Comparing counts rather than words would also catch a write to some other address.
  null.control->ReleaseDisplay(0);
  null.control->WriteRegister(kReadPointer, 0x99);
  ctx.Expect(memory.WriteCount() == writes, "a write-back after ReleaseDisplay");
}

void WriteBackFailureWarnsOnce(CheckContext& ctx) {
  NullGraphics null(ctx, 4096);
  hostsim::CapturingSink& log = null.host.log_capture();
  // The warning is looked up in this host's log, so the module is attached to the host before the
  // failing writes.
  IModule* const graphics = RequireInterface<IModule>(ctx, null.module);
  ctx.Require(
      Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(null.host.factory()); })
          .has_value(),
      "attach failed");
  ExpectSuccess(ctx, null.SetUpDisplay({0, 1280, 720, 60.0f}), "InitializeDisplay");
  null.control->EnableRingBufferRPtrWriteBack(0x00100000, 6);  // beyond 4 KiB of guest memory
  // Two failing writes with different values: the warning must come for only one of them, yet the
  // register must end up at 2, so a failed write-back does not undo or block the register write.
  null.control->WriteRegister(kReadPointer, 1);
  null.control->WriteRegister(kReadPointer, 2);
  const std::string message =
      "null graphics: write back to 00100000 failed, guest address 0x00100000 is outside guest "
      "memory";
  ctx.Expect(log.Count(message) == 1, Format("the warning '{}' was written {} times, expected once",
                                             message, log.Count(message)));
  ctx.Expect(null.control->ReadRegister(kReadPointer) == 2, "register 0x1C5 lost its value");
  Calling(ctx, "IModule::Detach()", [&] { return graphics->Detach(); });
}

void IndexesBeyondFile(CheckContext& ctx) {
  NullGraphics null(ctx);
  ExpectSuccess(ctx, null.SetUpDisplay({0, 1280, 720, 60.0f}), "InitializeDisplay");
  // Write-back is switched on so that a read-pointer write reached through a wrapped index would
  // show up in the write count.
  null.control->EnableRingBufferRPtrWriteBack(0x1000, 6);
  // A snapshot of the whole file, fixed answers included, taken after the set-up and compared
  // register by register once the stray writes are done.
  std::vector<std::uint32_t> before(kRegisterCount);
  for (std::uint32_t i = 0; i < kRegisterCount; ++i) before[i] = null.control->ReadRegister(i);
  const std::uint64_t writes = null.host.guest_memory().WriteCount();
  // Chosen to expose an index that is masked instead of checked. With only the low 14 bits kept,
  // 0x4000 would hit register 0, 0x41C5 the read pointer 0x1C5, and 0xFFFFFFFF the last register,
  // 0x3FFF.
  for (std::uint32_t index : {kRegisterCount, kRegisterCount + 1, kRegisterCount + kReadPointer,
                              0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
    null.control->WriteRegister(index, 0xA5A5A5A5);
    const std::uint32_t value = null.control->ReadRegister(index);
    ctx.Expect(value == 0, Format("register 0x{:X}, beyond the file, reads {}", index, Hex(value)));
  }
  std::uint32_t changed = 0;
  for (std::uint32_t i = 0; i < kRegisterCount; ++i) {
    changed += null.control->ReadRegister(i) != before[i] ? 1 : 0;
  }
  ctx.Expect(changed == 0,
             Format("writes beyond the file changed {} registers inside it", changed));
  ctx.Expect(null.host.guest_memory().WriteCount() == writes,
             "a write beyond the file reached guest memory");

  // Nor anything else of the graphics system: its one-time warning about a driver without a
  // Xenos interface still comes, once, when that driver runs under a title of another family.
  hostsim::HostOptions options;
  options.graphics_family = 2;
  // A second host, used only for this last part. It is declared after null and so destroyed first,
  // which is why Stop and Detach have to run before the function ends.
  CheckHost host(options);
  IModule* const graphics = RequireInterface<IModule>(ctx, null.module);
  AttachAndStart(ctx, *graphics, host, kPlainDriverName);
  Calling(ctx, "IGraphicsControl::InitializeRingBuffer twice", [&] {
    null.control->InitializeRingBuffer(0x1000, 12);
    null.control->InitializeRingBuffer(0x1000, 12);
  });
  const std::string warning = "VdInitializeRingBuffer has no Xenos graphics driver to run it";
  const std::size_t warned = host.host().log_capture().Count(warning);
  ctx.Expect(warned == 1, Format("after the writes beyond the file, the warning '{}' was written "
                                 "{} times with a driver without a Xenos interface, expected once",
                                 warning, warned));
  Calling(ctx, "IModule::Stop()", [&] { graphics->Stop(); });
  Calling(ctx, "IModule::Detach()", [&] { graphics->Detach(); });
}

// Level 3: random traffic against a model of the register file, the answers and the write-back.
void RandomTraffic(CheckContext& ctx) {
  NullGraphics null(ctx);
  hostsim::GuestMemory& memory = null.host.guest_memory();
  // All choices come from this one generator, so a seed from a failure message replays the same
  // run. Adding, removing or reordering a draw changes the traffic for every seed.
  std::mt19937_64 random(ctx.seed());
  // Holds the last value written to each register, whether or not a display was set up at the
  // time. Neither a new display mode nor a new write-back address clears it, so the module must
  // keep its registers across both.
  std::vector<std::uint32_t> model(kRegisterCount, 0);
  DisplayMode mode{0, 1280, 720, 60.0f};
  bool display = false;
  std::uint32_t writeback = 0;
  std::uint64_t expected_writes = 0;
  // Half of the indexes are uniform inside the file, a quarter are the special registers and the
  // two indexes at the file's end, and a quarter are any 32-bit value, of which only one in 2^18
  // falls inside the file.
  const auto index_of = [&]() -> std::uint32_t {
    switch (random() % 4) {
      case 0:
        return static_cast<std::uint32_t>(random());  // anything, mostly beyond the file
      case 1: {
        constexpr std::uint32_t hot[] = {kGpuId0,      kGpuId1,      kDisplayHeight, kDisplayStatus,
                                         kDisplaySize, kReadPointer, 0x3FFF,         0x4000};
        return hot[random() % std::size(hot)];
      }
      default:
        return static_cast<std::uint32_t>(random() % kRegisterCount);
    }
  };
  constexpr int kOperations = 2'000'000;
  for (int i = 0; i < kOperations; ++i) {
    const std::uint32_t index = index_of();
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    // Out of ten operations, on average one sets a display mode, one moves the write-back, four
    // write and four read.
    switch (random() % 10) {
      case 0:
        // Sides run up to 5999, so both clamped and unclamped ones occur, and so does 0.
        mode = {0, static_cast<std::uint32_t>(random() % 6000),
                static_cast<std::uint32_t>(random() % 6000), 60.0f};
        null.SetUpDisplay(mode);
        display = true;
        break;
      case 1:
        // Half of the addresses fall within the 64 KiB of guest memory and mostly succeed; the
        // others are any 32-bit value and mostly fail. A drawn 0 switches the write-back off.
        writeback = static_cast<std::uint32_t>(random() % 2 ? random() % 0x10000 : random());
        null.control->EnableRingBufferRPtrWriteBack(writeback, 6);
        break;
      case 2:
      case 3:
      case 4:
      case 5: {
        null.control->WriteRegister(index, value);
        // The read pointer is stored here as well, so a later read must return it even when its
        // write-back was off or failed.
        if (index < kRegisterCount) model[index] = value;
        if (index == kReadPointer && display && writeback != 0) {
          const std::uint32_t address = writeback & 0x1FFFFFFF;
          // The whole word has to fit: with 0x10000 bytes, 0xFFFC is the last good address and
          // 0xFFFD already fails. The sum cannot overflow, since the mask leaves at most
          // 0x1FFFFFFF.
          if (address + 4 <= memory.Size()) {
            ++expected_writes;
            const auto word = memory.Read32(address);
            // The run ends at the first difference, because after it the module and the model may
            // disagree on everything that follows.
            if (!ctx.Expect(word && *word == value,
                            Format("operation {} (seed {}): write-back of {} to 0x{:08X} gave {}",
                                   i, ctx.seed(), Hex(value), address,
                                   word ? Hex(*word) : word.error().message))) {
              return;
            }
          }
        }
        break;
      }
      default: {
        const std::uint32_t got = null.control->ReadRegister(index);
        std::uint32_t want = 0;
        if (display && index < kRegisterCount) {
          // A fixed answer wins over whatever the model holds for that index, and it follows the
          // latest mode. Before the first display set-up, want stays 0 even for registers already
          // written.
          want = IsFixed(index) ? FixedAnswer(index, mode) : model[index];
        }
        if (!ctx.Expect(got == want, Format("operation {} (seed {}): register 0x{:X} reads {}, the "
                                            "model says {}",
                                            i, ctx.seed(), index, Hex(got), Hex(want)))) {
          return;
        }
      }
    }
  }
  // The check inside the loop sees only write-backs that should happen. Comparing the totals also
  // catches extra ones, such as a write while no display is set up or while the address is 0.
  ctx.Expect(memory.WriteCount() == expected_writes,
             Format("{} write-backs reached guest memory, the model made {}", memory.WriteCount(),
                    expected_writes));
  ctx.Note(Format("{} random register operations, seed {}", kOperations, ctx.seed()));
}

}  // namespace

void AddNullGraphicsChecks(std::vector<Check>& checks) {
  // The run parameter is a plain function pointer, so a check cannot capture state; it gets
  // everything through its CheckContext. The prefix added here becomes part of each check's name.
  const auto add = [&](std::string name, int level, std::string what, void (*run)(CheckContext&)) {
    checks.push_back(
        Check{.name = "null-graphics." + name, .level = level, .what = what, .run = run});
  };
  add("no-display-reads-zero", 1, "before any display set-up every register reads 0",
      &NoDisplayReadsZero);
  add("fixed-answers", 1, "the five fixed answers, for several display modes", &FixedAnswers);
  add("register-round-trip", 1, "every register of the file reads back what was written",
      &RegisterRoundTrip);
  add("write-back", 1,
      "the read pointer written back at the physical guest address, one big-endian word",
      &WriteBack);
  add("write-back-failure-warns-once", 1, "a failing write-back warns once, in the gpu category",
      &WriteBackFailureWarnsOnce);
  add("indexes-beyond-file", 1,
      "indexes beyond the file read 0 and change nothing, in the file or elsewhere",
      &IndexesBeyondFile);
  add("random-traffic", 3, "seeded random register traffic against a model of null graphics",
      &RandomTraffic);
}

}  // namespace vek::vekcheck
