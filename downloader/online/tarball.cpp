#include "downloader/online/tarball.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "core/path/iostream.classes.sub_stream.hpp"
#include "downloader/online/tarball.header.hpp"

namespace zorv {

namespace {

constexpr std::string_view type_chars = "?01234567DKLMSVxgX";
// "L", "K" and "x" blocks beyond this are refused rather than held in memory.
constexpr std::int64_t max_meta_size = 1 << 20;

[[noreturn]] void header_error() {
    throw ETarHeaderError("TAR header error");
}

std::int64_t round_up(std::int64_t value) {
    return (value + tar_block - 1) / tar_block * tar_block;
}

}  // namespace

ETarFileType tar_type_of(char flag) noexcept {
    if (flag == '\0') {
        return ETarFileType::tarfiletype_regular;
    }
    const std::size_t at = type_chars.find(flag, 1);
    if (at == std::string_view::npos) {
        return ETarFileType::tarfiletype_unknown;
    }
    return static_cast<ETarFileType>(at);
}

char tar_type_char(ETarFileType type) noexcept {
    return type == ETarFileType::tarfiletype_unknown ? '0' : type_chars[static_cast<std::size_t>(type)];
}

std::int64_t tar_read_number(ByteView field) {
    const auto byte = [&](std::size_t i) { return std::to_integer<unsigned char>(field[i]); };
    if (field.empty() || byte(0) == 0) {
        return 0;
    }
    if (byte(0) == 0x80 || byte(0) == 0xFF) {
        std::uint64_t value = byte(0) == 0xFF ? ~std::uint64_t{0} : 0;
        for (std::size_t i = 1; i < field.size(); ++i) {
            value = (value << 8) | byte(i);
        }
        return static_cast<std::int64_t>(value);
    }
    if (byte(0) < '0' || byte(0) > '7') {
        header_error();
    }
    std::size_t end = field.size();
    while (end > 0 && (byte(end - 1) == 0 || byte(end - 1) == ' ')) {
        --end;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (byte(i) < '0' || byte(i) > '7' || value > (std::uint64_t{1} << 60)) {
            header_error();
        }
        value = value * 8 + (byte(i) - '0');
    }
    return static_cast<std::int64_t>(value);
}

void tar_write_number(std::span<std::byte> field, std::int64_t value) {
    const std::size_t digits = field.size() - 1;
    if (value >= 0 && (digits >= 21 || static_cast<std::uint64_t>(value) < (std::uint64_t{1} << (3 * digits)))) {
        auto rest = static_cast<std::uint64_t>(value);
        for (std::size_t i = digits; i-- > 0;) {
            field[i] = static_cast<std::byte>('0' + (rest & 7));
            rest >>= 3;
        }
        field[digits] = std::byte{0};
        return;
    }
    const std::size_t bits = 8 * digits;
    if (bits < 64) {
        const std::int64_t limit = std::int64_t{1} << (bits - 1);
        if (value >= limit || value < -limit) {
            header_error();
        }
    }
    field[0] = value < 0 ? std::byte{0xFF} : std::byte{0x80};
    auto rest = static_cast<std::uint64_t>(value);
    for (std::size_t i = field.size(); i-- > 1;) {
        field[i] = static_cast<std::byte>(rest & 0xFF);
        rest = value < 0 ? (rest >> 8) | (std::uint64_t{0xFF} << 56) : rest >> 8;
    }
}

std::string tar_pax_record(std::string_view key, std::string_view value) {
    const std::size_t body = key.size() + value.size() + 3;  // blank, "=", line end
    std::size_t length = body + 1;
    while (length != body + std::to_string(length).size()) {
        length = body + std::to_string(length).size();
    }
    return fmt::format("{} {}={}\n", length, key, value);
}

// --- header blocks -------------------------------------------------------------------------------------------------

std::string tar_field_text(ByteView field) {
    const std::string_view text = text_of(field);
    return std::string(text.substr(0, std::min(text.find('\0'), text.size())));
}

std::uint32_t tar_checksum(ByteView block) {
    std::uint32_t sum = 8 * ' ';
    for (std::size_t i = 0; i < tar_block; ++i) {
        if (i < 148 || i >= 156) {
            sum += std::to_integer<std::uint8_t>(block[i]);
        }
    }
    return sum;
}

// --- entries -------------------------------------------------------------------------------------------------------

std::string TTarBallItem::parent_path() const {
    std::string_view path = Farchive_path;
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void TTarBallItem::changed() noexcept {
    Fdirty = true;
    if (FDict != nullptr) {
        FDict->mark_dirty_size();
    }
}

void TTarBallItem::set_data(TBytes data) {
    Fdata = std::move(data);
    if (!Fdata.empty()) {
        Flocal_path.clear();
    }
}

void TTarBallItem::set_local_path(std::string path) {
    Flocal_path = std::move(path);
    if (!Flocal_path.empty()) {
        Fdata.clear();
    }
}

void TTarBallItem::set_metadata(std::string key, std::string value) {
    FMetadata.insert_or_assign(std::move(key), std::move(value));
    changed();
}

void TTarBallItem::set_archive_path(std::string path) {
    Farchive_path = std::move(path);
    changed();
}

void TTarBallItem::set_link_name(std::string link) {
    Flink_name = std::move(link);
    changed();
}

void TTarBallItem::set_mtime(std::optional<double> seconds) {
    Fmtime = seconds;
    changed();
}

void TTarBallItem::set_owner(std::uint32_t uid, std::uint32_t gid, std::string user, std::string group) {
    Fuid = uid;
    Fgid = gid;
    Fuser_name = std::move(user);
    Fgroup_name = std::move(group);
    changed();
}

void TTarBallItem::set_size(std::int64_t size) {
    Fsize = size;
    changed();
}

void TTarBallItem::clear() {
    *this = TTarBallItem();
}

std::int64_t TTarBallItem::total_length() {
    return header_len() + (is_directory() ? 0 : round_up(Fsize));
}

std::unique_ptr<TStream> TTarBallItem::CreateReadStream(TStream& tar) {
    return std::make_unique<TsubStream>(tar, data_start(), Fsize);
}

void TTarBallItem::apply_pax(std::string_view records) {
    while (!records.empty()) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(records.data(), records.data() + records.size(), length);
        if (error != std::errc() || length == 0 || length > records.size() || *end != ' ' ||
            records[length - 1] != '\n') {
            header_error();
        }
        const std::string_view record = records.substr(0, length - 1).substr(end - records.data() + 1);
        records.remove_prefix(length);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) {
            header_error();
        }
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        const auto number = [&] {
            std::int64_t parsed = 0;
            const auto [at, failed] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (failed != std::errc() || parsed < 0) {
                header_error();
            }
            return parsed;
        };
        if (key == "path") {
            Farchive_path = value;
        } else if (key == "linkpath") {
            Flink_name = value;
        } else if (key == "size") {
            Fsize = number();
        } else if (key == "mtime") {
            Fmtime = std::strtod(std::string(value).c_str(), nullptr);
        }
    }
}

