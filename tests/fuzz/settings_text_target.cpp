// Setting text: the input decodes to texts set, staged, committed and rendered through the host's
// settings registry for the "gpu" group, whose nine settings hold all four value types.
//
// The model: which texts each type accepts and the value they give (a bool is true, false, 1 or 0;
// an int is decimal digits with one optional sign, within 32 bits; a double is a decimal number,
// infinity or NaN in the C locale, refused when it overflows or underflows to zero; a string is
// any bytes), and a staged and a live value per setting. Refused text leaves both as they were
// and notifies no one; accepted text through the registry makes it staged and live and notifies
// the live value once. Render shows the staged value, and its text gives the same value back.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "host/settings.h"
#include "hostsim/settings_registry.h"
#include "settings/graphics_settings.h"
#include "settings/setting.h"

namespace vek::fuzz {
namespace {

using Value = std::variant<bool, int, double, std::string>;

enum class Kind : std::uint8_t { kBool, kInt, kDouble, kString };

struct KeyInfo {
  std::string_view key;
  Kind kind;
  Value initial;
};

// The group's settings and their defaults, as the host documents them.
const std::array<KeyInfo, 9> kKeys = {{
    {"driver", Kind::kString, std::string("any")},
    {"vsync", Kind::kBool, true},
    {"frame_limit", Kind::kDouble, 0.0},
    {"present_pace_to_guest_vblank", Kind::kBool, true},
    {"present_pacing_offset_us", Kind::kInt, 5000},
    {"present_pacing_stats", Kind::kBool, false},
    {"resolution_scale_x", Kind::kInt, 1},
    {"resolution_scale_y", Kind::kInt, 1},
    {"anisotropic_override", Kind::kInt, 3},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// One '+' may lead a number, if no sign follows it.
std::optional<std::string_view> StripPlus(std::string_view text) {
  if (text.empty() || text.front() != '+') return text;
  text.remove_prefix(1);
  if (text.empty() || text.front() == '-') return std::nullopt;
  return text;
}

std::optional<int> ModelInt(std::string_view text) {
  const std::optional<std::string_view> stripped = StripPlus(text);
  if (!stripped) return std::nullopt;
  std::string_view digits = *stripped;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  long long magnitude = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> ModelDouble(std::string_view text) {
  const std::optional<std::string_view> stripped = StripPlus(text);
  if (!stripped) return std::nullopt;
  std::string_view body = *stripped;
  const bool negative = !body.empty() && body.front() == '-';
  if (negative) body.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (EqualsFolded(body, "inf") || EqualsFolded(body, "infinity")) return sign * INFINITY;
  if (body.size() >= 3 && EqualsFolded(body.substr(0, 3), "nan")) {
    std::string_view rest = body.substr(3);
    if (!rest.empty()) {
      if (rest.front() != '(' || rest.back() != ')' || rest.size() < 2) return std::nullopt;
      for (char c : rest.substr(1, rest.size() - 2)) {
        const bool word =
            IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!word) return std::nullopt;
      }
    }
    return std::copysign(NAN, sign);
  }
  // digits [. digits] or . digits, then an optional exponent with digits.
  std::size_t i = 0;
  bool any_digit = false;
  bool nonzero_digit = false;
  while (i < body.size() && IsDigit(body[i])) {
    any_digit = true;
    nonzero_digit |= body[i] != '0';
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) {
      any_digit = true;
      nonzero_digit |= body[i] != '0';
      ++i;
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (i == body.size()) return std::nullopt;
    while (i < body.size() && IsDigit(body[i])) ++i;
  }
  if (i != body.size()) return std::nullopt;
  // The value as the C library reads it; a program runs in the C locale until it sets another,
  // and nothing here does.
  const std::string copy(body);
  const double magnitude = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(magnitude)) return std::nullopt;              // too large for a double
  if (magnitude == 0.0 && nonzero_digit) return std::nullopt;  // too small to be anything but 0
  return sign * magnitude;
}

std::optional<Value> ModelParse(Kind kind, std::string_view text) {
  switch (kind) {
    case Kind::kBool:
      if (text == "true" || text == "1") return Value(true);
      if (text == "false" || text == "0") return Value(false);
      return std::nullopt;
    case Kind::kInt:
      if (auto v = ModelInt(text)) return Value(*v);
      return std::nullopt;
    case Kind::kDouble:
      if (auto v = ModelDouble(text)) return Value(*v);
      return std::nullopt;
    case Kind::kString:
      return Value(std::string(text));
  }
  return std::nullopt;
}

// Equal values; doubles bit for bit, except that any two NaNs of the same sign are equal.
bool SameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    if (std::isnan(*x) || std::isnan(y)) {
      return std::isnan(*x) && std::isnan(y) && std::signbit(*x) == std::signbit(y);
    }
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(y);
  }
  return a == b;
}

std::string Show(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return fmt::format("string of {} bytes '{}'", v.size(), v);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("double {} ({:016X})", v, std::bit_cast<std::uint64_t>(v));
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// The real side of one setting: its live value and what its observer last heard.
struct Probe {
  SettingBase* base = nullptr;
  std::function<Value()> live;
  std::uint64_t notified = 0;
  std::optional<Value> last_notified;
};

template <class T>
void Attach(Probe& probe, Setting<T>& setting) {
  probe.base = &setting;
  probe.live = [&setting] { return Value(setting.Get()); };
  setting.AddObserver([&probe](const T& value) {
    ++probe.notified;
    probe.last_notified = Value(value);
  });
}

struct ModelSetting {
  Value staged;
  Value live;
  std::uint64_t notified = 0;
};

class Harness {
 public:
  Harness() {
    Attach(probes_[0], settings_.driver);
    Attach(probes_[1], settings_.vsync);
    Attach(probes_[2], settings_.frame_limit);
    Attach(probes_[3], settings_.present_pace_to_guest_vblank);
    Attach(probes_[4], settings_.present_pacing_offset_us);
    Attach(probes_[5], settings_.present_pacing_stats);
    Attach(probes_[6], settings_.resolution_scale_x);
    Attach(probes_[7], settings_.resolution_scale_y);
    Attach(probes_[8], settings_.anisotropic_override);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      model_[i] = ModelSetting{kKeys[i].initial, kKeys[i].initial};
    }
    if (!registry_.Register(settings_)) Mismatch("the registry refused the gpu group");
  }
  ~Harness() { registry_.Unregister(settings_); }

  // Through the registry: parse, commit, notify.
  void Set(std::size_t i, std::string_view text, bool as_assignment) {
    const std::string full_key = "gpu." + std::string(kKeys[i].key);
    const Result<> set = as_assignment ? registry_.Apply(full_key + "=" + std::string(text))
                                       : registry_.Set(full_key, text);
    const std::optional<Value> expected = ModelParse(kKeys[i].kind, text);
    if (set.has_value() != expected.has_value()) {
      Mismatch("gpu.{} {} '{}' ({} bytes), the model {}", kKeys[i].key,
               set ? "accepted" : "refused", text, text.size(),
               expected ? "accepts it as " + Show(*expected) : "refuses it");
    }
    if (!set && set.error().kind != 3) {
      Mismatch("gpu.{}: refused text gave kind {}: {}", kKeys[i].key, set.error().kind,
               set.error().message);
    }
    if (expected) {
      model_[i].staged = *expected;
      model_[i].live = *expected;
      ++model_[i].notified;
    }
    Compare(i, "after a set");
    if (expected) RoundTrip(i);
  }

  // Straight through the setting's own operations, as the registry calls them.
  void Stage(std::size_t i, std::string_view text) {
    const bool parsed = probes_[i].base->Parse(text);
    const std::optional<Value> expected = ModelParse(kKeys[i].kind, text);
    if (parsed != expected.has_value()) {
      Mismatch("Parse of gpu.{} {} '{}', the model {}", kKeys[i].key, parsed ? "took" : "refused",
               text, expected ? "accepts it as " + Show(*expected) : "refuses it");
    }
    if (expected) model_[i].staged = *expected;
    Compare(i, "after a parse");
  }

  void Commit(std::size_t i) {
    probes_[i].base->Commit();
    model_[i].live = model_[i].staged;
    Compare(i, "after a commit");
  }

  void Notify(std::size_t i) {
    probes_[i].base->Notify();
    ++model_[i].notified;
    Compare(i, "after a notify");
    if (!SameValue(*probes_[i].last_notified, model_[i].live)) {
      Mismatch("gpu.{} notified {}, the live value is {}", kKeys[i].key,
               Show(*probes_[i].last_notified), Show(model_[i].live));
    }
  }

  // A key the group does not have is refused as unknown and changes nothing.
  void SetUnknown(std::string_view key, std::string_view text) {
    for (const KeyInfo& info : kKeys) {
      if (info.key == key) return;
    }
    const Result<> set = registry_.Set("gpu." + std::string(key), text);
    if (set || set.error().kind != 2) {
      Mismatch("setting unknown key gpu.{} gave {}", key, set ? "success" : set.error().message);
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) Compare(i, "after an unknown key");
  }

  void CompareAll() {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      Compare(i, "at the end");
      const Result<std::string> text = registry_.RenderDefault("gpu." + std::string(kKeys[i].key));
      const std::optional<Value> parsed = text ? ModelParse(kKeys[i].kind, *text) : std::nullopt;
      if (!parsed || !SameValue(*parsed, kKeys[i].initial)) {
        Mismatch("gpu.{} renders its default as '{}'", kKeys[i].key, text ? *text : "(error)");
      }
    }
  }

