// The export surface: the three entry points, exact name and version matching, the interface list
// in buffers of every size, the build identity's form, and the module interface's own tables.
#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "host/format.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

// The expected side of a comparison with an InterfaceDescriptor. The name is a string_view, so ==
// compares characters and not the address of the module's string.
struct Descriptor {
  std::string_view name;
  std::uint32_t version;
  std::uint32_t flags;
};

// What VekEnumerateInterfaces lists, in order.
constexpr Descriptor kOffered[] = {
    {"vek::IModule", 2, 0},
    {"vek::gpu::IGraphicsSystem", 1, 0},
    {"vek::gpu::IGraphicsControl", 1, 1},
};
// Has to equal the number of entries in kOffered, because it bounds the index into that table
// below. A new entry there needs this count raised with it.
constexpr std::uint32_t kOfferedCount = 3;

// A descriptor the module must not overwrite.
const InterfaceDescriptor kSentinel{"untouched", 77, 77};

// Doubled braces print as single ones, as in {"vek::IModule", 2, 0}. A null name is replaced by
// "(null)" so that a bad entry can still be shown in a failure text.
std::string DescriptorText(const InterfaceDescriptor& d) {
  return Format("{{\"{}\", {}, {}}}", d.name != nullptr ? d.name : "(null)", d.version, d.flags);
}

// Enumerates into a buffer of `capacity` descriptors inside a larger one full of sentinels, and
// checks what was written, what was left alone and the count.
void ExpectEnumeration(CheckContext& ctx, std::uint32_t capacity) {
  hostsim::LoadedModule module = LoadModule(ctx);
  // Eight entries are more than the three offered and more than the largest capacity the checks
  // pass, 5, so some sentinels always lie beyond the stated capacity. A capacity above 8 would
  // allow the module to write past this array.
  std::array<InterfaceDescriptor, 8> out;
  out.fill(kSentinel);
  const std::uint32_t count =
      Calling(ctx, Format("VekEnumerateInterfaces(buffer, {})", capacity),
              [&] { return module.EnumerateInterfaces(out.data(), capacity); });
  // The count is the full number of interfaces, whatever fits: a capacity of 1 fills one entry and
  // still returns 3.
  ctx.Expect(count == kOfferedCount,
             Format("capacity {}: returned {}, expected {}", capacity, count, kOfferedCount));
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    // With capacity 2, entries 0 and 1 must match the table and 2 to 7 must be untouched. With
    // capacity 5, entries 0 to 2 must match and 3 to 7 must be untouched.
    if (i < capacity && i < kOfferedCount) {
      const Descriptor& want = kOffered[i];
      // The null test comes first, since comparing a null name with a string_view would read
      // through it.
      const bool ok = out[i].name != nullptr && out[i].name == std::string_view(want.name) &&
                      out[i].version == want.version && out[i].flags == want.flags;
      ctx.Expect(ok, Format("capacity {}: entry {} is {}, expected {{\"{}\", {}, {}}}", capacity, i,
                            DescriptorText(out[i]), want.name, want.version, want.flags));
    } else {
      // Compares the name as a pointer, so an entry that was overwritten shows even if its new
      // text reads the same.
      const bool untouched = out[i].name == kSentinel.name && out[i].version == kSentinel.version &&
                             out[i].flags == kSentinel.flags;
      ctx.Expect(untouched, Format("capacity {}: entry {} beyond what fits was written ({})",
                                   capacity, i, DescriptorText(out[i])));
    }
  }
}

void EntryPoints(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  ctx.Expect(module.create_interface() != nullptr, "VekCreateInterface is missing");
  ctx.Expect(module.enumerate_interfaces() != nullptr, "VekEnumerateInterfaces is missing");
  ctx.Expect(module.build_identity() != nullptr, "VekBuildIdentity is missing");
  // Unloads inside a step of its own, so that a crash or hang there is reported as the unloading
  // and not as an earlier call.
  ctx.Expect(Calling(ctx, "unloading the module", [&] { return module.Unload(); }).has_value(),
             "the module does not unload");
}