bool TTarBallItem::ReadHeaderFromStream(TStream& stream, bool* end_block) {
    Fdirty = false;
    Fheaders_size = 0;
    Fvalid = false;
    if (end_block != nullptr) {
        *end_block = false;
    }
    if (Fheader_start < 0) {
        Fheader_start = round_up(stream.position());
    }
    stream.set_position(Fheader_start);
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    TTarBallItem pax;  // what an "x" block says of the entry behind it
    pax.Fsize = -1;    // no "size" record; one of 0 still counts
    bool have_pax = false;
    std::array<std::byte, tar_block> block{};
    for (;;) {
        if (stream.Read(block) != block.size()) {
            return false;
        }
        if (std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; })) {
            if (end_block != nullptr) {
                *end_block = true;
            }
            return false;
        }
        const ByteView view = block;
        if (static_cast<std::uint32_t>(tar_read_number(view.subspan(148, 8))) != tar_checksum(view)) {
            return false;
        }
        Fheaders_size += tar_block;
        const ETarFileType type = tar_type_of(static_cast<char>(block[156]));
        const std::int64_t size = tar_read_number(view.subspan(124, 12));
        if (size < 0) {
            return false;
        }
        if (type == ETarFileType::tarfiletype_gnu_longname || type == ETarFileType::tarfiletype_gnu_longlink ||
            type == ETarFileType::tarfiletype_pax_extended) {
            if (size > max_meta_size) {
                return false;
            }
            std::string meta(static_cast<std::size_t>(size), '\0');
            if (stream.Read(std::as_writable_bytes(std::span(meta))) != meta.size()) {
                return false;
            }
            stream.Seek(round_up(size) - size, TSeekOrigin::soCurrent);
            Fheaders_size += round_up(size);
            if (type == ETarFileType::tarfiletype_pax_extended) {
                pax.apply_pax(meta);
                have_pax = true;
                continue;
            }
            meta.resize(std::min(meta.find('\0'), meta.size()));
            (type == ETarFileType::tarfiletype_gnu_longname ? long_name : long_link) = std::move(meta);
            continue;
        }
        switch (type) {
            case ETarFileType::tarfiletype_regular:
            case ETarFileType::tarfiletype_hardlink:
            case ETarFileType::tarfiletype_symlink:
            case ETarFileType::tarfiletype_chardevice:
            case ETarFileType::tarfiletype_blockdevice:
            case ETarFileType::tarfiletype_directory:
            case ETarFileType::tarfiletype_pipe:
            case ETarFileType::tarfiletype_contfile:
            case ETarFileType::tarfiletype_pax_global:
                break;
            default:
                return false;
        }
        const std::string prefix = tar_field_text(view.subspan(345, 155));
        const std::string name = tar_field_text(view.subspan(0, 100));
        const bool posix = text_of(view.subspan(257, 6)) == std::string_view("ustar\0", 6);
        Farchive_path =
            long_name ? *long_name : (posix && !prefix.empty() ? std::string(prefix).append("/").append(name) : name);
        Flink_name = long_link ? *long_link : tar_field_text(view.subspan(157, 100));
        Fmode = static_cast<std::uint32_t>(tar_read_number(view.subspan(100, 8)));
        Fuid = static_cast<std::uint32_t>(tar_read_number(view.subspan(108, 8)));
        Fgid = static_cast<std::uint32_t>(tar_read_number(view.subspan(116, 8)));
        Fsize = size;
        Fmtime = static_cast<double>(tar_read_number(view.subspan(136, 12)));
        Fuser_name = tar_field_text(view.subspan(265, 32));
        Fgroup_name = tar_field_text(view.subspan(297, 32));
        Ftype = type;
        if (have_pax) {
            if (!pax.Farchive_path.empty()) {
                Farchive_path = pax.Farchive_path;
            }
            if (!pax.Flink_name.empty()) {
                Flink_name = pax.Flink_name;
            }
            if (pax.Fsize >= 0) {
                Fsize = pax.Fsize;
            }
            if (pax.Fmtime) {
                Fmtime = pax.Fmtime;
            }
        }
        Fvalid = true;
        return true;
    }
}

