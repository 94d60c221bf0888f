#pragma once

// Run-time descriptions of types, for code that stores, compares or shows values without knowing their type.
// Numbers, `bool`, `char`, `char16_t`, `std::string`, `std::vector`, `std::array`, `std::pair`, `EnumSet` and pointers
// to described classes are known; describe.hpp adds enumerations, records and classes. A type cannot contain itself.

#include <boost/describe/members.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

// The ordinals are stored in settings files and record images.
ZORV_ENUM(TTypeKind, std::uint8_t, "System", tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet,
          tkClass, tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64,
          tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure, tkMRecord);

struct TTypeInfo;
class TValue;

struct TEnumValue {
    std::string_view name;
    std::int32_t ord_value = 0;

    friend bool operator==(const TEnumValue&, const TEnumValue&) = default;
};

struct TFieldInfo {
    std::string_view name;
    const TTypeInfo* type = nullptr;
    /// Where the field lies in `record`.
    void* (*address)(void* record) = nullptr;

    [[nodiscard]] const void* address_in(const void* record) const { return address(const_cast<void*>(record)); }
    [[nodiscard]] TValue get(const void* record) const;
    /// Raises `EInvalidCast` unless `value` has the field's type.
    void set(void* record, const TValue& value) const;
};

struct TPropertyInfo {
    std::string_view name;
    const TTypeInfo* type = nullptr;
    std::function<TValue(const void* object)> get;
};

/// There is one description per type, so descriptions compare by address. `data` is the address of a value of the
/// described type. An operation that does not apply to the type is null.
struct TTypeInfo {
    TTypeKind kind = TTypeKind::tkUnknown;
    std::string qualified_name;
    std::size_t size = 0;  ///< in memory
    bool is_signed = false;
    bool managed = false;  ///< whether a value owns memory, itself or through a field or element

    std::vector<TEnumValue> members;        ///< of an enumeration
    std::vector<TFieldInfo> fields;         ///< of a record
    std::vector<TPropertyInfo> properties;  ///< of a class
    /// The element of an array, the enumeration of a set, or the class that a reference points to.
    const TTypeInfo* element = nullptr;
    std::size_t static_length = 0;

    // Every type but a class.
    void* (*create)() = nullptr;
    void (*assign)(void* data, const void* source) = nullptr;
    void (*destroy)(void* data) = nullptr;

    // Integers, characters, enumerations and sets (as their bits). Setting cuts the number to the type's width.
    std::int64_t (*get_ordinal)(const void* data) = nullptr;
    void (*set_ordinal)(void* data, std::int64_t value) = nullptr;

    double (*get_float)(const void* data) = nullptr;
    void (*set_float)(void* data, double value) = nullptr;

    std::string_view (*get_text)(const void* data) = nullptr;
    void (*set_text)(void* data, std::string_view value) = nullptr;

    // Arrays; only a dynamic one can be resized.
    std::size_t (*length)(const void* data) = nullptr;
    void (*resize)(void* data, std::size_t length) = nullptr;
    void* (*at)(void* data, std::size_t index) = nullptr;

    /// The object that a reference points to, or null.
    const void* (*target)(const void* data) = nullptr;

    /// The qualified name without its unit.
    [[nodiscard]] std::string_view name() const noexcept;
    [[nodiscard]] const void* element_at(const void* data, std::size_t index) const {
        return at(const_cast<void*>(data), index);
    }
    [[nodiscard]] const TFieldInfo* find_field(std::string_view field_name) const noexcept;
    [[nodiscard]] const TPropertyInfo* find_property(std::string_view property_name) const noexcept;
};

/// Finds the plain built-in types, and every type that `type_info_of` has met so far, also inside another type.
[[nodiscard]] const TTypeInfo* find_type(std::string_view qualified_name);

/// Specialise this, with a `static TTypeInfo describe()`, for a type that needs a description of its own making.
template <class T>
struct TypeDescriber;

namespace detail {
const TTypeInfo& register_type(TTypeInfo info);
}

template <class T>
[[nodiscard]] const TTypeInfo& type_info_of() {
    static const TTypeInfo& info = detail::register_type(TypeDescriber<T>::describe());
    return info;
}

/// A value of any described type, or none. Copies are deep.
class TValue {
public:
    TValue() = default;
    /// A copy of the value at `data`, or without it the type's default value.
    explicit TValue(const TTypeInfo& type, const void* data = nullptr);
    template <class T>
    [[nodiscard]] static TValue from(const T& value) {
        return TValue(type_info_of<T>(), &value);
    }

    TValue(const TValue& other);
    TValue(TValue&& other) noexcept;
    TValue& operator=(TValue other) noexcept;
    ~TValue();

