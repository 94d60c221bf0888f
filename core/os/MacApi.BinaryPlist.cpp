#include "core/os/MacApi.BinaryPlist.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/base/unicode.hpp"
#include "core/path/utils.streams.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {

namespace {

using enum ECFObjectType;

constexpr std::string_view magic = "bplist00";
constexpr std::int64_t trailer_size = 26;
constexpr double seconds_2001_from_1899 = 36892.0 * 86400.0;
constexpr int text_depth_limit = 32;

ECFObjectType type_of(std::uint8_t marker) {
    switch (marker >> 4) {
        case 0x0:
            return marker == 0x00                     ? cfot_null
                   : marker == 0x08 || marker == 0x09 ? cfot_bool
                   : marker == 0x0F                   ? cfot_fill
                                                      : cfot_unused;
        case 0x1:
            return cfot_int;
        case 0x2:
            return cfot_real;
        case 0x3:
            return cfot_date;
        case 0x4:
            return cfot_data;
        case 0x5:
            return cfot_astr;
        case 0x6:
            return cfot_ustr;
        case 0x8:
            return cfot_uid;
        case 0xA:
            return cfot_array;
        case 0xC:
            return cfot_set;
        case 0xD:
            return cfot_dict;
        default:
            return cfot_unused;
    }
}

// Reads `count` bytes; a count beyond what the stream holds is damage, never an allocation.
TBytes read_payload(TStream& s, std::uint64_t count) {
    const std::int64_t left = s.remaining();
    if (left < 0 || count > static_cast<std::uint64_t>(left)) {
        throw EReadError(fmt::format("Read error at offset {}. Expected size {}, got {}", s.position(), count,
                                     std::max<std::int64_t>(left, 0)));
    }
    TBytes bytes(static_cast<std::size_t>(count));
    read_exact(s, bytes);
    return bytes;
}

std::uint64_t big_endian(ByteView bytes) {
    std::uint64_t value = 0;
    for (const std::byte each : bytes) {
        value = (value << 8) | std::to_integer<std::uint64_t>(each);
    }
    return value;
}

template <class Value>
Value fit(const TBytes& data, bool size_check, std::string_view name) {
    if (size_check && data.size() > sizeof(Value)) {
        throw EPlistError(fmt::format("This int is {} bytes, cannot fit in {}", data.size(), name));
    }
    const std::size_t take = std::min(data.size(), sizeof(Value));
    return static_cast<Value>(big_endian(ByteView(data).last(take)));
}

void read_refs(const TBytes& data, std::uint8_t size, std::uint64_t count, std::size_t first,
               std::vector<std::uint64_t>& refs) {
    refs.clear();
    for (std::uint64_t index = 0; index < count; ++index) {
        refs.push_back(big_endian(ByteView(data).subspan(first + index * size, size)));
    }
}

void check_ref_size(std::uint8_t size, std::uint64_t expected, std::size_t actual) {
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        throw EPlistError(fmt::format("Unsupporte byte size ({}) for refs. Must be 1,2,4 or 8", size));
    }
    if (expected != actual) {
        throw EPlistError(fmt::format("invalid data size from refs. Expected {} got {}", expected, actual));
    }
}

// Empty for a date outside the years 1 to 9999, which the text cannot show.
std::string iso_utc(TDateTime value) {
    const double seconds = std::round((value - 25569.0) * 86400.0 * 1000.0) / 1000.0;
    constexpr double first_second = -62135596800.0;  // 0001-01-01T00:00:00Z
    constexpr double last_second = 253402300799.0;   // 9999-12-31T23:59:59Z
    if (!(seconds >= first_second && seconds <= last_second)) {
        return {};
    }
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    const auto millis = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 1000.0));
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

std::string text_of_record(const TCFBinaryRecord& record, const TBinaryPlist* plist, int depth);

std::string members_text(const TCFBinaryRecord& record, const TBinaryPlist* plist, int depth) {
    std::vector<std::uint64_t> refs;
    record.get_objref(refs);
    std::string text;
    for (std::size_t index = 0; index < refs.size(); ++index) {
        if (index > 0) {
            text += ',';
        }
        std::shared_ptr<TCfBinaryObject> member;
        // A member that contains its own container is named by its reference.
        if (plist != nullptr && depth < text_depth_limit && plist->GetObjectByRef(refs[index], member) && member) {
            text += text_of_record(member->record(), plist, depth + 1);
        } else {
            text += "ref:" + std::to_string(refs[index]);
        }
    }
    return text;
}

