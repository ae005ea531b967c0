/*
 * Tests a single setting apart from any real group: a value is parsed into a staged copy, made
 * live by Commit, and passed to observers by Notify. Typed tests run the basic cycle for bool,
 * int, double and string with values from Sample<T>; the others cover recorded ranges, observer
 * tokens and lifetimes, and reads from several threads. The observer tests share one idea: Notify
 * works from its own copy of the observers and the value, with the mutex free, so callbacks may
 * change the setting they are called for. Destruction probes make the moment of release visible.
 */
#include "settings/setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace vek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An owner lists its settings by pointer, and a copy or a move would produce an object at an
// address the owner does not know.
static_assert(!std::is_copy_constructible_v<Setting<int>>);
static_assert(!std::is_move_constructible_v<Setting<std::string>>);
static_assert(!std::is_copy_assignable_v<Setting<bool>>);
static_assert(std::has_virtual_destructor_v<Setting<double>>);
// Only the four value types make a setting.
template <typename T>
constexpr bool kMakesSetting = requires {
  typename Setting<T>;
};
// The requires expression merely names Setting<T>, so an excluded type gives false instead of a
// compile error. That works only while the restriction is a constraint on the template itself; an
// assertion inside the class body would not be seen here.
static_assert(kMakesSetting<bool> && kMakesSetting<int> && kMakesSetting<double> &&
              kMakesSetting<std::string>);
static_assert(!kMakesSetting<float> && !kMakesSetting<long> && !kMakesSetting<unsigned> &&
              !kMakesSetting<std::string_view> && !kMakesSetting<const int>);

// Per value type: a default, a second value with its text, text the type refuses (none for
// strings, which take any text) and the type code the base library must receive.
template <typename T>
struct Sample;

template <>
struct Sample<bool> {
  static bool Default() { return true; }
  static bool Other() { return false; }
  static constexpr std::string_view kOtherText = "false";
  // A word a person might use for true, refused all the same.
  static constexpr std::optional<std::string_view> kBadText = "yes";
  static constexpr int kTypeCode = 0;
};

template <>
struct Sample<int> {
  static int Default() { return 5000; }
  static int Other() { return -7; }
  static constexpr std::string_view kOtherText = "-7";
  // Starts with a valid number, so a parser that stopped at the first bad character and kept 12
  // would be caught.
  static constexpr std::optional<std::string_view> kBadText = "12x";
  static constexpr int kTypeCode = 1;
};

template <>
struct Sample<double> {
  static double Default() { return 0.5; }
  // 2.25 and the default 0.5 are exact in binary, so the tests can compare doubles with plain
  // equality.
  static double Other() { return 2.25; }
  static constexpr std::string_view kOtherText = "2.25";
  static constexpr std::optional<std::string_view> kBadText = "fast";
  static constexpr int kTypeCode = 5;
};

template <>
struct Sample<std::string> {
  static std::string Default() { return "any"; }
  // Must stay identical to kOtherText, since the tests parse that text and expect this value back.
  static std::string Other() { return "a value long enough to live outside the string itself"; }
  static constexpr std::string_view kOtherText =
      "a value long enough to live outside the string itself";
  // Tells the typed tests to skip their refusal checks.
  static constexpr std::optional<std::string_view> kBadText = std::nullopt;
  static constexpr int kTypeCode = 6;
};

constexpr std::string_view kKey = "key";
constexpr std::string_view kHelp = "What the key does";

// Returns a unique_ptr because a setting cannot be moved and the lifetime test needs to destroy it
// at a chosen moment. The owner has to outlive the result.
template <typename T>
std::unique_ptr<Setting<T>> MakeSetting(SettingOwner& owner, const T& value,
                                        std::string_view key = kKey) {
  // The string constructor takes a constraint code as a further argument; the other types are
  // built without one and can be given theirs through SetConstraintCode.
  if constexpr (std::is_same_v<T, std::string>) {
    return std::make_unique<Setting<T>>(owner, key, value, kHelp, std::uint8_t{0});
  } else {
    return std::make_unique<Setting<T>>(owner, key, value, kHelp);
  }
}

