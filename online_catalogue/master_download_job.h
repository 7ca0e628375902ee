#pragma once
// A master catalogue download in the background: it runs on a thread of its own, so closing the
// browser does not stop it, and writes what it is doing to a JSON state file in the data folder
// (atomically, about once a second), which the progress page reads. One run at a time; a run
// that a restart finds marked "running" was interrupted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "online_catalogue/master_download.h"

namespace quorlin::online {

// catalogue_download_state.json in the data folder.
std::filesystem::path master_download_state_file();

class MasterDownloadJob {
  public:
    enum class Kind { download, repair };

    MasterDownloadJob() = default;
    // Stops a run under way (it changes nothing and keeps its staged pictures) and waits for it.
    ~MasterDownloadJob();
    MasterDownloadJob(const MasterDownloadJob&) = delete;
    MasterDownloadJob& operator=(const MasterDownloadJob&) = delete;

    // Starts a run; false when one is already under way (here or in another process).
    bool start(Kind kind, bool download_images);
    bool running() const { return running_.load(); }
    // Waits until the run under way (if any) has ended and written its state.
    void wait();

    // The state file as the pages should see it: {} when no run was ever started; "running"
    // with no run under way anywhere reads as "interrupted".
    nlohmann::json state() const;

  private:
    void run(Kind kind, bool download_images);
    void report();
    nlohmann::json running_state() const;

    mutable std::mutex mutex_;  // starting, the thread handle and the fields below
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    bool finished_ = true;
    DownloadProgress progress_;
    Kind kind_ = Kind::download;
    bool download_images_ = true;
    std::string started_at_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point images_started_;
    long long images_at_start_ = 0;
};

const char* kind_name(MasterDownloadJob::Kind kind);

}  // namespace quorlin::online
