#pragma once
// Time stamps in the forms the program writes: local ISO 8601 to the second, the local stamp
// used in generated file names, and UTC with a trailing "Z" for synchronisation.

#include <string>

namespace base {

std::string local_iso_now();     // 2026-12-16T08:45:03
std::string local_file_stamp();  // 2026-12-16_08-45-03
std::string local_date_today();  // 2026-12-16
std::string utc_iso_now_z();     // 2026-12-16T08:45:03Z

}  // namespace base