void CreateInterfaceExactMatch(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  // The version has to be equal, not merely high enough: vek::IModule answers 2 but neither 1 nor
  // 3. Other rows change the case, drop the last letter or add a character. vek::IDriverContext 2
  // is refused because the module requires that interface and does not provide it.
  const struct {
    const char* name;
    std::uint32_t version;
    bool answered;
  } cases[] = {
      {"vek::IModule", 2, true},
      {"vek::IModule", 1, false},
      {"vek::IModule", 3, false},
      {"vek::imodule", 2, false},
      {"vek::IModul", 2, false},
      {"vek::IModule ", 2, false},
      {"vek::gpu::IGraphicsSystem", 1, true},
      {"vek::gpu::IGraphicsSystem", 0, false},
      {"vek::gpu::IGraphicsSystem", 2, false},
      {"vek::gpu::IGraphicsControl", 1, true},
      {"vek::gpu::IGraphicsControl", 2, false},
      {"VEK::GPU::IGRAPHICSCONTROL", 1, false},
      {"vek::gpu::IGraphicsControlX", 1, false},
      {"vek::IDriverContext", 2, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    const bool answered =
        Calling(ctx, Format("VekCreateInterface(\"{}\", {})", c.name, c.version),
                [&] { return module.CreateInterface(c.name, c.version); }) != nullptr;
    ctx.Expect(answered == c.answered,
               Format("VekCreateInterface(\"{}\", {}) gave {}, expected {}", c.name, c.version,
                      answered ? "an interface" : "null", c.answered ? "an interface" : "null"));
  }
  // The same objects each time, and the module interface answers the graphics interfaces alike.
  auto* const graphics_module = RequireInterface<IModule>(ctx, module);
  // Equality of the pointers is asked here and below, since two separate objects would each pass a
  // test for non-null.
  ctx.Expect(module.CreateInterfaceAs<IModule>() == graphics_module,
             "two lookups of vek::IModule 2 gave two objects");
  auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, module);
  ctx.Expect(module.CreateInterfaceAs<gpu::IGraphicsSystem>() == system,
             "two lookups of vek::gpu::IGraphicsSystem 1 gave two objects");
  ctx.Expect(graphics_module->QueryInterface("vek::gpu::IGraphicsSystem", 1) == system,
             "IModule::QueryInterface gave another graphics system than VekCreateInterface");
  auto* const control = RequireInterface<gpu::IGraphicsControl>(ctx, module);
  ctx.Expect(graphics_module->QueryInterface("vek::gpu::IGraphicsControl", 1) == control,
             "IModule::QueryInterface gave another graphics control than VekCreateInterface");
  // The module interface does not answer for itself through QueryInterface, in keeping with
  // ProvidedInterfaces(), whose expected table leaves it out as well.
  ctx.Expect(graphics_module->QueryInterface("vek::IModule", 2) == nullptr,
             "IModule::QueryInterface answers vek::IModule 2, which only the entry point answers");
}

void CreateInterfaceNullName(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  // Versions 1 and 2 are answered under real names, so the null expected here has to come from the
  // missing name and not from the version.
  for (std::uint32_t version : {0u, 1u, 2u}) {
    ctx.Expect(Calling(ctx, Format("VekCreateInterface(null, {})", version),
                       [&] { return module.CreateInterface(nullptr, version); }) == nullptr,
               Format("VekCreateInterface(null, {}) did not give null", version));
  }
}

void EnumerateNullBuffer(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  // Capacities 3 and 8 claim room that does not exist. A module that trusted the capacity alone
  // would write through the null pointer; the right answer is the count, just as for 0.
  for (std::uint32_t capacity : {0u, 3u, 8u}) {
    const std::uint32_t count =
        Calling(ctx, Format("VekEnumerateInterfaces(null, {})", capacity),
                [&] { return module.EnumerateInterfaces(nullptr, capacity); });
    ctx.Expect(count == kOfferedCount,
               Format("VekEnumerateInterfaces(null, {}) gave {}, expected {}", capacity, count,
                      kOfferedCount));
  }
}

void BuildIdentityForm(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  const char* const identity =
      Calling(ctx, "VekBuildIdentity()", [&] { return module.BuildIdentity(); });
  // Require and not Expect, because building a std::string from null on the next line is
  // undefined.
  ctx.Require(identity != nullptr, "VekBuildIdentity gave null");
  const std::string text = identity;
  ctx.Note(Format("build identity {}", text));
  static const std::regex form(R"(\d+\.\d+\.\d+\.\d+-dev\.g[0-9a-f]{7,40})");
  ctx.Expect(std::regex_match(text, form),
             Format("'{}' is not version.version.version.version-dev.g<hash>", text));
  // Compares addresses, so a second buffer with the same text fails.
  ctx.Expect(module.BuildIdentity() == identity, "a second call gave another pointer");
  // Asking for the identity touches nothing else: the module still lists its interfaces.
  ctx.Expect(module.EnumerateInterfaces(nullptr, 0) == kOfferedCount,
             "the interface count changed after VekBuildIdentity");
}

