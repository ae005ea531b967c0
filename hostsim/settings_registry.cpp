/*
 * Resolves dotted setting names to the settings of registered groups and moves text into and out
 * of them. Apply splits an assignment and hands it to Set; Set, Render and RenderDefault look the
 * name up through FindLocked and keep the lock while they use the setting found, so no other
 * thread can unregister its group in between. List walks the owners directly and flattens each
 * setting into text. The registry holds plain pointers it does not own, so an owner must be
 * unregistered before it is destroyed.
 */
#include "hostsim/settings_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim {

namespace {

// A bound as the setting's own type would write it: integer settings get integer text, as far as
// the bound is a whole number that a 64-bit integer holds.
std::string RenderBound(SettingType type, double bound) {
  // A double holds 2^63 exactly but not 2^63 - 1, so the range test below includes the lower limit
  // and excludes the upper one.
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  const bool integral =
      type == SettingType::kInt || type == SettingType::kUInt || type == SettingType::kInt64;
  // The range is tested before the cast, because converting a double that does not fit is
  // undefined. On an integer setting 1000.0 gives "1000", while 0.5 fails the trunc test and is
  // written as a double.
  if (integral && bound >= -kInt64Limit && bound < kInt64Limit && bound == std::trunc(bound)) {
    return Format("{}", static_cast<std::int64_t>(bound));
  }
  return detail::RenderSetting(bound);
}

std::string RangeText(const SettingBase& setting) {
  const SettingConstraints& c = setting.Constraints();
  // Tests whether a bound is present, not its value, so a bound of 0 still counts. Bounds of -5
  // and 5 on an int setting give "-5 .. 5".
  if (c.min && c.max) {
    return RenderBound(setting.Type(), *c.min) + " .. " + RenderBound(setting.Type(), *c.max);
  }
  if (c.min) return ">= " + RenderBound(setting.Type(), *c.min);
  if (c.max) return "<= " + RenderBound(setting.Type(), *c.max);
  return {};
}

std::string FullKey(const SettingBase& setting) {
  return std::string(setting.Owner().Name()) + "." + std::string(setting.Key());
}

}  // namespace

SettingsRegistry::SettingsRegistry() = default;
SettingsRegistry::~SettingsRegistry() = default;

std::string_view SettingsRegistry::TypeName(SettingType type) {
  switch (type) {
    case SettingType::kBool:
      return "bool";
    case SettingType::kInt:
      return "int";
    case SettingType::kUInt:
      return "uint";
    case SettingType::kInt64:
      return "int64";
    case SettingType::kFloat:
      return "float";
    case SettingType::kDouble:
      return "double";
    case SettingType::kString:
      return "string";
  }
  // Reached only by a value that matches none of the cases above.
  return "unknown";
}

Result<> SettingsRegistry::Register(SettingOwner& owner) {
  std::lock_guard lock(mutex_);
  for (const SettingOwner* known : owners_) {
    if (known == &owner) {
      return MakeError(kErrorKindAlreadyRegistered,
                       Format("settings group '{}' is registered already", owner.Name()));
    }
    // Unique names are what let FindLocked settle on one owner: two different matching prefixes of
    // the same full name cannot have the same length.
    if (known->Name() == owner.Name()) {
      return MakeError(kErrorKindAlreadyRegistered,
                       Format("another settings group is registered as '{}'", owner.Name()));
    }
  }
  owners_.push_back(&owner);
  return {};
}

void SettingsRegistry::Unregister(SettingOwner& owner) {
  std::lock_guard lock(mutex_);
  // Matches by address, so a different owner that merely has the same name stays registered.
  std::erase(owners_, &owner);
}

bool SettingsRegistry::IsRegistered(const SettingOwner& owner) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(owners_, &owner) != owners_.end();
}

