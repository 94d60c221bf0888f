#include "core/storage/utils.rtti_storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/base/unicode.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/path/utils.streams.hpp"

namespace zorv {

namespace {

using enum TTypeKind;

constexpr std::string_view magic = "RECH";
constexpr std::uint8_t custom_mark = 0x80;
constexpr std::uint8_t managed_mark = 0x80;
constexpr std::uint8_t encoding_utf8 = 1;
constexpr std::uint8_t encoding_utf16 = 2;

std::uint8_t kind_code(const TTypeInfo& type) {
    return static_cast<std::uint8_t>(type.kind);
}

bool is_record(const TTypeInfo& type) {
    return type.kind == tkRecord || type.kind == tkMRecord;
}

bool is_fixed(std::uint8_t kind) {
    switch (static_cast<TTypeKind>(kind)) {
        case tkInteger:
        case tkChar:
        case tkEnumeration:
        case tkFloat:
        case tkSet:
        case tkWChar:
        case tkInt64:
            return true;
        default:
            return false;
    }
}

bool is_text(std::uint8_t kind) {
    const auto type = static_cast<TTypeKind>(kind);
    return type == tkLString || type == tkWString || type == tkUString;
}

ICustomTypeStorage* handler_for(TCustomStorages handlers, const TTypeInfo& record, const TFieldInfo& field) {
    const auto found = std::find_if(handlers.begin(), handlers.end(),
                                    [&](ICustomTypeStorage* each) { return each->handles(record, field); });
    return found == handlers.end() ? nullptr : *found;
}

// The bytes of an unmanaged value in the stored layout, little-endian, padding zeroed.
void put_image(const TTypeInfo& type, const void* data, std::span<std::byte> out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    if (type.kind == tkFloat || type.kind == tkUnknown) {
        std::memcpy(out.data(), data, std::min(out.size(), type.size));
    } else if (is_record(type)) {
        const std::vector<std::int32_t> offsets = stored_offsets(type);
        for (std::size_t index = 0; index < type.fields.size(); ++index) {
            const TFieldInfo& field = type.fields[index];
            put_image(*field.type, field.address_in(data), out.subspan(offsets[index], stored_size(*field.type)));
        }
    } else if (type.kind == tkArray) {
        const auto element_size = static_cast<std::size_t>(stored_size(*type.element));
        for (std::size_t index = 0; index < type.static_length; ++index) {
            put_image(*type.element, type.element_at(data, index), out.subspan(index * element_size, element_size));
        }
    } else if (type.get_ordinal != nullptr) {
        const auto value = static_cast<std::uint64_t>(type.get_ordinal(data));
        for (std::size_t index = 0; index < out.size() && index < 8; ++index) {
            out[index] = std::byte(value >> (8 * index));
        }
    }
}

// The inverse of `put_image`; `in` holds the stored size of the type.
void take_image(const TTypeInfo& type, void* data, ByteView in) {
    if (type.kind == tkFloat || type.kind == tkUnknown) {
        std::memcpy(data, in.data(), std::min(in.size(), type.size));
    } else if (is_record(type)) {
        const std::vector<std::int32_t> offsets = stored_offsets(type);
        for (std::size_t index = 0; index < type.fields.size(); ++index) {
            const TFieldInfo& field = type.fields[index];
            take_image(*field.type, field.address(data), in.subspan(offsets[index], stored_size(*field.type)));
        }
    } else if (type.kind == tkArray) {
        const auto element_size = static_cast<std::size_t>(stored_size(*type.element));
        for (std::size_t index = 0; index < type.static_length; ++index) {
            take_image(*type.element, type.at(data, index), in.subspan(index * element_size, element_size));
        }
    } else if (type.set_ordinal != nullptr) {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < in.size() && index < 8; ++index) {
            value |= std::uint64_t(in[index]) << (8 * index);
        }
        // Sign-extend, so that a 4-byte true reads back as all bits set.
        const std::size_t bits = in.size() * 8;
        if (type.is_signed && bits < 64 && bits > 0 && ((value >> (bits - 1)) & 1) != 0) {
            value |= ~std::uint64_t{0} << bits;
        }
        type.set_ordinal(data, static_cast<std::int64_t>(value));
    }
}

class Writer {
public:
    Writer(TStream& stream, std::uint8_t flags, TCustomStorages handlers)
        : stream_(stream), flags_(flags), handlers_(handlers) {}