void ModuleInterfaceTables(CheckContext& ctx) {
  hostsim::LoadedModule module = LoadModule(ctx);
  auto* const graphics_module = RequireInterface<IModule>(ctx, module);
  ctx.Expect(graphics_module->Name() == "vekgpu",
             Format("Name() is '{}', expected 'vekgpu'", graphics_module->Name()));
  // Compares the tables entry by entry, so their order counts.
  const auto expect_table = [&](std::string_view which, std::span<const InterfaceDescriptor> got,
                                std::span<const Descriptor> want) {
    ctx.Expect(got.size() == want.size(),
               Format("{} lists {} entries, expected {}", which, got.size(), want.size()));
    // Stops at the shorter table: a wrong size has already been noted, and the entries both sides
    // have are still compared without reading past either end.
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
      const bool ok = got[i].name != nullptr && got[i].name == want[i].name &&
                      got[i].version == want[i].version && got[i].flags == want[i].flags;
      ctx.Expect(ok, Format("{} entry {} is {}, expected {{\"{}\", {}, {}}}", which, i,
                            DescriptorText(got[i]), want[i].name, want[i].version, want[i].flags));
    }
  };
  constexpr Descriptor required[] = {
      {"vek::IDriverContext", 2, 0},
      {"vek::IAppInfo", 1, 0},
      {"vek::ISettingsRegistry", 1, 0},
      {"vek::ILogger", 2, 0},
  };
  expect_table("RequiredInterfaces()", graphics_module->RequiredInterfaces(), required);
  // subspan(1) drops vek::IModule, the interface being asked, and leaves the graphics system and
  // the graphics control.
  expect_table("ProvidedInterfaces()", graphics_module->ProvidedInterfaces(),
               std::span<const Descriptor>(kOffered).subspan(1));
}

}  // namespace

void AddExportChecks(std::vector<Check>& checks) {
  // `run` is a plain function pointer, so a lambda passed to it must capture nothing. The
  // "exports." prefix is added here, and filters such as "^exports\\." depend on it.
  const auto add = [&](std::string name, std::string what, void (*run)(CheckContext&)) {
    checks.push_back(Check{.name = "exports." + name, .level = 1, .what = what, .run = run});
  };
  add("entry-points", "the file loads and exports the three entry points", &EntryPoints);
  add("create-interface-exact-match",
      "VekCreateInterface answers exact names and versions only, the same object each time",
      &CreateInterfaceExactMatch);
  add("create-interface-null-name", "VekCreateInterface gives null for a null name",
      &CreateInterfaceNullName);
  add("enumerate-null-buffer", "VekEnumerateInterfaces with no buffer counts and writes nothing",
      &EnumerateNullBuffer);
  add("enumerate-short-buffer", "VekEnumerateInterfaces fills a short buffer and no further",
      [](CheckContext& ctx) {
        // Capacities 1 and 2 are the two sizes above zero that are too small for three interfaces.
        // Each call loads the module anew and starts from fresh sentinels.
        ExpectEnumeration(ctx, 1);
        ExpectEnumeration(ctx, 2);
      });
  add("enumerate-exact-buffer", "VekEnumerateInterfaces fills a buffer of exactly the count",
      [](CheckContext& ctx) { ExpectEnumeration(ctx, kOfferedCount); });
  add("enumerate-long-buffer", "VekEnumerateInterfaces leaves the rest of a long buffer alone",
      [](CheckContext& ctx) {
        // Capacity 5 leaves two entries of permitted room that must stay untouched. Capacity 0
        // with a real buffer must write nothing and still return 3.
        ExpectEnumeration(ctx, 5);
        ExpectEnumeration(ctx, 0);
      });
  add("build-identity-form", "VekBuildIdentity names version and revision, the same text each time",
      &BuildIdentityForm);
  add("module-interface-tables", "the module's name and its required and provided interfaces",
      &ModuleInterfaceTables);
}

}  // namespace vek::vekcheck