std::string text_of_record(const TCFBinaryRecord& record, const TBinaryPlist* plist, int depth) {
    switch (record.object_type()) {
        case cfot_null:
            return "null";
        case cfot_bool:
            return record.__object == 0x09 ? "True" : "False";
        case cfot_fill:
            return "fill";
        case cfot_int:
            return std::to_string(static_cast<std::int64_t>(record.as_uint64()));
        case cfot_real:
            return fmt::format("{}", record.as_double());
        case cfot_date:
            return iso_utc(record.as_date());
        case cfot_data:
            return base64_encode(record.__data);
        case cfot_astr:
            return std::string(text_of(record.__data));
        case cfot_ustr:
            return utf16_bytes_to_utf8(record.__data, ByteOrder::big_endian);
        case cfot_uid:
            return guid_to_text(record.as_guid());
        case cfot_array:
            return "[" + members_text(record, plist, depth) + "]";
        case cfot_set:
            return "(" + members_text(record, plist, depth) + ")";
        case cfot_dict:
            return "<dict>";
        default:
            return {};
    }
}

}  // namespace

void TCFIntRecord::load(TStream& s, bool data_only) {
    if (!data_only) {
        __object = read_u8_checked(s);
        if (!is_valid()) {
            throw EPlistError("Not a int CF object");
        }
    }
    __data = read_payload(s, byte_size());
}

std::uint8_t TCFIntRecord::as_byte(bool size_check) const {
    return fit<std::uint8_t>(__data, size_check, "1 byte");
}
std::int16_t TCFIntRecord::as_smallint(bool size_check) const {
    return fit<std::int16_t>(__data, size_check, "smallint (2 bytes)");
}
std::uint16_t TCFIntRecord::as_word(bool size_check) const {
    return fit<std::uint16_t>(__data, size_check, "word (2 bytes)");
}
std::int32_t TCFIntRecord::as_integer(bool size_check) const {
    return fit<std::int32_t>(__data, size_check, "integer (4 bytes)");
}
std::uint32_t TCFIntRecord::as_cardinal(bool size_check) const {
    return fit<std::uint32_t>(__data, size_check, "cardinal (4 bytes)");
}
std::int64_t TCFIntRecord::as_int64(bool size_check) const {
    return fit<std::int64_t>(__data, size_check, "int64 (8 bytes)");
}
std::uint64_t TCFIntRecord::as_uint64(bool size_check) const {
    return fit<std::uint64_t>(__data, size_check, "uint64 (8 bytes)");
}

ECFObjectType TCFBinaryRecord::object_type() const {
    return type_of(__object);
}

std::uint64_t TCFBinaryRecord::count() const {
    return __count.is_valid() ? __count.as_uint64(true) : (__object & 0x0F);
}

void TCFBinaryRecord::load(TStream& s, bool data_only) {
    __count = {};
    if (!data_only) {
        __object = read_u8_checked(s);
    }
    const ECFObjectType type = object_type();
    const std::uint8_t low = __object & 0x0F;
    const bool counted = type == cfot_data || type == cfot_astr || type == cfot_ustr || type == cfot_array ||
                         type == cfot_set || type == cfot_dict;
    if (counted && low == 0x0F) {
        __count.load(s, false);
    }
    const std::uint64_t n = counted ? count() : 0;
    // Counts beyond the stream's size fail here, before they can be multiplied into an overflow.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(s.remaining(), 0));
    if (n > limit) {
        throw EReadError(fmt::format("Read error at offset {}. Expected size {}, got {}", s.position(), n, limit));
    }
    switch (type) {
        case cfot_null:
        case cfot_bool:
        case cfot_fill:
            __data.clear();
            return;
        case cfot_int: {
            TCFIntRecord integer{__object, {}};
            integer.load(s, true);
            __data = std::move(integer.__data);
            return;
        }
        case cfot_real:
            __data = read_payload(s, std::uint64_t{1} << low);
            return;
        case cfot_date:
            __data = read_payload(s, 8);
            return;
        case cfot_data:
        case cfot_astr:
            __data = read_payload(s, n);
            return;
        case cfot_ustr:
            __data = read_payload(s, n * 2);
            return;
        case cfot_uid:
            __data = read_payload(s, std::uint64_t{low} + 1);
            return;
        case cfot_array:
        case cfot_set:
            __data = read_payload(s, n * ref_bytesize);
            return;
        case cfot_dict:
            __data = read_payload(s, 2 * n * ref_bytesize);
            return;
        default:
            throw EPlistError(
                fmt::format("Invalid or unsupported object format {} (0x{:02x}h)", __object >> 4, __object));
    }
}

