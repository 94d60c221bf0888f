#include "core/log/log_objects.binary_file.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "core/base/asm_helpers.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/iostream.classes.cached_stream.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/utils.streams.hpp"
#include "core/path/utils.text.var_rec.hpp"
#include "core/text/strings.hash.hpp"

namespace zorv {
namespace {

constexpr std::size_t copy_buffer_size = 1048576;
constexpr std::size_t hash_chunk_size = 32768;

// Event record flags: which optional fields follow.
enum EventFlag : std::uint16_t {
    ef_when = 0x0001,
    ef_when_ticks = 0x0002,
    ef_last_ticks = 0x0004,
    ef_parent = 0x0008,
    ef_context = 0x0010,
    ef_category = 0x0020,
    ef_repeat = 0x0040,
    ef_thread = 0x0080,
    ef_opaque = 0x0100,
    ef_chrono = 0x0200,
    ef_extra_data = 0x0400,
    ef_texts = 0x0800,
    ef_file_uri = 0x1000,
};

constexpr std::uint8_t highest_var_rec_kind = 17;

void put_fixed(TStream& stream, std::uint64_t value, std::size_t size) {
    std::array<std::byte, 8> bytes{};
    write_little_endian<8>(value, bytes);
    write_exact(stream, std::span(bytes).first(size));
}

/// Fixed-width fields take what is left of a short record.
std::uint64_t get_fixed(TStream& stream, std::size_t size) {
    std::array<std::byte, 8> bytes{};
    (void)stream.Read(std::span(bytes).first(size));
    return read_little_endian<8>(bytes);
}

[[noreturn]] void raise_short_record(TStream& stream, std::uint64_t wanted) {
    throw EReadError(format_text("Read error at offset %d. Expected size %d, got %d", stream.position(),
                                 static_cast<std::int64_t>(std::min<std::uint64_t>(wanted, INT64_MAX)),
                                 stream.remaining()));
}

/// A count of items of at least `least_size` bytes each must fit into what is left, before anything is allocated.
std::uint64_t checked_count(TStream& stream, std::uint64_t count, std::uint64_t least_size) {
    const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.remaining()));
    if (count > left / least_size) {
        raise_short_record(stream, count * least_size);
    }
    return count;
}

std::uint32_t hash_bytes_of(TStream& blob, std::uint64_t seed) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(&blob)) {
        const ByteView bytes = memory->bytes();
        const auto start = static_cast<std::size_t>(std::min<std::int64_t>(memory->position(), std::ssize(bytes)));
        return hash64_fold32(hash64_update(bytes.data() + start, bytes.size() - start, seed));
    }
    // Other streams are hashed in one pass over chunks: the lanes only see whole 32-byte words until the end.
    TMemoryStream copy;
    std::array<std::byte, hash_chunk_size> chunk;
    for (std::size_t got; (got = blob.Read(chunk)) > 0;) {
        write_exact(copy, std::span(chunk).first(got));
    }
    copy.set_position(0);
    return hash_bytes_of(copy, seed);
}

std::uint64_t data_seed() noexcept {
    return hash64_update(std::string_view("zorv_log_data"), hash64_default_seed());
}

std::array<std::byte, 16> header_bytes(const TBinLogHeader& header) noexcept {
    std::array<std::byte, 16> bytes{};
    write_little_endian<4>(header.block_id, std::span(bytes).subspan<0, 4>());
    write_little_endian<4>(header.hdr_hash, std::span(bytes).subspan<4, 4>());
    write_little_endian<4>(header.data_size, std::span(bytes).subspan<8, 4>());
    write_little_endian<4>(header.data_hash, std::span(bytes).subspan<12, 4>());
    return bytes;
}

/// Writes the record that `save_inner` makes as one block.
/// Writes one block; a failure names `object`, the object that the block is of (null when it is not shared).
template <class Object, class SaveInner>
void write_block(TStream& stream, std::uint32_t id, const std::shared_ptr<Object>& object, std::string_view failure,
                 SaveInner&& save_inner) {
    TMemoryStream blob;
    save_inner(blob);
    blob.SetSize(blob.position());
    blob.set_position(0);
    TBinLogHeader header;
    header.init(id);
    if (!header.save_to_stream(stream, blob)) {
        throw ELogEngineException(object, std::string(failure));
    }
}