    [[nodiscard]] bool empty() const noexcept { return type_ == nullptr; }
    [[nodiscard]] const TTypeInfo* type() const noexcept { return type_; }
    [[nodiscard]] TTypeKind kind() const noexcept { return empty() ? TTypeKind::tkUnknown : type_->kind; }
    [[nodiscard]] const void* data() const noexcept { return data_; }
    [[nodiscard]] void* data() noexcept { return data_; }

    /// Null unless the value has exactly that type.
    template <class T>
    [[nodiscard]] const T* get_if() const {
        return type_ == &type_info_of<T>() ? static_cast<const T*>(data_) : nullptr;
    }
    /// Raises `EInvalidCast` unless the value has exactly that type.
    template <class T>
    [[nodiscard]] const T& as() const {
        require(type_info_of<T>());
        return *static_cast<const T*>(data_);
    }
    void require(const TTypeInfo& type) const;

private:
    const TTypeInfo* type_ = nullptr;
    void* data_ = nullptr;
};

/// The start of a description: kind, name, size, and how to create, assign and destroy a value.
template <class T>
[[nodiscard]] TTypeInfo describe_value_type(TTypeKind kind, std::string_view qualified_name) {
    return {.kind = kind,
            .qualified_name = std::string(qualified_name),
            .size = sizeof(T),  // NOLINT(bugprone-sizeof-expression): the value type may itself be a pointer
            .is_signed = std::is_signed_v<T>,
            .managed = !std::is_trivially_destructible_v<T>,
            .create = []() -> void* { return new T(); },
            .assign = [](void* data, const void* source) { *static_cast<T*>(data) = *static_cast<const T*>(source); },
            .destroy = [](void* data) { delete static_cast<T*>(data); }};
}

template <class T>
[[nodiscard]] TTypeInfo describe_ordinal_type(TTypeKind kind, std::string_view qualified_name) {
    TTypeInfo info = describe_value_type<T>(kind, qualified_name);
    info.get_ordinal = [](const void* data) {
        using Read = std::conditional_t<std::is_same_v<T, char>, unsigned char, T>;
        return static_cast<std::int64_t>(static_cast<Read>(*static_cast<const T*>(data)));
    };
    info.set_ordinal = [](void* data, std::int64_t value) { *static_cast<T*>(data) = static_cast<T>(value); };
    return info;
}

namespace detail {

[[nodiscard]] std::string_view integer_type_name(std::size_t size, bool is_signed) noexcept;
[[nodiscard]] std::string generic_type_name(std::string_view generic, const TTypeInfo& argument);

template <class Record, auto member>
TFieldInfo describe_field(std::string_view name) {
    using Field = std::remove_cvref_t<decltype(std::declval<Record>().*member)>;
    return {name, &type_info_of<Field>(),
            [](void* record) -> void* { return &(static_cast<Record*>(record)->*member); }};
}

template <class Class>
TPropertyInfo describe_property(std::string_view name, auto getter) {
    using Result = std::remove_cvref_t<std::invoke_result_t<decltype(getter), const Class&>>;
    return {name, &type_info_of<Result>(), [getter](const void* object) {
                return TValue::from<Result>((static_cast<const Class*>(object)->*getter)());
            }};
}

template <class Array>
TTypeInfo describe_array(TTypeKind kind, std::string_view generic) {
    const TTypeInfo& element = type_info_of<typename Array::value_type>();
    TTypeInfo info = describe_value_type<Array>(kind, generic_type_name(generic, element));
    info.element = &element;
    info.length = [](const void* data) { return static_cast<const Array*>(data)->size(); };
    info.at = [](void* data, std::size_t index) -> void* { return &static_cast<Array*>(data)->at(index); };
    return info;
}

template <class Pointer, class Class>
TTypeInfo describe_reference(TTypeKind kind, std::string_view generic) {
    const TTypeInfo& element = type_info_of<std::remove_const_t<Class>>();
    TTypeInfo info = describe_value_type<Pointer>(kind, generic_type_name(generic, element));
    info.element = &element;
    info.target = [](const void* data) -> const void* { return std::to_address(*static_cast<const Pointer*>(data)); };
    return info;
}

}  // namespace detail

