#pragma once

// The folders that the programs work in, named instead of spelled out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/describe.hpp"

namespace zorv {

/// The ordinals are stored in settings and messages.
ZORV_ENUM(Tknown_folder, std::uint8_t, "path.types", KF_SEARCH_PATH, KF_CURRENT, KF_EXECUTABLE, KF_TEMP, KF_ROOT,
          KF_SYSTEM, KF_FONTS, KF_PROGRAMFILES32, KF_PROGRAMFILES64, KF_DCIM, KF_USER_ROOT, KF_USER_DOCUMENTS,
          KF_USER_PICTURES, KF_USER_MUSIC, KF_USER_VIDEOS, KF_USER_DOWNLOADS, KF_USER_RINGTONES, KF_USER_PODCASTS,
          KF_USER_NOTIFICATIONS, KF_USER_ALARMS, KF_USER_DESKTOP, KF_USER_APPDATA, KF_USER_LOCAL_APPDATA,
          KF_COMMON_ROOT, KF_COMMON_DOCUMENTS, KF_COMMON_PICTURES, KF_COMMON_MUSICS, KF_COMMON_VIDEOS,
          KF_COMMON_DOWNLOADS, KF_COMMON_RINGTONES, KF_COMMON_PODCASTS, KF_COMMON_NOTIFICATIONS, KF_COMMON_ALARMS,
          KF_COMMON_DESKTOP, KF_COMMON_APPDATA, KF_USER_START_MENU, KF_USER_APPS, KF_COMMON_START_MENU, KF_COMMON_APPS,
          KF_LAST_ENUM);

/// A known folder and the sub-folders under it where a file may lie.
struct TKnownFolderWithSubPathes {
    Tknown_folder kf = Tknown_folder::KF_LAST_ENUM;
    std::vector<std::string> subpathes;
};

/// The 68 names of known folders in upper case: each folder's own name ("KF_USER_APPDATA") and the aliases
/// ("KF_PROGRAMDATA").
class TKnowFolderDict {
public:
    /// Adds the 68 entries.
    void init();
    /// `upper_name` must be in upper case.
    [[nodiscard]] std::optional<Tknown_folder> find(std::string_view upper_name) const;
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    std::unordered_map<std::string, Tknown_folder> entries_;
};

}  // namespace zorv
