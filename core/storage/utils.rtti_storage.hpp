#pragma once

// Record images ("RECH"): a described record, or a vector of described records, as self-describing bytes, and back.
// The install engine's messages, its install lists and the state of long operations cross processes in this form, so
// the bytes are fixed: sizes, offsets and layout signatures follow the stored layout below, never `sizeof`. A value
// that the image holds as plain bytes is a `TRawField`; a 4-byte Boolean is a `TLongBool`.
//
// The stored layout gives texts, dynamic arrays and references 8 bytes, numbers, characters, enumerations and sets
// their own size, and lays out a record's fields in order, each aligned to its own size (at most 8), the record
// rounded up to its largest alignment. A pair of texts is 16 bytes, a text 8.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/exception.hpp"
#include "core/base/stream.hpp"
#include "core/base/type_registry.hpp"

namespace zorv {

ZORV_EXCEPTION(ERecordSaverError, Exception);
ZORV_EXCEPTION(ERecordLoaderError, Exception);

/// Flags of both operations; the system's own images use `rsf_utf8 | rsf_digest` (9).
namespace rsf {
inline constexpr std::uint8_t utf8 = 1;    ///< texts as UTF-8, else UTF-16
inline constexpr std::uint8_t names = 2;   ///< the type name replaces the signature; fields carry their names
inline constexpr std::uint8_t strict = 4;  ///< counts, sizes and names must match exactly
inline constexpr std::uint8_t digest = 8;  ///< an MD5 digest of the data is stored and checked
}  // namespace rsf

/// Bytes that an image carries as they are, without a type description of their own (kind 0).
template <std::size_t N>
struct TRawField {
    std::array<char, N> bytes{};

    [[nodiscard]] std::string_view text() const noexcept { return {bytes.data(), N}; }
    friend bool operator==(const TRawField&, const TRawField&) = default;
};

/// A Boolean stored in 4 bytes, true as all bits set; any non-zero value reads as true.
struct TLongBool {
    std::int32_t value = 0;

    TLongBool() = default;
    TLongBool(bool on) noexcept : value(on ? -1 : 0) {}    // NOLINT(google-explicit-constructor)
    operator bool() const noexcept { return value != 0; }  // NOLINT(google-explicit-constructor)
};

template <std::size_t N>
struct TypeDescriber<TRawField<N>> {
    static TTypeInfo describe() {
        return describe_value_type<TRawField<N>>(TTypeKind::tkUnknown, "System.TRawField" + std::to_string(N));
    }
};

template <>
struct TypeDescriber<TLongBool> {
    static TTypeInfo describe() {
        TTypeInfo info = describe_value_type<TLongBool>(TTypeKind::tkEnumeration, "System.LongBool");
        info.is_signed = true;
        info.members = {{"False", 0}, {"True", -1}};
        info.get_ordinal = [](const void* data) -> std::int64_t { return static_cast<const TLongBool*>(data)->value; };
        info.set_ordinal = [](void* data, std::int64_t value) {
            static_cast<TLongBool*>(data)->value = static_cast<std::int32_t>(value);
        };
        return info;
    }
};

/// Asked, in order, whether it stores a field itself; the system passes none.
class ICustomTypeStorage {
public:
    virtual ~ICustomTypeStorage() = default;
    [[nodiscard]] virtual bool handles(const TTypeInfo& record, const TFieldInfo& field) const = 0;
    /// Writes the value of the field, after its kind byte and name.
    virtual void write(TStream& stream, const TFieldInfo& field, const void* record, std::uint8_t flags) = 0;
    virtual void read(TStream& stream, const TFieldInfo& field, void* record, std::uint8_t flags) = 0;
};
using TCustomStorages = std::span<ICustomTypeStorage* const>;

/// The size of a value of `type` in the stored layout.
[[nodiscard]] std::int32_t stored_size(const TTypeInfo& type);
/// The stored offsets of a record's fields.
[[nodiscard]] std::vector<std::int32_t> stored_offsets(const TTypeInfo& record);

/// The 4 bytes that identify a record's layout in an image without names.
[[nodiscard]] std::array<std::byte, 4> layout_signature(const TTypeInfo& record);

/// Writes the image of a record, or of a vector of records, at the stream's position and leaves the position behind
/// it. Nothing for null data. Raises `ERecordSaverError` ("No RTTI type" for a null type, "Unsupported type" for any
/// other kind) and the stream's `EWriteError`.
void save_record(const void* data, const TTypeInfo* type, TStream& stream, std::uint8_t flags,
                 TCustomStorages handlers = {});
/// Reads an image written for the same or a compatible layout. Nothing for null data or type. Raises
/// `ERecordLoaderError` on any mismatch or damage, before anything is allocated for a count the image can't hold; the
/// destination is then partly filled. The stream's position ends behind the image once its header has been read.
void load_record(void* data, const TTypeInfo* type, TStream& stream, std::uint8_t flags, TCustomStorages handlers = {});

template <class T>
void save_record(const T& data, TStream& stream, std::uint8_t flags) {
    save_record(&data, &type_info_of<T>(), stream, flags);
}

template <class T>
void load_record(T& data, TStream& stream, std::uint8_t flags) {
    load_record(&data, &type_info_of<T>(), stream, flags);
}

}  // namespace zorv
