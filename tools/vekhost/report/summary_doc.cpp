/*
 * Looks members up in a summary document and falls back to null, no value, a default text or an
 * empty container when one is absent or of another kind. The lookups by pointer or reference point
 * into the document passed in, so it must outlive them.
 */
#include "tools/vekhost/report/summary_doc.h"

namespace vek::vekhost::report {

const json* Member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

std::optional<double> NumberAt(const json& object, std::string_view key) {
  const json* v = Member(object, key);
  if (v == nullptr || !v->is_number()) {
    return std::nullopt;
  }
  return v->get<double>();
}

std::string TextAt(const json& object, std::string_view key, std::string_view fallback) {
  const json* v = Member(object, key);
  if (v == nullptr || v->is_null()) {
    return std::string(fallback);
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  // A number becomes its digits: process_id 1268 gives "1268".
  return v->dump();
}

const json& GroupsOf(const json& summary) {
  // Static, because the function returns a reference that must stay valid after the call.
  static const json kNone = json::array();
  const json* groups = Member(summary, "groups");
  return groups != nullptr && groups->is_array() ? *groups : kNone;
}

const json& GroupAt(const json& groups, std::size_t i) {
  static const json kEmpty = json::object();
  return i < groups.size() ? groups[i] : kEmpty;
}

std::string GroupName(const json& group) {
  std::string name = TextAt(group, "application", "(no application)");
  if (const json* pid = Member(group, "process_id"); pid != nullptr && !pid->is_null()) {
    name += ", process " + TextAt(group, "process_id");
  }
  // A missing, null or empty swap chain adds nothing to the name.
  if (const std::string chain = TextAt(group, "swap_chain"); !chain.empty()) {
    name += ", swap chain " + chain;
  }
  return name;
}

}  // namespace vek::vekhost::report
