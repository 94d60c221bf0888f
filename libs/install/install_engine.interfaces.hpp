#pragma once

// One entry of an install list: what to download, where it goes and which action strings run around it. The list
// crosses from the program to the install engine as a record image of a vector of these; the field order and types
// are part of that image (128 bytes in the stored layout).

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/describe.hpp"

namespace zorv {

struct TInstallItem {
    std::int32_t rr_version = 0;
    /// The first item's id travels to the server as a cookie for every download of the list.
    std::string id;
    std::string release_note;
    std::string file_name;
    std::string file_version;
    /// SHA-1 of the file in hexadecimal, any letter case; empty: not checked.
    std::string file_hash;
    /// Empty: nothing to download.
    std::string download_link;
    /// 0: not checked.
    std::int64_t file_size = 0;
    std::int64_t target_size = 0;
    std::string target_path;
    std::string pre_action;
    std::string ok_action;
    std::string ko_action;
    /// `file_size` is an estimate that the server's announced length replaces.
    bool approx_size = false;
    /// Days since 1899-12-30.
    double release_date = 0;
    std::string release_flav;
};
ZORV_DESCRIBE_RECORD(TInstallItem, "install_engine.interfaces", rr_version, id, release_note, file_name, file_version,
                     file_hash, download_link, file_size, target_size, target_path, pre_action, ok_action, ko_action,
                     approx_size, release_date, release_flav);

using TInstallItems = std::vector<TInstallItem>;

/// An action that works on one install item keeps a copy of it.
class IInstallItemStorage {
public:
    virtual ~IInstallItemStorage() = default;
    [[nodiscard]] virtual TInstallItem getinstall_item() const = 0;
    virtual void setinstall_item(const TInstallItem& item) = 0;
};

}  // namespace zorv