    void text(std::string_view value) {
        if ((flags_ & rsf::utf8) != 0) {
            write_u8_checked(stream_, encoding_utf8);
            write_sized_raw(stream_, value);
        } else {
            write_u8_checked(stream_, encoding_utf16);
            const TBytes units = utf8_to_utf16_bytes(value);
            write_svint(stream_, static_cast<std::int64_t>(units.size() / 2));
            write_exact(stream_, units);
        }
    }

    void image(const TTypeInfo& type, const void* data, std::int32_t size) {
        TBytes bytes(static_cast<std::size_t>(size));
        put_image(type, data, bytes);
        write_svint(stream_, size);
        write_exact(stream_, bytes);
    }

    void fields(const TTypeInfo& record, const void* data) {
        const std::vector<std::int32_t> offsets = stored_offsets(record);
        const std::int32_t end = stored_size(record);
        for (std::size_t index = 0; index < record.fields.size(); ++index) {
            const TFieldInfo& field = record.fields[index];
            ICustomTypeStorage* handler = handler_for(handlers_, record, field);
            write_u8_checked(stream_, kind_code(*field.type) | (handler != nullptr ? custom_mark : 0));
            if ((flags_ & rsf::names) != 0) {
                text(field.name);
            }
            if (handler != nullptr) {
                handler->write(stream_, field, data, flags_);
                continue;
            }
            const std::int32_t next = index + 1 < offsets.size() ? offsets[index + 1] : end;
            value(*field.type, field.address_in(data), next - offsets[index]);
        }
    }

    void value(const TTypeInfo& type, const void* data, std::int32_t raw_size) {
        const std::uint8_t kind = kind_code(type);
        if (type.kind == tkUnknown) {
            image(type, data, raw_size);
        } else if (is_fixed(kind)) {
            image(type, data, stored_size(type));
        } else if (is_text(kind)) {
            text(type.get_text(data));
        } else if (type.kind == tkArray || type.kind == tkDynArray) {
            array(type, data);
        } else if (is_record(type)) {
            write_u8_checked(stream_, type.managed ? 1 : 0);
            if (!type.managed) {
                image(type, data, stored_size(type));
                return;
            }
            const std::int64_t mark = reserve_u32(stream_);
            record_head(type);
            fields(type, data);
            patch_u32_distance(stream_, mark);
        } else if (type.kind == tkString || type.kind == tkVariant) {
            throw ERecordSaverError("Unsupported type");
        }
    }

    void item_header(const TTypeInfo& element, std::size_t count) {
        write_u8_checked(stream_, kind_code(element) | (element.managed ? managed_mark : 0));
        write_u8_checked(stream_, 1);
        write_svint(stream_, stored_size(element));
        write_vint(stream_, count);
    }

    void record_head(const TTypeInfo& record) {
        if ((flags_ & rsf::names) != 0) {
            text(record.name());
        }
        write_svint(stream_, static_cast<std::int64_t>(record.fields.size()));
    }

    void array(const TTypeInfo& type, const void* data) {
        const bool dynamic = type.kind == tkDynArray;
        const TTypeInfo& element = *type.element;
        const std::size_t count = type.length(data);
        if (element.managed && !is_text(kind_code(element)) && !is_record(element)) {
            throw ERecordSaverError(fmt::format("{}: {}", enum_name(element.kind),
                                                dynamic ? "Dynamic array with this managed type is not supported "
                                                        : "Static array with this managed type is not supported"));
        }
        const std::int64_t mark = reserve_u32(stream_);
        item_header(element, count);
        if (element.managed && is_text(kind_code(element))) {
            if (!dynamic || count != 0) {
                const bool utf8 = (flags_ & rsf::utf8) != 0 || element.kind == tkLString;
                write_u8_checked(stream_, utf8 ? encoding_utf8 : encoding_utf16);
                for (std::size_t index = 0; index < count; ++index) {
                    const std::string_view item = element.get_text(type.element_at(data, index));
                    if (utf8) {
                        write_sized_raw(stream_, item);
                    } else {
                        const TBytes units = utf8_to_utf16_bytes(item);
                        write_svint(stream_, static_cast<std::int64_t>(units.size() / 2));
                        write_exact(stream_, units);
                    }
                }
            }
        } else if (element.managed) {
            record_head(element);
            for (std::size_t index = 0; index < count; ++index) {
                fields(element, type.element_at(data, index));
            }
        } else {
            elements_raw(element, type, data, count);
        }
        patch_u32_distance(stream_, mark);
    }