TVarRec read_param(TStream& stream) {
    const std::uint8_t kind = read_u8_checked(stream);
    if (kind > highest_var_rec_kind) {
        return {static_cast<EVarRecKind>(kind), std::int64_t{0}};
    }
    stream.Seek(-1, TSeekOrigin::soCurrent);
    return read_var_rec(stream);
}

void write_param(TStream& stream, const TVarRec& param) {
    if (static_cast<std::uint8_t>(param.kind()) > highest_var_rec_kind) {
        write_u8_checked(stream, static_cast<std::uint8_t>(param.kind()));
        return;
    }
    write_var_rec(stream, param);
}

}  // namespace

// ---- block frame ----

std::uint32_t binlog_data_hash(ByteView data) noexcept {
    return hash64_fold32(hash64_update(data.data(), data.size(), data_seed()));
}

void TBinLogHeader::compute_header_hash() noexcept {
    hdr_hash = 0;
    const auto bytes = header_bytes(*this);
    const std::uint64_t seed = hash64_update(std::string_view("zorv_log_header"), hash64_default_seed());
    hdr_hash = hash64_fold32(hash64_update(bytes.data(), bytes.size(), seed));
}

bool TBinLogHeader::save_to_stream(TStream& stream, TStream& data_blob) {
    _header_offset = stream.position();
    const std::int64_t start = data_blob.position();
    data_size = static_cast<std::uint32_t>(data_blob.GetSize() - start);
    data_hash = hash_bytes_of(data_blob, data_seed());
    data_blob.set_position(start);
    compute_header_hash();
    bool written = false;
    if (const auto bytes = header_bytes(*this); stream.Write(bytes) == bytes.size()) {
        std::vector<std::byte> buffer(std::min<std::size_t>(data_size, copy_buffer_size));
        std::uint64_t copied = 0;
        while (copied < data_size) {
            const std::size_t want = std::min<std::uint64_t>(buffer.size(), data_size - copied);
            const std::size_t got = data_blob.Read(std::span(buffer).first(want));
            if (got == 0 || stream.Write(std::span(buffer).first(got)) != got) {
                break;
            }
            copied += got;
        }
        written = copied == data_size;
    }
    if (!written) {
        stream.set_position(_header_offset);
    }
    return written;
}

bool TBinLogHeader::load_from_stream(TStream& stream, TMemoryStream& data_blob) {
    _header_offset = stream.position();
    const auto fail = [&] {
        stream.set_position(_header_offset);
        return false;
    };
    std::array<std::byte, 16> bytes{};
    if (!read_bytes(stream, bytes)) {
        return fail();
    }
    block_id = static_cast<std::uint32_t>(read_little_endian<4>(std::span<const std::byte>(bytes).subspan<0, 4>()));
    hdr_hash = static_cast<std::uint32_t>(read_little_endian<4>(std::span<const std::byte>(bytes).subspan<4, 4>()));
    data_size = static_cast<std::uint32_t>(read_little_endian<4>(std::span<const std::byte>(bytes).subspan<8, 4>()));
    data_hash = static_cast<std::uint32_t>(read_little_endian<4>(std::span<const std::byte>(bytes).subspan<12, 4>()));
    TBinLogHeader check = *this;
    check.compute_header_hash();
    if (check.hdr_hash != hdr_hash || data_size == 0 || data_size > stream.remaining()) {
        return fail();
    }
    data_blob.SetSize(data_size);
    data_blob.set_position(0);
    std::vector<std::byte> buffer(std::min<std::size_t>(data_size, copy_buffer_size));
    std::uint64_t copied = 0;
    while (copied < data_size) {
        const std::size_t want = std::min<std::uint64_t>(buffer.size(), data_size - copied);
        const std::size_t got = stream.Read(std::span(buffer).first(want));
        if (got == 0) {
            return fail();
        }
        write_exact(data_blob, std::span(buffer).first(got));
        copied += got;
    }
    data_blob.set_position(0);
    if (binlog_data_hash(data_blob.bytes()) != data_hash) {
        return fail();
    }
    return true;
}