template <class T>
struct TypeDescriber {
    static TTypeInfo describe() {
        using enum TTypeKind;
        constexpr const T* tag = nullptr;
        if constexpr (std::is_same_v<T, bool>) {
            TTypeInfo info = describe_ordinal_type<T>(tkEnumeration, "System.Boolean");
            info.members = {{"False", 0}, {"True", 1}};
            return info;
        } else if constexpr (std::is_same_v<T, char>) {
            return describe_ordinal_type<T>(tkChar, "System.AnsiChar");
        } else if constexpr (std::is_same_v<T, char16_t>) {
            return describe_ordinal_type<T>(tkWChar, "System.Char");
        } else if constexpr (std::is_same_v<T, std::byte>) {
            return describe_ordinal_type<T>(tkInteger, "System.RawByte");
        } else if constexpr (std::is_integral_v<T>) {
            return describe_ordinal_type<T>(sizeof(T) == 8 ? tkInt64 : tkInteger,
                                            detail::integer_type_name(sizeof(T), std::is_signed_v<T>));
        } else if constexpr (std::is_floating_point_v<T>) {
            TTypeInfo info = describe_value_type<T>(tkFloat, sizeof(T) == 4 ? "System.Single" : "System.Double");
            info.get_float = [](const void* data) { return static_cast<double>(*static_cast<const T*>(data)); };
            info.set_float = [](void* data, double value) { *static_cast<T*>(data) = static_cast<T>(value); };
            return info;
        } else if constexpr (std::is_same_v<T, std::string>) {
            TTypeInfo info = describe_value_type<T>(tkUString, "System.string");
            info.get_text = [](const void* data) -> std::string_view { return *static_cast<const T*>(data); };
            info.set_text = [](void* data, std::string_view value) { *static_cast<T*>(data) = value; };
            return info;
        } else if constexpr (std::is_enum_v<T>) {
            TTypeInfo info = describe_ordinal_type<T>(tkEnumeration, zorv_qualified_name(tag));
            info.is_signed = std::is_signed_v<std::underlying_type_t<T>>;
            for (const auto& [member, name] : enum_members<T>) {
                info.members.push_back({name, static_cast<std::int32_t>(member)});
            }
            return info;
        } else if constexpr (requires { zorv_properties(tag); }) {
            TTypeInfo info{.kind = tkClass, .qualified_name = std::string(zorv_qualified_name(tag)), .size = sizeof(T)};
            std::apply(
                [&](auto... each) { info.properties = {detail::describe_property<T>(each.first, each.second)...}; },
                zorv_properties(tag));
            return info;
        } else {
            TTypeInfo info = describe_value_type<T>(tkRecord, zorv_qualified_name(tag));
            [&]<template <class...> class List, class... Field>(List<Field...>) {
                info.fields = {detail::describe_field<T, Field::pointer>(Field::name)...};
            }(boost::describe::describe_members<T, boost::describe::mod_public>{});
            return info;
        }
    }
};

template <class Element>
struct TypeDescriber<std::vector<Element>> {
    static TTypeInfo describe() {
        TTypeInfo info = detail::describe_array<std::vector<Element>>(TTypeKind::tkDynArray, "TArray");
        info.resize = [](void* data, std::size_t length) { static_cast<std::vector<Element>*>(data)->resize(length); };
        return info;
    }
};

template <class Element, std::size_t length>
struct TypeDescriber<std::array<Element, length>> {
    static TTypeInfo describe() {
        TTypeInfo info =
            detail::describe_array<std::array<Element, length>>(TTypeKind::tkArray, "TArray" + std::to_string(length));
        info.static_length = length;
        return info;
    }
};

template <class Key, class Value>
struct TypeDescriber<std::pair<Key, Value>> {
    static TTypeInfo describe() {
        using Pair = std::pair<Key, Value>;
        TTypeInfo info =
            describe_value_type<Pair>(TTypeKind::tkRecord, "System.TPair<" + type_info_of<Key>().qualified_name + "," +
                                                               type_info_of<Value>().qualified_name + ">");
        info.fields = {detail::describe_field<Pair, &Pair::first>("Key"),
                       detail::describe_field<Pair, &Pair::second>("Value")};
        return info;
    }
};

template <class Enum, class Bits>
struct TypeDescriber<EnumSet<Enum, Bits>> {
    static TTypeInfo describe() {
        using Set = EnumSet<Enum, Bits>;
        const TTypeInfo& element = type_info_of<Enum>();
        TTypeInfo info = describe_value_type<Set>(TTypeKind::tkSet, detail::generic_type_name("TSet", element));
        info.element = &element;
        info.get_ordinal = [](const void* data) {
            return static_cast<std::int64_t>(static_cast<const Set*>(data)->bits());
        };
        info.set_ordinal = [](void* data, std::int64_t bits) {
            *static_cast<Set*>(data) = Set::from_bits(static_cast<Bits>(bits));
        };
        return info;
    }
};

template <class Class>
struct TypeDescriber<std::shared_ptr<Class>> {
    static TTypeInfo describe() {
        return detail::describe_reference<std::shared_ptr<Class>, Class>(TTypeKind::tkInterface, "TShared");
    }
};

template <class Class>
struct TypeDescriber<Class*> {
    static TTypeInfo describe() { return detail::describe_reference<Class*, Class>(TTypeKind::tkClass, "TReference"); }
};

}  // namespace zorv