    void elements_raw(const TTypeInfo& element, const TTypeInfo& array, const void* data, std::size_t count) {
        const auto size = static_cast<std::size_t>(stored_size(element));
        TBytes bytes(size * count);
        for (std::size_t index = 0; index < count; ++index) {
            put_image(element, array.element_at(data, index), std::span(bytes).subspan(index * size, size));
        }
        write_exact(stream_, bytes);
    }

    void top_level(const TTypeInfo& record, const void* data, const TTypeInfo* array) {
        if (array == nullptr) {
            if (record.managed) {
                fields(record, data);
            } else {
                image(record, data, stored_size(record));
            }
            return;
        }
        const std::size_t count = array->length(data);
        item_header(record, count);
        if (!record.managed) {
            elements_raw(record, *array, data, count);
            return;
        }
        for (std::size_t index = 0; index < count; ++index) {
            fields(record, array->element_at(data, index));
        }
    }

private:
    TStream& stream_;
    std::uint8_t flags_;
    TCustomStorages handlers_;
};

[[noreturn]] void fail(std::string_view message) {
    throw ERecordLoaderError(std::string(message));
}

class Reader {
public:
    Reader(TStream& stream, std::uint8_t flags, TCustomStorages handlers)
        : stream_(stream), flags_(flags), handlers_(handlers) {}

    [[nodiscard]] bool strict() const { return (flags_ & rsf::strict) != 0; }

    void need(std::uint64_t bytes) {
        if (bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(stream_.remaining(), 0))) {
            fail("Incomplete save data");
        }
    }

    std::uint32_t length() {
        const std::uint32_t value = read_vint32(stream_).value;
        need(value);
        return value;
    }

    TBytes bytes(std::size_t count) {
        need(count);
        TBytes out(count);
        read_exact(stream_, out);
        return out;
    }

    std::string chars(std::uint8_t encoding) {
        if (encoding == encoding_utf8) {
            const TBytes raw = bytes(length());
            return std::string(text_of(raw));
        }
        if (encoding == encoding_utf16) {
            const std::uint32_t units = read_vint32(stream_).value;
            return utf16_bytes_to_utf8(bytes(std::size_t{units} * 2));
        }
        fail("Unknown string character format");
    }

    std::string text() { return chars(read_u8_checked(stream_)); }

    void image(const TTypeInfo& type, void* data, std::uint32_t stored) {
        const TBytes raw = bytes(stored);
        TBytes local(static_cast<std::size_t>(stored_size(type)));
        std::copy_n(raw.begin(), std::min(raw.size(), local.size()), local.begin());
        take_image(type, data, local);
    }

    void skip_value(std::uint8_t kind) {
        const auto skip_bytes = [&](std::uint64_t count) {
            need(count);
            stream_.Seek(static_cast<std::int64_t>(count), TSeekOrigin::soCurrent);
        };
        const auto type = static_cast<TTypeKind>(kind);
        if (type == tkUnknown || is_fixed(kind) || type == tkLString) {
            skip_bytes(read_vint32(stream_).value);
        } else if (type == tkString) {
            skip_bytes(read_u8_checked(stream_));
        } else if (is_text(kind) || type == tkVariant) {
            const std::uint8_t encoding = read_u8_checked(stream_);
            skip_bytes(std::uint64_t{read_vint32(stream_).value} * (encoding == encoding_utf16 ? 2 : 1));
        } else if (type == tkArray || type == tkDynArray) {
            skip_bytes(read_u32_checked(stream_));
        } else if (type == tkRecord || type == tkMRecord) {
            skip_bytes(read_u8_checked(stream_) != 0 ? read_u32_checked(stream_) : read_vint32(stream_).value);
        }
    }