// ---- text line ----

void TLogTextFormatEntry::save_inner(TStream& stream) const {
    write_utf8_string(stream, Ffmt_str);
    write_u8_checked(stream, static_cast<std::uint8_t>(checked()));
    write_vint(stream, FParams.size());
    for (const TVarRec& param : FParams) {
        write_param(stream, param);
    }
}

void TLogTextFormatEntry::load_inner(TStream& stream) {
    Ffmt_str = read_utf8_string(stream).value;
    const std::uint8_t mark = read_u8_checked(stream);
    set_checked(mark < check_value_count ? static_cast<ECheckValue>(mark) : cv_nothing);
    const std::uint64_t count = checked_count(stream, read_vint64(stream).value, 1);
    FParams.clear();
    FParams.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        FParams.push_back(read_param(stream));
    }
}

void TLogTextFormatEntry::save_to_stream(TStream& stream, bool write_header) const {
    if (!write_header) {
        save_inner(stream);
        return;
    }
    write_block(stream, binlog_text_line_id, std::const_pointer_cast<TLogTextFormatEntry>(weak_from_this().lock()),
                "TLogTextFormatEntry.save_to_stream failed", [this](TStream& blob) { save_inner(blob); });
}

// ---- event, group, root ----

std::uint32_t TLogEvent::block_id() const {
    return binlog_event_id;
}
std::uint32_t TLogGroup::block_id() const {
    return binlog_group_id;
}
std::uint32_t TLogRoot::block_id() const {
    return binlog_root_id;
}

void TLogEvent::save_inner(TStream& stream) const {
    const std::shared_lock lock(FMrew);
    write_fields(stream);
}

void TLogEvent::load_inner(TStream& stream) {
    const std::scoped_lock lock(FMrew);
    read_fields(stream);
}

void TLogEvent::write_fields(TStream& stream) const {
    const ILogGroupRef group = Fparent_group.load().lock();
    const std::uint32_t context_uid = FContext ? FContext->uid() : Fcontext_uid;
    std::uint16_t flags = 0;
    const auto set = [&flags](bool present, EventFlag flag) {
        if (present) {
            flags |= flag;
        }
    };
    set(Fwhen != 0.0 || std::isnan(Fwhen), ef_when);
    set(Fwhen_ticks != 0, ef_when_ticks);
    set(Flast_ticks != 0, ef_last_ticks);
    set(static_cast<bool>(group), ef_parent);
    set(context_uid != 0, ef_context);
    set(!FCategory.empty(), ef_category);
    set(FRepeat_count.load() > 0, ef_repeat);
    set(Fthread_id != 0, ef_thread);
    set(Fopaque != nullptr, ef_opaque);
    set(FChrono.FStart_time.Ticks != 0, ef_chrono);
    set(!Fextra_data.empty(), ef_extra_data);
    set(!FTexts.empty(), ef_texts);
    set(!FFile_uri.empty(), ef_file_uri);

    write_svint(stream, Nmuid);
    write_u8_checked(stream, static_cast<std::uint8_t>(Flog_type));
    put_fixed(stream, flags, 2);
    put_fixed(stream, 0, 2);
    if (flags & ef_when) {
        put_fixed(stream, std::bit_cast<std::uint64_t>(Fwhen), 8);
    }
    if (flags & ef_when_ticks) {
        put_fixed(stream, static_cast<std::uint64_t>(Fwhen_ticks), 8);
    }
    if (flags & ef_last_ticks) {
        put_fixed(stream, static_cast<std::uint64_t>(Flast_ticks), 8);
    }
    if (flags & ef_parent) {
        write_vint(stream, group->uid());
    }
    if (flags & ef_context) {
        write_svint(stream, context_uid);
    }
    if (flags & ef_category) {
        write_utf8_string(stream, FCategory);
    }
    if (flags & ef_repeat) {
        write_svint(stream, FRepeat_count.load());
    }
    if (flags & ef_thread) {
        write_vint(stream, Fthread_id);
    }
    if (flags & ef_opaque) {
        put_fixed(stream, reinterpret_cast<std::uintptr_t>(Fopaque), 8);
    }
    if (flags & ef_chrono) {
        put_fixed(stream, static_cast<std::uint64_t>(FChrono.FStart_time.Ticks), 8);
        put_fixed(stream, static_cast<std::uint64_t>(FChrono.FTotal_time.Ticks), 8);
        put_fixed(stream, static_cast<std::uint32_t>(FChrono.FRunning), 4);
        put_fixed(stream, 0, 4);
    }
    if (flags & ef_extra_data) {
        write_vint(stream, Fextra_data.size());
        write_exact(stream, Fextra_data);
    }
    if (flags & ef_texts) {
        write_vint(stream, FTexts.size());
        for (const auto& line : FTexts) {
            if (const auto* entry = dynamic_cast<const TLogTextFormatEntry*>(line.get())) {
                entry->save_inner(stream);
            } else {
                TLogTextFormatEntry copy;
                copy.store(line->format_string(), line->params());
                copy.set_checked(line->checked());
                copy.save_inner(stream);
            }
        }
    }
    if (flags & ef_file_uri) {
        write_utf8_string(stream, FFile_uri);
    }
}

