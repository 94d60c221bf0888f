#include "core/path/path.utils.dupe_check.hpp"

#include <algorithm>

#include "core/text/strings.hash.hpp"

namespace zorv {

TDupeCheckList::TDupeCheckList(std::uint32_t size) : FBuckets(std::max<std::uint32_t>(size, 256)) {}

std::uint32_t TDupeCheckList::hash_of(std::string_view key) noexcept {
    return murmur2_ansi(key, 0);
}

bool TDupeCheckList::add(std::string_view key) {
    const std::uint32_t hash = hash_of(key);
    auto& bucket = FBuckets[hash % FBuckets.size()];
    auto place = std::ranges::lower_bound(bucket, hash, {}, &TPathStorage::hash);
    for (auto same = place; same != bucket.end() && same->hash == hash; ++same) {
        if (same->path == key) {
            return false;
        }
    }
    bucket.insert(place, TPathStorage{FCount, hash, std::string(key)});
    ++FCount;
    return true;
}

void TDupeCheckList::Clear() {
    for (auto& bucket : FBuckets) {
        bucket.clear();
    }
    FCount = 0;
}

std::vector<std::string> TDupeCheckList::getlist() const {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(FCount));
    for (const auto& bucket : FBuckets) {
        for (const TPathStorage& entry : bucket) {
            keys.push_back(entry.path);
        }
    }
    return keys;
}

}  // namespace zorv