    void fields(const TTypeInfo& record, void* data, std::int64_t stored_count) {
        std::vector<bool> matched(record.fields.size());
        std::size_t next = 0;
        for (std::int64_t entry = 0; entry < stored_count; ++entry) {
            std::uint8_t kind = read_u8_checked(stream_);
            const bool custom = (kind & custom_mark) != 0;
            kind &= static_cast<std::uint8_t>(~custom_mark);
            const std::optional<std::size_t> index =
                (flags_ & rsf::names) != 0 ? find_by_name(record, text(), matched, next) : next_in_order(matched, next);
            if (!index) {
                if (custom) {
                    fail("custom field not handled");
                }
                skip_value(kind);
                continue;
            }
            matched[*index] = true;
            next = *index + 1;
            const TFieldInfo& field = record.fields[*index];
            if (custom) {
                ICustomTypeStorage* handler = handler_for(handlers_, record, field);
                if (handler == nullptr) {
                    fail("custom field not handled");
                }
                handler->read(stream_, field, data, flags_);
                continue;
            }
            if (kind == 0 && field.type->kind != tkUnknown) {
                fail("field handled by RTTI when we expect an unhandled one.");
            }
            if (kind != kind_code(*field.type)) {
                fail("field type kind doesn't match");
            }
            value(*field.type, field.address(data));
        }
    }

    static std::optional<std::size_t> next_in_order(const std::vector<bool>& matched, std::size_t next) {
        return next < matched.size() ? std::optional(next) : std::nullopt;
    }