void TLogEvent::read_fields(TStream& stream) {
    Nmuid = read_vint32(stream).value;
    const std::uint8_t kind = read_u8_checked(stream);
    Flog_type = kind <= static_cast<std::uint8_t>(LK_UNDEFINED) ? static_cast<Tlog_kind>(kind) : LK_UNDEFINED;
    const auto flags = static_cast<std::uint16_t>(get_fixed(stream, 2));
    (void)get_fixed(stream, 2);
    if (flags & ef_when) {
        Fwhen = std::bit_cast<double>(get_fixed(stream, 8));
    }
    if (flags & ef_when_ticks) {
        Fwhen_ticks = static_cast<std::int64_t>(get_fixed(stream, 8));
    }
    if (flags & ef_last_ticks) {
        Flast_ticks = static_cast<std::int64_t>(get_fixed(stream, 8));
    }
    Fparent_group.store({});
    Fparent_group_uid = (flags & ef_parent) ? read_vint32(stream).value : 0;
    FContext.reset();
    Fcontext_uid = (flags & ef_context) ? read_vint32(stream).value : 0;
    FCategory = (flags & ef_category) ? read_utf8_string(stream).value : std::string();
    FRepeat_count = (flags & ef_repeat) ? read_vint32(stream).value : 0;
    Fthread_id = (flags & ef_thread) ? read_vint64(stream).value : 0;
    // A stored address means nothing in this process; it is kept as a number and never followed.
    Fopaque =
        (flags & ef_opaque) ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(get_fixed(stream, 8))) : nullptr;
    if (flags & ef_chrono) {
        FChrono.FStart_time.Ticks = static_cast<std::int64_t>(get_fixed(stream, 8));
        FChrono.FTotal_time.Ticks = static_cast<std::int64_t>(get_fixed(stream, 8));
        FChrono.FRunning = static_cast<std::int32_t>(get_fixed(stream, 4));
        (void)get_fixed(stream, 4);
    }
    Fextra_data.clear();
    if (flags & ef_extra_data) {
        Fextra_data.resize(checked_count(stream, read_vint64(stream).value, 1));
        read_exact(stream, Fextra_data);
    }
    FTexts.clear();
    if (flags & ef_texts) {
        // A line takes at least three bytes: its format, its mark and its count.
        const std::uint64_t count = checked_count(stream, read_vint64(stream).value, 3);
        FTexts.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            auto line = std::make_shared<TLogTextFormatEntry>(2);
            line->load_inner(stream);
            FTexts.push_back(std::move(line));
        }
    }
    FFile_uri = (flags & ef_file_uri) ? read_utf8_string(stream).value : std::string();
}

void TLogGroup::write_fields(TStream& stream) const {
    TLogEvent::write_fields(stream);
    put_fixed(stream, Fdiscard.bits(), 2);
    write_utf8_string(stream, Nmgroup_id);
    write_utf8_string(stream, Fheader);
    write_utf8_string(stream, Ffooter);
}

