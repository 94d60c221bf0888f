#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/base/regex.hpp"
#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using S = eydl_state;
using R = eydl_download_stop_reason;

class StateRecorder : public IYdl_NotificationClient {
public:
    void state_changed(const std::shared_ptr<Ivideo_downloader>&, eydl_state state) override {
        const std::lock_guard guard(lock_);
        if (states_.empty() || states_.back() != state) {
            states_.push_back(state);
        }
    }
    void info_changed(const std::shared_ptr<Ivideo_downloader>&) override {}
    void progress_changed(const std::shared_ptr<Ivideo_downloader>&) override {}
    std::vector<eydl_state> states() const {
        const std::lock_guard guard(lock_);
        return states_;
    }

private:
    mutable std::mutex lock_;
    std::vector<eydl_state> states_;
};

// The most jobs that were downloading at the same time.
class OverlapCounter : public IYdl_NotificationClient {
public:
    void state_changed(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state) override {
        const std::lock_guard guard(lock_);
        if (state == S::yst_downloading) {
            running_.insert(job.get());
        } else {
            running_.erase(job.get());
        }
        most_ = std::max(most_, static_cast<int>(running_.size()));
    }
    void info_changed(const std::shared_ptr<Ivideo_downloader>&) override {}
    void progress_changed(const std::shared_ptr<Ivideo_downloader>&) override {}
    int most() const {
        const std::lock_guard guard(lock_);
        return most_;
    }

private:
    mutable std::mutex lock_;
    std::set<const Ivideo_downloader*> running_;
    int most_ = 0;
};

// Takes back the jobs of a working folder as the program does at its start.
class CacheCollector : public IMediaDownloaderCacheClient {
public:
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                       const std::shared_ptr<Ivideo_downloader>& download) override {
        jobs.push_back(download);
    }
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs;
};

// The processes that still work on a job's files, wherever they were started.
std::vector<pid_t> runs_naming(const std::string& hash) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto pid = parse_integer<pid_t>(entry.path().filename().string());
        if (pid && *pid != ::getpid() &&
            read_file(entry.path().string() + "/cmdline").value_or("").find(hash + ".") != std::string::npos) {
            found.push_back(*pid);
        }
    }
    return found;
}

// A crash between the moment a piece is whole on disk and the engine's rename (or append) of it: the next run asks
// for the bytes after its end, which the server refuses.
class DriverTest : public ::testing::Test {
protected:
    DriverTest() : site(sandbox) {
        ydl_wrapper::locate_engines(false);
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(sandbox.make_folder("work"));
        repository->set_final_folder(sandbox.make_folder("Videos"));
    }

    std::shared_ptr<Ivideo_downloader> add(std::string_view path, std::string headers = {},
                                           erequest_origin origin = erequest_origin::request_origin_user) {
        TFullRequest request;
        request.url = site.url(path);
        request.headers = std::move(headers);
        request.origin = origin;
        bool created = false;
        auto job = repository->create_downloader(request, created);
        EXPECT_TRUE(created);
        job->register_client(recorder);
        return job;
    }

    static bool settled(const std::shared_ptr<Ivideo_downloader>& job) {
        const S state = job->state();
        // A success state only passes on to the next queue.
        const bool passing = state == S::yst_download_success || state == S::yst_postprocess_success;
        return state == S::yst_finishing || (!is_active_state(state) && !is_queued_state(state) && !passing);
    }

    static S wait_settled(const std::shared_ptr<Ivideo_downloader>& job) {
        const bool done = test::eventually([&] { return settled(job); }, std::chrono::seconds(180));
        if (!done) {
            std::string log;
            for (const TrawLogEntry& line : job->raw_log()) {
                log += line.txt + "\n";
            }
            ADD_FAILURE() << "still " << state_to_text(job->state()) << "\n" << log;
        }
        return job->state();
    }

    // Runs a job to its final file; the states it went through are checked by the caller.
    std::string run_to_file(const std::shared_ptr<Ivideo_downloader>& job) {
        EXPECT_TRUE(job->fetch_info());
        EXPECT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
        EXPECT_TRUE(job->start());
        EXPECT_EQ(wait_settled(job), S::yst_finishing) << job->message();
        EXPECT_TRUE(job->finish({}, false));
        EXPECT_EQ(job->state(), S::yst_done);
        return job->progress().final_fqpath;
    }

    std::string probe(const std::string& path, std::string_view entries) {
        return test::output_of(
            {"ffprobe", "-v", "error", "-show_entries", std::string(entries), "-of", "csv=p=0", path});
    }

    // A new repository that takes back the jobs of the working folder, as the program does at its start.
    std::vector<std::shared_ptr<Ivideo_downloader>> reload(const std::string& work, const std::string& videos,
                                                           bool resume = false) {
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(work);
        repository->set_final_folder(videos);
        repository->set_resume_interrupted(resume);
        auto collector = std::make_shared<CacheCollector>();
        EXPECT_TRUE(repository->load_cache(collector));
        repository->wait_cache_loaded();
        return collector->jobs;
    }
    std::vector<std::shared_ptr<Ivideo_downloader>> reload(bool resume = false) {
        return reload(sandbox.path("work"), sandbox.path("Videos"), resume);
    }

    // An owner of a download in a process of its own, which the test kills as a crash would: this test again, which
    // finds the address in its environment and calls `own_until_killed`.
    std::optional<ChildProcess> start_owner(const std::string& work, const std::string& url) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return ChildProcess::spawn(
            {.arguments = {"env", "ZORV_PIECE_WORK=" + work, "ZORV_PIECE_URL=" + url,
                           std::filesystem::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()},
             .output = STDERR_FILENO});
    }
    static bool is_owner() { return std::getenv("ZORV_PIECE_URL") != nullptr; }
    void own_until_killed() {
        const char* work = std::getenv("ZORV_PIECE_WORK");
        ASSERT_NE(work, nullptr);
        repository->set_working_folder(work);
        TFullRequest request;
        request.url = std::getenv("ZORV_PIECE_URL");
        bool created = false;
        auto job = repository->create_downloader(request, created);
        ASSERT_TRUE(job->fetch_info());
        ASSERT_EQ(wait_settled(job), S::yst_info_avail);
        ASSERT_TRUE(job->start());
        std::this_thread::sleep_for(std::chrono::minutes(3));
    }
    // Kills the owner, and the runs that it left working on the job's files, as the end of the program does.
    void kill_owner(ChildProcess& owner, const std::string& hash);

    test::Sandbox sandbox;
    test::MediaSite site;
    std::shared_ptr<IDownloadRepository> repository;
    std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
};

