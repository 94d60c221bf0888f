#include "core/os/os.runapp.binary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/regex.hpp"
#include "core/base/scope_exit.hpp"
#include "core/base/threading.utils.mrew_value.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/os/os.runapp.hpp"
#include "core/os/os.runapp.services.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/utils.text.versions.hpp"

namespace zorv {
namespace {

constexpr std::string_view bundle_mark = ".app/";
constexpr std::string_view engine_folder = "Zorv/Zorv Downloader/6/engine";
constexpr std::string_view proxy_folder = "Zorv/Zorv Downloader/6/proxy";
/// Debian's builds call themselves "5.1.9-0+deb12u1", hence "+", "~" and ":" beside the usual characters.
constexpr std::string_view ffmpeg_version_capture = R"(^ffmpeg version ([a-zA-Z0-9\-\._+~:]+)\s+)";

/// What running a candidate with its version argument gave: its output lines; nothing when it could not run.
using TProbeOutput = std::optional<std::vector<std::string>>;

/// A candidate file as it stands, with the arguments it is run with: a file that is replaced or changed is another.
struct TProbeKey {
    std::string path;
    std::vector<std::string> arguments;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    auto operator<=>(const TProbeKey&) const = default;
};

/// The version probes that run now, by their runner; after `end_version_probes` no further one starts. Each
/// candidate file runs once per program start: the outputs stay, by file, for every later search of any descriptor.
struct TProbeRuns {
    std::mutex mutex;
    bool ended = false;
    std::vector<std::shared_ptr<IRunApp>> runs;
    std::map<TProbeKey, std::shared_future<TProbeOutput>> outputs;
};

// Never destroyed: a probe on a worker thread may still run while the program's statics go.
TProbeRuns& probe_runs() {
    static TProbeRuns& runs = *new TProbeRuns;
    return runs;
}

/// Notes `app` as a running probe; false once the probes have been ended.
bool enter_probe(const std::shared_ptr<IRunApp>& app) {
    TProbeRuns& probes = probe_runs();
    const std::scoped_lock lock(probes.mutex);
    if (probes.ended) {
        return false;
    }
    probes.runs.push_back(app);
    return true;
}

void leave_probe(const std::shared_ptr<IRunApp>& app) {
    TProbeRuns& probes = probe_runs();
    const std::scoped_lock lock(probes.mutex);
    std::erase(probes.runs, app);
}

std::optional<TProbeKey> probe_key(const std::string& path, const std::vector<std::string>& arguments) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return TProbeKey{path,
                     arguments,
                     static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size),
                     nanoseconds(status.st_mtim),
                     nanoseconds(status.st_ctim)};
}

/// Runs `path` with `arguments` and waits for its end: the recorded lines, merged with its standard error.
TProbeOutput run_probe(const std::string& path, const std::vector<std::string>& arguments, std::uint32_t timeout_ms) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::shared_ptr<IRunApp> app = new_run_app_argv(std::move(argv));
    app->set_run_timeout(timeout_ms);
    app->set_stderr_to_stdout(true);
    app->set_record_stdout(true);
    app->set_line_split(true);
    // Killed with the program however it ends, even before `end_version_probes` is reached.
    app->set_end_with_owner(true);
    if (!enter_probe(app)) {
        return std::nullopt;
    }
    const ScopeExit leave([&app] { leave_probe(app); });
    if (!app->run(false)) {
        return std::nullopt;
    }
    return app->stdout_rec();
}

