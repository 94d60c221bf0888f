#include "core/path/path.utils.walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.dupe_check.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.masks.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"

namespace zorv {
namespace {

constexpr int walk_buffer = 65536;

const ENodeInfos statx_items = {
    ENodeInfo::ninf_size,          ENodeInfo::ninf_attribs,        ENodeInfo::ninf_access,
    ENodeInfo::ninf_fileid,        ENodeInfo::ninf_volumeid,       ENodeInfo::ninf_allocsize,
    ENodeInfo::ninf_nblink,        ENodeInfo::ninf_userid,         ENodeInfo::ninf_groupid,
    ENodeInfo::ninf_creationtime,  ENodeInfo::ninf_lastaccesstime, ENodeInfo::ninf_lastwritetime,
    ENodeInfo::ninf_lastchangetime};

bool is_link(const TPathInformation& entry) {
    return entry.Attributes.contains(TFileAttribute::faSymLink);
}
bool is_folder_entry(const TPathInformation& entry) {
    return entry.Attributes.contains(TFileAttribute::faDirectory);
}
bool is_hidden(const TPathInformation& entry) {
    return entry.Attributes.contains(TFileAttribute::faHidden);
}

/// The folder as the system resolves it, links and all; the path itself when it cannot.
std::string real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string start_folder(std::string_view path) {
    return exclude_trailing_delimiter(path.empty() ? current_folder() : std::string(path));
}

}  // namespace

TDirWalkthrough::TDirWalkthrough(std::string_view path, std::string_view mask, bool all_dir, ENodeInfos info_level,
                                 int /*buffer_length*/)
    : FMask(mask.empty() ? "*" : mask), Finfos_req(info_level), Fall_dir(all_dir) {
    Fhave_mask = FMask != "*";
    if (Fhave_mask) {
        FMatcher = std::make_shared<TMaskFileMatcher>(FMask);
    }
    Fbase_path = include_trailing_delimiter(path.empty() ? current_folder() : std::string(path));
    open_listing();
}

TDirWalkthrough::TDirWalkthrough(std::shared_ptr<IMaskMatcher> matcher, std::string_view path, bool all_dir,
                                 ENodeInfos info_level, int /*buffer_length*/)
    : Finfos_req(info_level), Fall_dir(all_dir), FMatcher(std::move(matcher)) {
    FMask = FMatcher ? FMatcher->Getmask() : "*";
    Fhave_mask = FMatcher != nullptr && !FMask.empty() && FMask != "*";
    Fbase_path = include_trailing_delimiter(path.empty() ? current_folder() : std::string(path));
    open_listing();
}

TDirWalkthrough::~TDirWalkthrough() {
    if (FHandle != nullptr) {
        ::closedir(FHandle);
    }
}

void TDirWalkthrough::open_listing() {
    TPlatformMarshall system_path;
    system_path.Build_Path(Fbase_path);
    const int folder = ::open(system_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || (FHandle = ::fdopendir(folder)) == nullptr) {
        Flast_error = os_error_for_path(Fbase_path);
        if (folder >= 0) {
            ::close(folder);
        }
        FNoMoreRecs = true;
    }
}

std::string TDirWalkthrough::last_dir() const {
    return extract_filename(exclude_trailing_delimiter(Fbase_path));
}

bool TDirWalkthrough::is_folder(const dirent& item) const {
    if (item.d_type == DT_DIR) {
        return true;
    }
    if (item.d_type != DT_LNK && item.d_type != DT_UNKNOWN) {
        return false;
    }
    struct statx info {};
    return ::statx(::dirfd(FHandle), item.d_name, 0, STATX_TYPE, &info) == 0 && S_ISDIR(info.stx_mode);
}

TFileAttributes TDirWalkthrough::listed_kind(const dirent& item) const {
    TFileAttributes kind;
    if (item.d_name[0] == '.') {
        kind.insert(TFileAttribute::faHidden);
    }
    switch (item.d_type) {
        case DT_REG:
            kind.insert(TFileAttribute::faNormal);
            break;
        case DT_DIR:
            kind.insert(TFileAttribute::faDirectory);
            break;
        case DT_LNK:
            kind.insert(TFileAttribute::faSymLink);
            kind.set(TFileAttribute::faDirectory, is_folder(item));
            break;
        case DT_UNKNOWN: {
            struct statx info {};
            if (::statx(::dirfd(FHandle), item.d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0) {
                const auto type = info.stx_mode & S_IFMT;
                kind.set(TFileAttribute::faNormal, type == S_IFREG);
                kind.set(TFileAttribute::faSymLink, type == S_IFLNK);
                kind.set(TFileAttribute::faDirectory, type == S_IFDIR || (type == S_IFLNK && is_folder(item)));
                kind.set(TFileAttribute::faDevice, type != S_IFREG && type != S_IFLNK && type != S_IFDIR);
            }
            break;
        }
        default:
            kind.insert(TFileAttribute::faDevice);
    }
    return kind;
}

void TDirWalkthrough::fill(const dirent& item, TPathInformation& entry) const {
    entry.clear();
    entry.Name = item.d_name;
    entry.Available.insert(ENodeInfo::ninf_name);
    std::string path = Fbase_path + item.d_name;
    const ENodeInfos items = Finfos_req & statx_items;
    if (!items.contains(ENodeInfo::ninf_attribs)) {
        entry.Attributes = listed_kind(item);
    }
    if (!items.empty()) {
        struct statx info {};
        const int folder = ::dirfd(FHandle);
        if (::statx(folder, item.d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
            entry.fill_from_statx(info, path, items);
            // A link to a folder is a folder for the walks, as it is for the listing's callers elsewhere.
            if (items.contains(ENodeInfo::ninf_attribs) && S_ISLNK(info.stx_mode)) {
                entry.Attributes.set(TFileAttribute::faDirectory, is_folder(item));
            }
        } else {
            set_last_os_error(os_error_from_errno());
            entry.set_error(false);
        }
    }
    if (Finfos_req.contains(ENodeInfo::ninf_path)) {
        entry.Path = std::move(path);
        entry.Available.insert(ENodeInfo::ninf_path);
    }
    if (!entry.Available.contains_all(Finfos_req)) {
        entry.complete(Fbase_path, Finfos_req, false);
    }
}

bool TDirWalkthrough::next(TPathInformation& entry) {
    while (!FNoMoreRecs) {
        errno = 0;
        const dirent* item = ::readdir(FHandle);
        if (item == nullptr) {
            Flast_error = errno == 0 ? os_error::no_more_files : os_error_from_errno();
            FNoMoreRecs = true;
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        if (Fhave_mask && !(Fall_dir && is_folder(*item)) && !FMatcher->match(item->d_name)) {
            continue;
        }
        fill(*item, entry);
        return true;
    }
    entry.error_code = static_cast<std::int32_t>(Flast_error);
    return false;
}

namespace {

/// One walk of `walk_folder`, with its control byte and count.
struct FolderWalk {
    const TWalkThroughCb& pre;
    const TWalkThroughCb& post;
    std::string mask;
    ENodeInfos infos;
    std::uint8_t control = 1;
    int counted = 0;

    [[nodiscard]] bool stopped() const noexcept { return (control & 2) != 0; }

    void run(const std::string& folder, int depth) {
        TDirWalkthrough walker(folder, mask, false, infos, walk_buffer);
        TPathInformation entry;
        while (!stopped() && walker.next(entry)) {
            const std::string inner = path_combine(folder, entry.Name);
            if (pre) {
                pre(folder, depth, entry, control);
                if ((control & 1) != 0) {
                    ++counted;
                    if (is_folder_entry(entry)) {
                        run(inner, depth + 1);
                        if (post) {
                            post(folder, depth, entry, control);
                        }
                    }
                }
            } else {
                ++counted;
                if (is_folder_entry(entry) && !is_link(entry)) {
                    run(inner, depth + 1);
                }
                post(folder, depth, entry, control);
            }
        }
    }
};

}  // namespace

int walk_folder(const TWalkThroughCb& pre, const TWalkThroughCb& post, std::string_view path, std::string_view mask,
                ENodeInfos infos) {
    if (!pre && !post) {
        return 0;
    }
    infos.insert(ENodeInfo::ninf_name);
    FolderWalk walk{pre, post, std::string(mask), infos};
    walk.run(start_folder(path), 0);
    return (walk.control & 4) != 0 ? -1 : walk.counted;
}

void find_files(std::vector<std::string>& files, std::string_view path, std::string_view mask, bool recursive) {
    find_files_ex(
        files, path, mask, {}, {EWalkThroughParsingOption::include_normal},
        recursive ? EWalkThroughRecurseOptions{EWalkThroughRecurseOption::recurse_dir} : EWalkThroughRecurseOptions{});
}

namespace {

using enum EWalkThroughParsingOption;
using enum EWalkThroughRecurseOption;

bool reported(const TPathInformation& entry, EWalkThroughParsingOptions options) {
    if (is_link(entry)) {
        return options.contains(include_symlink) && (!is_hidden(entry) || options.contains(include_hidden));
    }
    return options.contains(is_hidden(entry) ? include_hidden : include_normal);
}

bool entered(const TPathInformation& entry, EWalkThroughRecurseOptions recurse) {
    if (is_link(entry)) {
        return recurse.intersects({recurse_symlinks_unsafe, recurse_symlinks_safe});
    }
    return recurse.contains(is_hidden(entry) ? recurse_hidden : recurse_dir);
}

struct FileSearch {
    std::vector<std::string>& files;
    std::shared_ptr<IMaskMatcher> matcher;
    EWalkThroughParsingOptions dir_options;
    EWalkThroughParsingOptions file_options;
    EWalkThroughRecurseOptions recurse;
    std::optional<TDupeCheckList> seen;

    void run(const std::string& folder) {
        // What the listing tells of each entry is enough to sort it.
        TDirWalkthrough walker(matcher, folder, true, {ENodeInfo::ninf_path}, walk_buffer);
        TPathInformation entry;
        while (walker.next(entry)) {
            if (!is_folder_entry(entry)) {
                if (reported(entry, file_options)) {
                    files.push_back(entry.Path);
                }
                continue;
            }
            // A folder is reported by its name, as a file is.
            if (reported(entry, dir_options) && matcher->match(entry.Name)) {
                files.push_back(entry.Path);
            }
            if (entered(entry, recurse) && (!seen || !seen->find_or_add(real_path(entry.Path)))) {
                run(entry.Path);
            }
        }
    }
};

}  // namespace

void find_files_ex(std::vector<std::string>& files, std::string_view path, std::string_view mask,
                   EWalkThroughParsingOptions dir_options, EWalkThroughParsingOptions file_options,
                   EWalkThroughRecurseOptions recurse) {
    files.clear();
    FileSearch search{files, std::make_shared<TMaskFileMatcher>(mask), dir_options, file_options, recurse, {}};
    const std::string start = start_folder(path);
    if (recurse.contains(recurse_symlinks_safe)) {
        search.seen.emplace(512);
        search.seen->add(real_path(start));
    }
    search.run(start);
}

bool is_directory_empty(std::string_view path) {
    TDirWalkthrough walker(path, "*", false, {}, walk_buffer);
    TPathInformation entry;
    return !walker.next(entry);
}

bool resolve_wildcard_directory(std::string& path, bool follow_links) {
    if (path.empty()) {
        return false;
    }
    const std::size_t wildcard = path.find_first_of("*?");
    if (wildcard == std::string::npos) {
        return directory_exists(path, follow_links);
    }
    const std::size_t base_end = path.rfind('/', wildcard);
    if (base_end == std::string::npos) {
        return false;
    }
    const std::size_t mask_end = path.find('/', wildcard);
    const std::string base = base_end == 0 ? "/" : path.substr(0, base_end);
    const std::string mask =
        path.substr(base_end + 1, mask_end == std::string::npos ? std::string::npos : mask_end - base_end - 1);
    const std::string rest = mask_end == std::string::npos ? "" : path.substr(mask_end + 1);

    TDirWalkthrough walker(base, mask, false, {ENodeInfo::ninf_path, ENodeInfo::ninf_name, ENodeInfo::ninf_attribs},
                           walk_buffer);
    TPathInformation entry;
    while (walker.next(entry)) {
        if (!is_folder_entry(entry) || (is_link(entry) && !follow_links)) {
            continue;
        }
        std::string candidate = path_combine(entry.Path, rest);
        if (resolve_wildcard_directory(candidate, follow_links)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

namespace {

struct SizeCount {
    TDirectoryStats& stats;
    EWalkThroughParsingOptions file_options;
    EWalkThroughRecurseOptions recurse;
    std::optional<TDupeCheckList> seen;

    void note_times(const TPathInformation& entry) {
        const std::array<TDateTime, 4> times = {entry.creation_time_utc(), entry.last_access_time_utc(),
                                                entry.last_write_time_utc(), entry.last_change_time_utc()};
        const std::array<TDateTime*, 4> oldest = {&stats.oldest_creation, &stats.oldest_access, &stats.oldest_write,
                                                  &stats.oldest_change};
        const std::array<TDateTime*, 4> newest = {&stats.newest_creation, &stats.newest_access, &stats.newest_write,
                                                  &stats.newest_change};
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The first entry starts both ends: a newest time of 0 would lose to nothing.
            if (!stats.have_times) {
                *oldest[i] = *newest[i] = times[i];
            } else if (times[i] > 0) {
                *newest[i] = std::max(*newest[i], times[i]);
                *oldest[i] = *oldest[i] <= 0 ? times[i] : std::min(*oldest[i], times[i]);
            }
        }
        stats.have_times = true;
    }

    [[nodiscard]] bool new_folder(const TPathInformation& entry) {
        return !seen || !seen->find_or_add(real_path(entry.Path));
    }

    void count(const std::string& folder, TPathInformation& entry, std::uint8_t& control) {
        control = 0;
        note_times(entry);
        if (entry.Path.empty()) {
            entry.Path = path_combine(folder, entry.Name);
        }
        if (is_folder_entry(entry)) {
            ++stats.dirs;
            if (is_link(entry)) {
                const bool follow = entered(entry, recurse) && new_folder(entry);
                control = follow ? 1 : 0;
                follow ? ++stats.links : ++stats.links_failed;
            } else if (entered(entry, recurse) && new_folder(entry)) {
                control = 1;
            } else {
                ++stats.dirs_failed;
            }
            return;
        }
        control = 1;
        const bool link = is_link(entry);
        if (file_options.contains(link ? include_symlink : include_normal)) {
            stats.bytes += entry.Size;
            link ? ++stats.links : ++stats.files;
        } else {
            ++stats.bytes_failed;
            link ? ++stats.links_failed : ++stats.files_failed;
        }
    }
};

}  // namespace

void TDirectory::Size(TDirectoryStats& stats, std::string_view path, std::string_view mask,
                      EWalkThroughParsingOptions file_options, EWalkThroughRecurseOptions recurse) {
    stats = {};
    SizeCount counter{stats, file_options, recurse, {}};
    const std::string start = start_folder(path);
    if (recurse.contains(recurse_symlinks_safe)) {
        counter.seen.emplace(512);
        counter.seen->add(real_path(start));
    }
    walk_folder([&](const std::string& folder, int, TPathInformation& entry,
                    std::uint8_t& control) { counter.count(folder, entry, control); },
                {}, start, mask,
                {ENodeInfo::ninf_name, ENodeInfo::ninf_size, ENodeInfo::ninf_creationtime,
                 ENodeInfo::ninf_lastaccesstime, ENodeInfo::ninf_lastwritetime, ENodeInfo::ninf_lastchangetime});
}

}  // namespace zorv