// No failed answer about the target costs the converted file: a keep without a file to keep, a folder that can't be
// made, a name that is taken; each says why, and the file then goes where the user says.
TEST_F(DriverTest, AMoveThatFailsKeepsTheConvertedFileAndSaysWhy) {
    (void)sandbox.write("Videos/clip.mp4", "not a folder");
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    EXPECT_EQ(job->finish_error(), os_error::success);
    const std::string converted = sandbox.path("work/" + job->url_hash() + ".out");
    const std::optional<std::string> bytes = read_file(converted);
    ASSERT_TRUE(bytes && !bytes->empty());
    const struct {
        std::function<bool()> answer;
        OsError error;
    } cases[] = {
        {[&] { return job->finish({}, false); }, os_error::file_exists},
        {[&] { return job->adopt_existing(sandbox.path("Videos/gone.mp4")); }, os_error::file_exists},
        {[&] { return job->finish(sandbox.path("Videos/clip.mp4/inside.mp4"), false); }, os_error::already_exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_FALSE(c.answer());
        EXPECT_EQ(job->finish_error(), c.error);
        EXPECT_EQ(job->state(), S::yst_finishing);
        EXPECT_EQ(read_file(converted), bytes);
    }
    ASSERT_TRUE(job->finish(sandbox.path("Elsewhere/clip.mp4"), false));
    EXPECT_EQ(job->finish_error(), os_error::success);
    EXPECT_EQ(read_file(sandbox.path("Elsewhere/clip.mp4")), bytes);
    EXPECT_EQ(sandbox.read("Videos/clip.mp4"), "not a folder");
}

TEST_F(DriverTest, FileEndsPlayableThroughTheStatesInOrder) {
    auto job = add("clip.mp4");
    const std::string path = run_to_file(job);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), repository->final_folder());
    EXPECT_EQ(probe(path, "stream=codec_type"), "video\naudio\n");
    EXPECT_EQ(recorder->states(),
              (std::vector<S>{S::yst_info_queue, S::yst_info_fetching, S::yst_info_avail, S::yst_download_queue,
                              S::yst_downloading, S::yst_download_success, S::yst_postprocess_queue,
                              S::yst_postprocessing, S::yst_postprocess_success, S::yst_finishing, S::yst_done}));
    // Another job of the same title replaces the file only when told to; the collision is no error of the job's.
    const TLogEngineGuard log;
    auto twin = add("clip.mp4", "X-Twin:1\r\n");
    ASSERT_TRUE(twin->fetch_info());
    ASSERT_EQ(wait_settled(twin), S::yst_info_avail);
    ASSERT_TRUE(twin->start());
    ASSERT_EQ(wait_settled(twin), S::yst_finishing);
    EXPECT_FALSE(twin->finish({}, false));
    EXPECT_EQ(twin->state(), S::yst_finishing);
    ASSERT_TRUE(twin->log_group());
    for (const ILogEventRef& event : twin->log_group()->child_list()) {
        EXPECT_NE(event->log_type(), LK_ERROR) << event->uid();
    }
    EXPECT_TRUE(twin->finish({}, true));
    EXPECT_EQ(twin->progress().final_fqpath, path);
    // Only the jobs' records remain in the working folder, and they are private.
    for (const auto& entry : std::filesystem::directory_iterator(repository->working_folder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".info") || name.ends_with(".progress") || name.ends_with(".rawlog")) << name;
        EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    }
}

TEST_F(DriverTest, TheLogGroupShowsTheAddressThenTheTitleAndKeepsTheHashAsItsId) {
    const TLogEngineGuard log;
    auto job = add("clip.mp4");
    const ILogGroupRef group = job->log_group();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->group_id(), job->url_hash());
    EXPECT_EQ(group->text(), site.url("clip.mp4"));
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
    const std::string title = job->media_info().title;
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(group->text(), title);
    EXPECT_EQ(group->group_id(), job->url_hash());

    // Taken back from the working folder at the next start, the group shows the title at once.
    const auto jobs = reload();
    ASSERT_EQ(jobs.size(), 1U);
    ASSERT_TRUE(jobs.front()->log_group());
    EXPECT_EQ(jobs.front()->log_group()->text(), title);
}

TEST_F(DriverTest, StreamingFormatsAndAudioEndPlayable) {
    for (std::string_view path : {"hls/master.m3u8", "dash/manifest.mpd", "tone.mp3"}) {
        auto job = add(path);
        const std::string file = run_to_file(job);
        ASSERT_FALSE(file.empty()) << path;
        EXPECT_NE(probe(file, "stream=codec_type").find("audio"), std::string::npos) << path;
    }
}

