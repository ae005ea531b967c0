/*
 * Drives SettingsRegistry with a small setting class that keeps a staged and a live value. An
 * assignment goes from text through Parse into the staged value, then Commit makes it live and
 * Notify runs the observer; Render reads the staged value and Get the live one. Group puts four
 * settings of different types under one owner name, and the tests reach them by keys such as
 * "gpu.offset". An owner must be registered before its keys resolve, and the registry is declared
 * after the groups so that it is destroyed before them.
 */
#include "hostsim/settings_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/settings.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {
namespace {

// Types other than the first three count as strings.
template <class T>
constexpr SettingType kTypeOf = std::is_same_v<T, bool>     ? SettingType::kBool
                                : std::is_same_v<T, int>    ? SettingType::kInt
                                : std::is_same_v<T, double> ? SettingType::kDouble
                                                            : SettingType::kString;

// A minimal setting with staged and live values, journaling the registry's calls in order.
template <class T>
class TestSetting : public SettingBase {
 public:
  // Staged and live both start at the default, so Render and Get agree until the first Parse. Only
  // the journal's pointer is kept, so the journal must outlive the setting.
  TestSetting(SettingOwner& owner, std::string_view key, T value, std::string_view help,
              std::vector<std::string>* journal = nullptr)
      : SettingBase(owner, key, kTypeOf<T>, help),
        default_(value),
        staged_(value),
        live_(value),
        journal_(journal) {}

  // Parses into a local first: text that is refused leaves both the staged value and the journal
  // as they were.
  bool Parse(std::string_view text) override {
    T parsed{};
    if (!detail::ParseSetting(text, parsed)) return false;
    std::lock_guard lock(mutex_);
    staged_ = parsed;
    Note("parse");
    return true;
  }
  // The one place where live_ changes after construction, so a Parse without a Commit stays
  // invisible to Get.
  void Commit() override {
    std::lock_guard lock(mutex_);
    live_ = staged_;
    Note("commit");
  }
  std::string Render() override {
    std::lock_guard lock(mutex_);
    return detail::RenderSetting(staged_);
  }
  // Needs no lock, because default_ is const.
  std::string RenderDefault() override { return detail::RenderSetting(default_); }
  // The lock ends before the observer runs. mutex_ is not recursive, so an observer that came back
  // to Get or Render on the same thread would otherwise deadlock.
  void Notify() override {
    {
      std::lock_guard lock(mutex_);
      Note("notify " + detail::RenderSetting(live_));
    }
    if (observer) observer();
  }

  T Get() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  // An empty optional leaves that side open. Parse does not look at the bounds; the tests see them
  // through range_text.
  void SetRange(std::optional<double> min, std::optional<double> max) {
    EditConstraints().min = min;
    EditConstraints().max = max;
  }

  // Read by Notify without the lock, so set it before another thread can assign the setting.
  std::function<void()> observer;

 private:
  // Called with mutex_ held. That lock belongs to one setting, so a journal shared by a Group also
  // needs its assignments to come from one thread at a time.
  void Note(std::string what) {
    if (journal_ != nullptr) journal_->push_back(std::string(Key()) + " " + what);
  }

  const T default_;
  mutable std::mutex mutex_;
  T staged_;
  T live_;
  std::vector<std::string>* journal_;
};

// The order of the members is the order in which they are constructed with this owner, and tests
// index List() by it: 0 name, 1 on, 2 rate, 3 offset.
struct Group : SettingOwner {
  explicit Group(std::string_view group = "gpu", std::vector<std::string>* journal = nullptr)
      : SettingOwner(group),
        name(*this, "name", std::string("any"), "Which one", journal),
        on(*this, "on", true, "Switch", journal),
        rate(*this, "rate", 0.0, "Per second", journal),
        offset(*this, "offset", 5000, "Microseconds", journal) {
    rate.SetRange(0.0, 1000.0);
    offset.SetRange(0.0, 100000.0);
  }
  TestSetting<std::string> name;
  TestSetting<bool> on;
  TestSetting<double> rate;
  TestSetting<int> offset;
};

TEST(SettingsRegistryTest, ApplyParsesCommitsThenNotifies) {
  std::vector<std::string> journal;
  Group gpu("gpu", &journal);
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));

  ASSERT_TRUE(registry.Apply("gpu.offset=250"));
  EXPECT_EQ(gpu.offset.Get(), 250);
  // The notify entry renders live_, so its 250 also shows that the commit had already happened.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"offset parse", "offset commit", "offset notify 250"}));
  EXPECT_EQ(registry.Render("gpu.offset").value(), "250");
  EXPECT_EQ(registry.RenderDefault("gpu.offset").value(), "5000");

  // Only the first '=' splits: the rest is the value.
  ASSERT_TRUE(registry.Set("gpu.name", "a=b"));
  ASSERT_TRUE(registry.Apply("gpu.name=c=d"));
  EXPECT_EQ(gpu.name.Get(), "c=d");
  // Empty text is a valid string, whereas for a double it is refused.
  ASSERT_TRUE(registry.Apply("gpu.name="));
  EXPECT_EQ(gpu.name.Get(), "");
}

