#pragma once
// Pages are given plain view records as JSON values; the template engine wants its own data
// type. This converts one into the other: objects become mustache objects, arrays lists, true a
// truthy value, false/null/empty strings falsy ones (they render as nothing), numbers their
// text.

#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

namespace base {

kainjow::mustache::data to_mustache(const nlohmann::ordered_json& value);
kainjow::mustache::data to_mustache(const nlohmann::json& value);

}  // namespace base