TEST_F(DriverTest, FailuresGiveTheirReasonAndNoFile) {
    const std::pair<std::string_view, R> cases[] = {
        {"status/404/clip.mp4", R::ydsr_removed_content},
        {"empty.html", R::ydsr_unsupported},
    };
    for (const auto& [path, reason] : cases) {
        auto job = add(path);
        ASSERT_TRUE(job->fetch_info());
        EXPECT_EQ(wait_settled(job), S::yst_info_failed) << path;
        EXPECT_EQ(job->stop_reason(), reason) << path << ": " << job->message();
        EXPECT_FALSE(job->message().empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(repository->final_folder()));
}

TEST_F(DriverTest, MissingSegmentFailsTheDownload) {
    auto job = add("hole/hls/master.m3u8");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    ASSERT_TRUE(job->start());
    EXPECT_EQ(wait_settled(job), S::yst_download_failed) << job->message();
    EXPECT_EQ(job->stop_reason(), R::ydsr_removed_content);
    EXPECT_TRUE(std::filesystem::is_empty(repository->final_folder()));
}

TEST_F(DriverTest, HeaderReachesTheSiteAndRangeIsDropped) {
    auto job = add("referer/clip.mp4", "Referer:http://127.0.0.1/\r\nRange:bytes=0-999\r\n");
    const std::string path = run_to_file(job);
    EXPECT_EQ(std::filesystem::file_size(path) > 10'000, true);
    EXPECT_NE(probe(path, "format=duration").substr(0, 1), "0");
}

TEST_F(DriverTest, CookieFileOpensTheSite) {
    const std::string cookies =
        sandbox.write("cookies.txt", "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts3cret\n");
    TCredential credential;
    credential.friendly_name = "local";
    credential.match_string = "127\\.0\\.0\\.1";
    credential.credential_type = ECredentialType::ct_cookies_from_file;
    credential.cookies_file = cookies;
    repository->add_credential(credential, true);
    auto job = add("cookie/clip.mp4");
    EXPECT_EQ(job->get_credential().friendly_name, "local");
    EXPECT_FALSE(run_to_file(job).empty());
}

TEST_F(DriverTest, PasswordStaysOutOfFilesAndLogs) {
    TCredential credential;
    credential.friendly_name = "auth";
    credential.match_string = "/auth/";
    credential.credential_type = ECredentialType::ct_username_password;
    credential.username = "alice";
    credential.password = repository->encrypt_str("s3cret");
    repository->add_credential(credential, true);
    // The engine takes no password for a plain file: the run shows where the secret travels, not that it works.
    auto job = add("clip.mp4");
    EXPECT_FALSE(run_to_file(job).empty()) << job->message();
    for (const auto& entry : std::filesystem::directory_iterator(repository->working_folder())) {
        EXPECT_EQ(read_file(entry.path().string()).value_or("").find("s3cret"), std::string::npos) << entry.path();
    }
    for (const TrawLogEntry& line : job->raw_log()) {
        EXPECT_EQ(line.txt.find("s3cret"), std::string::npos) << line.txt;
    }
}

TEST_F(DriverTest, StoppedDownloadResumesAfterReload) {
    auto job = add("slow/big.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    ASSERT_TRUE(job->start());
    ASSERT_TRUE(test::eventually([&] { return job->progress().ydl_progress.downloaded_bytes > 200'000; }));
    EXPECT_EQ(job->stop(), eydl_stop_result::ysr_stop_cooperative);
    ASSERT_EQ(wait_settled(job), S::yst_download_stopped);
    const std::string hash = job->url_hash();
    job.reset();
    repository.reset();

    // Stopped by the user, it waits for a start, also where interrupted downloads go on by themselves.
    const auto reloaded = reload(true);
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    EXPECT_EQ(job->url_hash(), hash);
    EXPECT_EQ(job->state(), S::yst_download_stopped);
    // It reads as far as it came, not "stopped at 0 %".
    EXPECT_GT(job->progress().progress_percent(), 0.0F);
    EXPECT_LT(job->progress().progress_percent(), 100.0F);
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    ASSERT_TRUE(job->finish({}, false));
    EXPECT_NE(site.requests().find(" 206 bytes="), std::string::npos);
    EXPECT_EQ(test::output_of({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", job->progress().final_fqpath}),
              "200\n");
}

TEST_F(DriverTest, PlaylistsGiveOneFilePerDistinctEntry) {
    repository->set_limits(4, 1, 1);
    for (std::string_view path : {"feed.xml", "two.html"}) {
        auto job = add(path);
        job->set_user_wanted(true);
        ASSERT_TRUE(job->fetch_info());
        ASSERT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
        ASSERT_TRUE(job->is_playlist()) << path;
        const auto children = job->children();
        ASSERT_EQ(children.size(), 2u) << path;
        auto overlap = std::make_shared<OverlapCounter>();
        for (const auto& child : children) {
            child->register_client(overlap);
        }
        ASSERT_TRUE(job->start());
        std::set<std::string> sums;
        for (const auto& child : children) {
            EXPECT_TRUE(child->is_owned());
            // An entry may fetch its own information before its download, so it passes through idle states.
            (void)test::eventually(
                [&] {
                    const S state = child->state();
                    return state == S::yst_finishing || is_error_state(state);
                },
                std::chrono::seconds(180));
            ASSERT_EQ(child->state(), S::yst_finishing) << child->message();
            ASSERT_TRUE(child->finish({}, false));
            sums.insert(test::output_of({"sha1sum", child->progress().final_fqpath}).substr(0, 40));
        }
        EXPECT_EQ(sums.size(), 2u) << path;
        EXPECT_EQ(job->state(), S::yst_done);
        EXPECT_EQ(overlap->most(), 1);
        for (const auto& child : children) {
            repository->remove(child);
        }
    }
}

// The radar's find of a page with two videos is a playlist whose entries start like those of a typed address.
TEST_F(DriverTest, RadarPageWithTwoVideosIsAPlaylistThatStarts) {
    auto page = add("two.html", "Referer: " + site.url("") + "\r\n", erequest_origin::request_origin_radar);
    ASSERT_TRUE(page->fetch_info());
    ASSERT_EQ(wait_settled(page), S::yst_info_avail) << page->message();
    ASSERT_TRUE(page->is_playlist());
    const auto children = page->children();
    ASSERT_EQ(children.size(), 2u);
    ASSERT_TRUE(page->start());
    for (const auto& child : children) {
        EXPECT_TRUE(child->full_request().from_radar());
        EXPECT_TRUE(test::eventually([&] { return child->state() != S::yst_ready; }, std::chrono::seconds(60)));
        (void)child->stop();
    }
    // Their runs end before the test does: a run still reading the engine's output would outlive the process's
    // statics.
    for (const auto& child : children) {
        EXPECT_FALSE(is_active_state(wait_settled(child))) << child->message();
    }
}

TEST_F(DriverTest, HostileTitleAndFolderStayInside) {
    repository->set_working_folder(sandbox.make_folder("work | 100% %(id)s"));
    auto job = add("hostile.html");
    const std::string path = run_to_file(job);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), repository->final_folder());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(repository->final_folder()),
                            std::filesystem::directory_iterator()),
              1);
    const std::string hash = job->url_hash();
    job.reset();
    repository = ydl_wrapper::get_download_repository(false);
    repository->set_working_folder(sandbox.path("work | 100% %(id)s"));
    class One : public IMediaDownloaderCacheClient {
    public:
        void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
        void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                           const std::shared_ptr<Ivideo_downloader>& download) override {
            state = download->state();
        }
        void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
        S state = S::yst_ready;
    };
    auto one = std::make_shared<One>();
    ASSERT_TRUE(repository->load_cache(one));
    repository->wait_cache_loaded();
    EXPECT_EQ(one->state, S::yst_done);
}

// The list comes back in the order in which its jobs were made, whatever their keys, and keeps it at every start.
TEST_F(DriverTest, JobsComeBackInTheOrderTheyWereMade) {
    std::vector<std::string> made;
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs;
    for (int index = 0; index < 10; ++index) {
        jobs.push_back(add("missing/" + std::to_string(index) + ".mp4"));
        made.push_back(jobs.back()->full_request().url);
        ASSERT_TRUE(jobs.back()->fetch_info());
    }
    for (const auto& job : jobs) {
        (void)wait_settled(job);
    }
    jobs.clear();
    for (int start = 0; start < 2; ++start) {
        std::vector<std::string> order;
        for (const auto& job : reload()) {
            order.push_back(job->full_request().url);
        }
        EXPECT_EQ(order, made) << "start " << start;
    }
}

TEST_F(DriverTest, AChosenFileNameNamesTheSavedFileAndSurvivesAReload) {
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
    ASSERT_TRUE(job->set_final_name("  My clip / take 2  "));
    const std::string hash = job->url_hash();
    job.reset();

    const auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1U);
    job = reloaded.front();
    EXPECT_EQ(job->url_hash(), hash);
    EXPECT_EQ(job->progress().final_name, "My clip / take 2");
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    EXPECT_TRUE(job->finish({}, false));
    const std::filesystem::path saved = job->progress().final_fqpath;
    // The name is the user's, the folder and the extension the job's; a "/" never leaves the folder.
    EXPECT_EQ(saved.parent_path(), repository->final_folder());
    EXPECT_TRUE(saved.filename().string().starts_with("My clip ")) << saved;
    EXPECT_EQ(saved.extension(), ".mp4");
    EXPECT_EQ(probe(saved, "stream=codec_type"), "video\naudio\n");
    EXPECT_EQ(job->final_video_name(), saved.filename().string());
}

TEST_F(DriverTest, ProfilesGiveTheirCodecs) {
    const std::pair<etarget_container, std::string_view> cases[] = {
        {etarget_container::tgc_mkv, "vp9\nopus\n"},
        {etarget_container::tgc_mp4, "hevc\naac\n"},
        {etarget_container::tgc_mov, "h264\naac\n"},
        {etarget_container::tgc_mp3, "mp3\n"},
    };
    for (const auto& [container, codecs] : cases) {
        TConvertBloc conversion;
        conversion.set_target(container);
        auto job = add("clip.webm");
        ASSERT_TRUE(job->set_conversion(conversion));
        const std::string path = run_to_file(job);
        ASSERT_FALSE(path.empty()) << codecs;
        EXPECT_EQ(probe(path, "stream=codec_name"), codecs) << path;
        repository->remove(job);
    }
}

TEST_F(DriverTest, NormalisedSoundMeasuresTheTarget) {
    TConvertBloc conversion;
    conversion.audio_loudness = "-af loudnorm=I=-16:TP=-1.5:LRA=11 -ar 48000";
    auto job = add("big.mp4");
    ASSERT_TRUE(job->set_conversion(conversion));
    const std::string path = run_to_file(job);
    ASSERT_FALSE(path.empty());
    const std::string report = test::python_output(
        "import subprocess,sys,re\n"
        "r=subprocess.run(['ffmpeg','-nostdin','-hide_banner','-i',sys.argv[1],'-af','ebur128','-f','null','-'],"
        "capture_output=True,text=True).stderr\n"
        "print(re.findall(r'I:\\s+(-?[0-9.]+) LUFS',r)[-1])",
        {path});
    EXPECT_NEAR(std::stod(report), -16.0, 1.0);
}

// The owning process is killed at random moments of the download and of the conversion; each later owner takes the
// job back from the working folder and goes on. The owner is this test program run again.
TEST_F(DriverTest, KilledOwnerLeavesNoCutFileAndTheJobEndsWhole) {
    auto take_back = [&](const std::string& work, const std::string& videos, const std::string& url) {
        const auto reloaded = reload(work, videos);
        if (!reloaded.empty()) {
            return reloaded.front();
        }
        TFullRequest request;
        request.url = url;
        bool created = false;
        return repository->create_downloader(request, created);
    };
    auto run_to_done = [&](const std::shared_ptr<Ivideo_downloader>& job) {
        if (job->state() != S::yst_done) {
            job->register_client(recorder);
            const S taken = job->state();
            // A converted job comes back finishing: only its move is left.
            EXPECT_TRUE(taken == S::yst_finishing || job->start()) << state_to_text(job->state());
            // A job started without its information passes through `yst_info_avail` on its way to the download.
            S settled_state = wait_settled(job);
            if (settled_state == S::yst_info_avail && taken == S::yst_ready) {
                (void)test::eventually([&] { return job->state() != S::yst_info_avail; }, std::chrono::seconds(10));
                settled_state = wait_settled(job);
            }
            std::string log = "taken back as " + state_to_text(taken) + ", then";
            for (const S state : recorder->states()) {
                log += " " + state_to_text(state);
            }
            log += "\n";
            for (const TrawLogEntry& line : job->raw_log()) {
                log += line.txt + "\n";
            }
            EXPECT_EQ(settled_state, S::yst_finishing) << job->message() << "\n" << log;
            EXPECT_TRUE(job->finish({}, false));
        }
        return job->progress().final_fqpath;
    };
    if (const char* work = std::getenv("ZORV_OWNER_WORK")) {
        const auto variable = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        run_to_done(take_back(work, variable("ZORV_OWNER_FINAL"), variable("ZORV_OWNER_URL")));
        return;
    }

    const std::string work = sandbox.path("work");
    const std::string videos = sandbox.path("Videos");
    const std::string url = site.url("slow/big.mp4");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto frames = [](const std::string& path) {
        return test::output_of({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path});
    };
    auto part_bytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            if (entry.path().string().ends_with(".part")) {
                bytes += entry.file_size();
            }
        }
        return bytes;
    };
    auto has_out = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            if (entry.path().string().ends_with(".out")) {
                return true;
            }
        }
        return false;
    };
    const std::uintmax_t threshold = std::uniform_int_distribution<std::uintmax_t>(50'000, 1'500'000)(random);
    const std::vector<std::function<bool()>> moments{[&] { return part_bytes() > threshold; }, has_out};
    repository.reset();
    for (const auto& moment : moments) {
        std::optional<ChildProcess> owner = ChildProcess::spawn(
            {.arguments = {"env", "ZORV_OWNER_WORK=" + work, "ZORV_OWNER_URL=" + url, "ZORV_OWNER_FINAL=" + videos,
                           self, "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()},
             .output = STDERR_FILENO});
        ASSERT_TRUE(owner.has_value());
        const bool reached = test::eventually(moment, std::chrono::seconds(120));
        EXPECT_TRUE(reached);
        ::kill(owner->id(), SIGKILL);
        (void)owner->wait();
        for (const auto& entry : std::filesystem::directory_iterator(videos)) {
            EXPECT_EQ(frames(entry.path().string()), "200\n") << "a cut file reached the target folder";
        }
    }

    auto job = take_back(work, videos, url);
    const std::string final_path = run_to_done(job);
    ASSERT_FALSE(final_path.empty());
    // No engine or FFmpeg of a killed owner goes on with the job's files.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = read_file(entry.path().string() + "/cmdline").value_or("");
        EXPECT_EQ(cmdline.find(job->url_hash() + "."), std::string::npos) << cmdline;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(videos), std::filesystem::directory_iterator{}), 1);
    EXPECT_EQ(frames(final_path), "200\n");
}

