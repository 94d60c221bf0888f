#include "downloader/online/tarball.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/path/iostream.classes.file_stream.hpp"
#include "downloader/online/tarball.header.hpp"

namespace zorv {

namespace {

constexpr std::size_t copy_block = 4 << 20;
constexpr std::uint32_t max_octal_id = 07777777;
constexpr std::int64_t max_octal_size = 077777777777;
constexpr std::size_t max_owner_name = 31;

std::string time_text(double seconds) {
    return fmt::format("{:.15g}", seconds);
}

std::int64_t round_up(std::int64_t value) {
    return (value + tar_block - 1) / tar_block * tar_block;
}

void put_text(std::span<std::byte> block, std::size_t at, std::size_t width, std::string_view text) {
    std::memcpy(block.data() + at, text.data(), std::min(text.size(), width));
}

/// One header block; the checksum is filled in last.
class Header {
public:
    std::array<std::byte, tar_block> block{};

    void text(std::size_t at, std::size_t width, std::string_view value) { put_text(block, at, width, value); }
    void number(std::size_t at, std::size_t width, std::int64_t value) {
        tar_write_number(std::span(block).subspan(at, width), value);
    }
    void magic(bool posix) {
        text(257, 8,
             posix ? std::string_view("ustar\0"
                                      "00",
                                      8)
                   : "ustar  ");
    }
    void seal() {
        const std::string sum = fmt::format("{:06o}", tar_checksum(block));
        text(148, 6, sum);
        block[154] = std::byte{0};
        block[155] = std::byte{' '};
    }
};

}  // namespace

std::optional<std::pair<std::string, std::string>> tar_ustar_split(std::string_view path) {
    if (path.size() < 100) {
        return std::pair<std::string, std::string>{};
    }
    if (path.size() > 254) {
        return std::nullopt;
    }
    const std::size_t slash = path.find('/', path.size() - 99 - 1);
    if (slash > 154 || slash == 0 || slash + 1 >= path.size()) {  // no slash at all is npos, above 154
        return std::nullopt;
    }
    return std::pair<std::string, std::string>{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string TTarBallItem::build_pax_data() const {
    std::string records;
    if (!FMetadata.empty()) {
        for (const auto& [key, value] : FMetadata) {
            records += tar_pax_record(key, value);
        }
        if (Fmtime) {
            records += tar_pax_record("mtime", time_text(*Fmtime));
        }
        if (Fctime) {
            records += tar_pax_record("ctime", time_text(*Fctime));
            if (is_directory()) {
                records += tar_pax_record("LIBARCHIVE.creationtime", time_text(*Fctime));
            }
        }
        if (Fatime) {
            records += tar_pax_record("atime", time_text(*Fatime));
        }
    }
    if (Fgid > max_octal_id) {
        records += tar_pax_record("gid", std::to_string(Fgid));
    }
    if (Fuid > max_octal_id) {
        records += tar_pax_record("uid", std::to_string(Fuid));
    }
    if (Fgroup_name.size() > max_owner_name) {
        records += tar_pax_record("gname", Fgroup_name);
    }
    if (Fuser_name.size() > max_owner_name) {
        records += tar_pax_record("uname", Fuser_name);
    }
    if (Fsize > max_octal_size) {
        records += tar_pax_record("size", std::to_string(Fsize));
    }
    // Beside other records, a path that the ustar fields cannot hold goes into the records as well.
    if (!records.empty()) {
        if (!tar_ustar_split(Farchive_path)) {
            records += tar_pax_record("path", Farchive_path);
        }
        if (Flink_name.size() >= tar_long_link) {
            records += tar_pax_record("linkpath", Flink_name);
        }
    }
    return records;
}

std::int64_t TTarBallItem::WriteToStream(TStream& stream, const TProgress& progress) {
    const std::int64_t start = round_up(stream.position());
    stream.set_position(start);
    Fheader_start = start;
    std::int64_t written = 0;
    const auto put = [&](ByteView bytes) {
        const std::size_t done = stream.Write(bytes);
        written += static_cast<std::int64_t>(done);
        return done == bytes.size();
    };
    const auto base_header = [&](std::string_view name, ETarFileType type, std::int64_t size, bool posix) {
        Header header;
        header.text(0, 100, name);
        header.number(100, 8, Fmode & 07777);
        header.number(108, 8, Fuid);
        header.number(116, 8, Fgid);
        header.number(124, 12, size);
        header.number(136, 12, static_cast<std::int64_t>(Fmtime.value_or(0)));
        header.block[156] = static_cast<std::byte>(tar_type_char(type));
        header.magic(posix);
        header.text(265, max_owner_name, Fuser_name);
        header.text(297, max_owner_name, Fgroup_name);
        return header;
    };
    const auto put_padded = [&](ByteView bytes) {
        static constexpr std::array<std::byte, tar_block> zeros{};
        const auto pad = static_cast<std::size_t>(round_up(std::ssize(bytes)) - std::ssize(bytes));
        return put(bytes) && put(std::span(zeros).first(pad));
    };
    const auto meta_entry = [&](std::string_view name, ETarFileType type, std::string_view content, bool posix) {
        Header header = base_header(name, type, std::ssize(content), posix);
        header.seal();
        return put(header.block) && put_padded(bytes_of(content));
    };

    const std::string pax = build_pax_data();
    const std::optional<std::pair<std::string, std::string>> split = tar_ustar_split(Farchive_path);
    if (!pax.empty()) {
        std::string_view path = Farchive_path;
        if (path.ends_with('/')) {
            path.remove_suffix(1);
        }
        const std::size_t slash = path.rfind('/');
        const std::string pax_name =
            slash == std::string_view::npos
                ? "PaxHeader/" + std::string(path)
                : fmt::format("{}/PaxHeader/{}", path.substr(0, slash), path.substr(slash + 1));
        if (!meta_entry(pax_name.substr(0, 100), ETarFileType::tarfiletype_pax_extended, pax, true)) {
            return written;
        }
    } else {
        if (!split) {
            const std::string name = Farchive_path + '\0';
            if (!meta_entry("././@LongLink", ETarFileType::tarfiletype_gnu_longname, name, false)) {
                return written;
            }
        }
        if (Flink_name.size() >= tar_long_link) {
            const std::string name = Flink_name + '\0';
            if (!meta_entry("././@LongLink", ETarFileType::tarfiletype_gnu_longlink, name, false)) {
                return written;
            }
        }
    }

    const bool uses_prefix = split && !split->first.empty();
    const std::int64_t data_size = is_directory() ? 0 : Fsize;
    Header header = base_header(split ? (uses_prefix ? split->second : Farchive_path) : Farchive_path, Ftype, data_size,
                                !pax.empty() || uses_prefix);
    if (uses_prefix) {
        header.text(345, 155, split->first);
    }
    header.text(157, tar_long_link, Flink_name);
    header.seal();
    if (!put(header.block)) {
        return written;
    }
    if (data_size == 0) {
        return written;
    }
    std::unique_ptr<TStream> file;
    TStream* source = nullptr;
    TMemoryStream memory(ByteView{Fdata});
    if (!Fdata.empty()) {
        source = &memory;
    } else {
        file = TZorvFileStream::CreateToRead(Flocal_path);
        if (!static_cast<TZorvFileStream&>(*file).opened()) {
            return -written;
        }
        source = file.get();
    }
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::int64_t>(copy_block, data_size)));
    for (std::int64_t left = data_size; left > 0;) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(left, std::ssize(buffer)));
        const std::size_t got = source->Read(std::span(buffer).first(step));
        if (got == 0 || !put(std::span(buffer).first(got))) {
            return written;
        }
        left -= static_cast<std::int64_t>(got);
        if (progress) {
            progress(*this, written);
        }
    }
    static constexpr std::array<std::byte, tar_block> zeros{};
    put(std::span(zeros).first(static_cast<std::size_t>(round_up(data_size) - data_size)));
    return written;
}

