#pragma once
// Time stamps in the forms the program writes: local ISO 8601 to the second, the local stamp
// used in generated file names, and UTC with a trailing "Z" for synchronisation.

#include <ctime>
#include <string>

namespace base {

std::string local_iso_now();     // 2026-12-16T08:45:03
std::string local_file_stamp();  // 2026-12-16_08-45-03
std::string local_date_today();  // 2026-12-16
std::string utc_iso_now_z();     // 2026-12-16T08:45:03Z

// A moment (a file's modification time, say) in local time.
std::string local_date_time_of(std::time_t moment);        // 2026-12-16 08:45:03
std::string local_iso_with_offset_of(std::time_t moment);  // 2026-12-16T08:45:03+01:00

}  // namespace base