TEST_F(DriverTest, ExpiredAutomaticCaptionsGetFreshInformation) {
    auto job = add("page.html");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    const std::string info_path = repository->working_folder() + "/" + job->url_hash() + ".info";
    const std::weak_ptr<Ivideo_downloader> gone = job;
    job.reset();
    repository.reset();
    ASSERT_TRUE(test::eventually([&] { return gone.expired(); }));
    // The stored information names a caption whose address expired long ago.
    auto stored = parse_json(*read_file(info_path));
    JsonArray variants{JsonObject{{"ext", "vtt"}, {"url", site.url("en.vtt?expire=1")}, {"name", "English"}}};
    stored->as_object()["automatic_captions"] = JsonObject{{"en", variants}};
    ASSERT_EQ(replace_file(info_path, bytes_of(write_json(*stored)), 0600), 0u);

    repository = ydl_wrapper::get_download_repository(false);
    repository->set_working_folder(sandbox.path("work"));
    repository->set_final_folder(sandbox.path("Videos"));
    repository->set_automatic_subtitles(true);
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    ASSERT_EQ(collector->jobs.size(), 1u);
    job = collector->jobs.front();
    ASSERT_TRUE(job->set_subtitles_wanted("auto-en"));
    auto page_requests = [&] {
        const std::string log = site.requests();
        std::size_t count = 0;
        for (std::size_t at = log.find("GET /page.html"); at != std::string::npos;
             at = log.find("GET /page.html", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t before = page_requests();
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    EXPECT_EQ(page_requests(), before + 1);
    EXPECT_EQ(site.requests().find("expire="), std::string::npos) << "the expired address was asked for";
    // The page has no automatic captions now: the stored information says so and keeps the rest.
    auto refreshed = parse_json(*read_file(info_path));
    EXPECT_TRUE(JsonView(*refreshed)["automatic_captions"].object().empty());
    EXPECT_FALSE(JsonView(*refreshed)["formats"].array().empty());
    EXPECT_TRUE(job->finish({}, false));
}

// A stream without an end, whose information says that it is live: the engine records it through FFmpeg until it is
// stopped, and the file recorded so far is converted and kept. The playlist gains a segment every second and shows
// the last three, as a live server's does.
TEST_F(DriverTest, StoppedLiveStreamIsConvertedAndCounted) {
    const std::string vod = *read_file(site.file("hls/r1.m3u8"));
    std::vector<std::string> segments;
    for (std::string_view line : split(vod, "\n", EmptyPieces::drop)) {
        if (line.starts_with("r1_")) {
            segments.emplace_back("hls/" + std::string(line));
        }
    }
    ASSERT_GE(segments.size(), 3u);
    auto write_playlist = [&](std::size_t sequence) {
        std::string text =
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) +
            "\n#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(sequence / segments.size()) + "\n";
        for (std::size_t n = sequence; n < sequence + 3; ++n) {
            if (n % segments.size() == 0 && n != sequence) {
                text += "#EXT-X-DISCONTINUITY\n";
            }
            text += "#EXTINF:1.000000,\n" + segments[n % segments.size()] + "\n";
        }
        static_cast<void>(replace_file(site.file("live.m3u8"), bytes_of(text), 0644));
    };
    write_playlist(0);
    std::atomic<bool> on_air = true;
    std::thread server([&] {
        for (std::size_t sequence = 1; on_air; ++sequence) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            write_playlist(sequence);
        }
    });
    const ScopeExit off_air([&] {
        on_air = false;
        server.join();
    });
    auto job = add("live.m3u8");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
    const std::string info_path = repository->working_folder() + "/" + job->url_hash() + ".info";
    const std::weak_ptr<Ivideo_downloader> gone = job;
    job.reset();
    repository.reset();
    ASSERT_TRUE(test::eventually([&] { return gone.expired(); }));
    auto stored = parse_json(*read_file(info_path));
    stored->as_object()["is_live"] = true;
    ASSERT_EQ(replace_file(info_path, bytes_of(write_json(*stored)), 0600), 0u);

    const auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    job->register_client(recorder);
    ASSERT_TRUE(job->start());
    // Some seconds of the stream have come through.
    ASSERT_TRUE(test::eventually([&] {
        const std::string log = site.requests();
        std::size_t count = 0;
        for (std::size_t at = log.find(".ts "); at != std::string::npos; at = log.find(".ts ", at + 1)) {
            ++count;
        }
        return count >= 6 && job->state() == S::yst_downloading;
    })) << site.requests();
    EXPECT_EQ(job->stop(), eydl_stop_result::ysr_stop_cooperative);
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << [&] {
        std::string log;
        for (const TrawLogEntry& line : job->raw_log()) {
            log += line.txt + "\n";
        }
        return log;
    }();
    EXPECT_EQ(job->progress().live_iteration, 1);
    EXPECT_TRUE(job->progress().live_stream);
    ASSERT_TRUE(job->finish({}, false));
    const std::string path = job->progress().final_fqpath;
    EXPECT_EQ(probe(path, "stream=codec_type"), "video\naudio\n");
    EXPECT_GT(std::stod(probe(path, "format=duration")), 1.0);
}

// The working folder is a small tmpfs of a private mount namespace: the test runs itself again inside one.
TEST_F(DriverTest, FullDiskGivesAnInputOutputErrorAndKeepsThePartialFile) {
    const char* small = std::getenv("ZORV_FULL_DISK_FOLDER");
    if (small == nullptr) {
        const std::string done = sandbox.path("full-disk-done");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        test::output_of(
            {"unshare", "--mount", "--propagation", "private", "sh", "-c",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one script, split for reading
             "mount -t tmpfs -o size=1m,mode=0700 zorv-small \"$1\" && "
             "ZORV_FULL_DISK_FOLDER=\"$1\" ZORV_FULL_DISK_DONE=\"$2\" exec \"$3\" --gtest_filter=\"$4\" 1>&2",
             "sh", sandbox.make_folder("small"), done, std::filesystem::read_symlink("/proc/self/exe"),
             std::string(info->test_suite_name()) + "." + info->name()});
        EXPECT_TRUE(std::filesystem::exists(done));
        return;
    }
    repository->set_working_folder(small);
    auto job = add("big.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
    ASSERT_TRUE(job->start());
    EXPECT_EQ(wait_settled(job), S::yst_access_error) << job->message();
    EXPECT_EQ(job->stop_reason(), R::ydsr_io_error) << job->message();
    std::uintmax_t partial = 0;
    for (const auto& entry : std::filesystem::directory_iterator(small)) {
        if (entry.path().string().ends_with(".part")) {
            partial += entry.file_size();
        }
    }
    EXPECT_GT(partial, 100'000u);
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path("Videos")));
    std::ofstream(std::getenv("ZORV_FULL_DISK_DONE")) << "done\n";
}

TEST_F(DriverTest, ClosedGateFailsAndReopenedGateSucceedsOnARetry) {
    auto job = add("gate/clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    sandbox.write("closed-marker", "");
    const std::string closed = site.file("closed");
    std::filesystem::copy_file(sandbox.path("closed-marker"), closed);
    ASSERT_TRUE(job->start());
    EXPECT_EQ(wait_settled(job), S::yst_download_failed);
    EXPECT_EQ(job->stop_reason(), R::ydsr_auth_error);

    ASSERT_TRUE(job->start());
    ASSERT_TRUE(test::eventually([&] { return site.requests().find("403") != std::string::npos; }));
    std::filesystem::remove(closed);
    EXPECT_EQ(wait_settled(job), S::yst_finishing) << job->message();
}

TEST_F(DriverTest, StopDuringConversionLeavesNoFinalFile) {
    TConvertBloc conversion;
    conversion.set_target(etarget_container::tgc_mp4);  // HEVC encoding takes a while
    auto job = add("big.mp4");
    ASSERT_TRUE(job->set_conversion(conversion));
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    ASSERT_TRUE(job->start());
    ASSERT_TRUE(test::eventually([&] { return job->state() == S::yst_postprocessing; }));
    EXPECT_NE(job->stop(), eydl_stop_result::ysr_nothing_to_stop);
    EXPECT_EQ(wait_settled(job), S::yst_postprocess_stopped);
    EXPECT_FALSE(job->finish({}, false));
    EXPECT_TRUE(std::filesystem::is_empty(repository->final_folder()));
    EXPECT_FALSE(std::filesystem::exists(repository->working_folder() + "/" + job->url_hash() + ".out"));
}

// The owner of a run died with it still running: a reload ends that run before the job may run again, and leaves a
// process alone whose command line does not name the job.
TEST_F(DriverTest, ReloadEndsALeftOverRunOfTheJob) {
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    const std::string hash = job->url_hash();
    const std::string work = repository->working_folder();
    // Once the job is gone, nothing of this process writes its files any more.
    const std::weak_ptr<Ivideo_downloader> gone = job;
    job.reset();
    repository.reset();
    ASSERT_TRUE(test::eventually([&] { return gone.expired(); }));

    // The interpreter itself, not a launcher that execs it: a command line read between two execs is empty, and the
    // reload would take the sleeper for a stranger.
    const std::string python{
        trim(test::output_of({"python3", "-c", "import os, sys; print(os.path.realpath(sys.executable))"}))};
    auto start_sleeper = [&](const std::string& name) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::execl(python.c_str(), "python3", "-c", "import time; time.sleep(60)", name.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    };
    const pid_t ours = start_sleeper(hash + ".info");
    const pid_t stranger = start_sleeper("other.info");
    ASSERT_TRUE(test::eventually([&] {
        const std::string process_folder = "/proc/" + std::to_string(ours);
        return read_file(process_folder + "/cmdline").value_or("").find(hash) != std::string::npos;
    }));
    for (const pid_t pid : {ours, stranger}) {
        std::string progress_path = work;
        progress_path.append("/").append(hash).append(".progress");
        auto object = parse_json(*read_file(progress_path));
        object->as_object()["run_pid"] = pid;
        ASSERT_EQ(replace_file(progress_path, bytes_of(write_json(*object)), 0600), 0u);
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(work);
        class Ignore : public IMediaDownloaderCacheClient {
        public:
            void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
            void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                               const std::shared_ptr<Ivideo_downloader>&) override {}
            void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
        };
        const std::string written = read_file(progress_path).value_or("(none)");
        ASSERT_TRUE(repository->load_cache(std::make_shared<Ignore>()));
        repository->wait_cache_loaded();
        int status = 0;
        if (pid == ours) {
            const std::string loaded = read_file(progress_path).value_or("(none)");
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status)) << "before the reload: " << written << "\nafter it: " << loaded
                                             << "\njobs: " << repository->jobs().size();
        } else {
            EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // An engine that ended with its owner leaves its FFmpeg alone in the group that the engine led.
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setsid();
        if (::fork() == 0) {
            ::execl(python.c_str(), "python3", "-c", "import time; time.sleep(60)", (hash + ".f1.mp4").c_str(),
                    nullptr);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    std::optional<pid_t> orphan;
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string stat = read_file(entry.path().string() + "/stat").value_or("");
            if (read_file(entry.path().string() + "/cmdline").value_or("").find(hash + ".f1.mp4") !=
                    std::string::npos &&
                stat.find(") S ") != std::string::npos) {
                orphan = parse_integer<pid_t>(entry.path().filename().string());
                return true;
            }
        }
        return false;
    }));
    const Descriptor orphan_handle = open_process(*orphan);
    ASSERT_TRUE(orphan_handle);
    std::string progress_path = work + "/" + hash + ".progress";
    auto object = parse_json(*read_file(progress_path));
    object->as_object()["run_pid"] = leader;
    ASSERT_EQ(replace_file(progress_path, bytes_of(write_json(*object)), 0600), 0u);
    repository = ydl_wrapper::get_download_repository(false);
    repository->set_working_folder(work);
    (void)reload(work, sandbox.path("Videos"));
    EXPECT_TRUE(wait_readable(orphan_handle.get(), std::chrono::seconds(5)));
    (void)signal_process(orphan_handle.get(), SIGKILL);
}

