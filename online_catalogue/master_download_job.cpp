/*
 * Runs one master catalogue download or image repair on a background thread and mirrors its
 * progress into a JSON state file that the pages read. start resets the shared DownloadProgress
 * counters and launches run, which starts a reporter thread that rewrites the state file about
 * once a second until run sets finished_ and wakes it; run then writes the final state with the
 * result. state serves live figures while a run is under way here and otherwise the file, reading
 * a leftover "running" status as interrupted when no process holds the download lock. mutex_
 * guards the thread handle and the timing fields shared by the reporter and readers.
 */
#include "online_catalogue/master_download_job.h"

#include "base/files.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/log.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// How often the reporter rewrites the state file while a run is under way.
constexpr auto kReportEvery = std::chrono::seconds(1);

// The numbers follow DownloadProgress::phase; any value from 3 up reads as done.
const char* phase_name(int phase) {
    switch (phase) {
        case 0:
            return "reading";
        case 1:
            return "images";
        case 2:
            return "saving";
        default:
            return "done";
    }
}

// The atomic write lets a page that reads the file mid-run see either the old state or the new
// one, never half of each. error_handler_t::replace stops dump from throwing on text that is not
// valid UTF-8 by replacing the bad bytes. A failed write is only logged, and the run goes on.
void write_state(const json& state) {
    if (!base::write_file_atomically(master_download_state_file(),
                                     state.dump(2, ' ', false, json::error_handler_t::replace)))
        log_failure("writing the catalogue download state", "the state file could not be written");
}

}  // namespace

std::filesystem::path master_download_state_file() {
    return data_folder() / "catalogue_download_state.json";
}

const char* kind_name(MasterDownloadJob::Kind kind) {
    return kind == MasterDownloadJob::Kind::repair ? "repair" : "download";
}

// cancel_ is set first so the sync stops at its next step instead of finishing a whole download.
// The handle is moved out under the lock but joined outside it, because run must take the same
// mutex to set finished_; joining while holding it would never return.
MasterDownloadJob::~MasterDownloadJob() {
    cancel_ = true;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

// Refuses while this job or any process holds the download lock. All the fields are reset under
// the mutex before the thread exists, so the first state written already shows this run with zero
// counts.
bool MasterDownloadJob::start(Kind kind, bool download_images) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ || master_download_lock_held()) return false;
    // running_ is false here, so the earlier thread has already done its work and this join only
    // reaps it.
    if (thread_.joinable()) thread_.join();  // the previous run, already ended
    progress_.phase = 0;
    progress_.online_total = 0;
    progress_.records_read = 0;
    progress_.records_done = 0;
    progress_.images_total = 0;
    progress_.images_done = 0;
    progress_.image_failures = 0;
    cancel_ = false;
    finished_ = false;
    kind_ = kind;
    // A repair always fetches pictures, whatever the form asked for.
    download_images_ = download_images || kind == Kind::repair;
    started_at_ = base::local_iso_now();
    started_ = std::chrono::steady_clock::now();
    // A zero time point means the picture phase has not been seen yet; report fills it in when it
    // first sees that phase.
    images_started_ = {};
    images_at_start_ = 0;
    running_ = true;
    // Written before the thread starts, so a progress page loaded right after the redirect finds
    // "running" rather than an older result or no file at all.
    write_state(running_state());
    thread_ = std::thread([this] { run(kind_, download_images_); });
    return true;
}

// Moves the handle out like the destructor, so a later start sees no joinable thread and is not
// held up.
void MasterDownloadJob::wait() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

