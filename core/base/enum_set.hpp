#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <initializer_list>

namespace zorv {

/// A set of enumeration members: bit n stands for the member with ordinal n. `Bits` is also its stored form.
template <class Enum, std::unsigned_integral Bits = std::uint32_t>
class EnumSet {
public:
    constexpr EnumSet() noexcept = default;
    constexpr EnumSet(std::initializer_list<Enum> members) noexcept {
        for (const Enum member : members) {
            insert(member);
        }
    }
    [[nodiscard]] static constexpr EnumSet from_bits(Bits bits) noexcept {
        EnumSet set;
        set.bits_ = bits;
        return set;
    }

    [[nodiscard]] constexpr Bits bits() const noexcept { return bits_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return bits_ == 0; }
    [[nodiscard]] constexpr int size() const noexcept { return std::popcount(bits_); }
    [[nodiscard]] constexpr bool contains(Enum member) const noexcept { return (bits_ & bit(member)) != 0; }
    [[nodiscard]] constexpr bool contains_all(EnumSet other) const noexcept { return (other - *this).empty(); }
    [[nodiscard]] constexpr bool intersects(EnumSet other) const noexcept { return (bits_ & other.bits_) != 0; }

    constexpr void insert(Enum member) noexcept { bits_ |= bit(member); }
    constexpr void erase(Enum member) noexcept { bits_ &= static_cast<Bits>(~bit(member)); }
    constexpr void set(Enum member, bool present) noexcept { present ? insert(member) : erase(member); }

    friend constexpr EnumSet operator|(EnumSet a, EnumSet b) noexcept { return from_bits(a.bits_ | b.bits_); }
    friend constexpr EnumSet operator&(EnumSet a, EnumSet b) noexcept { return from_bits(a.bits_ & b.bits_); }
    friend constexpr EnumSet operator-(EnumSet a, EnumSet b) noexcept { return from_bits(a.bits_ & ~b.bits_); }
    constexpr EnumSet& operator|=(EnumSet other) noexcept { return *this = *this | other; }
    constexpr EnumSet& operator&=(EnumSet other) noexcept { return *this = *this & other; }
    constexpr EnumSet& operator-=(EnumSet other) noexcept { return *this = *this - other; }
    friend constexpr bool operator==(EnumSet, EnumSet) noexcept = default;

private:
    static constexpr Bits bit(Enum member) noexcept {
        const auto ordinal = static_cast<std::uint64_t>(member);
        return ordinal < sizeof(Bits) * 8 ? static_cast<Bits>(Bits{1} << ordinal) : Bits{0};
    }

    Bits bits_ = 0;
};

}  // namespace zorv