TEST_F(DriverTest, PageGivesItsSubtitleAndCover) {
    auto job = add("page.html");
    ASSERT_TRUE(job->set_subtitles_wanted("fr"));
    const std::string path = run_to_file(job);
    ASSERT_FALSE(path.empty()) << job->message();
    EXPECT_EQ(probe(path, "stream=codec_type,codec_name"), "h264,video\naac,audio\nmov_text,subtitle\nmjpeg,video\n");
    EXPECT_EQ(probe(path, "stream_tags=language"), "und\nund\nfra\n\n");

    // The cover outlives the conversion for the download list, is kept across a reload, and goes with the job.
    const std::string cover = job->progress().thumbnail_fqpath;
    ASSERT_FALSE(cover.empty());
    EXPECT_EQ(probe(cover, "stream=codec_name"), "mjpeg\n");
    job.reset();
    auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded.front()->progress().thumbnail_fqpath, cover);
    EXPECT_TRUE(repository->remove(reloaded.front()));
    EXPECT_FALSE(std::filesystem::exists(cover));
}

TEST_F(DriverTest, QueuedJobRefusesChangesAndStopsBeforeItsStart) {
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    repository->set_blocked(true);
    ASSERT_TRUE(job->start());
    EXPECT_EQ(job->state(), S::yst_download_queue);
    EXPECT_FALSE(job->update_credentials(TCredential()));
    EXPECT_FALSE(job->set_user_format("best"));
    EXPECT_FALSE(job->set_final_name("x"));
    EXPECT_EQ(job->stop(), eydl_stop_result::ysr_stop_cooperative);
    EXPECT_EQ(job->state(), S::yst_download_stopped);
    EXPECT_TRUE(job->update_credentials(TCredential()));
    repository->set_blocked(false);
    EXPECT_EQ(job->stop(), eydl_stop_result::ysr_nothing_to_stop);

    // Removing the job takes its work files, never a final file.
    const std::string hash = job->url_hash();
    EXPECT_TRUE(repository->remove(job));
    for (const auto& entry : std::filesystem::directory_iterator(repository->working_folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(hash)) << entry.path();
    }
}