TEST(SettingsRegistryTest, ListsEveryOwnerInRegistrationOrder) {
  Group gpu("gpu");
  Group apu("apu");
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));
  ASSERT_TRUE(registry.Register(apu));
  ASSERT_TRUE(registry.Apply("gpu.rate=59.5"));
  // Parsed but not committed: List shows the staged value.
  ASSERT_TRUE(apu.on.Parse("false"));

  const std::vector<SettingRecord> list = registry.List();
  // Two groups of four: gpu takes indices 0 to 3 and apu 4 to 7, so list[5] is apu.on. The
  // assertion also guards the indexing below.
  ASSERT_EQ(list.size(), 8u);
  const SettingRecord& rate = list[2];
  EXPECT_EQ(rate.full_key, "gpu.rate");
  EXPECT_EQ(rate.type_name, "double");
  // Expected texts of doubles come from RenderSetting, so the test does not depend on how it
  // formats them.
  EXPECT_EQ(rate.default_text, detail::RenderSetting(0.0));
  EXPECT_EQ(rate.current_text, detail::RenderSetting(59.5));
  EXPECT_EQ(rate.range_text, detail::RenderSetting(0.0) + " .. " + detail::RenderSetting(1000.0));
  EXPECT_EQ(rate.help, "Per second");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"gpu.name", "string"}, {"gpu.on", "bool"}, {"gpu.rate", "double"}, {"gpu.offset", "int"},
      {"apu.name", "string"}, {"apu.on", "bool"}, {"apu.rate", "double"}, {"apu.offset", "int"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(list[i].full_key, expected[i].first);
    EXPECT_EQ(list[i].type_name, expected[i].second);
  }
  EXPECT_EQ(list[3].range_text, "0 .. 100000");  // integer bounds as integers
  EXPECT_EQ(list[1].range_text, "");
  EXPECT_EQ(list[5].current_text, "false");
  EXPECT_EQ(list[5].default_text, "true");
}

TEST(SettingsRegistryTest, RangeTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  // One more than the largest 64-bit integer, though exact as a double. Its negative is the
  // smallest 64-bit integer, which is why the last case expects that bound in full digits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Both settings get the same bounds. The int setting writes whole bounds as integers, but 2.5 is
  // not whole and keeps its double text.
  const struct {
    std::optional<double> min;
    std::optional<double> max;
    std::string offset_text;  // the int setting's
    std::string rate_text;    // the double setting's
  } cases[] = {
      {-1.0, std::nullopt, ">= -1", ">= " + detail::RenderSetting(-1.0)},
      {std::nullopt, 2.5, "<= " + detail::RenderSetting(2.5), "<= " + detail::RenderSetting(2.5)},
      {std::nullopt, std::nullopt, "", ""},
      // Whole numbers beyond a 64-bit integer are written as the doubles they are.
      {-1e20, kTwoTo63, "-1e+20 .. " + detail::RenderSetting(kTwoTo63),
       "-1e+20 .. " + detail::RenderSetting(kTwoTo63)},
      {-kTwoTo63, inf, "-9223372036854775808 .. inf", detail::RenderSetting(-kTwoTo63) + " .. inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset_text);
    Group gpu;
    // Replaces the ranges that Group's constructor set.
    gpu.offset.SetRange(c.min, c.max);
    gpu.rate.SetRange(c.min, c.max);
    SettingsRegistry registry;
    ASSERT_TRUE(registry.Register(gpu));
    const std::vector<SettingRecord> list = registry.List();
    EXPECT_EQ(list[3].range_text, c.offset_text);
    EXPECT_EQ(list[2].range_text, c.rate_text);
  }
}

TEST(SettingsRegistryTest, RefusedTextChangesNothing) {
  std::vector<std::string> journal;
  Group gpu("gpu", &journal);
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));

  // In order: no number, trailing characters, a value beyond a 32-bit int, no boolean, and empty
  // text for a double.
  const struct {
    const char* assignment;
    const char* key;
    const char* text;
  } cases[] = {
      {"gpu.offset=abc", "gpu.offset", "abc"},
      {"gpu.offset=12x", "gpu.offset", "12x"},
      {"gpu.offset=99999999999", "gpu.offset", "99999999999"},
      {"gpu.on=maybe", "gpu.on", "maybe"},
      {"gpu.rate=", "gpu.rate", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    const Result<> result = registry.Apply(c.assignment);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kErrorKindInvalidValue);
    EXPECT_NE(result.error().message.find(std::string("'") + c.key + "'"), std::string::npos)
        << result.error().message;
    // The quotes are part of what is searched for, so the empty text must show up as ''.
    EXPECT_NE(result.error().message.find(std::string("'") + c.text + "'"), std::string::npos)
        << result.error().message;
  }
  // A failed Parse notes nothing, so an empty journal means that no Commit or Notify followed
  // either.
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(gpu.offset.Get(), 5000);
  EXPECT_EQ(registry.Render("gpu.offset").value(), "5000");
}