void TCFBinaryRecord::get_objref(std::vector<std::uint64_t>& objrefs) const {
    const std::uint64_t n = count();
    check_ref_size(ref_bytesize, n * ref_bytesize, __data.size());
    read_refs(__data, ref_bytesize, n, 0, objrefs);
}

void TCFBinaryRecord::get_dictref(std::vector<std::uint64_t>& keyrefs, std::vector<std::uint64_t>& objrefs) const {
    const std::uint64_t n = count();
    check_ref_size(ref_bytesize, 2 * n * ref_bytesize, __data.size());
    read_refs(__data, ref_bytesize, n, 0, keyrefs);
    read_refs(__data, ref_bytesize, n, static_cast<std::size_t>(n * ref_bytesize), objrefs);
}

std::uint64_t TCFBinaryRecord::as_uint64() const {
    return TCFIntRecord{__object, __data}.as_uint64(true);
}

double TCFBinaryRecord::as_double() const {
    if (__data.size() == 4) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(__data)));
    }
    if (__data.size() == 8) {
        return std::bit_cast<double>(big_endian(__data));
    }
    throw EPlistError(fmt::format("Unsupported float size ({}). must be 4 or 8", __data.size()));
}

TDateTime TCFBinaryRecord::as_date() const {
    if (__data.size() != 8) {
        throw EPlistError(fmt::format("Date binary record is invalid. Size ({}) <> 8", __data.size()));
    }
    return (std::bit_cast<double>(big_endian(__data)) + seconds_2001_from_1899) / 86400.0;
}

TGUID TCFBinaryRecord::as_guid() const {
    if (__data.size() > 16) {
        throw EPlistError(fmt::format("Unsupported uid size ({}). must be < 16", __data.size()));
    }
    std::array<std::byte, 16> raw{};
    std::copy(__data.begin(), __data.end(), raw.begin());
    TGUID guid;
    std::memcpy(&guid.D1, &raw[0], 4);
    std::memcpy(&guid.D2, &raw[4], 2);
    std::memcpy(&guid.D3, &raw[6], 2);
    std::memcpy(guid.D4.data(), &raw[8], 8);
    return guid;
}

std::string TCFBinaryRecord::as_string(const TBinaryPlist* plist) const {
    return text_of_record(*this, plist, 0);
}

ECFObjectType TCfBinaryObject::GetObjectClass(std::uint8_t obj_format) {
    const ECFObjectType type = type_of(obj_format);
    if (type == cfot_unused) {
        throw EPlistError("No class for this object type");
    }
    return type;
}

std::shared_ptr<TCfBinaryObject> TCfBinaryObject::parse(std::uint64_t aref_id, std::uint8_t aref_bsize, TStream& s) {
    TCFBinaryRecord record;
    record.__object = read_u8_checked(s);
    static_cast<void>(GetObjectClass(record.__object));
    record.ref_bytesize = aref_bsize;
    record.load(s, true);
    return std::make_shared<TCfBinaryObject>(aref_id, std::move(record));
}

void TCfBinaryObject::DoPlistLoaded(const std::shared_ptr<const TBinaryPlist>& list) {
    Flist = list;
    const ECFObjectType type = object_type();
    if (type == cfot_array || type == cfot_set) {
        FRec.get_objref(Fvalue);
    } else if (type == cfot_dict) {
        std::vector<std::uint64_t> keys;
        std::vector<std::uint64_t> values;
        FRec.get_dictref(keys, values);
        Fdict.clear();
        for (std::size_t index = 0; index < keys.size(); ++index) {
            std::shared_ptr<TCfBinaryObject> key;
            std::shared_ptr<TCfBinaryObject> value;
            if (list->GetObjectByRef(keys[index], key) && list->GetObjectByRef(values[index], value)) {
                if (!Fdict.emplace(key->string_value(), values[index]).second) {
                    throw EPlistError("Duplicates not allowed");
                }
            }
        }
    }
}

std::vector<std::shared_ptr<ICFObject>> TCfBinaryObject::array_value() const {
    std::vector<std::shared_ptr<ICFObject>> members;
    const std::shared_ptr<const TBinaryPlist> list = Flist.lock();
    for (const std::uint64_t ref : Fvalue) {
        std::shared_ptr<TCfBinaryObject> member;
        if (list && list->GetObjectByRef(ref, member)) {
            members.push_back(member);
        } else {
            members.push_back(nullptr);
        }
    }
    return members;
}

std::shared_ptr<ICFObject> TCfBinaryObject::getvalue(std::string_view key) const {
    std::shared_ptr<ICFObject> value;
    return TryGetValue(key, value) ? value : nullptr;
}