// A run waiting in a queue holds its job: the job ends all the same when it is removed, and with the repository.
TEST_F(DriverTest, AQueuedJobIsFreedWhenRemovedAndWithItsRepository) {
    repository->set_blocked(true);
    auto removed = add("clip.mp4");
    auto kept = add("page.html");
    ASSERT_TRUE(removed->fetch_info());
    ASSERT_TRUE(kept->fetch_info());
    ASSERT_EQ(kept->state(), S::yst_info_queue);
    const std::weak_ptr<Ivideo_downloader> removed_weak = removed;
    const std::weak_ptr<Ivideo_downloader> kept_weak = kept;

    EXPECT_TRUE(repository->remove(removed));
    removed.reset();
    EXPECT_TRUE(removed_weak.expired());

    kept.reset();
    EXPECT_FALSE(kept_weak.expired());  // the repository still lists it
    repository.reset();
    EXPECT_TRUE(kept_weak.expired());
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// A start without information goes from the information run straight to the download queue: a client that heard
// "information available" in between could start the job again. A target choice cancelled after the conversion
// keeps the converted file, and the next start only asks for the target again.
TEST_F(DriverTest, StartWithoutInformationAndCancelledTarget) {
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    EXPECT_TRUE(test::eventually([&] { return recorder->states().back() == S::yst_finishing; }));
    EXPECT_EQ(recorder->states(),
              (std::vector<S>{S::yst_info_queue, S::yst_info_fetching, S::yst_download_queue, S::yst_downloading,
                              S::yst_download_success, S::yst_postprocess_queue, S::yst_postprocessing,
                              S::yst_postprocess_success, S::yst_finishing}));
    EXPECT_GT(job->progress().start_time, 0);  // of the conversion run, the last one
    ASSERT_TRUE(job->cancel_finish());
    EXPECT_EQ(job->state(), S::yst_postprocess_stopped);
    EXPECT_EQ(job->progress().progress_percent(), 100.0F);
    const std::size_t runs = job->raw_log().size();
    ASSERT_TRUE(job->start());
    EXPECT_EQ(job->state(), S::yst_finishing);
    EXPECT_EQ(job->raw_log().size(), runs);  // no run was started again

    // So does a reload after a cancelled choice: the converted file is offered again, nothing is fetched again.
    ASSERT_TRUE(job->cancel_finish());
    job.reset();
    auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    EXPECT_EQ(job->state(), S::yst_postprocess_stopped);
    EXPECT_EQ(job->progress().progress_percent(), 100.0F);
    const std::size_t reloaded_runs = job->raw_log().size();
    ASSERT_TRUE(job->start());
    EXPECT_EQ(job->state(), S::yst_finishing);
    EXPECT_EQ(job->raw_log().size(), reloaded_runs);
    ASSERT_TRUE(job->finish({}, false));
    EXPECT_EQ(probe(job->progress().final_fqpath, "stream=codec_type"), "video\naudio\n");
}

// A stop while the cover is fetched for the conversion (here from a server that never sends it) is not lost: no
// conversion runs, and the job is stopped with no converted file.
TEST_F(DriverTest, StopWhileTheCoverIsFetchedStopsBeforeTheConversion) {
    const test::HttpPeer peer(sandbox);
    peer.write("cover.jpg", "not sent");
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    const std::string info_path = repository->working_folder() + "/" + job->url_hash() + ".info";
    auto stored = parse_json(*read_file(info_path));
    stored->as_object()["thumbnail"] = peer.url("silent/cover.jpg");
    stored->as_object().erase("thumbnails");
    ASSERT_EQ(replace_file(info_path, bytes_of(write_json(*stored)), 0600), 0u);
    job.reset();
    const auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    ASSERT_TRUE(job->start());
    ASSERT_TRUE(test::eventually([&] { return peer.requests().find("GET /silent/cover.jpg") != std::string::npos; },
                                 std::chrono::seconds(120)));
    EXPECT_EQ(job->state(), S::yst_postprocess_queue);
    EXPECT_EQ(job->stop(), eydl_stop_result::ysr_stop_cooperative);
    EXPECT_EQ(wait_settled(job), S::yst_postprocess_stopped);
    EXPECT_EQ(job->stop_reason(), R::ydsr_user_stopped);
    for (const TrawLogEntry& line : job->raw_log()) {
        EXPECT_EQ(line.source == elog_source::source_ffmpeg, false) << line.txt;
    }
    EXPECT_FALSE(std::filesystem::exists(repository->working_folder() + "/" + job->url_hash() + ".out"));
}

// The entries of a playlist started without information are started, never the playlist itself; after a reload
// the playlist comes back with its entries, reported before them, whether they had files or not.
TEST_F(DriverTest, PlaylistStartedWithoutInformationAndReloaded) {
    auto page = add("two.html");
    ASSERT_TRUE(page->start());
    EXPECT_TRUE(test::eventually([&] { return page->children().size() == 2; }, std::chrono::seconds(60)));
    const auto finish_entries = [&](const std::shared_ptr<Ivideo_downloader>& playlist) {
        for (const auto& child : playlist->children()) {
            // An entry passes through idle states before its download.
            (void)test::eventually([&] { return child->state() == S::yst_finishing || is_error_state(child->state()); },
                                   std::chrono::seconds(180));
            ASSERT_EQ(child->state(), S::yst_finishing) << child->message();
            ASSERT_TRUE(child->finish({}, true));
        }
    };
    finish_entries(page);
    EXPECT_EQ(page->state(), S::yst_done);
    for (const S state : recorder->states()) {
        EXPECT_FALSE(state == S::yst_download_queue || state == S::yst_downloading) << state_to_text(state);
    }
    auto feed = add("feed.xml");
    ASSERT_TRUE(feed->fetch_info());
    ASSERT_EQ(wait_settled(feed), S::yst_info_avail);
    const std::string page_hash = page->url_hash();
    const std::string feed_hash = feed->url_hash();
    page.reset();
    feed.reset();

    const auto jobs = reload();
    ASSERT_EQ(jobs.size(), 6u);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i]->url_hash() != page_hash && jobs[i]->url_hash() != feed_hash) {
            continue;
        }
        const auto children = jobs[i]->children();
        ASSERT_EQ(children.size(), 2u);
        ASSERT_LE(i + 2, jobs.size() - 1);
        EXPECT_EQ(jobs[i + 1], children[0]);
        EXPECT_EQ(jobs[i + 2], children[1]);
        const S expected = jobs[i]->url_hash() == page_hash ? S::yst_done : S::yst_ready;
        EXPECT_EQ(jobs[i]->state(), expected == S::yst_done ? S::yst_done : S::yst_info_avail);
        for (const auto& child : children) {
            EXPECT_TRUE(child->is_owned());
            EXPECT_EQ(child->state(), expected);
        }
        if (expected == S::yst_ready) {
            ASSERT_TRUE(jobs[i]->start());
            finish_entries(jobs[i]);
            EXPECT_EQ(jobs[i]->state(), S::yst_done);
        }
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A page that could not be read never gets an "H.info": after a restart its row is there, failed as before, and its
// Retry asks the site again. Removed, it leaves none of its files in the working folder.
TEST_F(DriverTest, FailedPageComesBackFailedRetriesAndLeavesNothingWhenRemoved) {
    auto job = add("status/404/x");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_failed);
    const R reason = job->stop_reason();
    const std::string message = job->message();
    const std::string hash = job->url_hash();
    job.reset();

    const auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    EXPECT_EQ(job->url_hash(), hash);
    EXPECT_EQ(job->state(), S::yst_info_failed);
    EXPECT_EQ(job->stop_reason(), reason);
    EXPECT_EQ(job->message(), message);
    EXPECT_EQ(job->full_request().url, site.url("status/404/x"));

    const std::size_t asked = count_of(site.requests(), "/status/404/x");
    ASSERT_GT(asked, 0u);
    auto again = std::make_shared<StateRecorder>();
    job->register_client(again);
    ASSERT_TRUE(job->start() || job->fetch_info());  // what the row's Retry does
    EXPECT_EQ(wait_settled(job), S::yst_info_failed);
    const std::vector<S> states = again->states();
    EXPECT_NE(std::find(states.begin(), states.end(), S::yst_info_fetching), states.end());
    EXPECT_GT(count_of(site.requests(), "/status/404/x"), asked);
    EXPECT_EQ(job->stop_reason(), reason);

    EXPECT_TRUE(repository->remove(job));
    EXPECT_TRUE(std::filesystem::is_empty(repository->working_folder()));
    EXPECT_TRUE(reload().empty());
}

