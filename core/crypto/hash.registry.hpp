#pragma once

// The registry of hash algorithms: every hash class, found by algorithm name or by object identifier. It is filled
// once, on first use, with "crc-32", MD5, SHA-1, SHA-256/224, the SHA-512 family, RIPEMD and HAVAL, in that order,
// and only read afterwards.

#include <string_view>
#include <vector>

#include "core/crypto/hash.core.hpp"

namespace zorv {

/// One hash class: its descriptions and its two ways of making an object.
struct THashClass {
    THashDescriptions (*hash_support)() = nullptr;
    IHash (*create)(std::string_view name) = nullptr;
    IHash (*create_oid)(ByteView oid) = nullptr;

    friend bool operator==(const THashClass& a, const THashClass& b) noexcept {
        return a.hash_support == b.hash_support;
    }
};

/// The entry of class `Hash`.
template <class Hash>
[[nodiscard]] THashClass hash_class_of() {
    return {&Hash::hash_support, [](std::string_view name) -> IHash { return std::make_shared<Hash>(name); },
            [](ByteView oid) -> IHash { return std::make_shared<Hash>(THash::by_oid, oid); }};
}

class THashList {
public:
    /// Appends a class that is not yet listed; false when it was.
    bool registerHash(const THashClass& hash_class);
    /// False when the class was not listed.
    bool unregisterHash(const THashClass& hash_class);

    /// The class of the first description named so, compared in lower case.
    [[nodiscard]] const THashClass* find(std::string_view name) const;
    /// The class of the first description with these octets; none for the empty identifier.
    [[nodiscard]] const THashClass* find(ByteView oid) const;
    /// A new object of the found algorithm, made with the lower-cased name; empty when none is listed.
    [[nodiscard]] IHash find_hash(std::string_view name) const;
    /// A new object of exactly the algorithm (and size) that the identifier names; empty when none is listed.
    [[nodiscard]] IHash find_hash_by_oid(ByteView oid) const;

    [[nodiscard]] const std::vector<THashClass>& classes() const noexcept { return classes_; }

private:
    std::vector<THashClass> classes_;
};

/// The process-wide registry.
[[nodiscard]] THashList& hash_list();

[[nodiscard]] inline IHash find_hash(std::string_view name) {
    return hash_list().find_hash(name);
}
[[nodiscard]] inline IHash find_hash_by_oid(ByteView oid) {
    return hash_list().find_hash_by_oid(oid);
}

}  // namespace zorv