/// The output of the candidate's probe: run now when this file was never probed, else what its probe gave, waited
/// for when it still runs for another search.
TProbeOutput probe_output(const std::string& path, const std::vector<std::string>& arguments,
                          std::uint32_t timeout_ms = version_probe_timeout_ms) {
    const std::optional<TProbeKey> key = probe_key(path, arguments);
    if (!key) {
        return run_probe(path, arguments, timeout_ms);
    }
    TProbeRuns& probes = probe_runs();
    std::promise<TProbeOutput> promise;
    std::shared_future<TProbeOutput> known;
    {
        const std::scoped_lock lock(probes.mutex);
        if (const auto found = probes.outputs.find(*key); found != probes.outputs.end()) {
            known = found->second;
        } else {
            probes.outputs.emplace(*key, promise.get_future().share());
        }
    }
    if (known.valid()) {
        return known.get();
    }
    try {
        TProbeOutput output = run_probe(path, arguments, timeout_ms);
        promise.set_value(output);
        return output;
    } catch (...) {
        {
            const std::scoped_lock lock(probes.mutex);
            probes.outputs.erase(*key);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

class TBinary final : public IBinary {
public:
    explicit TBinary(std::string_view name) : Fname(name), Fbin_name(name) {}

    [[nodiscard]] std::string name() const override { return Fname; }
    [[nodiscard]] std::string fq_path() override {
        std::string path;
        return which(path) ? path : std::string();
    }
    [[nodiscard]] std::string fq_dir() override { return extract_dir(fq_path()); }
    [[nodiscard]] std::string min_version() const override {
        return locked(Fmutex, [&] { return Fmin_version; });
    }
    void set_min_version(std::string_view value) override {
        locked(Fmutex, [&] { Fmin_version = value; });
    }
    [[nodiscard]] std::string max_version() const override {
        return locked(Fmutex, [&] { return Fmax_version; });
    }
    void set_max_version(std::string_view value) override {
        locked(Fmutex, [&] { Fmax_version = value; });
    }
    [[nodiscard]] std::string bin_name() const override {
        return locked(Fmutex, [&] { return Fbin_name; });
    }
    void set_bin_name(std::string_view value) override {
        locked(Fmutex, [&] { Fbin_name = value; });
    }
    [[nodiscard]] std::vector<std::string> alt_names() const override {
        return locked(Fmutex, [&] { return Falt_names; });
    }
    void set_alt_names(std::vector<std::string> value) override {
        locked(Fmutex, [&] { Falt_names = std::move(value); });
    }
    [[nodiscard]] std::vector<TKnownFolderWithSubPathes> Search_pathes() const override {
        return locked(Fmutex, [&] { return Fsearch_pathes; });
    }
    void set_Search_pathes(std::vector<TKnownFolderWithSubPathes> value) override {
        locked(Fmutex, [&] { Fsearch_pathes = std::move(value); });
    }
    [[nodiscard]] std::string version_cmdline() const override {
        return locked(Fmutex, [&] { return Fversion_cmdline; });
    }
    void set_version_cmdline(std::string_view value) override {
        locked(Fmutex, [&] { Fversion_cmdline = value; });
    }
    [[nodiscard]] std::string version_capture() const override {
        return locked(Fmutex, [&] { return Fversion_capture; });
    }
    void set_version_capture(std::string_view value) override {
        locked(Fmutex, [&] { Fversion_capture = value; });
    }
    [[nodiscard]] std::string version() const override {
        return locked(Fmutex, [&] { return Fversion; });
    }
    [[nodiscard]] std::vector<TBinaryEntry> found_binaries() const override {
        return locked(Fmutex, [&] { return FBinaries; });
    }
    [[nodiscard]] std::int32_t capture_group() const override {
        return locked(Fmutex, [&] { return Fcapture_group; });
    }
    void set_capture_group(std::int32_t value) override {
        locked(Fmutex, [&] { Fcapture_group = value; });
    }
    [[nodiscard]] bool is_bundled() const override {
        return locked(Fmutex, [&] { return !Fbundle_path.empty(); });
    }
    [[nodiscard]] std::string bundle_path() const override {
        return locked(Fmutex, [&] { return Fbundle_path; });
    }
    void add_search(Tknown_folder kf, std::vector<std::string> subpathes) override {
        locked(Fmutex, [&] { Fsearch_pathes.push_back({kf, std::move(subpathes)}); });
    }
    void add_search(Tknown_folder kf, std::string_view afolder) override {
        add_search(kf, std::vector<std::string>{std::string(afolder)});
    }
    void add_alt_binary(std::string_view alt_name) override {
        locked(Fmutex, [&] { Falt_names.emplace_back(alt_name); });
    }

    [[nodiscard]] bool available() override {
        if (locked(Fmutex, [&] { return Favailable; })) {
            return true;
        }
        std::string path;
        return which(path);
    }

    std::string SHA1hash() override {
        std::string path;
        {
            const std::scoped_lock lock(Fmutex);
            if (!Favailable || Ffq_path.empty()) {
                return {};
            }
            if (!Fsha1_hash.empty()) {
                return Fsha1_hash;
            }
            path = Ffq_path;
        }
        // Reading a large file takes a while: the lock is not held for it.
        std::string hash = sha1_file_hex(path);
        const std::scoped_lock lock(Fmutex);
        if (Ffq_path == path) {
            Fsha1_hash = hash;
        }
        return hash;
    }

    bool which(std::string& fully_qualified_path) override;

    [[nodiscard]] std::vector<std::string> candidate_files() const override {
        const TSearch search = locked(Fmutex, [&] {
            return TSearch{.bin_name = Fbin_name, .alt_names = Falt_names, .search_pathes = Fsearch_pathes};
        });
        std::vector<std::string> found = search.candidates();
        std::erase_if(found, [](const std::string& path) { return !file_exists(path); });
        return found;
    }

    bool is_running() override {
        std::uint32_t pid = 0;
        return is_running(pid);
    }

    bool is_running(std::uint32_t& pid) override {
        const auto [path, name] = locked(Fmutex, [&] { return std::pair(Ffq_path, Fbin_name); });
        pid = path.empty() ? find_process_id(name, false) : find_process_id(extract_filename(path), true);
        return pid != 0xFFFFFFFF;
    }

private:
    /// What a search needs of the descriptor, copied so that it runs without the lock.
    struct TSearch {
        std::string bin_name;
        std::vector<std::string> alt_names;
        std::vector<TKnownFolderWithSubPathes> search_pathes;
        std::string min_version;
        std::string max_version;
        std::string version_cmdline;
        std::string version_capture;
        std::int32_t capture_group = 0;

        [[nodiscard]] std::vector<std::string> candidates() const;
        void probe(TBinaryEntry& entry) const;
    };

    /// One search at a time; the fields stay readable while it probes.
    std::mutex Fsearch_mutex;
    mutable std::mutex Fmutex;
    const std::string Fname;
    std::string Fbin_name;
    std::vector<std::string> Falt_names;
    std::vector<TKnownFolderWithSubPathes> Fsearch_pathes;
    std::string Fmin_version;
    std::string Fmax_version;
    std::string Fversion_cmdline = "-version";
    std::string Fversion_capture{default_version_capture};
    std::int32_t Fcapture_group = 0;
    std::string Fversion;
    std::string Ffq_path;
    std::string Fsha1_hash;
    std::string Fbundle_path;
    std::vector<TBinaryEntry> FBinaries;
    bool Favailable = false;
};

std::vector<std::string> TBinary::TSearch::candidates() const {
    std::vector<std::string> names = {bin_name};
    names.insert(names.end(), alt_names.begin(), alt_names.end());
    std::vector<std::string> found;
    for (const std::string& name : names) {
        // Entry by entry, so that every folder adds its finds.
        for (const TKnownFolderWithSubPathes& folder : search_pathes) {
            for (std::string& path : expand_known_folder_paths(std::span(&folder, 1), name)) {
                if (std::ranges::find(found, path) == found.end()) {
                    found.push_back(std::move(path));
                }
            }
        }
    }
    if (found.empty()) {
        const std::string bundled = bin_name + ".app/Contents/MacOS/" + bin_name;
        found = expand_known_folder_paths(search_pathes, bundled);
    }
    return found;
}

void TBinary::TSearch::probe(TBinaryEntry& entry) const {
    if (!file_exists(entry.fq_path)) {
        entry.check_result = EBinaryCheckResult::bcr_not_found;
        return;
    }
    entry.check_result = EBinaryCheckResult::bcr_untested;
    if (!version_cmdline.empty()) {
        const TProbeOutput output = probe_output(entry.fq_path, {version_cmdline});
        if (!output) {
            entry.check_result = EBinaryCheckResult::bcr_cant_run;
            return;
        }
        const std::vector<std::string>& lines = *output;
        if (!version_capture.empty()) {
            const std::optional<Regex> pattern = Regex::compile(version_capture, {RegexOption::dot_all});
            for (const std::string& line : lines) {
                const std::optional<RegexMatch> match = pattern ? pattern->search(line) : std::nullopt;
                if (!match) {
                    continue;
                }
                if (capture_group >= 0 && static_cast<std::size_t>(capture_group) < match->group_count()) {
                    entry.version = match->group(static_cast<std::size_t>(capture_group));
                }
                entry.check_result = EBinaryCheckResult::bcr_found;
                break;
            }
        } else if (!lines.empty()) {
            const std::string_view first = lines.front();
            entry.version = first.substr(0, first.find_last_not_of("\r\n") + 1);
            entry.check_result = EBinaryCheckResult::bcr_found;
        }
    } else {
        const auto reader = runapp_services().file_version;
        const std::optional<std::string> version = reader ? reader(entry.fq_path) : std::nullopt;
        if (!version) {
            entry.check_result = EBinaryCheckResult::bcr_not_found;
            return;
        }
        entry.version = *version;
    }
    if (entry.check_result != EBinaryCheckResult::bcr_untested) {
        return;
    }
    if (!min_version.empty() && compare_versions(entry.version, min_version) < 0) {
        entry.check_result = EBinaryCheckResult::bcr_found_too_old;
    } else if (!max_version.empty() && compare_versions(entry.version, max_version) > 0) {
        entry.check_result = EBinaryCheckResult::bcr_found_too_new;
    } else {
        entry.check_result = EBinaryCheckResult::bcr_found;
    }
}

bool TBinary::which(std::string& fully_qualified_path) {
    const auto located = [this, &fully_qualified_path] {
        const std::scoped_lock lock(Fmutex);
        if (!Ffq_path.empty() && file_exists(Ffq_path)) {
            fully_qualified_path = Ffq_path;
            return true;
        }
        return false;
    };
    if (located()) {
        return true;
    }
    // Probes run the program and may take long: a caller that finds the search done by another takes its result.
    const std::scoped_lock search_lock(Fsearch_mutex);
    if (located()) {
        return true;
    }
    TSearch search;
    {
        const std::scoped_lock lock(Fmutex);
        Ffq_path.clear();
        Fsha1_hash.clear();
        search = {Fbin_name,    Falt_names,       Fsearch_pathes,   Fmin_version,
                  Fmax_version, Fversion_cmdline, Fversion_capture, Fcapture_group};
    }
    fully_qualified_path.clear();
    std::vector<TBinaryEntry> entries;
    for (std::string& path : search.candidates()) {
        entries.push_back({.fq_path = std::move(path)});
    }
    const auto found = std::ranges::find_if(entries, [&search](TBinaryEntry& entry) {
        search.probe(entry);
        return entry.check_result == EBinaryCheckResult::bcr_found;
    });
    const std::scoped_lock lock(Fmutex);
    FBinaries = entries;
    if (found == entries.end()) {
        return false;
    }
    Favailable = true;
    Ffq_path = found->fq_path;
    Fversion = found->version;
    const std::size_t mark = Ffq_path.find(bundle_mark);
    Fbundle_path = mark == std::string::npos ? std::string() : Ffq_path.substr(0, mark + bundle_mark.size() - 1);
    fully_qualified_path = Ffq_path;
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> probe_program(const std::string& path,
                                                      const std::vector<std::string>& arguments,
                                                      std::uint32_t timeout_ms) {
    return probe_output(path, arguments, timeout_ms);
}

namespace {

using TFileStamp = std::array<std::int64_t, 5>;

/// The file at `path` as it stands now: which file it is, its size, the times of change of its content and its entry.
std::optional<TFileStamp> file_stamp(const std::string& path) {
    const std::optional<TProbeKey> key = probe_key(path, {});
    if (!key) {
        return std::nullopt;
    }
    return TFileStamp{static_cast<std::int64_t>(key->device), static_cast<std::int64_t>(key->inode), key->size,
                      key->modified_ns, key->changed_ns};
}

}  // namespace

TProgramAnswers::TProgramAnswers(std::string file) : Ffile(std::move(file)) {
    const std::optional<std::string> text = read_file(Ffile);
    const std::optional<JsonValue> parsed = text ? parse_json(*text) : std::nullopt;
    if (!parsed) {
        return;
    }
    for (const JsonValue& item : JsonView(*parsed)["answers"].array()) {
        const JsonView answer(item);
        TAnswer kept{answer["path"].text(),
                     {answer["device"].integer(-1), answer["inode"].integer(-1), answer["size"].integer(-1),
                      answer["modified_ns"].integer(-1), answer["changed_ns"].integer(-1)},
                     answer["version"].text(),
                     answer["arguments"].texts(),
                     answer["lines"].texts()};
        // A damaged entry is one that nothing matches: it is dropped at the next save.
        if (!kept.path.empty() && answer["arguments"].is_array() && answer["lines"].is_array() && kept.stamp[2] >= 0) {
            Fanswers.push_back(std::move(kept));
        }
    }
}

std::optional<std::vector<std::string>> TProgramAnswers::find(const std::string& path, std::string_view version,
                                                              const std::vector<std::string>& arguments) const {
    const auto stamp = file_stamp(path);
    if (!stamp || version.empty()) {
        return std::nullopt;
    }
    const std::scoped_lock lock(Fmutex);
    for (const TAnswer& answer : Fanswers) {
        if (answer.path == path && answer.version == version && answer.arguments == arguments &&
            answer.stamp == *stamp) {
            return answer.lines;
        }
    }
    return std::nullopt;
}

bool TProgramAnswers::knows(const std::string& path) const {
    const auto stamp = file_stamp(path);
    if (!stamp) {
        return false;
    }
    const std::scoped_lock lock(Fmutex);
    return std::ranges::any_of(Fanswers,
                               [&](const TAnswer& answer) { return answer.path == path && answer.stamp == *stamp; });
}

void TProgramAnswers::keep(const std::string& path, std::string_view version, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& lines) {
    const auto stamp = file_stamp(path);
    if (!stamp || version.empty()) {
        return;
    }
    const std::scoped_lock lock(Fmutex);
    // One answer per path and arguments: what an earlier file at that place said is of no use any more.
    std::erase_if(Fanswers,
                  [&](const TAnswer& answer) { return answer.path == path && answer.arguments == arguments; });
    Fanswers.push_back({path, *stamp, std::string(version), arguments, lines});
    Fchanged = true;
}

bool TProgramAnswers::save() {
    std::string text;
    {
        const std::scoped_lock lock(Fmutex);
        if (!Fchanged) {
            return true;
        }
        JsonArray answers;
        for (const TAnswer& answer : Fanswers) {
            JsonObject item;
            item["path"] = answer.path;
            item["device"] = answer.stamp[0];
            item["inode"] = answer.stamp[1];
            item["size"] = answer.stamp[2];
            item["modified_ns"] = answer.stamp[3];
            item["changed_ns"] = answer.stamp[4];
            item["version"] = answer.version;
            item["arguments"] = to_json_array(answer.arguments);
            item["lines"] = to_json_array(answer.lines);
            answers.push_back(std::move(item));
        }
        JsonObject record;
        record["answers"] = std::move(answers);
        text = write_json(record);
        Fchanged = false;
    }
    (void)force_file_directory(Ffile);
    if (replace_file(Ffile, bytes_of(text), 0600) != os_error::success) {
        const std::scoped_lock lock(Fmutex);
        Fchanged = true;
        return false;
    }
    return true;
}

std::shared_ptr<IBinary> new_binary(std::string_view aname) {
    return std::make_shared<TBinary>(aname);
}

std::shared_ptr<IBinary> new_engine_binary() {
    auto binary = new_binary("ydl64");
    binary->add_alt_binary("youtube-dl");
    binary->add_alt_binary("yt-dlp");
    binary->set_version_cmdline("--version");
    binary->add_search(Tknown_folder::KF_COMMON_APPDATA, engine_folder);
    binary->add_search(Tknown_folder::KF_EXECUTABLE, std::vector<std::string>{});
    binary->add_search(Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
    return binary;
}

std::shared_ptr<IBinary> new_ffmpeg_binary() {
    auto binary = new_binary("ffmpeg");
    binary->set_version_cmdline("-version");
    binary->set_version_capture(ffmpeg_version_capture);
    binary->set_capture_group(1);
    binary->add_search(Tknown_folder::KF_COMMON_APPDATA, engine_folder);
    binary->add_search(Tknown_folder::KF_EXECUTABLE, std::vector<std::string>{});
    binary->add_search(Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
    return binary;
}

std::shared_ptr<IBinary> new_proxy_binary() {
    auto binary = new_binary("lumoproxy");
    binary->set_version_cmdline("");
    binary->add_search(Tknown_folder::KF_COMMON_APPDATA, proxy_folder);
    binary->add_search(Tknown_folder::KF_EXECUTABLE, std::vector<std::string>{});
    return binary;
}

std::shared_ptr<IBinary> new_install_engine_binary() {
    auto binary = new_binary("zorv_install_engine");
    binary->set_version_cmdline("");
    binary->add_search(Tknown_folder::KF_EXECUTABLE, std::vector<std::string>{});
    return binary;
}

void end_version_probes() {
    // A runner takes a kill only once its process runs: one that is still starting is asked again on the next round.
    constexpr auto round = std::chrono::milliseconds(10);
    constexpr int rounds = 500;
    constexpr std::uint32_t ended_exit_code = 128 + 15;
    TProbeRuns& probes = probe_runs();
    for (int count = 0; count < rounds; ++count) {
        std::vector<std::shared_ptr<IRunApp>> runs;
        {
            const std::scoped_lock lock(probes.mutex);
            probes.ended = true;
            runs = probes.runs;
        }
        if (runs.empty()) {
            return;
        }
        for (const std::shared_ptr<IRunApp>& app : runs) {
            if (app->state() == ERunAppState::runapp_running && !app->killed()) {
                (void)app->kill(ended_exit_code);
            }
        }
        std::this_thread::sleep_for(round);
    }
}

}  // namespace zorv