    static std::optional<std::size_t> find_by_name(const TTypeInfo& record, std::string_view name,
                                                   const std::vector<bool>& matched, std::size_t next) {
        const std::size_t count = record.fields.size();
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t index = (next + step) % count;
            if (!matched[index] && unicode_equals_nocase(record.fields[index].name, name)) {
                return index;
            }
        }
        return std::nullopt;
    }

    void value(const TTypeInfo& type, void* data) {
        const std::uint8_t kind = kind_code(type);
        if (type.kind == tkUnknown || is_fixed(kind)) {
            image(type, data, read_vint32(stream_).value);
        } else if (is_text(kind)) {
            const std::string item = text();
            type.set_text(data, item);
        } else if (type.kind == tkArray || type.kind == tkDynArray) {
            array(type, data);
        } else if (is_record(type)) {
            record(type, data);
        }
    }

    void record(const TTypeInfo& type, void* data) {
        const bool managed = read_u8_checked(stream_) != 0;
        if (managed != type.managed) {
            fail("Record management mismatch");
        }
        if (!managed) {
            const std::uint32_t size = read_vint32(stream_).value;
            if (strict() && size != static_cast<std::uint32_t>(stored_size(type))) {
                fail("Record size doesn't match");
            }
            image(type, data, size);
            return;
        }
        const std::uint32_t size = read_u32_checked(stream_);
        need(size);
        const std::int64_t end = stream_.position() + size;
        record_head(type, "Record name mismatch", "Number of subfields mismatch",
                    [&](std::int64_t count) { fields(type, data, count); });
        finish_block(end, "Record data size mismatch");
    }

    template <class Body>
    void record_head(const TTypeInfo& type, std::string_view name_fault, std::string_view count_fault,
                     const Body& body) {
        if ((flags_ & rsf::names) != 0) {
            const std::string name = text();
            if (strict() && !unicode_equals_nocase(name, type.name())) {
                fail(name_fault);
            }
        }
        const std::int64_t count = read_vint32(stream_).value;
        if (strict() && count != std::ssize(type.fields) && !count_fault.empty()) {
            fail(count_fault);
        }
        body(count);
    }

    void finish_block(std::int64_t end, std::string_view fault) {
        if (strict() && stream_.position() != end) {
            fail(fault);
        }
        stream_.set_position(end);
    }

    struct ItemHeader {
        std::uint8_t kind = 0;
        bool managed = false;
        std::uint8_t dimensions = 0;
        std::uint32_t element_size = 0;
        std::uint64_t count = 0;
    };

    ItemHeader item_header(const TTypeInfo& element, bool dynamic) {
        ItemHeader header;
        const std::uint8_t kind = read_u8_checked(stream_);
        header.kind = kind & static_cast<std::uint8_t>(~managed_mark);
        header.managed = (kind & managed_mark) != 0;
        header.dimensions = read_u8_checked(stream_);
        header.element_size = read_vint32(stream_).value;
        header.count = read_vint64(stream_).value;
        const std::string_view form = dynamic ? "Dynamic" : "Static";
        if (header.kind != kind_code(element)) {
            fail(fmt::format("{} array item type mismatch", form));
        }
        if (header.managed != element.managed) {
            fail(fmt::format("{} array item management mismatch", form));
        }
        if (header.dimensions != 1) {
            fail(fmt::format("{} array number of dimensions mismatch", form));
        }
        if (strict() && header.element_size != static_cast<std::uint32_t>(stored_size(element))) {
            fail(fmt::format("{} array item size mismatch", form));
        }
        // Every element takes at least one byte, so a count beyond the bytes left is damage, not a large array.
        if (header.count > 0 && (element.managed || header.element_size > 0)) {
            need(header.count);
            if (!header.managed &&
                header.count > static_cast<std::uint64_t>(stream_.remaining()) / header.element_size) {
                fail("Incomplete save data");
            }
        }
        return header;
    }

    void array(const TTypeInfo& type, void* data) {
        const std::uint32_t size = read_u32_checked(stream_);
        need(size);
        const std::int64_t end = stream_.position() + size;
        const bool dynamic = type.kind == tkDynArray;
        elements(type, data, item_header(*type.element, dynamic), dynamic);
        finish_block(end, "data read size mismatch");
    }

    void elements(const TTypeInfo& type, void* data, const ItemHeader& header, bool dynamic) {
        const TTypeInfo& element = *type.element;
        if (dynamic) {
            type.resize(data, static_cast<std::size_t>(header.count));
        }
        const std::size_t local = type.length(data);
        if (element.managed && is_text(header.kind)) {
            if (dynamic && header.count == 0) {
                return;
            }
            const std::uint8_t encoding = read_u8_checked(stream_);
            if (encoding != encoding_utf8 && (encoding != encoding_utf16 || element.kind == tkLString)) {
                fail("Invalid character type in stored string");
            }
            for (std::uint64_t index = 0; index < header.count; ++index) {
                const std::string item = chars(encoding);
                if (index < local) {
                    element.set_text(type.at(data, index), item);
                }
            }
        } else if (element.managed) {
            record_head(element, "Name of record item mismatch", {}, [&](std::int64_t count) {
                for (std::uint64_t index = 0; index < header.count && index < local; ++index) {
                    fields(element, type.at(data, index), count);
                }
            });
        } else {
            for (std::uint64_t index = 0; index < header.count && index < local; ++index) {
                image(element, type.at(data, index), header.element_size);
            }
        }
    }

    void top_level(const TTypeInfo& record, void* data, const TTypeInfo* array, std::int64_t count) {
        if (array == nullptr) {
            if (record.managed) {
                fields(record, data, count);
                return;
            }
            const std::uint32_t size = read_vint32(stream_).value;
            if (strict() && size != static_cast<std::uint32_t>(stored_size(record))) {
                fail("Record size doesn't match");
            }
            image(record, data, size);
            return;
        }
        const ItemHeader header = item_header(record, true);
        array->resize(data, static_cast<std::size_t>(header.count));
        for (std::uint64_t index = 0; index < header.count; ++index) {
            if (record.managed) {
                fields(record, array->at(data, index), count);
            } else {
                image(record, array->at(data, index), header.element_size);
            }
        }
    }

private:
    TStream& stream_;
    std::uint8_t flags_;
    TCustomStorages handlers_;
};

struct Target {
    const TTypeInfo* record = nullptr;
    const TTypeInfo* array = nullptr;
};

