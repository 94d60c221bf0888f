#pragma once

// Outside programs by name: where they lie, which version they are, whether one runs. A descriptor tries each
// candidate file in search order, runs it with its version argument (or reads the version recorded in the file), and
// keeps the first one that answers within the version limits.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/path.types.known_folders.hpp"

namespace zorv {

enum class EBinaryCheckResult : std::uint8_t {
    bcr_untested,
    bcr_not_found,
    bcr_cant_run,
    bcr_found_too_old,
    bcr_found_too_new,
    bcr_found,
};

struct TBinaryEntry {
    std::string fq_path;
    std::string version;
    EBinaryCheckResult check_result = EBinaryCheckResult::bcr_untested;
};

/// How long a version probe may run: a program that has not answered by then counts as one that can't run.
inline constexpr std::uint32_t version_probe_timeout_ms = 10'000;

/// Names are file names as they stand: nothing is added or cut. Configure a descriptor before its first search.
/// Its fields stay readable while a search probes its candidates; searches run one at a time. A candidate file runs
/// its version probe once per program start, whichever descriptor asks and however often: later searches take the
/// answer it gave (a search that comes while the probe runs waits for it), until the file is replaced or changed.
/// The probe's process ends with the program, however the program ends.
class IBinary {
public:
    virtual ~IBinary() = default;

    [[nodiscard]] virtual std::string name() const = 0;
    /// The located file; searches when none is located yet. Empty when nothing is found.
    [[nodiscard]] virtual std::string fq_path() = 0;
    [[nodiscard]] virtual std::string fq_dir() = 0;
    [[nodiscard]] virtual std::string min_version() const = 0;
    virtual void set_min_version(std::string_view value) = 0;
    [[nodiscard]] virtual std::string max_version() const = 0;
    virtual void set_max_version(std::string_view value) = 0;
    [[nodiscard]] virtual std::string bin_name() const = 0;
    virtual void set_bin_name(std::string_view value) = 0;
    [[nodiscard]] virtual std::vector<std::string> alt_names() const = 0;
    virtual void set_alt_names(std::vector<std::string> value) = 0;
    [[nodiscard]] virtual std::vector<TKnownFolderWithSubPathes> Search_pathes() const = 0;
    virtual void set_Search_pathes(std::vector<TKnownFolderWithSubPathes> value) = 0;
    /// The argument that makes the program print its version; empty reads the version recorded in the file.
    [[nodiscard]] virtual std::string version_cmdline() const = 0;
    virtual void set_version_cmdline(std::string_view value) = 0;
    /// Tried on each output line; empty takes the first line as the version.
    [[nodiscard]] virtual std::string version_capture() const = 0;
    virtual void set_version_capture(std::string_view value) = 0;
    [[nodiscard]] virtual std::string version() const = 0;
    /// The lower-case SHA-1 of the located file; empty when none. Raises when the file cannot be read.
    [[nodiscard]] virtual std::string SHA1hash() = 0;
    [[nodiscard]] virtual std::vector<TBinaryEntry> found_binaries() const = 0;
    [[nodiscard]] virtual std::int32_t capture_group() const = 0;
    virtual void set_capture_group(std::int32_t value) = 0;
    /// Once located, stays true.
    [[nodiscard]] virtual bool available() = 0;
    [[nodiscard]] virtual bool is_bundled() const = 0;
    [[nodiscard]] virtual std::string bundle_path() const = 0;
    virtual void add_search(Tknown_folder kf, std::vector<std::string> subpathes) = 0;
    virtual void add_search(Tknown_folder kf, std::string_view afolder) = 0;
    virtual void add_alt_binary(std::string_view alt_name) = 0;
    /// The candidate files that exist, in search order, without running any of them.
    [[nodiscard]] virtual std::vector<std::string> candidate_files() const = 0;
    /// Keeps a located file while it exists; searches otherwise.
    virtual bool which(std::string& fully_qualified_path) = 0;
    virtual bool is_running() = 0;
    virtual bool is_running(std::uint32_t& pid) = 0;
};

/// Version argument "-version", the default capture expression, group 0, no search paths.
[[nodiscard]] std::shared_ptr<IBinary> new_binary(std::string_view aname);

/// The default capture expression.
inline constexpr std::string_view default_version_capture = R"((?'version'(\d+)\.(\d+)(?:\.(\d+)){0,2}(?:\-(\w+))?))";

/// The programs that the system runs, each with its own search: the engine and FFmpeg in the engine folder, beside
/// this program, then on PATH; the proxy in its folder and beside this program; the install engine beside it.
[[nodiscard]] std::shared_ptr<IBinary> new_engine_binary();
[[nodiscard]] std::shared_ptr<IBinary> new_ffmpeg_binary();
[[nodiscard]] std::shared_ptr<IBinary> new_proxy_binary();
[[nodiscard]] std::shared_ptr<IBinary> new_install_engine_binary();

/// Runs the program at `path` with `arguments` and gives its output lines, standard error merged; nothing when it
/// could not run, failed or took longer than `timeout_ms`. As with a version probe, the program runs once per program
/// start for one file as it stands and these arguments, and `end_version_probes` ends it.
[[nodiscard]] std::optional<std::vector<std::string>> probe_program(const std::string& path,
                                                                    const std::vector<std::string>& arguments,
                                                                    std::uint32_t timeout_ms);

/// What programs answered, kept from one start to the next in a file of its own. An answer belongs to the program's
/// file as it stood when it gave it (path, which file, size, times of change) and to its version: a file that is
/// replaced or changed in any of these, or that answers another version, has no recorded answer and is asked again. A
/// missing, unreadable or damaged record holds nothing. Safe for several threads.
class TProgramAnswers {
public:
    explicit TProgramAnswers(std::string file);

    /// The recorded answer of the file at `path` as it is now, of this version, to these arguments.
    [[nodiscard]] std::optional<std::vector<std::string>> find(const std::string& path, std::string_view version,
                                                               const std::vector<std::string>& arguments) const;
    /// Whether any answer is recorded for the file at `path` as it is now, whatever its version.
    [[nodiscard]] bool knows(const std::string& path) const;
    /// Records an answer, replacing what the same file gave before to these arguments.
    void keep(const std::string& path, std::string_view version, const std::vector<std::string>& arguments,
              const std::vector<std::string>& lines);
    /// Writes the record when `keep` changed it; false when it could not be written.
    bool save();

private:
    struct TAnswer {
        std::string path;
        /// Device, inode, size, times of change of the content and of the entry.
        std::array<std::int64_t, 5> stamp{};
        std::string version;
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    };
    mutable std::mutex Fmutex;
    std::string Ffile;
    std::vector<TAnswer> Fanswers;
    bool Fchanged = false;
};

/// Ends every version probe that runs now and makes every later one fail without running: for a program's end, so
/// that a probe that hangs does not hold it up. Returns once the probes that ran have ended, or after a few seconds.
void end_version_probes();

}  // namespace zorv