template <typename T>
class SettingTypedTest : public ::testing::Test {
 protected:
  // Each test gets a fresh owner, which is why a list size of exactly one can be expected. It
  // outlives the settings, which are locals of the test body.
  SettingOwner owner_{"test"};
};

using ValueTypes = ::testing::Types<bool, int, double, std::string>;
TYPED_TEST_SUITE(SettingTypedTest, ValueTypes);

TYPED_TEST(SettingTypedTest, NewSettingHoldsItsDefaultAndReachesItsOwner) {
  using T = TypeParam;
  auto setting = MakeSetting<T>(this->owner_, Sample<T>::Default());

  EXPECT_EQ(setting->Get(), Sample<T>::Default());
  EXPECT_EQ(setting->Render(), detail::RenderSetting(Sample<T>::Default()));
  EXPECT_EQ(setting->RenderDefault(), detail::RenderSetting(Sample<T>::Default()));

  // Stops the test on an empty list before the first element is read.
  ASSERT_EQ(this->owner_.Settings().size(), 1u);
  const SettingBase& seen = *this->owner_.Settings()[0];
  EXPECT_EQ(&seen, setting.get());
  EXPECT_EQ(static_cast<int>(seen.Type()), Sample<T>::kTypeCode);
  EXPECT_EQ(seen.Key(), kKey);
  EXPECT_EQ(seen.Description(), kHelp);
  EXPECT_FALSE(seen.Constraints().min.has_value());
  EXPECT_FALSE(seen.Constraints().max.has_value());

  // A commit with nothing parsed keeps the default live.
  setting->Commit();
  EXPECT_EQ(setting->Get(), Sample<T>::Default());
}

// For int the steps are: the default 5000 is live, parsing "-7" changes Render() to -7 while Get()
// stays at 5000, and the refused "12x" leaves -7 staged. Commit then makes -7 live, and
// RenderDefault() gives 5000 throughout.
TYPED_TEST(SettingTypedTest, ParseStagesAndOnlyCommitMakesLive) {
  using T = TypeParam;
  auto setting = MakeSetting<T>(this->owner_, Sample<T>::Default());
  const std::string default_text = detail::RenderSetting(Sample<T>::Default());
  const std::string other_text = detail::RenderSetting(Sample<T>::Other());

  ASSERT_TRUE(setting->Parse(Sample<T>::kOtherText));
  EXPECT_EQ(setting->Render(), other_text);
  EXPECT_EQ(setting->RenderDefault(), default_text);
  EXPECT_EQ(setting->Get(), Sample<T>::Default());

  if (Sample<T>::kBadText) {
    EXPECT_FALSE(setting->Parse(*Sample<T>::kBadText));
    EXPECT_EQ(setting->Render(), other_text);
  }

  setting->Commit();
  EXPECT_EQ(setting->Get(), Sample<T>::Other());
  EXPECT_EQ(setting->Render(), other_text);
  EXPECT_EQ(setting->RenderDefault(), default_text);

  if (Sample<T>::kBadText) {
    EXPECT_FALSE(setting->Parse(*Sample<T>::kBadText));
    // A refused parse must not disturb the staged value, so this commit publishes the same value
    // again and does not fall back to the default.
    setting->Commit();
    EXPECT_EQ(setting->Get(), Sample<T>::Other());
  }
}

TEST(SettingTest, RangesAreRecordedButNotEnforced) {
  SettingOwner owner("test");
  Setting<int> scale(owner, "scale", 1, kHelp);
  // Integer bounds are stored as doubles, so -1 and 8 are read back as -1.0 and 8.0.
  scale.SetRange(-1, 8);
  scale.SetConstraintCode(1);
  Setting<double> limit(owner, "limit", 0.0, kHelp);
  limit.SetRange(0.0, 1000.5);

  EXPECT_EQ(scale.Constraints().min, -1.0);
  EXPECT_EQ(scale.Constraints().max, 8.0);
  EXPECT_EQ(scale.Constraints().code, 1);
  EXPECT_EQ(limit.Constraints().min, 0.0);
  EXPECT_EQ(limit.Constraints().max, 1000.5);
  EXPECT_EQ(limit.Constraints().code, SettingConstraints{}.code);

  // -2 lies below the minimum of -1, and 100 further down lies above the maximum of 8. Both become
  // live, so code that needs a value within range has to check it for itself.
  ASSERT_TRUE(scale.Parse("-2"));
  EXPECT_EQ(scale.Render(), detail::RenderSetting(-2));
  scale.Commit();
  EXPECT_EQ(scale.Get(), -2);
  ASSERT_TRUE(scale.Parse("100"));
  scale.Commit();
  EXPECT_EQ(scale.Get(), 100);

  ASSERT_TRUE(limit.Parse("1000.75"));
  limit.Commit();
  EXPECT_EQ(limit.Get(), 1000.75);
}

