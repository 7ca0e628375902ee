/*
 * Gives an absent optional text as an empty string and today's date, through the base helpers.
 */
#include "inventory/values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "base/time_stamps.h"

namespace quorlin {

std::string clean(const std::optional<std::string>& value) {
    return value.value_or("");
}

std::string today_string() {
    return base::local_date_today();
}

}  // namespace quorlin
