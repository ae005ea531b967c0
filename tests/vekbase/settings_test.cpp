/*
 * Pins down how settings register with their owner and how values turn into text and back. A
 * setting joins its owner's list in its constructor and leaves it when destroyed, so the owner
 * tests create and destroy settings and watch the list and the lookups follow. The conversion
 * tests call ParseSetting and RenderSetting directly, first each against literal texts, then one
 * fed into the other. Each test builds its own owner or output variable, so no state passes
 * between tests.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vek {
namespace {

// Owner and setting point at each other: the owner lists settings by address and a setting returns
// its owner by reference. A copy or move would leave those pointers on the wrong object, so both
// types must refuse it at compile time.
static_assert(!std::is_copy_constructible_v<SettingOwner> &&
              !std::is_move_constructible_v<SettingOwner>);
static_assert(!std::is_copy_constructible_v<SettingBase> &&
              !std::is_move_constructible_v<SettingBase>);

// The smallest setting: only the registration and the record of SettingBase matter here.
class KeyOnly : public SettingBase {
 public:
  // The description is fixed here, and the owner test reads the same text back.
  KeyOnly(SettingOwner& owner, std::string_view key, SettingType type = SettingType::kInt)
      : SettingBase(owner, key, type, "a setting for the owner tests") {}
  // The overrides only make the class concrete: it holds no value, so there is nothing to parse,
  // commit or render.
  bool Parse(std::string_view) override { return false; }
  void Commit() override {}
  std::string Render() override { return {}; }
  std::string RenderDefault() override { return {}; }
  void Notify() override {}
  using SettingBase::EditConstraints;
};

// Collects views, not copies, of the keys in the order the owner lists them, so one comparison
// checks both membership and order.
std::vector<std::string_view> Keys(const SettingOwner& owner) {
  std::vector<std::string_view> keys;
  for (const SettingBase* setting : owner.Settings()) keys.push_back(setting->Key());
  return keys;
}

TEST(SettingOwnerTest, ListsLiveSettingsInConstructionOrderAndFindsThemByExactKey) {
  SettingOwner owner("gpu");
  EXPECT_EQ(owner.Name(), "gpu");
  EXPECT_TRUE(owner.Settings().empty());

  KeyOnly first(owner, "vsync", SettingType::kBool);
  // Held by pointer so that it can be destroyed mid-test while its neighbours on both sides live
  // on.
  auto middle = std::make_unique<KeyOnly>(owner, "frame_limit", SettingType::kDouble);
  // This key is a prefix of "frame_limit", which registered earlier, so a lookup that matched
  // prefixes would return the wrong setting.
  KeyOnly last(owner, "frame");
  EXPECT_EQ(Keys(owner), (std::vector<std::string_view>{"vsync", "frame_limit", "frame"}));

  EXPECT_EQ(owner.Find("vsync"), &first);
  EXPECT_EQ(owner.Find("frame_limit"), middle.get());
  EXPECT_EQ(owner.Find("frame"), &last);
  // Near misses: empty, one character short, one too many, another case, and qualified by the
  // owner's name.
  for (std::string_view missing : {"", "fram", "frame_", "VSYNC", "gpu.vsync"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(owner.Find(missing), nullptr);
  }
  EXPECT_EQ(&middle->Owner(), &owner);
  EXPECT_EQ(middle->Type(), SettingType::kDouble);
  EXPECT_EQ(middle->Description(), "a setting for the owner tests");

  // A setting that goes leaves the list; the others keep their order.
  middle.reset();
  EXPECT_EQ(Keys(owner), (std::vector<std::string_view>{"vsync", "frame"}));
  // The lookup must forget the setting too, or it would hand out a dangling pointer.
  EXPECT_EQ(owner.Find("frame_limit"), nullptr);
  // A key is free again once its setting is gone, and the newcomer goes to the end, not into the
  // old slot.
  KeyOnly again(owner, "frame_limit");
  EXPECT_EQ(Keys(owner), (std::vector<std::string_view>{"vsync", "frame", "frame_limit"}));
}

TEST(SettingBaseTest, ConstraintsKeepWhatTheBuilderWrote) {
  SettingOwner owner("gpu");
  KeyOnly setting(owner, "resolution_scale_x");
  EXPECT_FALSE(setting.Constraints().min || setting.Constraints().max);
  EXPECT_EQ(setting.Constraints().code, 0);
  // Both calls must give the same record, since the edits below set one field per call and rely on
  // them adding up.
  EXPECT_EQ(&setting.EditConstraints(), &setting.EditConstraints());

  setting.EditConstraints().min = 1.0;
  setting.EditConstraints().max = 8.0;
  setting.EditConstraints().code = 1;
  // The highest and lowest of 32 bits are set, so a narrower field would lose part of the value.
  setting.EditConstraints().host_flags = 0x8000'0001u;
  const SettingConstraints& seen = setting.Constraints();
  EXPECT_EQ(seen.min, 1.0);
  EXPECT_EQ(seen.max, 8.0);
  EXPECT_EQ(seen.code, 1);
  EXPECT_EQ(seen.host_flags, 0x8000'0001u);
}

// Each parse starts from a sentinel, so a refusal that touched `out` shows.
template <class T>
struct ParseCase {
  std::string_view text;
  bool accepted;
  T value;  // the result when accepted
};

TEST(ParseSettingTest, Bool) {
  // Four exact spellings are accepted. Case, blanks, trailing characters and other numbers are
  // refused, not guessed at.
  const ParseCase<bool> cases[] = {
      {"true", true, true}, {"1", true, true},    {"false", true, false}, {"0", true, false},
      {"", false, {}},      {"True", false, {}},  {"TRUE", false, {}},    {"yes", false, {}},
      {" true", false, {}}, {"true ", false, {}}, {"truex", false, {}},   {"2", false, {}},
      {"01", false, {}},    {"t", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A bool has no spare value to serve as a sentinel, so each text runs from both: starting from
    // false alone, a refusal that wrote false would go unseen.
    for (const bool sentinel : {false, true}) {
      bool out = sentinel;
      EXPECT_EQ(detail::ParseSetting(c.text, out), c.accepted);
      EXPECT_EQ(out, c.accepted ? c.value : sentinel);
    }
  }
}

TEST(ParseSettingTest, Int) {
  // No accepted row yields this number, so finding it afterwards proves the output was left alone.
  constexpr int kSentinel = 12345;
  // The limits themselves parse and one step past either is refused, not wrapped or clamped. One
  // sign is allowed, leading zeros stay decimal ("007" is 7), and the whole text must be used up,
  // so "1.0" is not 1.
  const ParseCase<int> cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+42", true, 42},
      {"007", true, 7},
      {"2147483647", true, std::numeric_limits<int>::max()},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"2147483648", false, {}},
      {"-2147483649", false, {}},
      {"99999999999999999999", false, {}},
      {"", false, {}},
      {"+", false, {}},
      {"-", false, {}},
      {"+-1", false, {}},
      {"++1", false, {}},
      {"--1", false, {}},
      {" 1", false, {}},
      {"1 ", false, {}},
      {"1x", false, {}},
      {"1.0", false, {}},
      {"1e3", false, {}},
      {"0x10", false, {}},
      {"one", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int out = kSentinel;
    EXPECT_EQ(detail::ParseSetting(c.text, out), c.accepted);
    EXPECT_EQ(out, c.accepted ? c.value : kSentinel);
  }
}

TEST(ParseSettingTest, Double) {
  constexpr double kSentinel = 12345.5;
  const double inf = std::numeric_limits<double>::infinity();
  // A finite number too large for a double, such as "1e400", is refused, while infinity written
  // out is accepted. The decimal separator is a point, so "1,5" fails, as do hexadecimal floats
  // and an exponent without digits.
  const ParseCase<double> cases[] = {
      {"0", true, 0.0},
      {"60", true, 60.0},
      {"-1.5", true, -1.5},
      {"+1.5", true, 1.5},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"1e3", true, 1000.0},
      {"1E-3", true, 0.001},
      {"0.1", true, 0.1},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"5e-324", true, std::numeric_limits<double>::denorm_min()},
      {"inf", true, inf},
      {"-inf", true, -inf},
      {"+inf", true, inf},
      {"infinity", true, inf},
      {"1e400", false, {}},
      {"", false, {}},
      {"+", false, {}},
      {"-", false, {}},
      {".", false, {}},
      {"+-1", false, {}},
      {"1,5", false, {}},
      {" 1", false, {}},
      {"1 ", false, {}},
      {"1.5x", false, {}},
      {"1e", false, {}},
      {"0x1p3", false, {}},
      {"infx", false, {}},
      {"sixty", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double out = kSentinel;
    EXPECT_EQ(detail::ParseSetting(c.text, out), c.accepted);
    // Compared without tolerance: "0.1" has to give the very double that the literal 0.1 gives.
    EXPECT_EQ(out, c.accepted ? c.value : kSentinel);
  }
}

TEST(ParseSettingTest, DoubleTakesNanAsNoNumberAtAll) {
  // A frame limit of NaN means "no limit", so NaN has to come through as text.
  for (std::string_view text : {"nan", "-nan", "NaN", "+nan"}) {
    SCOPED_TRACE(text);
    double out = 1.0;
    EXPECT_TRUE(detail::ParseSetting(text, out));
    // NaN is unequal even to itself, so an equality check would fail here.
    EXPECT_TRUE(std::isnan(out));
  }
  double out = 1.0;
  EXPECT_FALSE(detail::ParseSetting("nanx", out));
  EXPECT_EQ(out, 1.0);
}

TEST(ParseSettingTest, StringIsTakenAsItStands) {
  // The explicit length of 3 keeps the embedded NUL; built from the bare pointer, the view would
  // stop after "a". Blanks and non-ASCII bytes must survive too.
  for (std::string_view text : {std::string_view(""), std::string_view(" d3d12 "),
                                std::string_view("a\0b", 3), std::string_view("\xc3\xa9")}) {
    std::string out = "previous";
    EXPECT_TRUE(detail::ParseSetting(text, out));
    EXPECT_EQ(out, text);
  }
}

TEST(RenderSettingTest, TextForms) {
  EXPECT_EQ(detail::RenderSetting(true), "true");
  EXPECT_EQ(detail::RenderSetting(false), "false");
  EXPECT_EQ(detail::RenderSetting(0), "0");
  EXPECT_EQ(detail::RenderSetting(-250), "-250");
  // The smallest int has no positive counterpart, so rendering it by negating first would
  // overflow.
  EXPECT_EQ(detail::RenderSetting(std::numeric_limits<int>::min()), "-2147483648");
  // Doubles in their shortest exact form, never in the locale's.
  EXPECT_EQ(detail::RenderSetting(60.0), "60");
  // Shortest means the fewest digits that still read back as the same double, so 0.1 does not show
  // its binary expansion.
  EXPECT_EQ(detail::RenderSetting(0.1), "0.1");
  EXPECT_EQ(detail::RenderSetting(-2.5), "-2.5");
  EXPECT_EQ(detail::RenderSetting(1e300), "1e+300");
  EXPECT_EQ(detail::RenderSetting(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(detail::RenderSetting(std::string(" d3d12 ")), " d3d12 ");
}

TEST(RenderSettingTest, RoundTripsThroughParsing) {
  for (const bool value : {false, true}) {
    // Starts at the opposite value, so a parse that reported success without writing would fail
    // the comparison.
    bool back = !value;
    EXPECT_TRUE(detail::ParseSetting(detail::RenderSetting(value), back));
    EXPECT_EQ(back, value);
  }
  for (const int value :
       {0, 1, -1, 16, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(value);
    // Any start that differs from the expected value will do: 1 for 0, and 0 for the rest.
    int back = value == 0 ? 1 : 0;
    EXPECT_TRUE(detail::ParseSetting(detail::RenderSetting(value), back));
    EXPECT_EQ(back, value);
  }
  // One third has no finite decimal form, so its text needs enough digits to pick out the same
  // double again. The extremes cover the largest, the smallest normal and the smallest subnormal
  // magnitudes.
  const double doubles[] = {0.0,
                            -0.0,
                            0.1,
                            1.0 / 3.0,
                            59.94,
                            -1e-7,
                            123456789.125,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (const double value : doubles) {
    const std::string text = detail::RenderSetting(value);
    SCOPED_TRACE(text);
    double back = 7.0;
    EXPECT_TRUE(detail::ParseSetting(text, back));
    EXPECT_EQ(back, value);
    // Negative zero equals zero, so only the sign bit shows whether "-0" kept its sign on the way.
    EXPECT_EQ(std::signbit(back), std::signbit(value));
  }
  // NaN is checked apart because it would fail the equality in the loop above.
  double back = 7.0;
  EXPECT_TRUE(
      detail::ParseSetting(detail::RenderSetting(std::numeric_limits<double>::quiet_NaN()), back));
  EXPECT_TRUE(std::isnan(back));
}

}  // namespace
}  // namespace vek
