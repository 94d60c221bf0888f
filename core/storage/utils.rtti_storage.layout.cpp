#include <algorithm>
#include <bit>
#include <cstring>

#include "core/storage/hash.lookup3.hpp"
#include "core/storage/utils.rtti_storage.hpp"

namespace zorv {

namespace {

struct StoredShape {
    std::int32_t size = 0;
    std::int32_t alignment = 1;
};

std::int32_t align_up(std::int32_t value, std::int32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

StoredShape shape_of(const TTypeInfo& type);

StoredShape record_shape(const TTypeInfo& record, std::vector<std::int32_t>* offsets) {
    StoredShape shape{0, 1};
    for (const TFieldInfo& field : record.fields) {
        const StoredShape inner = shape_of(*field.type);
        shape.size = align_up(shape.size, inner.alignment);
        if (offsets != nullptr) {
            offsets->push_back(shape.size);
        }
        shape.size += inner.size;
        shape.alignment = std::max(shape.alignment, inner.alignment);
    }
    shape.size = align_up(shape.size, shape.alignment);
    return shape;
}

StoredShape shape_of(const TTypeInfo& type) {
    using enum TTypeKind;
    switch (type.kind) {
        case tkLString:
        case tkWString:
        case tkUString:
        case tkDynArray:
        case tkInterface:
        case tkClass:
        case tkClassRef:
        case tkPointer:
        case tkProcedure:
            return {8, 8};
        case tkMethod:
            return {16, 8};
        case tkVariant:
            return {24, 8};
        case tkUnknown:
        case tkString:
            return {static_cast<std::int32_t>(type.size), 1};
        case tkArray: {
            const StoredShape element = shape_of(*type.element);
            return {element.size * static_cast<std::int32_t>(type.static_length), element.alignment};
        }
        case tkRecord:
        case tkMRecord:
            return record_shape(type, nullptr);
        default: {
            const auto size = static_cast<std::int32_t>(type.size);
            return {size, std::clamp(size, 1, 8)};
        }
    }
}

struct SignatureBlock {
    std::uint8_t kind = 0;
    std::uint8_t element_kind = 0;
    std::int32_t size = 0;
    std::int32_t count = 0;

    [[nodiscard]] std::uint32_t chain(std::uint32_t hash) const {
        std::array<std::byte, 10> bytes{};
        bytes[0] = std::byte{kind};
        bytes[1] = std::byte{element_kind};
        std::memcpy(&bytes[2], &size, 4);
        std::memcpy(&bytes[6], &count, 4);
        return lookup3_hashlittle(bytes, hash);
    }
};

}  // namespace

std::int32_t stored_size(const TTypeInfo& type) {
    return shape_of(type).size;
}

std::vector<std::int32_t> stored_offsets(const TTypeInfo& record) {
    std::vector<std::int32_t> offsets;
    record_shape(record, &offsets);
    return offsets;
}

std::array<std::byte, 4> layout_signature(const TTypeInfo& record) {
    SignatureBlock block{static_cast<std::uint8_t>(TTypeKind::tkRecord), 0, 0,
                         static_cast<std::int32_t>(record.fields.size())};
    std::uint32_t hash = block.chain(0);
    const std::vector<std::int32_t> offsets = stored_offsets(record);
    for (std::size_t index = 0; index < record.fields.size(); ++index) {
        const TTypeInfo& type = *record.fields[index].type;
        if (type.kind == TTypeKind::tkUnknown) {
            // A field without a description keeps what the block before it said, but for its place.
            block.size = -offsets[index];
        } else {
            const bool array = type.kind == TTypeKind::tkArray || type.kind == TTypeKind::tkDynArray;
            block = {static_cast<std::uint8_t>(type.kind),
                     array ? static_cast<std::uint8_t>(type.element->kind) : std::uint8_t{0},
                     type.managed ? 0 : stored_size(type),
                     type.kind == TTypeKind::tkArray ? static_cast<std::int32_t>(type.static_length) : 0};
        }
        hash = block.chain(hash);
    }
    return {std::byte(hash >> 24), std::byte(hash >> 16), std::byte(hash >> 8), std::byte(hash)};
}

}  // namespace zorv