// seconds_left is estimated only in the picture phase, from the rate since report first saw that
// phase. Example: 1000 pictures, 200 done, 150 done when the phase was first seen, 25 seconds
// since then: (1000 − 200) × 25 / 50 + 0.5 gives 400 seconds. Before any picture is fetched in
// that window it stays null; from saving on it is 0.
json MasterDownloadJob::running_state() const {
    const int phase = progress_.phase.load();
    const long long images_total = progress_.images_total.load();
    const long long images_done = progress_.images_done.load();
    json seconds_left = nullptr;
    if (phase == 1 && images_started_ != std::chrono::steady_clock::time_point{}) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - images_started_)
                .count();
        // Pictures already done when the phase was first seen are left out of the rate.
        const long long fetched = images_done - images_at_start_;
        if (fetched > 0 && elapsed > 0)
            seconds_left = static_cast<long long>(static_cast<double>(images_total - images_done) *
                                                      elapsed / static_cast<double>(fetched) +
                                                  0.5);
    } else if (phase >= 2) {
        seconds_left = 0;
    }
    return {{"status", "running"},
            {"kind", kind_name(kind_)},
            {"download_images", download_images_},
            {"started_at", started_at_},
            {"phase", phase_name(phase)},
            {"online_total", progress_.online_total.load()},
            {"records_read", progress_.records_read.load()},
            {"records_done", progress_.records_done.load()},
            {"images_total", images_total},
            {"images_done", images_done},
            {"image_failures", progress_.image_failures.load()},
            {"seconds_left", seconds_left}};
}

// Runs on its own thread for the whole run. wait_for releases the mutex while it sleeps and
// returns true as soon as finished_ is set, which ends the loop; each timeout writes a fresh
// state.
void MasterDownloadJob::report() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kReportEvery, [this] { return finished_; })) {
        // The start of the picture phase is noted here, so it is accurate only to about one report
        // interval.
        if (progress_.phase.load() >= 1 &&
            images_started_ == std::chrono::steady_clock::time_point{}) {
            images_started_ = std::chrono::steady_clock::now();
            images_at_start_ = progress_.images_done.load();
        }
        write_state(running_state());
    }
}

// Any exception that the sync lets out becomes a failed result. This way the final state is still
// written and running_ is still cleared.
void MasterDownloadJob::run(Kind kind, bool download_images) {
    std::thread reporter([this] { report(); });
    DownloadOptions options;
    options.download_images = download_images;
    options.cancel = &cancel_;
    options.progress = &progress_;
    DownloadResult result;
    try {
        result = sync_online_master_catalogue_to_local(options);
    } catch (const std::exception& error) {
        result.ok = false;
        result.message = error.what();
        result.errors = {error.what()};
        result.error_count = 1;
    }
    {
        // finished_ is set under the mutex so the reporter's predicate cannot miss it between
        // checking and sleeping. The reporter is joined before the final write, so a late progress
        // write cannot overwrite the result.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    reporter.join();
    json state = running_state();
    // A run that did not succeed reads as interrupted when it was cancelled, and as failed
    // otherwise.
    state["status"] = result.ok ? "finished" : result.cancelled ? "interrupted" : "failed";
    state["kind"] = kind_name(kind);
    state["phase"] = "done";
    state["seconds_left"] = 0;
    state["finished_at"] = base::local_iso_now();
    state["result"] = result.to_json();
    write_state(state);
    if (!result.ok) log_failure("the master catalogue download", result.message);
    // Cleared last, after the final state is on disk. Because of that, state() switches from live
    // figures to the file only once the file holds the result.
    running_ = false;
}

json MasterDownloadJob::state() const {
    if (running_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_state();
    }
    auto text = base::read_file(master_download_state_file());
    if (!text) return json::object();
    json state = json::parse(*text, nullptr, false);
    if (!state.is_object()) return json::object();
    // A file still marked running while no process holds the lock means its writer stopped before
    // the final write. It is shown as an interrupted run that changed nothing.
    if (state.value("status", "") == "running" && !master_download_lock_held()) {
        state["status"] = "interrupted";
        state["result"] = {
            {"ok", false},
            {"message",
             "The download was interrupted before it finished (the program was closed). Nothing "
             "was changed; pictures already fetched are kept, so starting it again picks up "
             "where it stopped."},
            {"errors", json::array()},
            {"error_count", 0}};
    }
    return state;
}

}  // namespace quorlin::online
