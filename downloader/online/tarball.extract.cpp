#include "downloader/online/tarball.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "core/platform/descriptor.hpp"

namespace zorv {

namespace {

constexpr std::size_t copy_block_plain = 1 << 20;
constexpr std::size_t copy_block_reported = 4 << 20;
constexpr int max_link_depth = 40;

mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

[[noreturn]] void refuse(const TTarBallItem& entry, std::string_view reason) {
    throw ETarExtractError(fmt::format("{}: {}", entry.archive_path(), reason));
}

[[noreturn]] void refuse_errno(const TTarBallItem& entry, std::string_view what) {
    refuse(entry, fmt::format("{} ({})", what, std::strerror(errno)));
}

/// The components of an archive path without leading "/", empty and "." parts; nothing when one is "..".
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path = ".";
    for (std::size_t i = 0; i < count; ++i) {
        path += '/' + parts[i];
    }
    return path;
}

/// Writes one archive into one folder, holding the folder open so that nothing is reached through a link.
class Extraction {
public:
    Extraction(TStream& tar, std::string_view destination, const TExtractCB& callback)
        : Ftar(tar), Fcallback(callback), Fumask(process_umask()) {
        Froot.reset(::open(std::string(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!Froot) {
            throw ETarExtractError(fmt::format("{}: {}", destination, std::strerror(errno)));
        }
        Ftotal = tar.GetSize();
    }

    /// True when a file was written whole.
    bool extract(TTarBallItem& entry);
    /// Gives the folders made in this run their own modes, deepest first.
    void finish();

private:
    struct Place {
        Descriptor folder;
        std::string name;
        std::vector<std::string> parts;
    };

    Place place_of(const TTarBallItem& entry, std::string_view path);
    Descriptor open_folder(const TTarBallItem& entry, const std::vector<std::string>& parts, std::size_t count);
    void check_link_target(const TTarBallItem& entry, const std::vector<std::string>& folder);
    void remove_existing(const TTarBallItem& entry, const Place& place);
    bool write_file(TTarBallItem& entry, const Place& place);
    void make_folder(const TTarBallItem& entry, const Place& place);

    TStream& Ftar;
    const TExtractCB& Fcallback;
    mode_t Fumask;
    Descriptor Froot;
    std::int64_t Ftotal = 0;
    std::set<std::string> Fwritten;  // regular files of this run, which hard links may name
    std::vector<std::pair<std::vector<std::string>, mode_t>> Ffolder_modes;
    unsigned Fserial = 0;
};

Descriptor Extraction::open_folder(const TTarBallItem& entry, const std::vector<std::string>& parts,
                                   std::size_t count) {
    Descriptor folder(::dup(Froot.get()));
    for (std::size_t i = 0; i < count; ++i) {
        int next = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                refuse_errno(entry, "cannot make its folder");
            }
            next = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            refuse_errno(entry, "its folder cannot be opened without following a link");
        }
        folder.reset(next);
    }
    return folder;
}

Extraction::Place Extraction::place_of(const TTarBallItem& entry, std::string_view path) {
    std::optional<std::vector<std::string>> parts = safe_components(path);
    if (!parts) {
        refuse(entry, "the path leaves the folder");
    }
    if (parts->empty()) {
        return {Descriptor(::dup(Froot.get())), ".", {}};
    }
    Place place{open_folder(entry, *parts, parts->size() - 1), parts->back(), std::move(*parts)};
    return place;
}

// A target passes when it stays inside the folder as the file system resolves it now. A ".." may only follow a
// folder that exists as a real folder, since a name that is missing now may become a link later.
void Extraction::check_link_target(const TTarBallItem& entry, const std::vector<std::string>& folder) {
    const std::string_view target = entry.link_name();
    if (target.empty() || target.starts_with('/')) {
        refuse(entry, "a link may only point to a relative place");
    }
    std::vector<std::string> resolved = folder;
    std::vector<std::string> pending;
    const auto push_target = [&pending](std::string_view text) {
        std::vector<std::string> parts;
        while (true) {
            const std::size_t slash = text.find('/');
            parts.emplace_back(text.substr(0, slash));
            if (slash == std::string_view::npos) {
                break;
            }
            text.remove_prefix(slash + 1);
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push_target(target);
    int depth = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            struct stat facts {};
            if (resolved.empty() ||
                ::fstatat(Froot.get(), joined(resolved, resolved.size()).c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(facts.st_mode)) {
                refuse(entry, "the link points outside the folder");
            }
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        struct stat facts {};
        const std::string here = joined(resolved, resolved.size());
        if (::fstatat(Froot.get(), here.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(facts.st_mode)) {
            if (++depth > max_link_depth) {
                refuse(entry, "too many links");
            }
            std::string inner(static_cast<std::size_t>(facts.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(Froot.get(), here.c_str(), inner.data(), inner.size());
            if (length <= 0 || inner.starts_with('/')) {
                refuse(entry, "the link points outside the folder");
            }
            inner.resize(static_cast<std::size_t>(length));
            resolved.pop_back();
            push_target(inner);
        }
    }
}

void Extraction::remove_existing(const TTarBallItem& entry, const Place& place) {
    struct stat facts {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (S_ISDIR(facts.st_mode)) {
        refuse(entry, "a folder stands in its place");
    }
    if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) {
        refuse_errno(entry, "cannot replace the file in its place");
    }
}

bool Extraction::write_file(TTarBallItem& entry, const Place& place) {
    const std::string temporary = fmt::format(".{}.{}-{}.part", place.name.substr(0, 200), ::getpid(), ++Fserial);
    const int fd = ::openat(place.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            entry.mode() & 0777);
    if (fd < 0) {
        refuse_errno(entry, "cannot create the file");
    }
    Descriptor file(fd);
    bool kept = false;
    const auto drop = [&] {
        if (!kept) {
            ::unlinkat(place.folder.get(), temporary.c_str(), 0);
        }
    };
    try {
        std::unique_ptr<TStream> data = entry.CreateReadStream(Ftar);
        std::vector<std::byte> buffer(Fcallback ? copy_block_reported : copy_block_plain);
        std::int64_t copied = 0;
        while (copied < entry.size()) {
            const std::size_t got = data->Read(buffer);
            if (got == 0) {
                break;
            }
            for (std::size_t done = 0; done < got;) {
                const ssize_t wrote = ::write(fd, buffer.data() + done, got - done);
                if (wrote < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    refuse_errno(entry, "cannot write the file");
                }
                done += static_cast<std::size_t>(wrote);
            }
            copied += static_cast<std::int64_t>(got);
            if (Fcallback) {
                Fcallback(entry, entry.data_start() + copied, Ftotal);
            }
        }
        if (copied != entry.size()) {
            refuse(entry, "the archive ends inside the file");
        }
        // The creation mode passed the umask; the set-id and sticky bits never come from an archive.
        ::fchmod(fd, (entry.mode() & 0777) & ~Fumask);
        if (entry.mtime()) {
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*entry.mtime()), 0}};
            ::futimens(fd, times);
        }
        struct stat facts {};
        if (::fstatat(place.folder.get(), place.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(facts.st_mode)) {
            refuse(entry, "a folder stands in its place");
        }
        if (::renameat(place.folder.get(), temporary.c_str(), place.folder.get(), place.name.c_str()) != 0) {
            refuse_errno(entry, "cannot put the file in its place");
        }
        kept = true;
    } catch (...) {
        drop();
        throw;
    }
    Fwritten.insert(joined(place.parts, place.parts.size()));
    return true;
}

void Extraction::make_folder(const TTarBallItem& entry, const Place& place) {
    if (place.parts.empty()) {
        return;
    }
    const mode_t wanted = (entry.mode() & 0777) & ~Fumask;
    if (::mkdirat(place.folder.get(), place.name.c_str(), wanted | 0700) == 0) {
        Ffolder_modes.emplace_back(place.parts, wanted);
        return;
    }
    struct stat facts {};
    if (errno != EEXIST || ::fstatat(place.folder.get(), place.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(facts.st_mode)) {
        refuse_errno(entry, "cannot make the folder");
    }
}

bool Extraction::extract(TTarBallItem& entry) {
    if (Fcallback) {
        Fcallback(entry, entry.data_start(), Ftotal);
    }
    switch (entry.type()) {
        case ETarFileType::tarfiletype_pax_global:
            return false;
        case ETarFileType::tarfiletype_directory:
            make_folder(entry, place_of(entry, entry.archive_path()));
            return false;
        case ETarFileType::tarfiletype_regular:
        case ETarFileType::tarfiletype_contfile: {
            const Place place = place_of(entry, entry.archive_path());
            if (place.parts.empty()) {
                refuse(entry, "a file needs a name");
            }
            return write_file(entry, place);
        }
        case ETarFileType::tarfiletype_symlink: {
            const Place place = place_of(entry, entry.archive_path());
            if (place.parts.empty()) {
                refuse(entry, "a link needs a name");
            }
            check_link_target(entry, std::vector<std::string>(place.parts.begin(), place.parts.end() - 1));
            remove_existing(entry, place);
            if (::symlinkat(entry.link_name().c_str(), place.folder.get(), place.name.c_str()) != 0) {
                refuse_errno(entry, "cannot make the link");
            }
            return false;
        }
        case ETarFileType::tarfiletype_hardlink: {
            const std::optional<std::vector<std::string>> target = safe_components(entry.link_name());
            if (!target || target->empty() || !Fwritten.contains(joined(*target, target->size()))) {
                refuse(entry, "a hard link may only name a file of the same archive");
            }
            const Place place = place_of(entry, entry.archive_path());
            if (place.parts == *target) {
                return false;  // a link to itself: the file is there already
            }
            const Descriptor target_folder = open_folder(entry, *target, target->size() - 1);
            remove_existing(entry, place);
            if (::linkat(target_folder.get(), target->back().c_str(), place.folder.get(), place.name.c_str(), 0) != 0) {
                refuse_errno(entry, "cannot make the hard link");
            }
            return false;
        }
        default:
            refuse(entry, "devices and FIFOs are not extracted");
    }
}

void Extraction::finish() {
    for (auto it = Ffolder_modes.rbegin(); it != Ffolder_modes.rend(); ++it) {
        struct stat facts {};
        const std::string path = joined(it->first, it->first.size());
        if (::fstatat(Froot.get(), path.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode)) {
            (void)!::fchmodat(Froot.get(), path.c_str(), it->second, 0);
        }
    }
}

}  // namespace

std::int64_t TTarBallReader::extract(std::string_view destination, const TExtractCB& callback) {
    if (Ftar_stream == nullptr) {
        return 0;
    }
    Extraction extraction(*Ftar_stream, destination, callback);
    std::int64_t count = 0;
    try {
        for (const TTarBallItemPtr& entry : FDict.items()) {
            count += extraction.extract(*entry) ? 1 : 0;
        }
        while (const TTarBallItemPtr entry = next()) {
            count += extraction.extract(*entry) ? 1 : 0;
        }
    } catch (const EAbort&) {
        extraction.finish();
        return count;
    }
    extraction.finish();
    return count;
}

void TTarBallReader::extract_async(std::string destination, TExtractCB callback,
                                   std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait) {
    auto self = shared_from_this();
    FTasks.run("untar", [self, destination = std::move(destination), callback = std::move(callback),
                         wait = std::move(wait)](const std::stop_token&) {
        try {
            const std::int64_t count = self->extract(destination, callback);
            wait->complete(true, static_cast<std::int32_t>(count));
        } catch (const std::exception&) {
            wait->complete(false, -1);
        }
    });
}

}  // namespace zorv