TEST(SettingTest, StringSettingStoresItsConstraintCodeWhateverItIs) {
  // Covers both ends of the byte's range and a value between them; each pass uses its own owner,
  // so the repeated key cannot clash.
  for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{255}}) {
    SCOPED_TRACE(code);
    SettingOwner owner("test");
    Setting<std::string> driver(owner, "driver", "any", kHelp, code);
    EXPECT_EQ(driver.Constraints().code, code);
    EXPECT_FALSE(driver.Constraints().min.has_value());
    EXPECT_FALSE(driver.Constraints().max.has_value());
  }
}

TEST(SettingObserverTest, ObserversHearTheLiveValueInOrder) {
  SettingOwner owner("test");
  Setting<int> setting(owner, "key", 1, kHelp);
  setting.Notify();  // nobody to tell

  std::vector<std::string> heard;
  // Tokens count up from 1, which leaves 0 free to mean that no observer was added.
  EXPECT_EQ(setting.AddObserver([&](const int& v) { heard.push_back("a" + std::to_string(v)); }),
            1u);
  EXPECT_EQ(setting.AddObserver([&](const int& v) { heard.push_back("b" + std::to_string(v)); }),
            2u);
  EXPECT_EQ(setting.AddObserver([&](const int& v) { heard.push_back("c" + std::to_string(v)); }),
            3u);

  ASSERT_TRUE(setting.Parse("7"));
  setting.Commit();
  ASSERT_TRUE(setting.Parse("9"));  // staged only: observers hear the live 7
  setting.Notify();
  EXPECT_THAT(heard, ElementsAre("a7", "b7", "c7"));

  // Tokens are not reused, unknown tokens remove nothing, and an empty callable is refused.
  EXPECT_TRUE(setting.RemoveObserver(2));
  EXPECT_FALSE(setting.RemoveObserver(2));
  EXPECT_FALSE(setting.RemoveObserver(0));
  EXPECT_FALSE(setting.RemoveObserver(99));
  // The refused callable uses up no token: three observers were added before it, and the next one
  // gets 4.
  EXPECT_EQ(setting.AddObserver(Setting<int>::Observer{}), 0u);
  EXPECT_EQ(setting.AddObserver([&](const int& v) { heard.push_back("d" + std::to_string(v)); }),
            4u);
  heard.clear();
  setting.Notify();
  // Removing the second observer keeps the order of the rest, and the new one joins at the end.
  EXPECT_THAT(heard, ElementsAre("a7", "c7", "d7"));
}

TEST(SettingObserverTest, StringObserversShareOneCopyThatACommitInsideCannotChange) {
  SettingOwner owner("test");
  Setting<std::string> setting(owner, "key", "first", kHelp, 0);
  const std::string* first_seen = nullptr;
  std::vector<std::string> heard;

  // The first observer commits a new value while the notification is still running. The second
  // must nevertheless hear "first", though Get() already returns "second".
  setting.AddObserver([&](const std::string& value) {
    first_seen = &value;
    heard.push_back(value);
    // An observer may drive its own setting: the mutex is free while it runs.
    ASSERT_TRUE(setting.Parse("second"));
    setting.Commit();
    EXPECT_EQ(setting.Get(), "second");
    EXPECT_EQ(setting.Render(), "second");
  });
  setting.AddObserver([&](const std::string& value) {
    // Equal addresses show that the observers receive one and the same string, not a copy each.
    EXPECT_EQ(&value, first_seen);
    heard.push_back(value);
  });

  setting.Notify();
  EXPECT_THAT(heard, ElementsAre("first", "first"));
  EXPECT_EQ(setting.Get(), "second");
}