// --- the writer ----------------------------------------------------------------------------------------------------

void TTarballWriter::set_base_path(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    Fbase_path = std::move(path);
}

TTarBallItemPtr TTarballWriter::add_data(TBytes bytes, std::string_view archive_name) {
    auto entry = std::make_shared<TTarBallItem>();
    entry->Fvalid = true;
    entry->Ftype = ETarFileType::tarfiletype_regular;
    entry->Fsize = std::ssize(bytes);
    entry->Fdata = std::move(bytes);
    entry->Fmtime = static_cast<double>(std::time(nullptr));
    entry->Fuid = default_uid;
    entry->Fgid = default_gid;
    entry->Fmode = default_mode;
    entry->Fuser_name = default_username;
    entry->Fgroup_name = default_groupname;
    entry->Ftar_format = tar_format;
    entry->Farchive_path = archive_name;
    FDict.Add(entry);
    return entry;
}

TTarBallItemPtr TTarballWriter::add_text(std::string_view text, std::string_view archive_name) {
    return add_data(to_bytes(text), archive_name);
}

TTarBallItemPtr TTarballWriter::add_file(std::string_view path, std::string_view archive_name, const TAddCB& callback) {
    struct stat facts {};
    const std::string local(path);
    if (::lstat(local.c_str(), &facts) != 0) {
        return nullptr;
    }
    auto entry = std::make_shared<TTarBallItem>();
    entry->Fvalid = true;
    entry->Fuser_name = default_username;
    entry->Fgroup_name = default_groupname;
    entry->Ftar_format = tar_format;
    entry->Fuid = facts.st_uid;
    entry->Fgid = facts.st_gid;
    entry->Fmode = (facts.st_mode & 0777) != 0 ? facts.st_mode & 0777 : default_mode;
    entry->Fmtime = static_cast<double>(facts.st_mtim.tv_sec) + facts.st_mtim.tv_nsec / 1e9;
    entry->Fctime = static_cast<double>(facts.st_ctim.tv_sec) + facts.st_ctim.tv_nsec / 1e9;
    entry->Fatime = static_cast<double>(facts.st_atim.tv_sec) + facts.st_atim.tv_nsec / 1e9;
    if (S_ISDIR(facts.st_mode)) {
        entry->Ftype = ETarFileType::tarfiletype_directory;
    } else if (S_ISLNK(facts.st_mode)) {
        entry->Ftype = ETarFileType::tarfiletype_symlink;
        std::string target(static_cast<std::size_t>(facts.st_size) + 1, '\0');
        const ssize_t length = ::readlink(local.c_str(), target.data(), target.size());
        target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        entry->Flink_name = std::move(target);
    } else if (S_ISREG(facts.st_mode)) {
        entry->Ftype = ETarFileType::tarfiletype_regular;
        entry->Fsize = facts.st_size;
        entry->Flocal_path = local;
    } else {
        // Devices, FIFOs and sockets have no place in the archives that this program makes.
        return nullptr;
    }
    std::string name(archive_name);
    if (name.empty()) {
        std::string_view relative = path;
        if (!Fbase_path.empty() && relative.starts_with(Fbase_path) &&
            (relative.size() == Fbase_path.size() || relative[Fbase_path.size()] == '/' || Fbase_path == "/")) {
            relative.remove_prefix(Fbase_path.size());
        }
        while (relative.starts_with("./")) {
            relative.remove_prefix(2);
        }
        while (relative.starts_with('/')) {
            relative.remove_prefix(1);
        }
        name = relative;
    }
    if (entry->is_directory() && !name.empty() && !name.ends_with('/')) {
        name += '/';
    }
    entry->Farchive_path = name;
    if (!name.empty()) {
        FDict.Add(entry);
    }
    if (callback) {
        callback(*entry, FDict.count(), FDict.data_size());
    }
    if (entry->is_directory()) {
        std::vector<std::string> children;
        if (DIR* folder = ::opendir(local.c_str()); folder != nullptr) {
            while (const dirent* child = ::readdir(folder)) {
                const std::string_view child_name = child->d_name;
                if (child_name != "." && child_name != "..") {
                    children.emplace_back(child_name);
                }
            }
            ::closedir(folder);
        }
        std::sort(children.begin(), children.end());
        for (const std::string& child : children) {
            const std::string archived = archive_name.empty() ? std::string() : name + child;
            add_file(std::string(local).append("/").append(child), archived, callback);
        }
    }
    return entry;
}

