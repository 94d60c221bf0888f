#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/path.types.walk.hpp"

namespace zorv {

/// A set of paths that tells a walk which folders it has entered. Keys compare byte for byte, as paths do here; the
/// walks give it resolved paths, so two ways to one folder are one key.
class TDupeCheckList : public IPathList {
public:
    struct TPathStorage {
        /// How many keys were stored before this one.
        std::int32_t index = 0;
        std::uint32_t hash = 0;
        std::string path;
    };

    /// At least 256 buckets.
    explicit TDupeCheckList(std::uint32_t size = 256);

    /// True when the key was new and is now stored.
    bool add(std::string_view key);
    bool find_or_add(std::string_view key) override { return !add(key); }
    [[nodiscard]] std::int32_t count() const override { return FCount; }
    void Clear() override;
    /// Bucket by bucket, and by hash within a bucket.
    [[nodiscard]] std::vector<std::string> getlist() const override;

    [[nodiscard]] static std::uint32_t hash_of(std::string_view key) noexcept;

private:
    std::vector<std::vector<TPathStorage>> FBuckets;
    std::int32_t FCount = 0;
};

}  // namespace zorv
