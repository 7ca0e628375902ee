/*
 * Converts a JSON value recursively into the template engine's data. Objects and arrays convert
 * member by member in the JSON value's own iteration order. Empty strings and null become false,
 * and numbers become their JSON text.
 */
#include "base/mustache_view.h"

namespace base {

namespace {

// One template serves both json and ordered_json, so both render alike; ordered_json keeps its
// keys in insertion order.
template <typename Json>
kainjow::mustache::data convert(const Json& value) {
    using kainjow::mustache::data;
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            data object{data::type::object};
            for (auto it = value.begin(); it != value.end(); ++it)
                object.set(it.key(), convert(it.value()));
            return object;
        }
        case nlohmann::json::value_t::array: {
            data list{data::type::list};
            for (const auto& item : value) list.push_back(convert(item));
            return list;
        }
        case nlohmann::json::value_t::string: {
            // An empty text is false, so {{#notes}}...{{/notes}} shows only when there are notes.
            const auto& text = value.template get_ref<const std::string&>();
            // The key is still set on its object; only its value tests false.
            return text.empty() ? data(data::type::bool_false) : data(text);
        }
        case nlohmann::json::value_t::boolean:
            return value.template get<bool>() ? data(data::type::bool_true)
                                              : data(data::type::bool_false);
        case nlohmann::json::value_t::null:
            return data(data::type::bool_false);
        default:
            // Numbers reach here and print as JSON writes them: 42 gives "42", 3.5 gives "3.5".
            return data(value.dump());
    }
}

}  // namespace

kainjow::mustache::data to_mustache(const nlohmann::ordered_json& value) {
    return convert(value);
}
kainjow::mustache::data to_mustache(const nlohmann::json& value) {
    return convert(value);
}

}  // namespace base
