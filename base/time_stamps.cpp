/*
 * Formats the current time, or a given moment, with strftime in local time or UTC; format_now
 * serves the four current-time stamps and the two moment functions do the same work for a time
 * passed in.
 */
#include "base/time_stamps.h"

#include <ctime>

namespace base {

namespace {
std::string format_now(const char* format, bool utc) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (utc)
        gmtime_r(&now, &parts);
    else
        localtime_r(&now, &parts);
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    return std::string(buffer, length);
}
}  // namespace

std::string local_iso_now() {
    return format_now("%Y-%m-%dT%H:%M:%S", false);
}
std::string local_file_stamp() {
    return format_now("%Y-%m-%d_%H-%M-%S", false);
}
std::string local_date_today() {
    return format_now("%Y-%m-%d", false);
}
std::string utc_iso_now_z() {
    return format_now("%Y-%m-%dT%H:%M:%SZ", true);
}

std::string local_date_time_of(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buffer, length);
}

std::string local_iso_with_offset_of(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &parts);
    // strftime writes the offset as +0100; ISO 8601 as the rest of the program writes it is +01:00.
    if (length < 5) return std::string(buffer, length);
    // Splits the last two digits off strftime's offset: "+0100" becomes "+01:00".
    return std::string(buffer, length - 2) + ":" + std::string(buffer + length - 2, 2);
}

}  // namespace base
