// The base library's settings types: owners, settings and their text forms.
//
// A SettingOwner is a named group of settings (the owner name and a key make a setting's full
// name, "gpu.driver"). Each SettingBase registers itself with its owner when it is built and leaves
// it when it is destroyed, so the owner always lists its live settings in construction order. The
// host's settings registry reaches settings only through the five virtual operations of
// SettingBase; the module's settings implement them (Setting<T>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/export.h"
#include "interfaces/interface.h"

namespace vek {

class SettingBase;

// Type code of a setting's value. Codes 2, 3 and 4 belong to value types the graphics module does
// not use.
enum class SettingType : std::uint8_t {
  kBool = 0,
  kInt = 1,
  kUInt = 2,
  kInt64 = 3,
  kFloat = 4,
  kDouble = 5,
  kString = 6,
};

// What the host's registry knows of a setting's valid values. Bounds are recorded for the host and
// its tools; nobody enforces them on parse or commit.
struct SettingConstraints {
  std::optional<double> min;
  std::optional<double> max;
  // How the host presents the value: 0 plain, 1 a scale factor, 2 a choice among names.
  std::uint8_t code = 0;
  // The host's own marks (hidden from tools, needs a restart, ...); the module never touches them.
  std::uint32_t host_flags = 0;
};

class VEKBASE_API SettingOwner : public NonCopyable {
 public:
  // `name` must outlive the owner (the module passes literals).
  explicit SettingOwner(std::string_view name);
  virtual ~SettingOwner();

  // [any thread, no lock] The name, the list and the lookup below. The list changes only as
  // settings are built and destroyed, inside the constructor and destructor of the owner's class.
  std::string_view Name() const { return name_; }
  // The owner's settings in construction order.
  std::span<SettingBase* const> Settings() const { return settings_; }
  // The setting with exactly this key, or null.
  SettingBase* Find(std::string_view key) const;

 private:
  friend class SettingBase;
  void Add(SettingBase* setting);
  void Remove(SettingBase* setting);

  std::string_view name_;
  std::vector<SettingBase*> settings_;
};

class VEKBASE_API SettingBase : public NonCopyable {
 public:
  virtual ~SettingBase();

  // The five operations the host's registry calls, in slot order after the destructor.
  // [registry thread] Parses text into the staged value; false leaves everything unchanged.
  virtual bool Parse(std::string_view text) = 0;
  // [registry thread] Makes the staged value live.
  virtual void Commit() = 0;
  // [any thread] The staged value as text.
  virtual std::string Render() = 0;
  // [any thread] The default value as text.
  virtual std::string RenderDefault() = 0;
  // [registry thread] Calls the observers with the live value.
  virtual void Notify() = 0;

  // [any thread, no lock] What the setting was built with; fixed once it is built.
  SettingOwner& Owner() const { return owner_; }
  std::string_view Key() const { return key_; }
  SettingType Type() const { return type_; }
  std::string_view Description() const { return description_; }
  const SettingConstraints& Constraints() const { return constraints_; }

 protected:
  // `key` and `description` must outlive the setting (the module passes literals).
  SettingBase(SettingOwner& owner, std::string_view key, SettingType type,
              std::string_view description);
  // [the builder's thread, before the setting is shared] The same record on every call, for the
  // setting's builder to fill.
  SettingConstraints& EditConstraints() { return constraints_; }

 private:
  SettingOwner& owner_;
  std::string_view key_;
  SettingType type_;
  std::string_view description_;
  SettingConstraints constraints_;
};

namespace detail {

// Text forms of setting values. A bool is "true" or "false" (also "1" or "0"); an int is a decimal
// number within the 32-bit range; a double is a number in the C locale; a string is taken as it
// stands. Parsing rejects anything else, trailing characters included, returns false and leaves
// `out` alone. Rendering round-trips through parsing.
VEKBASE_API bool ParseSetting(std::string_view text, bool& out);
VEKBASE_API bool ParseSetting(std::string_view text, int& out);
VEKBASE_API bool ParseSetting(std::string_view text, double& out);
VEKBASE_API bool ParseSetting(std::string_view text, std::string& out);

VEKBASE_API std::string RenderSetting(bool value);
VEKBASE_API std::string RenderSetting(int value);
VEKBASE_API std::string RenderSetting(double value);
VEKBASE_API std::string RenderSetting(const std::string& value);

}  // namespace detail
}  // namespace vek