void TLogGroup::read_fields(TStream& stream) {
    TLogEvent::read_fields(stream);
    Fdiscard = Tlog_kinds::from_bits(static_cast<std::uint16_t>(get_fixed(stream, 2)));
    Nmgroup_id = read_utf8_string(stream).value;
    Fheader = read_utf8_string(stream).value;
    Ffooter = read_utf8_string(stream).value;
}

void TLogRoot::write_fields(TStream& stream) const {
    TLogGroup::write_fields(stream);
    write_svint(stream, Fgroup_indent);
    write_vint(stream, check_value_count);
    for (std::size_t i = 0; i < check_value_count; ++i) {
        write_vint(stream, i);
        write_utf8_string(stream, Fcheck_string[i]);
    }
}

void TLogRoot::read_fields(TStream& stream) {
    TLogGroup::read_fields(stream);
    Fgroup_indent = std::clamp(read_svint32(stream).value, 0, 16);
    const std::uint64_t count = checked_count(stream, read_vint64(stream).value, 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t index = read_vint64(stream).value;
        std::string symbol = read_utf8_string(stream).value;
        if (index < check_value_count) {
            Fcheck_string[index] = std::move(symbol);
        }
    }
}

void TLogEvent::save_to_stream(TStream& stream, bool write_header) const {
    if (!write_header) {
        save_inner(stream);
        return;
    }
    const std::string_view failure = block_id() == binlog_root_id    ? "TLogRoot.save_to_stream failed"
                                     : block_id() == binlog_group_id ? "TLogGroup.save_to_stream failed"
                                                                     : "TLogEvent.save_to_stream failed";
    TMemoryStream blob;
    save_inner(blob);
    blob.SetSize(blob.position());
    blob.set_position(0);
    TBinLogHeader header;
    header.init(block_id());
    if (!header.save_to_stream(stream, blob)) {
        throw ELogEngineException(std::const_pointer_cast<TLogEvent>(shared_from_this()), std::string(failure));
    }
}

// ---- context, category ----

void TLogContext::save_inner(TStream& stream) const {
    const std::shared_lock lock(FMrew);
    write_svint(stream, NMuid);
    write_utf8_string(stream, Fcategory);
    write_utf8_string(stream, Fname);
    write_utf8_string(stream, Fprefix);
    write_u8_checked(stream, 8);
    write_vint(stream, Fopaques.size());
    for (const void* opaque : Fopaques) {
        put_fixed(stream, reinterpret_cast<std::uintptr_t>(opaque), 8);
    }
    write_vint(stream, FthreadIds.size());
    for (const std::uint32_t id : FthreadIds) {
        put_fixed(stream, id, 4);
    }
}

void TLogContext::load_inner(TStream& stream) {
    const std::scoped_lock lock(FMrew);
    NMuid = read_vint32(stream).value;
    Fcategory = read_utf8_string(stream).value;
    Fname = read_utf8_string(stream).value;
    Fprefix = read_utf8_string(stream).value;
    const std::uint8_t pointer_size = read_u8_checked(stream);
    if (pointer_size == 0 || pointer_size > 8) {
        throw EReadError(format_text("A stored context has the pointer size %d", static_cast<int>(pointer_size)));
    }
    const std::uint64_t opaques = checked_count(stream, read_vint64(stream).value, pointer_size);
    Fopaques.clear();
    for (std::uint64_t i = 0; i < opaques; ++i) {
        Fopaques.push_back(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(get_fixed(stream, pointer_size))));
    }
    const std::uint64_t threads = checked_count(stream, read_vint64(stream).value, 4);
    FthreadIds.clear();
    for (std::uint64_t i = 0; i < threads; ++i) {
        FthreadIds.push_back(static_cast<std::uint32_t>(get_fixed(stream, 4)));
    }
}

void TLogContext::save_to_stream(TStream& stream, bool write_header) const {
    if (!write_header) {
        save_inner(stream);
        return;
    }
    write_block(stream, binlog_context_id, std::const_pointer_cast<TLogContext>(weak_from_this().lock()),
                "TLogContext.save_to_stream failed", [this](TStream& blob) { save_inner(blob); });
}