std::optional<Target> target_of(const TTypeInfo& type) {
    if (is_record(type)) {
        return Target{&type, nullptr};
    }
    if (type.kind == tkDynArray && is_record(*type.element)) {
        return Target{type.element, &type};
    }
    return std::nullopt;
}

TBytes md5_of(ByteView bytes) {
    return TMD5::FastCreate()->hash(bytes);
}

}  // namespace

void save_record(const void* data, const TTypeInfo* type, TStream& stream, std::uint8_t flags,
                 TCustomStorages handlers) {
    if (data == nullptr) {
        return;
    }
    if (type == nullptr) {
        throw ERecordSaverError("No RTTI type");
    }
    const std::optional<Target> target = target_of(*type);
    if (!target) {
        throw ERecordSaverError("Unsupported type");
    }
    const TTypeInfo& record = *target->record;
    const bool names = (flags & rsf::names) != 0;
    const bool digest = (flags & rsf::digest) != 0;
    Writer writer(stream, flags, handlers);

    write_exact(stream, bytes_of(magic));
    const auto field_count = static_cast<std::uint16_t>(record.fields.size());
    write_u8_checked(stream, static_cast<std::uint8_t>(field_count));
    write_u8_checked(stream, static_cast<std::uint8_t>(field_count >> 8));
    write_u8_checked(stream, names ? 2 : 1);
    write_u8_checked(stream, digest ? 1 : 0);
    if (names) {
        writer.text(record.name());
    } else {
        write_exact(stream, layout_signature(record));
    }
    const std::int64_t digest_at = stream.position();
    if (digest) {
        write_zeros_checked(stream, 16);
    }
    const std::int64_t data_at = reserve_u32(stream);
    writer.top_level(record, data, target->array);
    patch_u32_distance(stream, data_at);
    if (digest) {
        const std::int64_t end = stream.position();
        TBytes block(static_cast<std::size_t>(end - data_at));
        stream.set_position(data_at);
        read_exact(stream, block);
        stream.set_position(digest_at);
        write_exact(stream, md5_of(block));
        stream.set_position(end);
    }
}

void load_record(void* data, const TTypeInfo* type, TStream& stream, std::uint8_t flags, TCustomStorages handlers) {
    if (data == nullptr || type == nullptr) {
        return;
    }
    const std::optional<Target> target = target_of(*type);
    if (!target) {
        throw ERecordLoaderError("Unsupported type");
    }
    const TTypeInfo& record = *target->record;
    std::array<std::byte, 8> head{};
    read_exact(stream, head);
    if (text_of(std::span(head).first(4)) != magic) {
        fail("signature doesn't match");
    }
    const auto stored_count = static_cast<std::int16_t>(std::to_integer<std::uint16_t>(head[4]) |
                                                        (std::to_integer<std::uint16_t>(head[5]) << 8));
    const auto kind = std::to_integer<std::uint8_t>(head[6]);
    if (kind == 1) {
        flags &= static_cast<std::uint8_t>(~rsf::names);
    } else if (kind == 2) {
        flags |= rsf::names;
    } else {
        fail("Unhandled storage type");
    }
    Reader header(stream, flags, handlers);
    if (kind == 2) {
        if (!unicode_equals_nocase(header.text(), record.name())) {
            fail("record type name doesn't match");
        }
    } else {
        std::array<std::byte, 4> signature{};
        read_exact(stream, signature);
        if (signature != layout_signature(record)) {
            fail("record signature doesn't match");
        }
    }
    if ((flags & rsf::strict) != 0 && stored_count != std::ssize(record.fields)) {
        fail("Number of fields doesnn't match");
    }
    const auto digest_flag = std::to_integer<std::uint8_t>(head[7]);
    if (digest_flag > 1) {
        fail("Unknown has type");
    }
    TBytes digest;
    if (digest_flag == 1) {
        digest = header.bytes(16);
    }
    const std::uint32_t size = read_u32_checked(stream);
    TMemoryStream block(header.bytes(size));
    if (digest_flag == 1 && md5_of(block.bytes()) != digest) {
        fail("Hash of data doesn't match");
    }
    Reader(block, flags, handlers).top_level(record, data, target->array, stored_count);
}

}  // namespace zorv
