#pragma once

// Tells Boost.Describe, and so the type registry, about enumerations, records and classes.
// The macros stand at namespace scope, in the namespace of the type. `unit` is the first part of the type's qualified
// name, which some stored files hold ("ydl_interfaces.TCredential").

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

// Boost's own repetition stops at 52 arguments; this one takes more than 300.
#define ZORV_DETAIL_PARENS ()
#define ZORV_DETAIL_RESCAN(...) \
    ZORV_DETAIL_RESCAN4(ZORV_DETAIL_RESCAN4(ZORV_DETAIL_RESCAN4(ZORV_DETAIL_RESCAN4(__VA_ARGS__))))
#define ZORV_DETAIL_RESCAN4(...) \
    ZORV_DETAIL_RESCAN3(ZORV_DETAIL_RESCAN3(ZORV_DETAIL_RESCAN3(ZORV_DETAIL_RESCAN3(__VA_ARGS__))))
#define ZORV_DETAIL_RESCAN3(...) \
    ZORV_DETAIL_RESCAN2(ZORV_DETAIL_RESCAN2(ZORV_DETAIL_RESCAN2(ZORV_DETAIL_RESCAN2(__VA_ARGS__))))
#define ZORV_DETAIL_RESCAN2(...) \
    ZORV_DETAIL_RESCAN1(ZORV_DETAIL_RESCAN1(ZORV_DETAIL_RESCAN1(ZORV_DETAIL_RESCAN1(__VA_ARGS__))))
#define ZORV_DETAIL_RESCAN1(...) __VA_ARGS__
#define ZORV_DETAIL_STEP(macro, Type, first, ...) \
    macro(Type, first) __VA_OPT__(ZORV_DETAIL_AGAIN ZORV_DETAIL_PARENS(macro, Type, __VA_ARGS__))
#define ZORV_DETAIL_AGAIN() ZORV_DETAIL_STEP
#define ZORV_DETAIL_FOR_EACH(macro, Type, ...) ZORV_DETAIL_RESCAN(ZORV_DETAIL_STEP(macro, Type, __VA_ARGS__))

#define ZORV_DETAIL_PROPERTY(Type, getter) , std::pair(std::string_view(#getter), &Type::getter)
#define ZORV_DETAIL_NAME(Type, unit)                                               \
    [[maybe_unused]] constexpr std::string_view zorv_qualified_name(const Type*) { \
        return unit "." #Type;                                                     \
    }

/// Describes an enumeration that has been declared.
#define ZORV_DESCRIBE_ENUM(Type, unit, ...)                                \
    ZORV_DETAIL_NAME(Type, unit)                                           \
    [[maybe_unused]] BOOST_DESCRIBE_ENUM_BEGIN(Type) ZORV_DETAIL_FOR_EACH( \
        BOOST_DESCRIBE_ENUM_ENTRY, Type, __VA_ARGS__) BOOST_DESCRIBE_ENUM_END(Type) static_assert(true)

/// Declares and describes an `enum class` whose members count from 0.
#define ZORV_ENUM(Type, Underlying, unit, ...)    \
    enum class Type : Underlying { __VA_ARGS__ }; \
    ZORV_DESCRIBE_ENUM(Type, unit, __VA_ARGS__)

/// Describes a copyable struct by its fields, in order (at most 52).
#define ZORV_DESCRIBE_RECORD(Type, unit, ...) \
    ZORV_DETAIL_NAME(Type, unit)              \
    BOOST_DESCRIBE_STRUCT(Type, (), (__VA_ARGS__)) static_assert(true)

/// Describes a class by its properties: const member functions without parameters.
#define ZORV_DESCRIBE_CLASS(Type, unit, ...)                                                                         \
    ZORV_DETAIL_NAME(Type, unit)                                                                                     \
    [[maybe_unused]] constexpr auto zorv_properties(const Type*) {                                                   \
        return ::zorv::detail::property_list(nullptr ZORV_DETAIL_FOR_EACH(ZORV_DETAIL_PROPERTY, Type, __VA_ARGS__)); \
    }                                                                                                                \
    static_assert(true)

namespace zorv {

namespace detail {
// A tuple even of one pair, which the braces of std::tuple would split into its two halves.
template <class... Property>
constexpr auto property_list(std::nullptr_t, Property... properties) {
    return std::tuple<Property...>(properties...);
}
}  // namespace detail

/// The members of a described enumeration with their names, in declaration order.
template <class Enum>
inline constexpr auto enum_members = []<template <class...> class List, class... Member>(List<Member...>) {
    return std::array{std::pair<Enum, std::string_view>(Member::value, Member::name)...};
}(boost::describe::describe_enumerators<Enum>{});

/// Empty for a value that is no member.
template <class Enum>
[[nodiscard]] constexpr std::string_view enum_name(Enum value) noexcept {
    for (const auto& [member, name] : enum_members<Enum>) {
        if (member == value) {
            return name;
        }
    }
    return {};
}

template <class Enum>
[[nodiscard]] constexpr std::optional<Enum> enum_from_name(std::string_view text) noexcept {
    for (const auto& [member, name] : enum_members<Enum>) {
        if (name == text) {
            return member;
        }
    }
    return std::nullopt;
}

/// For numbers from outside: nothing unless a member has that ordinal.
template <class Enum>
[[nodiscard]] constexpr std::optional<Enum> enum_from_ordinal(long long ordinal) noexcept {
    for (const auto& [member, name] : enum_members<Enum>) {
        if (static_cast<long long>(member) == ordinal) {
            return member;
        }
    }
    return std::nullopt;
}

}  // namespace zorv