// Writes a line into `events` when destroyed, to see when an observer's callable is released.
struct DestructionProbe {
  std::vector<std::string>* events;
  std::string name;
  ~DestructionProbe() { events->push_back(name + " released"); }
};

TEST(SettingObserverTest, ThrowingObserverEndsTheNotificationAndLeavesTheSettingUsable) {
  SettingOwner owner("test");
  Setting<std::string> setting(owner, "key", "first", kHelp, 0);
  std::vector<std::string> events;

  setting.AddObserver([&](const std::string& v) { events.push_back("a " + v); });
  const std::uint64_t thrower =
      setting.AddObserver([&, probe = std::make_shared<DestructionProbe>(&events, "thrower")](
                              const std::string&) { throw std::runtime_error("observer failed"); });
  setting.AddObserver([&](const std::string& v) { events.push_back("c " + v); });

  // The exception reaches the caller of Notify, and the observer after the thrower is not called
  // in that round.
  EXPECT_THROW(setting.Notify(), std::runtime_error);
  EXPECT_THAT(events, ElementsAre("a first"));

  // The mutex was released on the way out.
  ASSERT_TRUE(setting.Parse("second"));
  EXPECT_EQ(setting.Render(), "second");
  setting.Commit();
  EXPECT_EQ(setting.Get(), "second");

  // The notification kept no share of the thrower: removing it releases it at once.
  events.clear();
  ASSERT_TRUE(setting.RemoveObserver(thrower));
  EXPECT_THAT(events, ElementsAre("thrower released"));

  events.clear();
  setting.Notify();
  // The failed notification unregistered nobody: the observers on either side of the removed one
  // still run, in their old order.
  EXPECT_THAT(events, ElementsAre("a second", "c second"));
}

TEST(SettingObserverTest, ObserverRemovedDuringANotificationIsStillCalledAndAlive) {
  SettingOwner owner("test");
  Setting<int> setting(owner, "key", 3, kHelp);
  std::vector<std::string> events;
  // Captured by reference and filled in after the first observer is registered. By the time Notify
  // runs it holds the second observer's token.
  std::uint64_t second = 0;

  setting.AddObserver([&](const int&) {
    events.push_back(setting.RemoveObserver(second) ? "first removed second" : "first");
  });
  second =
      setting.AddObserver([&, probe = std::make_shared<DestructionProbe>(&events, "second")](
                              const int& v) { events.push_back("second " + std::to_string(v)); });

  setting.Notify();
  // Removal takes the second observer off the setting's list, but the running notification still
  // holds a share of its callable. It is therefore called with 3 and released only once that share
  // goes.
  EXPECT_THAT(events, ElementsAre("first removed second", "second 3", "second released"));

  events.clear();
  setting.Notify();
  // The token is already gone, so RemoveObserver returns false and the first observer writes the
  // plain line.
  EXPECT_THAT(events, ElementsAre("first"));
}

TEST(SettingObserverTest, RemovedObserverIsReleasedOutsideTheMutex) {
  SettingOwner owner("test");
  Setting<std::string> setting(owner, "key", "value", kHelp, 0);
  std::vector<std::string> seen;

  // The capture's destructor reads the setting, which locks its mutex: releasing the callable
  // under that mutex would deadlock here.
  struct ReadsOnRelease {
    Setting<std::string>* setting;
    std::vector<std::string>* seen;
    ~ReadsOnRelease() { seen->push_back(setting->Get()); }
  };
  const std::uint64_t token = setting.AddObserver(
      [reader = std::make_shared<ReadsOnRelease>(&setting, &seen)](const std::string&) {});
  // Handing the callable over must not release the capture; otherwise the value seen below could
  // come from registration instead of removal.
  EXPECT_THAT(seen, IsEmpty());
  ASSERT_TRUE(setting.RemoveObserver(token));
  EXPECT_THAT(seen, ElementsAre("value"));
}