bool TCfBinaryObject::TryGetValue(std::string_view key, std::shared_ptr<ICFObject>& value) const {
    const auto found = Fdict.find(std::string(key));
    const std::shared_ptr<const TBinaryPlist> list = Flist.lock();
    std::shared_ptr<TCfBinaryObject> object;
    if (found == Fdict.end() || !list || !list->GetObjectByRef(found->second, object)) {
        return false;
    }
    value = object;
    return true;
}

std::shared_ptr<TCfBinaryObject> TBinaryPlist::dict() const {
    for (const auto& object : Fobjects) {
        if (object && object->object_type() == cfot_dict) {
            return object;
        }
    }
    return nullptr;
}

bool TBinaryPlist::LoadFromStream(TStream& s) {
    const std::int64_t size = s.GetSize();
    if (size < 34) {
        return false;
    }
    s.set_position(0);
    std::array<std::byte, 8> head{};
    if (!read_bytes(s, head) || text_of(head) != magic) {
        return false;
    }
    s.set_position(size - trailer_size);
    TCfBinaryPlistTrailer trailer;
    trailer.byte_size_of_offset_ints = read_u8_checked(s);
    trailer.byte_size_of_object_refs = read_u8_checked(s);
    trailer.number_of_objects = static_cast<std::int64_t>(read_be64_checked(s));
    trailer.top_level_object_index = static_cast<std::int64_t>(read_be64_checked(s));
    trailer.offset_table_offset = static_cast<std::int64_t>(read_be64_checked(s));
    const std::int64_t offset_size = trailer.byte_size_of_offset_ints;
    if (trailer.number_of_objects < 0 || trailer.number_of_objects > size || trailer.offset_table_offset < 8 ||
        trailer.offset_table_offset > size - trailer.number_of_objects * offset_size - trailer_size) {
        return false;
    }
    if (offset_size != 1 && offset_size != 2 && offset_size != 4 && offset_size != 8) {
        throw EPlistError("Unsupported byte size of offsets. Must be 1,2,4 or 8");
    }
    s.set_position(trailer.offset_table_offset);
    std::vector<std::int64_t> offsets;
    for (std::int64_t index = 0; index < trailer.number_of_objects; ++index) {
        std::array<std::byte, 8> raw{};
        if (!read_bytes(s, std::span(raw).first(static_cast<std::size_t>(offset_size)))) {
            return false;
        }
        const std::uint64_t offset = big_endian(std::span(raw).first(static_cast<std::size_t>(offset_size)));
        if (offset > static_cast<std::uint64_t>(size)) {
            throw EPlistError(
                fmt::format("Error reading Binary PList. Object of offset #{} ({}) is not in the range [0..{}]", index,
                            offset, size));
        }
        offsets.push_back(static_cast<std::int64_t>(offset));
    }
    // Into a new table, so that a failed load leaves the earlier one.
    auto fresh = std::make_shared<TBinaryPlist>();
    fresh->Ftrailer = trailer;
    for (std::size_t index = 0; index < offsets.size(); ++index) {
        s.set_position(offsets[index]);
        fresh->Fobjects.push_back(TCfBinaryObject::parse(index, trailer.byte_size_of_object_refs, s));
    }
    for (const auto& object : fresh->Fobjects) {
        object->DoPlistLoaded(fresh);
    }
    // The members keep the table that they were read with.
    Ftrailer = fresh->Ftrailer;
    Fobjects = fresh->Fobjects;
    Fkeep = fresh;
    return true;
}

bool TBinaryPlist::LoadFromFile(std::string_view filename) {
    const std::optional<std::string> bytes = read_file(filename);
    if (!bytes) {
        return false;
    }
    TMemoryStream stream(bytes_of(*bytes));
    return LoadFromStream(stream);
}

bool TBinaryPlist::GetDictValue(std::string_view key, std::string& value) const {
    value.clear();
    for (const auto& object : Fobjects) {
        std::shared_ptr<ICFObject> found;
        if (object->object_type() == cfot_dict && object->TryGetValue(key, found)) {
            value = found->as_string();
            return true;
        }
    }
    return false;
}

bool TBinaryPlist::GetObjectByRef(std::uint64_t ref, std::shared_ptr<TCfBinaryObject>& obj) const {
    if (ref >= Fobjects.size() || !Fobjects[ref]) {
        return false;
    }
    obj = Fobjects[ref];
    return true;
}

std::shared_ptr<TBinaryPlist> new_binary_plist() {
    return std::make_shared<TBinaryPlist>();
}

}  // namespace zorv