// A job still waiting for its information when the program ended waits again after the restart and gets it.
TEST_F(DriverTest, JobWaitingForItsInformationAsksAgainAfterAReload) {
    repository->set_blocked(true);
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(job->state(), S::yst_info_queue);
    job.reset();

    const auto reloaded = reload();
    ASSERT_EQ(reloaded.size(), 1u);
    job = reloaded.front();
    EXPECT_EQ(wait_settled(job), S::yst_info_avail) << job->message();
    EXPECT_FALSE(job->media_info().title.empty());
}

void DriverTest::kill_owner(ChildProcess& owner, const std::string& hash) {
    ::kill(owner.id(), SIGKILL);
    (void)owner.wait();
    for (const pid_t pid : runs_naming(hash)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(test::eventually([&] { return runs_naming(hash).empty(); }));
}

TEST_F(DriverTest, APieceLeftWholeByAKillFinishesAtTheNextStart) {
    if (is_owner()) {
        own_until_killed();
        return;
    }
    struct Case {
        std::string_view path;
        std::string_view frames;
        // The piece that the kill leaves whole, as a pattern of the job's files, and the site's file that it is.
        std::function<std::optional<std::string>(const std::string& name)> source;
    };
    const Regex fragment(R"(\.f(\d+)\.\w+\.part-Frag(\d+)\.part$)");
    const std::vector<Case> cases{
        {"slow/big.mp4", "200\n",
         [&](const std::string& name) -> std::optional<std::string> {
             return name.ends_with(".mp4.part") ? std::optional(site.file("big.mp4")) : std::nullopt;
         }},
        {"slow/dash/manifest.mpd", "150\n",
         [&](const std::string& name) -> std::optional<std::string> {
             const auto match = fragment.search(name);
             if (!match) {
                 return std::nullopt;
             }
             const int index = std::stoi(std::string(match->group(2)));
             const std::string stream(match->group(1));
             // The first fragment is the stream's head; the others are its chunks in order.
             return index == 1 ? site.file("dash/init-stream" + stream + ".m4s")
                               : site.file(fmt::format("dash/chunk-stream{}-{:05d}.m4s", stream, index - 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string work = sandbox.make_folder("work-" + std::to_string(c.frames.size() + c.path.size()));
        std::optional<ChildProcess> owner = start_owner(work, site.url(c.path));
        ASSERT_TRUE(owner.has_value());
        // A piece under way, after the stream's head and its first chunk.
        std::string hash;
        const bool reached = test::eventually(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(work)) {
                    const std::string name = entry.path().string();
                    const auto match = fragment.search(name);
                    if (c.source(name) && entry.file_size() > 0 &&
                        (!match || std::stoi(std::string(match->group(2))) > 2)) {
                        hash = entry.path().filename().string().substr(0, 40);
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(reached);
        kill_owner(*owner, hash);
        // What the crash left: the pieces under way with all their bytes, and the engine's record that they are
        // still to come.
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            if (const auto source = c.source(entry.path().string())) {
                std::filesystem::copy_file(*source, entry.path(), std::filesystem::copy_options::overwrite_existing);
            }
        }

        const auto reloaded = reload(work, sandbox.path("Videos"));
        ASSERT_EQ(reloaded.size(), 1u);
        const auto& job = reloaded.front();
        if (job->state() != S::yst_finishing) {
            ASSERT_TRUE(job->start()) << state_to_text(job->state());
        }
        ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
        ASSERT_TRUE(job->finish({}, false));
        EXPECT_EQ(test::output_of({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                   "stream=nb_read_frames", "-of", "csv=p=0", job->progress().final_fqpath}),
                  c.frames);
        std::filesystem::remove(job->progress().final_fqpath);
        repository.reset();
    }
}

TEST_F(DriverTest, AKilledDownloadGoesOnByItselfOnlyWhereStartsAreAtOnce) {
    if (is_owner()) {
        own_until_killed();
        return;
    }
    const std::string work = sandbox.path("work");
    std::optional<ChildProcess> owner = start_owner(work, site.url("slow/big.mp4"));
    ASSERT_TRUE(owner.has_value());
    std::string hash;
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(work)) {
                if (entry.path().string().ends_with(".part") && entry.file_size() > 300'000) {
                    hash = entry.path().filename().string().substr(0, 40);
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(120)));
    kill_owner(*owner, hash);

    auto reloaded = reload(false);
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded.front()->state(), S::yst_download_stopped);
    reloaded.clear();
    repository.reset();

    reloaded = reload(true);
    ASSERT_EQ(reloaded.size(), 1u);
    auto job = reloaded.front();
    job->register_client(recorder);
    EXPECT_TRUE(test::eventually([&] { return !recorder->states().empty(); }));
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    ASSERT_TRUE(job->finish({}, false));
    EXPECT_EQ(test::output_of({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", job->progress().final_fqpath}),
              "200\n");
}

// What a crash during the move to the target leaves: the converted file under both names (the move links it before
// it removes the old name) or under the new one only, and the job's record of where it was going.
TEST_F(DriverTest, AMoveCutShortByACrashEndsWithTheFileItMoved) {
    auto job = add("clip.mp4");
    ASSERT_TRUE(job->fetch_info());
    ASSERT_EQ(wait_settled(job), S::yst_info_avail);
    ASSERT_TRUE(job->start());
    ASSERT_EQ(wait_settled(job), S::yst_finishing) << job->message();
    const std::string hash = job->url_hash();
    const std::string work = repository->working_folder();
    const std::string target = job->finish_target();
    const std::string out = work + "/" + hash + ".out";
    const std::string progress_path = work + "/" + hash + ".progress";
    job.reset();
    repository.reset();
    const std::string converted = read_file(out).value();
    const std::string finishing = read_file(progress_path).value();
    auto crash_during_move = [&](bool linked, bool renamed, std::string_view stranger) {
        std::filesystem::remove(target);
        ASSERT_EQ(replace_file(out, bytes_of(converted), 0600), 0u);
        ASSERT_EQ(replace_file(work + "/" + hash + ".converted", bytes_of(std::string_view()), 0600), 0u);
        if (!stranger.empty()) {
            ASSERT_EQ(replace_file(target, bytes_of(stranger), 0644), 0u);
        } else if (linked) {
            std::filesystem::create_hard_link(out, target);
        } else if (renamed) {
            std::filesystem::rename(out, target);
        }
        auto object = parse_json(finishing);
        object->as_object()["moving_to"] = target;
        ASSERT_EQ(replace_file(progress_path, bytes_of(write_json(*object)), 0600), 0u);
    };
    const std::string videos = sandbox.path("Videos");
    for (const auto& [linked, renamed] : {std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(linked ? "linked" : "renamed");
        crash_during_move(linked, renamed, {});
        const auto reloaded = reload(true);
        ASSERT_EQ(reloaded.size(), 1u);
        EXPECT_EQ(reloaded.front()->state(), S::yst_done);
        EXPECT_EQ(reloaded.front()->progress().final_fqpath, target);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(read_file(target), converted);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(videos), std::filesystem::directory_iterator{}), 1);
        repository.reset();
    }
    // Cut short before the move, it is saved now, without a question; a file of that name that is not its own is
    // never taken for it.
    for (std::string_view stranger : {"", "another download"}) {
        SCOPED_TRACE(stranger);
        crash_during_move(false, false, stranger);
        const auto reloaded = reload(true);
        ASSERT_EQ(reloaded.size(), 1u);
        job = reloaded.front();
        ASSERT_EQ(job->state(), S::yst_finishing);
        EXPECT_EQ(job->finish({}, false), stranger.empty());
        EXPECT_EQ(read_file(target), stranger.empty() ? converted : std::string(stranger));
        job.reset();
        repository.reset();
    }
}

// A playlist whose first entry was being moved to its target when the program died, and whose second was saved.
TEST_F(DriverTest, FinishedPlaylistEntriesStayFinishedAcrossARestart) {
    auto playlist = add("feed.xml");
    ASSERT_TRUE(playlist->fetch_info());
    ASSERT_EQ(wait_settled(playlist), S::yst_info_avail) << playlist->message();
    const auto children = playlist->children();
    ASSERT_EQ(children.size(), 2u);
    ASSERT_TRUE(playlist->start());
    const std::string work = repository->working_folder();
    std::string moving;
    std::string moving_record;
    for (const auto& child : children) {
        (void)test::eventually([&] { return child->state() == S::yst_finishing || is_error_state(child->state()); },
                               std::chrono::seconds(180));
        ASSERT_EQ(child->state(), S::yst_finishing) << child->message();
        if (moving.empty()) {
            moving = child->url_hash();
            moving_record = read_file(fmt::format("{}/{}.progress", work, moving)).value();
        }
        ASSERT_TRUE(child->finish({}, false));
    }
    ASSERT_EQ(playlist->state(), S::yst_done);
    const std::string target = children.front()->progress().final_fqpath;
    playlist.reset();
    repository.reset();
    // The crash came after the link to the target and before the old name was removed and the state saved.
    std::filesystem::create_hard_link(target, work + "/" + moving + ".out");
    ASSERT_EQ(replace_file(work + "/" + moving + ".converted", bytes_of(std::string_view()), 0600), 0u);
    auto object = parse_json(moving_record);
    object->as_object()["moving_to"] = target;
    ASSERT_EQ(replace_file(work + "/" + moving + ".progress", bytes_of(write_json(*object)), 0600), 0u);
    const std::string requests = site.requests();

    const auto reloaded = reload(true);
    ASSERT_EQ(reloaded.size(), 3u);
    for (const auto& job : reloaded) {
        EXPECT_EQ(job->state(), S::yst_done) << job->final_video_name();
    }
    ASSERT_TRUE(reloaded.front()->is_playlist());
    EXPECT_EQ(reloaded.front()->children().size(), 2u);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(site.requests(), requests) << "nothing is downloaded again";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.path("Videos")),
                            std::filesystem::directory_iterator{}),
              2);
    EXPECT_FALSE(std::filesystem::exists(work + "/" + moving + ".out"));
}

}  // namespace
}  // namespace zorv
