// One named, typed and described setting of the runtime, with a default, a staged and a live value.
//
// Staged: written by Parse, with text from the host's settings registry. Live: written only by
// Commit (the registry's), which copies staged into it; the module and drivers read it with Get().
// The module itself only builds settings, records their ranges and reads Get(); the registry
// drives the text side through the five operations of SettingBase.
//
// The live value of a bool, int or double setting is an atomic, so the presentation thread reads
// it without a lock while the registry parses and commits on another thread. Observers are called
// outside the setting's mutex and may call any operation of the same setting.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/settings.h"

namespace vek {

// The four value types a setting can hold; any other is refused at compile time.
template <typename T>
concept SettingValue = std::same_as<T, bool> || std::same_as<T, int> || std::same_as<T, double> ||
    std::same_as<T, std::string>;

static_assert(std::numeric_limits<int>::digits == 31, "int settings are 32-bit signed");
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<double>::is_always_lock_free,
              "scalar live values must be readable without a lock");

namespace detail {

template <SettingValue T>
inline constexpr SettingType kSettingTypeOf = std::same_as<T, bool>     ? SettingType::kBool
                                              : std::same_as<T, int>    ? SettingType::kInt
                                              : std::same_as<T, double> ? SettingType::kDouble
                                                                        : SettingType::kString;

// Scalars live in an atomic so that readers never lock; a string lives under the mutex.
template <SettingValue T>
using LiveSettingValue =
    std::conditional_t<std::same_as<T, std::string>, std::string, std::atomic<T>>;

}  // namespace detail

template <SettingValue T>
class Setting : public SettingBase {
  static constexpr bool kIsString = std::same_as<T, std::string>;

 public:
  // Called with the live value when the registry asks the setting to notify.
  using Observer = std::move_only_function<void(const T&)>;

  static constexpr SettingType kType = detail::kSettingTypeOf<T>;

  // [builder thread] `key` and `description` must outlive the setting (literals).
  Setting(SettingOwner& owner, std::string_view key, T default_value,
          std::string_view description) requires(!kIsString)
      : SettingBase(owner, key, kType, description),
        default_(default_value),
        staged_(default_value),
        live_(default_value) {}

  // [builder thread] A string setting also takes the code of its constraints, which tells the host
  // how to present the value.
  Setting(SettingOwner& owner, std::string_view key, const std::string& default_value,
          std::string_view description, std::uint8_t constraint_code) requires kIsString
      : SettingBase(owner, key, kType, description),
        default_(default_value),
        staged_(default_value),
        live_(default_value) {
    EditConstraints().code = constraint_code;
  }

  // [owner's thread, after every other thread has stopped using the setting] Releases the
  // observers first, then the values, then the base.
  ~Setting() override = default;

  // [builder thread, before the setting is shared] Records the bounds for the host; nothing
  // enforces them.
  void SetRange(T min, T max) requires(std::same_as<T, int> || std::same_as<T, double>) {
    SettingConstraints& constraints = EditConstraints();
    constraints.min = static_cast<double>(min);
    constraints.max = static_cast<double>(max);
  }

  // [builder thread, before the setting is shared]
  void SetConstraintCode(std::uint8_t code) { EditConstraints().code = code; }

  // [any thread; lock-free and allocation-free for bool, int and double, locks the mutex for a
  // string] The live value.
  T Get() const {
    if constexpr (kIsString) {
      std::lock_guard lock(mutex_);
      return live_;
    } else {
      return live_.load(std::memory_order_acquire);
    }
  }

  // [any thread (the registry's); parses without the lock, locks only to store] Text that does
  // not parse changes nothing. Bounds are not checked.
  bool Parse(std::string_view text) override {
    T parsed{};
    if (!detail::ParseSetting(text, parsed)) return false;
    std::lock_guard lock(mutex_);
    staged_ = std::move(parsed);
    return true;
  }

  // [any thread (the registry's); locks the mutex] Makes the staged value live. Does not notify.
  void Commit() override {
    std::lock_guard lock(mutex_);
    if constexpr (kIsString) {
      live_ = staged_;
    } else {
      // Stored under the mutex so that a commit never interleaves with a staged write.
      live_.store(staged_, std::memory_order_release);
    }
  }

  // [any thread; locks the mutex while rendering] The staged value as text, so a parsed but not
  // yet committed value shows here before Get() sees it.
  std::string Render() override {
    std::lock_guard lock(mutex_);
    return detail::RenderSetting(staged_);
  }

  // [any thread; no lock, the default never changes]
  std::string RenderDefault() override { return detail::RenderSetting(default_); }

  // [any thread (the registry's); locks the mutex only to copy the observer list] Calls every
  // observer, in the order they were added, with one copy of the live value taken first. An
  // observer that throws ends the notification; the exception reaches the caller.
  void Notify() override {
    const T value = Get();
    std::vector<std::shared_ptr<Observer>> callables;
    {
      std::lock_guard lock(mutex_);
      callables.reserve(observers_.size());
      for (const ObserverEntry& entry : observers_) callables.push_back(entry.callable);
    }
    // Observers run unlocked so they may use this setting; the shares taken above keep an
    // observer removed meanwhile alive until this notification ends.
    for (const std::shared_ptr<Observer>& callable : callables) (*callable)(value);
  }

  // [any thread; locks the mutex] Appends an observer and returns its token (1, 2, ...). An empty
  // callable is not added and gets the token 0, which no observer ever has.
  std::uint64_t AddObserver(Observer observer) {
    if (!observer) return 0;
    auto callable = std::make_shared<Observer>(std::move(observer));
    std::lock_guard lock(mutex_);
    observers_.push_back(ObserverEntry{next_token_, std::move(callable)});
    return next_token_++;
  }

  // [any thread; locks the mutex] Removes the observer with this token; false if there is none.
  // A notification running meanwhile still calls it.
  bool RemoveObserver(std::uint64_t token) {
    // Declared before the lock: when this is the last share, the callable is destroyed after the
    // mutex is released, so its destructor may use the setting.
    std::shared_ptr<Observer> removed;
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (it->token == token) {
        removed = std::move(it->callable);
        observers_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct ObserverEntry {
    std::uint64_t token;
    std::shared_ptr<Observer> callable;
  };

  const T default_;
  T staged_;  // guarded by mutex_; written by Parse
  // Written only by Commit, under mutex_; for bool, int and double read lock-free, for a string
  // guarded by mutex_.
  detail::LiveSettingValue<T> live_;
  mutable std::mutex mutex_;
  std::uint64_t next_token_ = 1;          // guarded by mutex_
  std::vector<ObserverEntry> observers_;  // guarded by mutex_
};

}  // namespace vek