Result<SettingBase*> SettingsRegistry::FindLocked(std::string_view full_key) const {
  // Owner names may contain points of their own, so match each owner's name as a prefix.
  const SettingOwner* owner = nullptr;
  std::string_view key;
  for (const SettingOwner* candidate : owners_) {
    const std::string_view name = candidate->Name();
    // The longest matching name wins: with groups "a" and "a.b", the name "a.b.c" means key "c" of
    // "a.b". The size test comes first so that the index of the point is in range. "gpu." passes
    // with an empty key.
    if (full_key.size() > name.size() && full_key.starts_with(name) &&
        full_key[name.size()] == '.' && (owner == nullptr || name.size() > owner->Name().size())) {
      owner = candidate;
      key = full_key.substr(name.size() + 1);
    }
  }
  if (owner == nullptr) {
    // With no owner matched, the group's extent is unknown, so the error names the text before the
    // first point: "x.y.z" reports "x".
    const std::size_t point = full_key.find('.');
    // Without a point there is no group to blame: "gpu" may well be a registered group.
    if (point == std::string_view::npos) {
      return MakeError(kErrorKindNotFound,
                       Format("unknown setting '{}': a setting is named group.key", full_key));
    }
    return MakeError(kErrorKindNotFound, Format("unknown settings group '{}' in '{}'",
                                                full_key.substr(0, point), full_key));
  }
  // A key missing from the chosen owner is an error; shorter matching owners are not tried.
  SettingBase* setting = owner->Find(key);
  if (setting == nullptr) {
    return MakeError(kErrorKindNotFound, Format("unknown setting '{}'", full_key));
  }
  return setting;
}

Result<> SettingsRegistry::Apply(std::string_view assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) {
    return MakeError(
        kErrorKindInvalidArgument,
        Format("'{}' is not a setting assignment of the form group.key=value", assignment));
  }
  // The value may hold further '=' signs or be empty: "a.b=c=d" sets "c=d". Spaces around either
  // part are kept.
  return Set(assignment.substr(0, equals), assignment.substr(equals + 1));
}

Result<> SettingsRegistry::Set(std::string_view full_key, std::string_view value) {
  std::lock_guard lock(mutex_);
  Result<SettingBase*> found = FindLocked(full_key);
  if (!found) return std::unexpected(std::move(found.error()));
  SettingBase& setting = **found;
  if (!setting.Parse(value)) {
    return MakeError(kErrorKindInvalidValue,
                     Format("setting '{}' does not accept '{}' as its {} value", full_key, value,
                            TypeName(setting.Type())));
  }
  // Observers run with the registry's lock held. One may call back in on this thread, but must not
  // wait for another thread that needs the registry, or both would block.
  setting.Commit();
  setting.Notify();
  return {};
}

Result<std::string> SettingsRegistry::Render(std::string_view full_key) const {
  std::lock_guard lock(mutex_);
  Result<SettingBase*> found = FindLocked(full_key);
  if (!found) return std::unexpected(std::move(found.error()));
  return (*found)->Render();
}

Result<std::string> SettingsRegistry::RenderDefault(std::string_view full_key) const {
  std::lock_guard lock(mutex_);
  Result<SettingBase*> found = FindLocked(full_key);
  if (!found) return std::unexpected(std::move(found.error()));
  return (*found)->RenderDefault();
}

std::vector<SettingRecord> SettingsRegistry::List() const {
  std::lock_guard lock(mutex_);
  std::vector<SettingRecord> records;
  for (const SettingOwner* owner : owners_) {
    for (SettingBase* setting : owner->Settings()) {
      // The texts are copies made under the lock, so the records stay usable after their owners
      // are gone.
      records.push_back(SettingRecord{
          .full_key = FullKey(*setting),
          .type_name = std::string(TypeName(setting->Type())),
          .default_text = setting->RenderDefault(),
          .current_text = setting->Render(),
          .range_text = RangeText(*setting),
          .help = std::string(setting->Description()),
          .min = setting->Constraints().min,
          .max = setting->Constraints().max,
      });
    }
  }
  return records;
}

}  // namespace vek::hostsim