std::int64_t TTarBallItem::header_len() {
    if (Fdirty) {
        const std::size_t pax = build_pax_data().size();
        Fheaders_size = tar_block;
        if (pax > 0) {
            Fheaders_size += round_up(static_cast<std::int64_t>(pax)) + tar_block;
            Ftar_format = EtarFormat::tar_pax;
        } else {
            if (!tar_ustar_split(Farchive_path)) {
                Fheaders_size += round_up(std::ssize(Farchive_path) + 1) + tar_block;
                Ftar_format = EtarFormat::tar_gnu;
            }
            if (Flink_name.size() >= tar_long_link) {
                Fheaders_size += round_up(std::ssize(Flink_name) + 1) + tar_block;
                Ftar_format = EtarFormat::tar_gnu;
            }
        }
        Fdirty = false;
    }
    return Fheaders_size;
}

// --- the dictionary ------------------------------------------------------------------------------------------------

std::int64_t TTarBallDict::total_size() {
    if (Ftotal_size < 0) {
        Ftotal_size = 0;
        for (const TTarBallItemPtr& entry : FList) {
            Ftotal_size += entry->total_length();
        }
    }
    return Ftotal_size + 2 * tar_block;
}

std::int32_t TTarBallDict::Add(const TTarBallItemPtr& entry) {
    if (!FDict.emplace(entry->archive_path(), entry).second) {
        return -1;
    }
    entry->Findex = static_cast<std::int32_t>(FList.size());
    entry->FDict = this;
    FList.push_back(entry);
    Fdata_size += entry->size();
    if (Ftotal_size >= 0) {
        Ftotal_size += entry->total_length();
    }
    return entry->Findex;
}

TTarBallItemPtr TTarBallDict::Find(std::string_view path) const {
    const auto found = FDict.find(path);
    return found == FDict.end() ? nullptr : found->second;
}

void TTarBallDict::Clear() noexcept {
    for (const TTarBallItemPtr& entry : FList) {
        entry->FDict = nullptr;
    }
    FDict.clear();
    FList.clear();
    Fdata_size = 0;
    Ftotal_size = 0;
}

// --- the reader ----------------------------------------------------------------------------------------------------

std::shared_ptr<TTarBallReader> create_tar_reader() {
    return std::make_shared<TTarBallReader>();
}

void TTarBallReader::clear() noexcept {
    FDict.Clear();
    Fowned.reset();
    Ftar_stream = nullptr;
    FCurrent.reset();
    Feof = false;
    Fend_block = false;
}

bool TTarBallReader::OpenFromStream(TStream* stream) {
    clear();
    Ftar_stream = stream;
    return stream != nullptr;
}

bool TTarBallReader::OpenFromStream(std::unique_ptr<TStream> stream) {
    clear();
    Fowned = std::move(stream);
    Ftar_stream = Fowned.get();
    return Ftar_stream != nullptr;
}

TTarBallItemPtr TTarBallReader::next() {
    if (Feof || Ftar_stream == nullptr) {
        return nullptr;
    }
    auto entry = std::make_shared<TTarBallItem>();
    entry->Fheader_start = FCurrent ? FCurrent->next_start() : Ftar_stream->position();
    bool end_block = false;
    bool read = false;
    try {
        read = entry->ReadHeaderFromStream(*Ftar_stream, &end_block);
    } catch (const ETarHeaderError&) {
        read = false;
    }
    if (!read) {
        Feof = true;
        Fend_block = end_block;
        return nullptr;
    }
    // A repeated path is listed by its last header, as the last one wins on extraction.
    if (FDict.Add(entry) < 0) {
        entry->Findex = static_cast<std::int32_t>(FDict.count());
    }
    FCurrent = entry;
    return entry;
}

}  // namespace zorv