TEST(SettingLifetimeTest, ObserversAreReleasedBeforeTheSettingLeavesItsOwner) {
  SettingOwner owner("test");
  auto setting = MakeSetting<int>(owner, 1);
  std::vector<bool> still_listed;

  struct CheckOwnerOnRelease {
    SettingOwner* owner;
    std::vector<bool>* still_listed;
    // Runs while the setting is being destroyed. Finding the key here proves that the setting had
    // not yet left its owner when its observers were released.
    ~CheckOwnerOnRelease() { still_listed->push_back(owner->Find(kKey) != nullptr); }
  };
  setting->AddObserver(
      [probe = std::make_shared<CheckOwnerOnRelease>(&owner, &still_listed)](const int&) {});

  // The order checked is observers first, then the owner's list: the probe records true, and
  // afterwards the owner no longer finds the key.
  setting.reset();
  EXPECT_THAT(still_listed, ElementsAre(true));
  EXPECT_EQ(owner.Find(kKey), nullptr);
  EXPECT_THAT(owner.Settings(), IsEmpty());
}

// Readers poll Get() while another thread parses, commits and notifies; every value read must be
// one that was committed whole. Run under ThreadSanitizer to check the lock-free reads.
TEST(SettingConcurrencyTest, ReadersSeeOnlyCommittedValuesWhileTheRegistryWrites) {
  SettingOwner owner("test");
  Setting<bool> flag(owner, "flag", true, kHelp);
  Setting<int> offset(owner, "offset", 5000, kHelp);
  Setting<double> limit(owner, "limit", 0.0, kHelp);
  // Long enough that a read mixing the old and new string would match neither accepted value.
  const std::string long_text(100, 'x');
  Setting<std::string> name(owner, "name", "any", kHelp, 0);
  std::atomic<int> notified{0};
  name.AddObserver([&](const std::string& v) {
    if (v == "any" || v == long_text) notified.fetch_add(1, std::memory_order_relaxed);
  });

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<long> reads{0};
  // The loop tests `done` after the work, so each reader completes at least one pass even if the
  // writer finishes first. The check for at least 3 reads depends on that.
  auto reader = [&] {
    do {
      const int o = offset.Get();
      const double l = limit.Get();
      const std::string n = name.Get();
      (void)flag.Get();
      // Each setting is checked by itself, because they are committed one after another and a
      // reader may see a new offset beside an old limit. 5000 and -123456789 differ in every byte,
      // so a torn int would show. The bool has no invalid value to detect and is read just to
      // exercise the access.
      if ((o != 5000 && o != -123456789) || (l != 0.0 && l != 1.0e300) ||
          (n != "any" && n != long_text)) {
        bad_reads.fetch_add(1, std::memory_order_relaxed);
      }
      reads.fetch_add(1, std::memory_order_relaxed);
    } while (!done.load(std::memory_order_acquire));
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    // Round 0 writes the starting values again and round 1999 is odd, which fixes the values
    // expected at the end: -123456789 and the long text.
    const bool odd = round % 2 == 1;
    EXPECT_TRUE(flag.Parse(odd ? "false" : "true"));
    EXPECT_TRUE(offset.Parse(odd ? "-123456789" : "5000"));
    EXPECT_TRUE(limit.Parse(odd ? "1e300" : "0"));
    EXPECT_TRUE(name.Parse(odd ? std::string_view(long_text) : "any"));
    flag.Commit();
    offset.Commit();
    limit.Commit();
    name.Commit();
    name.Notify();
    (void)name.Render();
  }
  // The release store pairs with the readers' acquire load. Joining then makes the counters final
  // before they are checked and keeps the threads from outliving the settings they read.
  done.store(true, std::memory_order_release);
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_GE(reads.load(), 3);
  // The observer counts a call only when it receives one of the two committed texts, so 2000 means
  // one whole value per round.
  EXPECT_EQ(notified.load(), kRounds);
  EXPECT_EQ(offset.Get(), -123456789);
  EXPECT_EQ(name.Get(), long_text);
}

}  // namespace
}  // namespace vek