void TLogCategory::save_inner(TStream& stream) const {
    const std::shared_lock lock(FMrew);
    write_svint(stream, NMuid);
    write_utf8_string(stream, Fname);
}

void TLogCategory::load_inner(TStream& stream) {
    const std::scoped_lock lock(FMrew);
    NMuid = read_vint32(stream).value;
    Fname = read_utf8_string(stream).value;
}

void TLogCategory::save_to_stream(TStream& stream, bool write_header) const {
    if (!write_header) {
        save_inner(stream);
        return;
    }
    write_block(stream, binlog_category_id, std::const_pointer_cast<TLogCategory>(weak_from_this().lock()),
                "TLogCategory.save_to_stream failed", [this](TStream& blob) { save_inner(blob); });
}

// ---- whole trees ----

std::vector<ILogSaverRef> TLogGroup::list_savers(std::int32_t depth) const {
    TLogEventList children;
    {
        const std::shared_lock lock(FMrew);
        children = FLogEvents;
    }
    std::vector<ILogSaverRef> savers;
    savers.reserve(children.size());
    for (const auto& child : children) {
        if (auto saver = std::dynamic_pointer_cast<ILogSaver>(child)) {
            savers.push_back(std::move(saver));
        }
    }
    // The groups among the children, not the sub-group index, which a stopped group has emptied.
    if (depth > 0) {
        for (const auto& child : children) {
            if (const auto* group = dynamic_cast<const TLogGroup*>(child.get())) {
                auto below = group->list_savers(depth - 1);
                savers.insert(savers.end(), std::make_move_iterator(below.begin()),
                              std::make_move_iterator(below.end()));
            }
        }
    }
    return savers;
}

std::vector<ILogSaverRef> TLogRoot::list_savers(std::int32_t depth) const {
    std::vector<ILogSaverRef> savers = TLogGroup::list_savers(depth);
    if (Fcontexts) {
        for (auto& context : Fcontexts->ToArray()) {
            if (auto saver = std::dynamic_pointer_cast<ILogSaver>(context)) {
                savers.push_back(std::move(saver));
            }
        }
    }
    if (const auto categories = global_category_dictionary()) {
        for (auto& category : categories->ToArray()) {
            if (auto saver = std::dynamic_pointer_cast<ILogSaver>(category)) {
                savers.push_back(std::move(saver));
            }
        }
    }
    return savers;
}

namespace {

/// Objects read so far, by uid, with their depth in the tree (-1: outside it).
struct LoadedObject {
    std::shared_ptr<TLogEvent> object;
    std::int32_t depth = -1;
};

void seal_tree(TLogEvent& object) {
    if (auto* group = dynamic_cast<TLogGroup*>(&object)) {
        for (const auto& child : group->child_list()) {
            if (auto* event = dynamic_cast<TLogEvent*>(child.get())) {
                seal_tree(*event);
            }
        }
    }
    object.commit();
}

}  // namespace

