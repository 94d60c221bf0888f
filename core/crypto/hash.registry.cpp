#include "core/crypto/hash.registry.hpp"

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/crypto/hash.crc32.hpp"
#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/hash.sha512.hpp"

namespace zorv {

bool THashList::registerHash(const THashClass& hash_class) {
    if (std::ranges::find(classes_, hash_class) != classes_.end()) {
        return false;
    }
    classes_.push_back(hash_class);
    return true;
}

bool THashList::unregisterHash(const THashClass& hash_class) {
    const auto found = std::ranges::find(classes_, hash_class);
    if (found == classes_.end()) {
        return false;
    }
    classes_.erase(found);
    return true;
}

const THashClass* THashList::find(std::string_view name) const {
    const std::string lower = ascii_lower(name);
    for (const THashClass& hash_class : classes_) {
        const THashDescriptions support = hash_class.hash_support();
        if (std::ranges::any_of(support, [&](const THashDescription& d) { return d.name == lower; })) {
            return &hash_class;
        }
    }
    return nullptr;
}

const THashClass* THashList::find(ByteView oid) const {
    if (oid.empty()) {
        return nullptr;
    }
    for (const THashClass& hash_class : classes_) {
        const THashDescriptions support = hash_class.hash_support();
        if (std::ranges::any_of(support, [&](const THashDescription& d) { return std::ranges::equal(d.OID, oid); })) {
            return &hash_class;
        }
    }
    return nullptr;
}

IHash THashList::find_hash(std::string_view name) const {
    const THashClass* found = find(name);
    return found == nullptr ? nullptr : found->create(ascii_lower(name));
}

IHash THashList::find_hash_by_oid(ByteView oid) const {
    const THashClass* found = find(oid);
    return found == nullptr ? nullptr : found->create_oid(oid);
}

THashList& hash_list() {
    static THashList list = [] {
        THashList registry;
        for (const THashClass& hash_class :
             {hash_class_of<TCRC32>(), hash_class_of<TMD5>(), hash_class_of<TSha1>(), hash_class_of<Tsha2>(),
              hash_class_of<TSha512>(), hash_class_of<TRipeMD>(), hash_class_of<THaval>()}) {
            registry.registerHash(hash_class);
        }
        return registry;
    }();
    return list;
}

}  // namespace zorv