 private:
  void Compare(std::size_t i, const char* where) {
    const Probe& probe = probes_[i];
    const ModelSetting& model = model_[i];
    const Value live = probe.live();
    if (!SameValue(live, model.live)) {
      Mismatch("{}: gpu.{} is live {}, the model {}", where, kKeys[i].key, Show(live),
               Show(model.live));
    }
    if (probe.notified != model.notified) {
      Mismatch("{}: gpu.{} notified {} times, the model {}", where, kKeys[i].key, probe.notified,
               model.notified);
    }
    const Result<std::string> text = registry_.Render("gpu." + std::string(kKeys[i].key));
    if (!text)
      Mismatch("{}: gpu.{} does not render: {}", where, kKeys[i].key, text.error().message);
    const std::optional<Value> parsed = ModelParse(kKeys[i].kind, *text);
    if (!parsed || !SameValue(*parsed, model.staged)) {
      Mismatch("{}: gpu.{} renders staged {} as '{}', which reads {}", where, kKeys[i].key,
               Show(model.staged), *text, parsed ? Show(*parsed) : "as nothing");
    }
    // Where the text form of a value is one text, Render gives that one.
    std::string canonical;
    if (const bool* b = std::get_if<bool>(&model.staged)) canonical = *b ? "true" : "false";
    if (const int* n = std::get_if<int>(&model.staged)) canonical = std::to_string(*n);
    if (const std::string* s = std::get_if<std::string>(&model.staged)) canonical = *s;
    if (!std::holds_alternative<double>(model.staged) && *text != canonical) {
      Mismatch("{}: gpu.{} renders '{}', the model '{}'", where, kKeys[i].key, *text, canonical);
    }
  }

