#pragma once
// Small helpers the collection-store tests share: bags written straight into a collection file,
// and a desktop opener that records what the program asked to open.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/support/test_home.h"

namespace quorlin::testing {

inline void add_bag(const fs::path& file, const std::string& bag_id,
                    const std::string& notes = "") {
    SQLite::Database db = base::open_database(file, false);
    SQLite::Statement insert(db, "INSERT INTO bags (bag_id, bag_name, notes) VALUES (?, ?, ?)");
    insert.bind(1, bag_id);
    insert.bind(2, "Bag " + bag_id);
    insert.bind(3, notes);
    insert.exec();
}

inline std::set<std::string> bag_ids(const fs::path& file) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, "SELECT bag_id FROM bags");
    std::set<std::string> ids;
    while (query.executeStep()) ids.insert(query.getColumn(0).getString());
    return ids;
}

inline std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

// Points QUORLIN_OPENER at a script that appends each target to a file, for the test's lifetime.
class RecordingOpener {
  public:
    explicit RecordingOpener(const fs::path& home)
        : script_(home / "record-opener.sh"), record_(home / "opened.txt") {
        write_text(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
        ::chmod(script_.c_str(), 0755);
        ::setenv("QUORLIN_OPENER", script_.c_str(), 1);
    }
    ~RecordingOpener() { ::unsetenv("QUORLIN_OPENER"); }

    // What was opened so far, waiting up to five seconds for `count` entries (the opener runs
    // detached).
    std::vector<std::string> opened(size_t count) const {
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 500; ++attempt) {
            lines.clear();
            for (const std::string& line : base::split(base::read_file(record_).value_or(""), '\n'))
                if (!line.empty()) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

  private:
    fs::path script_;
    fs::path record_;
};

}  // namespace quorlin::testing
