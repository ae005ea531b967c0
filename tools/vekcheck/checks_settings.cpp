// The settings group "gpu" as the host's registry sees it: nine keys in order with their types,
// defaults, ranges and help texts; text the settings take and text they refuse.
#include <string>
#include <vector>

#include "host/format.h"
#include "hostsim/host_errors.h"
#include "hostsim/lifecycle_model.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

// Holds the registry's records of the gpu group against a table of expected texts, then offers the
// group texts to take and to refuse. Each check builds its own AttachedModule, so a value set in
// one check does not reach the next through a shared host. The three table checks work on records
// collected by GpuRecords; the two text checks go through Set and Render on the live registry.
// Defaults and GoodTexts also ask the graphics system for its driver name, which ties the stored
// text to what the module makes of it.
struct ExpectedSetting {
  const char* key;
  const char* type;
  const char* default_text;
  const char* range;
  const char* help;
};

// The order counts: KeysInOrder compares by position, so a new setting belongs at the place where
// the module registers it. Defaults and ranges are the registry's rendered text, not numbers, so a
// double's default must read "0" and not "0.0". An empty range means that the record carries no
// range text.
constexpr ExpectedSetting kSettings[] = {
    {"gpu.driver", "string", "any", "",
     "Graphics driver within the title's family. Values are d3d12, vulkan, null, none for no "
     "driver in an app that does not require one, or any for d3d12 on Windows and vulkan "
     "elsewhere"},
    {"gpu.vsync", "bool", "true", "", "Wait for vertical blank when presenting"},
    {"gpu.frame_limit", "double", "0", "0 .. 1000", "Most presents per second, 0 for no limit"},
    {"gpu.present_pace_to_guest_vblank", "bool", "true", "",
     "Present each title frame a fixed time after the guest vblank it follows, as the console's "
     "display flip does, instead of as soon as it is finished"},
    {"gpu.present_pacing_offset_us", "int", "5000", "0 .. 100000",
     "Present each paced frame this many microseconds after the guest vblank it follows, 0 for "
     "the next vblank. Frames that finish later wait a whole extra vblank"},
    {"gpu.present_pacing_stats", "bool", "false", "",
     "Log paced present intervals and vblanks without a new frame every 5 seconds"},
    {"gpu.resolution_scale_x", "int", "1", "1 .. 8", "Draw resolution scale X"},
    {"gpu.resolution_scale_y", "int", "1", "1 .. 8", "Draw resolution scale Y"},
    {"gpu.anisotropic_override", "int", "3", "-1 .. 5",
     "Anisotropic filtering, -1 for the title's choice, 0 for off, 1 to 5 for 1x to 16x"},
};

// The module attached to a host; the registry holds its group.
struct AttachedModule {
  explicit AttachedModule(CheckContext& ctx)
      : module(LoadModule(ctx)), graphics(RequireInterface<IModule>(ctx, module)) {
    ctx.Require(
        Calling(ctx, "IModule::Attach(host)", [&] { return graphics->Attach(host.factory()); })
            .has_value(),
        "attach failed");
  }
  // Runs before any member is destroyed, so the detach still finds both the module and its host.
  ~AttachedModule() { graphics->Detach(); }

  // The order of these members matters. graphics is initialised from module, and destruction goes
  // backwards, so the module is gone before the host it was attached to.
  CheckHost host;
  hostsim::LoadedModule module;
  IModule* graphics;
};

std::vector<hostsim::SettingRecord> GpuRecords(hostsim::SettingsRegistry& registry) {
  std::vector<hostsim::SettingRecord> records;
  for (hostsim::SettingRecord& record : registry.List()) {
    // The dot is part of the prefix, so a group whose name merely begins with "gpu" stays out.
    // Moving the record relies on List() returning a copy and not the registry's own storage.
    if (record.full_key.starts_with("gpu.")) records.push_back(std::move(record));
  }
  return records;
}