std::int64_t TTarballWriter::build(TStream& stream, const TBuildCB& callback) {
    const std::int64_t total = FDict.total_size();
    std::int64_t written = 0;
    std::int64_t entries = 0;
    TTarBallItemPtr last;
    for (const TTarBallItemPtr& entry : FDict.items()) {
        last = entry;
        const std::int64_t expected = entry->total_length();
        const std::int64_t done = entry->WriteToStream(stream);
        if (done != expected) {
            if (callback) {
                callback(*entry, -entries, total);
            }
            return -entries;
        }
        written += done;
        ++entries;
    }
    if (callback && last) {
        callback(*last, written, total);
    }
    static constexpr std::array<std::byte, 2 * tar_block> closing{};
    written += static_cast<std::int64_t>(stream.Write(closing));
    if (callback && last) {
        callback(*last, written, total);
    }
    return entries;
}

void TTarballWriter::add_file_async(std::string path, TAddCB callback, std::string archive_name,
                                    std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait) {
    auto self = shared_from_this();
    FTasks.run("tar add", [self, path = std::move(path), callback = std::move(callback),
                           archive_name = std::move(archive_name), wait = std::move(wait)](const std::stop_token&) {
        try {
            const std::size_t before = self->count();
            self->add_file(path, archive_name, callback);
            const auto added = static_cast<std::int32_t>(self->count() - before);
            wait->complete(added > 0, added);
        } catch (const std::exception&) {
            wait->complete(false, -1);
        }
    });
}

void TTarballWriter::build_async(std::shared_ptr<TStream> stream, TBuildCB callback,
                                 std::shared_ptr<IGenericWaitInitiatorWithResult<std::int32_t>> wait) {
    auto self = shared_from_this();
    FTasks.run("tar build", [self, stream = std::move(stream), callback = std::move(callback),
                             wait = std::move(wait)](const std::stop_token&) mutable {
        try {
            const std::int64_t result = self->build(*stream, callback);
            stream.reset();
            wait->complete(result >= 0, static_cast<std::int32_t>(result));
        } catch (const std::exception&) {
            wait->complete(false, -1);
        }
    });
}

}  // namespace zorv
