// The host's settings registry: reaches every registered group's settings by full name
// ("gpu.frame_limit"), parses text into them, commits, renders and notifies them.
//
// A full name is the owner's name, a point and the key. Text goes through the setting's own
// operations: Parse (staged), then Commit (live), then Notify (observers), so readers of the live
// value see a change only once it has been parsed in full.
//
// Threads: every operation may be called from any thread. One lock serialises the registry's
// operations, and an assignment holds it through Parse, Commit and Notify, so Unregister waits for
// an assignment in flight and an owner may be destroyed as soon as Unregister has returned. The
// lock is recursive: an observer may call the registry again from the notifying thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "host/settings.h"
#include "host/settings_registry.h"

namespace vek::hostsim {

// One setting as List gives it.
struct SettingRecord {
  std::string full_key;       // "gpu.frame_limit"
  std::string type_name;      // "bool", "int", "double", "string"
  std::string default_text;   // RenderDefault
  std::string current_text;   // Render: the staged value
  std::string range_text;     // "0 .. 1000" with both bounds, ">= 0" or "<= 5" with one, else empty
  std::string help;           // the setting's description
  std::optional<double> min;  // the range the setting records; the registry does not enforce it
  std::optional<double> max;
};

class SettingsRegistry : public ISettingsRegistry {
 public:
  SettingsRegistry();
  ~SettingsRegistry() override;

  // [any thread] Refuses an owner registered already, and another owner with a name in use
  // (kErrorKindAlreadyRegistered).
  Result<> Register(SettingOwner& owner) override;
  // [any thread; blocks while an assignment is in flight] Unknown owners are ignored.
  void Unregister(SettingOwner& owner) override;

  // [any thread] "gpu.frame_limit=60": split at the first '=', then as Set. No '=' is
  // kErrorKindInvalidArgument.
  Result<> Apply(std::string_view assignment);
  // [any thread] Parses `value` into the setting, commits and notifies. An unknown group or key is
  // kErrorKindNotFound naming it; text the setting refuses is kErrorKindInvalidValue naming the
  // full key and the text, and changes nothing.
  Result<> Set(std::string_view full_key, std::string_view value);
  // [any thread] The staged value as text.
  Result<std::string> Render(std::string_view full_key) const;
  // [any thread] The default value as text.
  Result<std::string> RenderDefault(std::string_view full_key) const;
  // [any thread] Every setting of every owner: owners in registration order, settings in their
  // owner's order.
  std::vector<SettingRecord> List() const;
  // [any thread]
  bool IsRegistered(const SettingOwner& owner) const;

  // The text names of the value types, as List gives them.
  static std::string_view TypeName(SettingType type);

 private:
  // The setting named `full_key`, or the error naming what is unknown. Caller holds mutex_.
  Result<SettingBase*> FindLocked(std::string_view full_key) const;

  mutable std::recursive_mutex mutex_;
  std::vector<SettingOwner*> owners_;  // guarded by mutex_, in registration order
};

}  // namespace vek::hostsim
