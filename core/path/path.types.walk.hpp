#pragma once

// What the directory walks report, enter and count.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"
#include "core/path/path.types.information.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

/// Which entries a search reports.
ZORV_ENUM(EWalkThroughParsingOption, std::uint8_t, "path.types", include_normal, include_symlink, include_hidden);
using EWalkThroughParsingOptions = EnumSet<EWalkThroughParsingOption>;

/// Which folders a search enters. The unsafe form follows links to folders without guarding against loops; the safe
/// form enters each real folder once.
ZORV_ENUM(EWalkThroughRecurseOption, std::uint8_t, "path.types", recurse_dir, recurse_hidden, recurse_symlinks_unsafe,
          recurse_symlinks_safe);
using EWalkThroughRecurseOptions = EnumSet<EWalkThroughRecurseOption>;

class IMaskMatcher {
public:
    virtual ~IMaskMatcher() = default;
    [[nodiscard]] virtual std::string Getmask() const = 0;
    /// Whether the whole name matches.
    [[nodiscard]] virtual bool match(std::string_view name) const = 0;
};

class IPathList {
public:
    virtual ~IPathList() = default;
    [[nodiscard]] virtual std::int32_t count() const = 0;
    virtual void Clear() = 0;
    /// True when the key was already there; otherwise it is added.
    virtual bool find_or_add(std::string_view key) = 0;
    [[nodiscard]] virtual std::vector<std::string> getlist() const = 0;
};

class IDirWalkthrough {
public:
    virtual ~IDirWalkthrough() = default;
    [[nodiscard]] virtual ENodeInfos infos_req() const = 0;
    virtual void set_infos_req(ENodeInfos infos) = 0;
    [[nodiscard]] virtual OsError last_error() const = 0;
    [[nodiscard]] virtual const std::string& base_path() const = 0;
    [[nodiscard]] virtual const std::string& mask() const = 0;
    [[nodiscard]] virtual std::string last_dir() const = 0;
    /// The next entry that passes the mask; false at the end, with `last_error` in the entry's `error_code`.
    virtual bool next(TPathInformation& entry) = 0;
};

/// Called with (folder, depth, entry, control byte). Bit 0 of the byte counts the entry and lets the walk enter it,
/// bit 1 stops the whole walk, bit 2 makes the walk's result -1.
using TWalkThroughCb = std::function<void(const std::string&, int, TPathInformation&, std::uint8_t&)>;

/// What a tree deletion did, or what a size count met. Times are UTC.
struct TDirectoryStats {
    OsError error_code = os_error::success;
    std::int32_t files = 0;
    std::uint32_t files_failed = 0;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_failed = 0;
    std::int32_t dirs = 0;
    std::uint32_t dirs_failed = 0;
    std::int32_t links = 0;
    std::uint32_t links_failed = 0;
    bool have_times = false;
    TDateTime oldest_creation = 0, oldest_access = 0, oldest_write = 0, oldest_change = 0;
    TDateTime newest_creation = 0, newest_access = 0, newest_write = 0, newest_change = 0;

    [[nodiscard]] bool succeeded() const noexcept {
        return error_code == os_error::success && files_failed == 0 && dirs_failed == 0 && links_failed == 0;
    }
};

}  // namespace zorv