bool load_binary_log(TStream& stream, ILogRootRef& root) {
    const std::int64_t start = stream.position();
    std::array<std::byte, binlog_signature.size()> signature{};
    if (!read_bytes(stream, signature) || text_of(signature) != binlog_signature) {
        stream.set_position(start);
        return false;
    }
    TBinLogHeader header;
    TMemoryStream blob;
    std::unordered_map<std::uint32_t, LoadedObject> objects;
    std::shared_ptr<TLogRoot> loaded_root;

    const auto connect = [&](const std::shared_ptr<TLogEvent>& object) -> std::int32_t {
        const std::uint32_t parent_uid = object->parent_group_uid();
        if (!loaded_root || parent_uid == 0) {
            return -1;
        }
        const auto it = objects.find(parent_uid);
        if (it == objects.end() || it->second.depth < 0 || it->second.depth >= binlog_max_depth) {
            return -1;
        }
        auto* parent = dynamic_cast<TLogGroup*>(it->second.object.get());
        if (parent == nullptr) {
            return -1;
        }
        parent->append_loaded(object);
        return it->second.depth + 1;
    };

    while (header.load_from_stream(stream, blob)) {
        std::shared_ptr<TLogEvent> object;
        switch (header.block_id) {
            case binlog_event_id:
                object = std::make_shared<TLogEvent>(TLogEvent::Empty{});
                break;
            case binlog_group_id:
                object = std::make_shared<TLogGroup>(std::string_view());
                break;
            case binlog_root_id: {
                auto next_root = std::make_shared<TLogRoot>();
                next_root->load_inner(blob);
                next_root->set_loaded();
                // Objects of an earlier root stay with it.
                objects.clear();
                objects[next_root->uid()] = {next_root, 0};
                loaded_root = std::move(next_root);
                continue;
            }
            case binlog_context_id:
                TLogContext().load_inner(blob);
                continue;
            case binlog_category_id:
                TLogCategory(std::string_view()).load_inner(blob);
                continue;
            case binlog_text_line_id:
                TLogTextFormatEntry(1).load_inner(blob);
                continue;
            default:
                continue;
        }
        object->load_inner(blob);
        object->set_loaded();
        if (const auto it = objects.find(object->uid()); it != objects.end()) {
            it->second.object->update_from_loaded(*object);
            continue;
        }
        const std::uint32_t uid = object->uid();
        const std::int32_t depth = connect(object);
        objects[uid] = {std::move(object), depth};
    }
    if (!loaded_root) {
        stream.set_position(start);
        return false;
    }
    seal_tree(*loaded_root);
    root = loaded_root;
    return true;
}

void TLogEvent::update_from_loaded(const TLogEvent& source) {
    if (&source == this || source.Nmuid != Nmuid) {
        return;
    }
    {
        const std::shared_lock from(source.FMrew);
        const std::scoped_lock lock(FMrew);
        Flog_type = source.Flog_type;
        Fwhen = source.Fwhen;
        Fwhen_ticks = source.Fwhen_ticks;
        Flast_ticks = source.Flast_ticks;
        Fcontext_uid = source.Fcontext_uid;
        FCategory = source.FCategory;
        FTexts = source.FTexts;
        FRepeat_count = source.FRepeat_count.load();
        Fthread_id = source.Fthread_id;
        Fopaque = source.Fopaque;
        FChrono = source.FChrono;
        Fextra_data = source.Fextra_data;
        FFile_uri = source.FFile_uri;
    }
    notify_gui();
}

void TLogGroup::take_loaded(TLogGroup& source) {
    TLogEventList children;
    {
        const std::scoped_lock from(source.FMrew);
        children.swap(source.FLogEvents);
        source.FLoggroups.clear();
    }
    {
        const std::shared_lock from(source.FMrew);
        const std::scoped_lock lock(FMrew);
        FTexts = source.FTexts;
        Fdiscard = source.Fdiscard;
        Fheader = source.Fheader;
        Ffooter = source.Ffooter;
        // The saved root's times as a whole: its creation with its span, never half of them over the group's own.
        Fwhen = source.Fwhen;
        Fwhen_ticks = source.Fwhen_ticks;
        Flast_ticks = source.Flast_ticks;
    }
    for (const auto& child : children) {
        append_loaded(child);
    }
    notify_gui();
}

bool TLogGroup::SaveToFile(std::string_view target_path, bool binary_format) {
    // Blocks are small: the cache turns them into few large writes.
    TZORVCachedFileStream file(target_path, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                               EFileOpenMode::fom_create_always,
                               EFileFlagSet{EFileFlags::attr_temporary, EFileFlags::flag_force_directories},
                               static_cast<int>(copy_buffer_size));
    if (!file.opened()) {
        return false;
    }
    std::vector<ILogSaverRef> savers{std::dynamic_pointer_cast<ILogSaver>(self())};
    auto below = list_savers(INT32_MAX);
    savers.insert(savers.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    if (binary_format) {
        write_exact(file, to_bytes(binlog_signature));
        for (const auto& saver : savers) {
            saver->save_to_stream(file, true);
        }
    } else {
        for (const auto& saver : savers) {
            JsonObject object;
            saver->save_to_json(object, true);
            write_exact(file, utf8_to_utf16_bytes(write_json(object)));
        }
    }
    file.SetSize(file.position());
    file.flush();
    return true;
}

}  // namespace zorv