void KeysInOrder(CheckContext& ctx) {
  AttachedModule attached(ctx);
  const auto records = GpuRecords(attached.host.settings());
  // A wrong count is reported but does not end the check; the loop below stops at the shorter of
  // the two lists, so the keys that are there still get compared.
  ctx.Expect(records.size() == std::size(kSettings),
             Format("{} gpu settings, expected {}", records.size(), std::size(kSettings)));
  for (std::size_t i = 0; i < records.size() && i < std::size(kSettings); ++i) {
    const ExpectedSetting& want = kSettings[i];
    const hostsim::SettingRecord& got = records[i];
    // One missing key shifts all that follow: without gpu.vsync, setting 2 would be
    // gpu.frame_limit, and each later position would be reported too.
    ctx.Expect(got.full_key == want.key,
               Format("setting {} is '{}', expected '{}'", i + 1, got.full_key, want.key));
    ctx.Expect(got.type_name == want.type,
               Format("{} has the type {}, expected {}", got.full_key, got.type_name, want.type));
    ctx.Expect(got.help == want.help, Format("{} has the help text '{}'", got.full_key, got.help));
  }
}

void Defaults(CheckContext& ctx) {
  AttachedModule attached(ctx);
  const auto records = GpuRecords(attached.host.settings());
  for (const ExpectedSetting& want : kSettings) {
    const hostsim::SettingRecord* got = nullptr;
    // Looks the record up by key, so a changed order fails KeysInOrder alone. If a key occurred
    // twice, the last record would be taken.
    for (const auto& record : records) got = record.full_key == want.key ? &record : got;
    if (!ctx.Expect(got != nullptr, Format("no setting {}", want.key))) continue;
    ctx.Expect(got->default_text == want.default_text,
               Format("{} defaults to '{}', expected '{}'", want.key, got->default_text,
                      want.default_text));
    // Nothing has been set on this host yet, so a difference here means that the live value did
    // not start from its default.
    ctx.Expect(got->current_text == want.default_text,
               Format("{} is '{}' before any change, expected its default '{}'", want.key,
                      got->current_text, want.default_text));
  }
  // gpu.driver is still "any" here, so the name must already be resolved to the platform's driver,
  // without a start.
  auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, attached.module);
  ctx.Expect(system->DriverName() == hostsim::PlatformDefaultDriver(),
             Format("DriverName() is '{}' for 'any', expected '{}'", system->DriverName(),
                    hostsim::PlatformDefaultDriver()));
}

void Ranges(CheckContext& ctx) {
  AttachedModule attached(ctx);
  const auto records = GpuRecords(attached.host.settings());
  for (const ExpectedSetting& want : kSettings) {
    for (const auto& got : records) {
      // A key without a record passes silently here; Defaults is the check that reports it.
      if (got.full_key != want.key) continue;
      ctx.Expect(got.range_text == want.range, Format("{} has the range '{}', expected '{}'",
                                                      want.key, got.range_text, want.range));
    }
  }
}

