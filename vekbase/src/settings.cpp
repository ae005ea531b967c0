// Setting owners, the settings' registration with them, and the text forms of setting values.
#include "host/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vek {

SettingOwner::SettingOwner(std::string_view name) : name_(name) {}

// The settings are members of the owner's derived class and have left by now.
SettingOwner::~SettingOwner() = default;

SettingBase* SettingOwner::Find(std::string_view key) const {
  const auto it = std::find_if(settings_.begin(), settings_.end(),
                               [key](const SettingBase* setting) { return setting->Key() == key; });
  return it == settings_.end() ? nullptr : *it;
}

void SettingOwner::Add(SettingBase* setting) { settings_.push_back(setting); }

void SettingOwner::Remove(SettingBase* setting) { std::erase(settings_, setting); }

SettingBase::SettingBase(SettingOwner& owner, std::string_view key, SettingType type,
                         std::string_view description)
    : owner_(owner), key_(key), type_(type), description_(description) {
  owner_.Add(this);
}

SettingBase::~SettingBase() { owner_.Remove(this); }

namespace detail {
namespace {

// Numbers may carry one leading '+', as people write them in files; the number after it must
// not carry a sign of its own ("+-1" is refused).
bool StripPlus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  return !text.empty() && text.front() != '-';
}

// The whole text as one number of type T, or false.
template <class T>
bool ParseNumber(std::string_view text, T& out) {
  if (!StripPlus(text)) return false;
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return false;
  out = value;
  return true;
}

template <class T>
std::string RenderNumber(T value) {
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, ptr);
}

}  // namespace

bool ParseSetting(std::string_view text, bool& out) {
  if (text == "true" || text == "1") {
    out = true;
  } else if (text == "false" || text == "0") {
    out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseSetting(std::string_view text, int& out) {
  static_assert(sizeof(int) == sizeof(std::int32_t));
  return ParseNumber(text, out);
}

bool ParseSetting(std::string_view text, double& out) { return ParseNumber(text, out); }

bool ParseSetting(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}

std::string RenderSetting(bool value) { return value ? "true" : "false"; }

std::string RenderSetting(int value) { return RenderNumber(value); }

std::string RenderSetting(double value) { return RenderNumber(value); }

std::string RenderSetting(const std::string& value) { return value; }

}  // namespace detail
}  // namespace vek
