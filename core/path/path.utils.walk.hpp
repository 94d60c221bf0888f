#pragma once

// Folder listings, the walks and searches built on them, and size statistics.

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/path.types.walk.hpp"

namespace zorv {

/// Lists one folder, without "." and "..", in the order the file system gives. Only the wanted items cost a system
/// call beyond the listing. When none of the items that need one is wanted, `Attributes` still holds the kind that
/// the listing tells (`faNormal`, `faDirectory` also for a link to a folder, `faSymLink`, `faDevice`, `faHidden`),
/// though `ninf_attribs` is not available. A folder that cannot be listed yields nothing, with the error in
/// `last_error`; the normal end leaves `os_error::no_more_files` there.
class TDirWalkthrough : public IDirWalkthrough {
public:
    /// `path` empty means the current folder. With `all_dir`, folders pass whatever the mask says. Raises the path
    /// preparation's exception for a path that cannot reach the system.
    TDirWalkthrough(std::string_view path, std::string_view mask, bool all_dir, ENodeInfos info_level,
                    int buffer_length = 65536);
    TDirWalkthrough(std::shared_ptr<IMaskMatcher> matcher, std::string_view path, bool all_dir, ENodeInfos info_level,
                    int buffer_length = 65536);
    ~TDirWalkthrough() override;
    TDirWalkthrough(const TDirWalkthrough&) = delete;
    TDirWalkthrough& operator=(const TDirWalkthrough&) = delete;

    [[nodiscard]] ENodeInfos infos_req() const override { return Finfos_req; }
    void set_infos_req(ENodeInfos infos) override { Finfos_req = infos; }
    [[nodiscard]] OsError last_error() const override { return Flast_error; }
    /// With a final "/".
    [[nodiscard]] const std::string& base_path() const override { return Fbase_path; }
    [[nodiscard]] const std::string& mask() const override { return FMask; }
    [[nodiscard]] bool have_mask() const noexcept { return Fhave_mask; }
    /// The name of the deepest folder of `base_path`.
    [[nodiscard]] std::string last_dir() const override;
    bool next(TPathInformation& entry) override;

private:
    void open_listing();
    /// Whether the entry is a folder or a link to one, asking the system only when the listing cannot tell.
    [[nodiscard]] bool is_folder(const dirent& item) const;
    void fill(const dirent& item, TPathInformation& entry) const;
    [[nodiscard]] TFileAttributes listed_kind(const dirent& item) const;

    std::string Fbase_path;
    std::string FMask;
    ENodeInfos Finfos_req;
    OsError Flast_error = os_error::success;
    bool Fhave_mask = false;
    bool Fall_dir = false;
    bool FNoMoreRecs = false;
    std::shared_ptr<IMaskMatcher> FMatcher;
    DIR* FHandle = nullptr;
};

/// Walks `path` (the current folder when empty) with `mask`. With `pre` the walk is pre-order: `pre` sees each entry,
/// and when it leaves bit 0 of the control byte set the entry counts and a folder (a link to one too) is entered,
/// after which `post` sees the folder. Without `pre` it is post-order: every entry counts, folders that are no links
/// are entered first, and `post` sees every entry. Returns the entries counted, or -1 when bit 2 is set at the end.
int walk_folder(const TWalkThroughCb& pre, const TWalkThroughCb& post, std::string_view path, std::string_view mask,
                ENodeInfos infos);

/// The files that match `mask`, with their full paths, in walk order.
void find_files(std::vector<std::string>& files, std::string_view path, std::string_view mask, bool recursive);
/// Files and folders whose names match `mask`, by the kinds that the options name: ordinary, hidden (a name that
/// begins with ".") and links. Links to folders are entered only with a link option; the safe one enters each real
/// folder once, so a loop ends at once.
void find_files_ex(std::vector<std::string>& files, std::string_view path, std::string_view mask,
                   EWalkThroughParsingOptions dir_options, EWalkThroughParsingOptions file_options,
                   EWalkThroughRecurseOptions recurse);

/// True also for a folder that cannot be listed.
[[nodiscard]] bool is_directory_empty(std::string_view path);

/// Replaces a path with wildcards in its folders ("/home/*/.config") by the first existing folder that it names.
[[nodiscard]] bool resolve_wildcard_directory(std::string& path, bool follow_links);

class TDirectory {
public:
    /// Counts the files, bytes and folders under `path` whose names match `mask`, and the oldest and newest times met.
    static void Size(TDirectoryStats& stats, std::string_view path, std::string_view mask,
                     EWalkThroughParsingOptions file_options, EWalkThroughRecurseOptions recurse);
};

}  // namespace zorv