  // The rendered text set again gives the same value.
  void RoundTrip(std::size_t i) {
    const std::string full_key = "gpu." + std::string(kKeys[i].key);
    const Result<std::string> text = registry_.Render(full_key);
    const Result<> again = registry_.Set(full_key, *text);
    if (!again) Mismatch("gpu.{} refuses its own rendering '{}'", kKeys[i].key, *text);
    ++model_[i].notified;
    Compare(i, "after setting the rendering");
  }

  gpu::GraphicsSettings settings_;
  hostsim::SettingsRegistry registry_;
  std::array<Probe, 9> probes_;
  std::array<ModelSetting, 9> model_;
};

// A text for a setting of this kind: any bytes, or one built from pieces that numbers and bools
// are made of, so that accepted texts are common.
std::string Text(ByteReader& in) {
  const std::uint8_t form = in.U8();
  if ((form & 3) != 0) return in.Text(64);
  static constexpr std::array<std::string_view, 24> kPieces = {
      "0",          "1",     "9",      "-",     "+", ".", "e",          "E",
      "inf",        "nan",   "true",   "false", "(", ")", "2147483647", "2147483648",
      "4294967296", "1e308", "1e-320", "e-400", "x", " ", "00",         "_"};
  std::string text;
  const std::size_t pieces = (form >> 2) % 8;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[in.U8() % kPieces.size()];
  return text;
}

}  // namespace

void FuzzSettingsText(std::span<const std::uint8_t> input) {
  ByteReader in(input);
  Harness harness;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    const std::size_t key = in.U8() % kKeys.size();
    switch (op % 6) {
      case 0:
        harness.Set(key, Text(in), false);
        break;
      case 1:
        harness.Set(key, Text(in), true);
        break;
      case 2:
        harness.Stage(key, Text(in));
        break;
      case 3:
        harness.Commit(key);
        break;
      case 4:
        harness.Notify(key);
        break;
      case 5: {
        const std::string unknown = in.Text(32);
        harness.SetUnknown(unknown, Text(in));
        break;
      }
    }
  }
  harness.CompareAll();
}

}  // namespace vek::fuzz