void GoodTexts(CheckContext& ctx) {
  AttachedModule attached(ctx);
  hostsim::SettingsRegistry& registry = attached.host.settings();
  auto* const system = RequireInterface<gpu::IGraphicsSystem>(ctx, attached.module);
  // The rows run in order on one registry, so a later row for the same key replaces the earlier
  // value. Both ends of the pacing offset's range (0 and 100000), the upper end of a scale (8) and
  // the lower end of the anisotropic override (-1) are included. The made-up driver name shows
  // that setting the text does not require a known driver.
  const struct {
    const char* key;
    const char* text;
    const char* rendered;
  } cases[] = {
      {"gpu.driver", "null", "null"},
      {"gpu.driver", "a driver nobody has", "a driver nobody has"},
      {"gpu.vsync", "false", "false"},
      {"gpu.vsync", "true", "true"},
      {"gpu.frame_limit", "60", "60"},
      {"gpu.frame_limit", "29.97", "29.97"},
      {"gpu.present_pace_to_guest_vblank", "false", "false"},
      {"gpu.present_pacing_offset_us", "0", "0"},
      {"gpu.present_pacing_offset_us", "100000", "100000"},
      {"gpu.present_pacing_stats", "true", "true"},
      {"gpu.resolution_scale_x", "8", "8"},
      {"gpu.resolution_scale_y", "2", "2"},
      {"gpu.anisotropic_override", "-1", "-1"},
  };
  for (const auto& c : cases) {
    const Result<> set = registry.Set(c.key, c.text);
    // A refused text is already reported, and rendering the old value would only add a second,
    // misleading failure.
    if (!ExpectSuccess(ctx, set, Format("{}={}", c.key, c.text))) continue;
    const auto rendered = registry.Render(c.key);
    ctx.Expect(rendered && *rendered == c.rendered,
               Format("{}={} renders as '{}', expected '{}'", c.key, c.text,
                      rendered ? *rendered : rendered.error().message, c.rendered));
  }
  // The driver's live value is what the module starts with.
  ExpectSuccess(ctx, registry.Set("gpu.driver", "null"), "gpu.driver=null");
  // The rows above left gpu.driver at the made-up name, so it was set to "null" again just before
  // this. The name has to follow the setting without a new attach.
  ctx.Expect(system->DriverName() == "null",
             Format("DriverName() is '{}' after gpu.driver=null", system->DriverName()));
}

void BadTexts(CheckContext& ctx) {
  AttachedModule attached(ctx);
  hostsim::SettingsRegistry& registry = attached.host.settings();
  // Each text fails to parse as its setting's type: words, an empty text, a trailing unit, a
  // fraction for an int, a number too large for 64 bits, a doubled sign.
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"gpu.vsync", "yes please"},
      {"gpu.vsync", ""},
      {"gpu.frame_limit", "sixty"},
      {"gpu.frame_limit", "60fps"},
      {"gpu.present_pacing_offset_us", "5.5"},
      {"gpu.present_pacing_offset_us", "99999999999999999999"},
      {"gpu.present_pace_to_guest_vblank", "2"},
      {"gpu.resolution_scale_x", "x"},
      {"gpu.anisotropic_override", "--1"},
  };
  for (const auto& c : cases) {
    // Read anew for each row, so the comparison after the refusal needs no knowledge of the
    // defaults.
    const auto before = registry.Render(c.key);
    const Result<> set = registry.Set(c.key, c.text);
    // Success is ruled out first, because only a failed result has an error to look at. The kind
    // must match as well, so a refusal for another reason does not pass.
    ctx.Expect(!set && set.error().kind == hostsim::kErrorKindInvalidValue,
               Format("{}='{}' gave {}, expected the registry's refusal (kind {})", c.key, c.text,
                      ResultText(set), hostsim::kErrorKindInvalidValue));
    const auto after = registry.Render(c.key);
    ctx.Expect(before && after && *before == *after,
               Format("{}='{}' changed the value although it was refused", c.key, c.text));
  }
  // A key the group does not have.
  const Result<> unknown = registry.Set("gpu.brightness", "1");
  // An unknown key has its own error kind, distinct from that of a bad value for a known key.
  ctx.Expect(!unknown && unknown.error().kind == hostsim::kErrorKindNotFound,
             Format("gpu.brightness=1 gave {}, expected an unknown key", ResultText(unknown)));
}

}  // namespace

void AddSettingsChecks(std::vector<Check>& checks) {
  // Takes a plain function pointer, so a check added here cannot capture state. The "settings."
  // prefix is added here and must not be in the name passed in.
  const auto add = [&](std::string name, std::string what, void (*run)(CheckContext&)) {
    checks.push_back(Check{.name = "settings." + name, .level = 1, .what = what, .run = run});
  };
  add("keys-in-order", "the nine keys of the group in order, with types and help texts",
      &KeysInOrder);
  add("defaults", "each setting's default, and the value before any change", &Defaults);
  add("ranges", "the bounds each setting carries", &Ranges);
  add("good-texts", "text each setting takes, rendered back", &GoodTexts);
  add("bad-texts", "text the settings refuse, leaving the value as it was", &BadTexts);
}

}  // namespace vek::vekcheck