TEST(SettingsRegistryTest, UnknownNamesAreErrorsNamingThem) {
  Group gpu;
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));

  // An assignment without '=' is an invalid argument even if it names a real setting, as
  // "gpu.offset" does. With '=', a name that does not resolve is not found.
  const struct {
    const char* assignment;
    std::uint8_t kind;
    const char* named;
  } cases[] = {
      {"cpu.offset=1", kErrorKindNotFound, "unknown settings group 'cpu'"},
      {"gpu.nope=1", kErrorKindNotFound, "unknown setting 'gpu.nope'"},
      {"gpu.=1", kErrorKindNotFound, "unknown setting 'gpu.'"},
      // "gpu" is a registered group: the error must not call it unknown.
      {"gpu=1", kErrorKindNotFound, "unknown setting 'gpu'"},
      {"gpux.offset=1", kErrorKindNotFound, "unknown settings group 'gpux'"},
      {"gpu.offset", kErrorKindInvalidArgument, "'gpu.offset'"},
      {"", kErrorKindInvalidArgument, "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    const Result<> result = registry.Apply(c.assignment);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_NE(result.error().message.find(c.named), std::string::npos) << result.error().message;
  }
  EXPECT_EQ(registry.Render("gpu.nope").error().kind, kErrorKindNotFound);
  EXPECT_EQ(registry.RenderDefault("cpu.offset").error().kind, kErrorKindNotFound);
}

TEST(SettingsRegistryTest, OwnersAreRegisteredOnce) {
  Group gpu("gpu");
  Group other_gpu("gpu");
  Group apu("apu");
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));
  // The first refusal is for the same object, the second for another object with the same name.
  EXPECT_EQ(registry.Register(gpu).error().kind, kErrorKindAlreadyRegistered);
  EXPECT_EQ(registry.Register(other_gpu).error().kind, kErrorKindAlreadyRegistered);
  EXPECT_EQ(registry.List().size(), 4u);

  registry.Unregister(apu);  // never registered: ignored
  EXPECT_TRUE(registry.IsRegistered(gpu));
  registry.Unregister(gpu);
  EXPECT_FALSE(registry.IsRegistered(gpu));
  EXPECT_EQ(registry.Apply("gpu.offset=1").error().kind, kErrorKindNotFound);
  EXPECT_TRUE(registry.List().empty());
  // The name is free again.
  EXPECT_TRUE(registry.Register(other_gpu));
}

TEST(SettingsRegistryTest, OwnerNamesWithPointsMatchTheLongestGroup) {
  Group outer("a");
  Group inner("a.b");
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(outer));
  ASSERT_TRUE(registry.Register(inner));
  // Could be read as "b.offset" in group "a" or "offset" in group "a.b"; the longer group wins
  // although "a" was registered first.
  ASSERT_TRUE(registry.Apply("a.b.offset=3"));
  EXPECT_EQ(inner.offset.Get(), 3);
  EXPECT_EQ(outer.offset.Get(), 5000);
}

TEST(SettingsRegistryTest, ObserverMayCallTheRegistryAgain) {
  Group gpu;
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));
  std::string seen;
  // Runs inside Apply on the same thread, so the registry must let Render in while it notifies.
  gpu.offset.observer = [&] { seen = registry.Render("gpu.offset").value_or("error"); };
  ASSERT_TRUE(registry.Apply("gpu.offset=42"));
  EXPECT_EQ(seen, "42");
}

TEST(SettingsRegistryTest, UnregisterWaitsForAnAssignmentInFlight) {
  Group gpu;
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the assignment inside Notify until `release` is set. It must run only once, since a
  // second set_value on `entered` would throw.
  gpu.offset.observer = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread applier([&] { EXPECT_TRUE(registry.Apply("gpu.offset=7")); });
  // From here on the applier is known to be inside the observer, so Unregister overlaps with the
  // assignment.
  entered.get_future().wait();

  std::atomic<bool> unregistered{false};
  std::thread control([&] {
    registry.Unregister(gpu);
    unregistered = true;
  });
  // Gives the control thread time to reach Unregister. If that thread is slower than this, the
  // check below still passes, so load cannot make the test fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unregistered.load());  // the owner is still in use by the assignment
  // Must come before the joins: the applier waits for it, and Unregister waits for the applier.
  release.set_value();
  applier.join();
  control.join();
  EXPECT_TRUE(unregistered.load());
  EXPECT_FALSE(registry.IsRegistered(gpu));
}

TEST(SettingsRegistryTest, CommitsOnOneThreadWhileAnotherReads) {
  Group gpu;
  SettingsRegistry registry;
  ASSERT_TRUE(registry.Register(gpu));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const int value = gpu.offset.Get();
      // Only the default or one of the assigned numbers 0 to 199 may be seen. The Render call adds
      // a reader inside the registry while Set runs.
      EXPECT_TRUE(value == 5000 || (value >= 0 && value < 200)) << value;
      (void)registry.Render("gpu.offset");
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(registry.Set("gpu.offset", std::to_string(i)));
  done = true;
  reader.join();
  EXPECT_EQ(gpu.offset.Get(), 199);
}

}  // namespace
}  // namespace vek::hostsim
