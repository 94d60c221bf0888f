#pragma once

// Which version of an executable, or of an application bundle, is installed, and what it hashes to. The build puts
// the programs' versions into their ELF section ".zorv.version" as "key=value" lines ("FileVersion",
// "ProductVersion", "ZORVPid"); the section is read with bounds checks and never by running the file. Without it a
// ".version_info.json" or ".version" file beside the executable speaks for it. One object per path is cached.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/core_interfaces.hpp"

namespace zorv {

class IExeVersion {
public:
    virtual ~IExeVersion() = default;
    [[nodiscard]] virtual std::string Path() const = 0;
    [[nodiscard]] virtual bool ThisExe() const = 0;
    // These gather the facts first.
    [[nodiscard]] virtual std::string Version() = 0;
    /// Lower-case hexadecimal SHA-1.
    [[nodiscard]] virtual std::string Hash() = 0;
    [[nodiscard]] virtual TBytes HashBytes() = 0;
    [[nodiscard]] virtual std::int32_t ProductID() const = 0;
    [[nodiscard]] virtual std::int64_t FileSize() = 0;
    [[nodiscard]] virtual ETargetPlatform Target() const = 0;
    [[nodiscard]] virtual bool IsPlatformMatch() const = 0;
    [[nodiscard]] virtual bool UpToDate() const = 0;
    /// Looks the path up on the search path again; true when that changed it.
    virtual bool resolve_path() = 0;
    /// Gathers the facts once; false for a bundle the first time.
    virtual bool Refresh() = 0;
};

class IExeVersionInfoWriter {
public:
    virtual ~IExeVersionInfoWriter() = default;
    /// The file written, or empty.
    virtual std::string SaveExeVersionInfoToFile(std::string_view file_path) = 0;
    virtual bool LoadExeVersionInfoFromFile(std::string_view file_path) = 0;
};

/// Safe for several threads.
class TExeVersion final : public IExeVersion, public IExeVersionInfoWriter {
public:
    TExeVersion(std::int32_t aProductID, std::string_view aPath, ETargetPlatform atarget);
    [[nodiscard]] static std::shared_ptr<TExeVersion> CreateFromVersionFile(std::string_view file_path);

    [[nodiscard]] std::string Path() const override;
    [[nodiscard]] bool ThisExe() const override;
    [[nodiscard]] std::string Version() override;
    [[nodiscard]] std::string Hash() override;
    [[nodiscard]] TBytes HashBytes() override;
    [[nodiscard]] std::int32_t ProductID() const override;
    [[nodiscard]] std::int64_t FileSize() override;
    [[nodiscard]] ETargetPlatform Target() const override;
    [[nodiscard]] bool IsPlatformMatch() const override;
    [[nodiscard]] bool IsPlatformCompatible() const;
    [[nodiscard]] bool UpToDate() const override;
    bool resolve_path() override;
    bool Refresh() override;
    std::string SaveExeVersionInfoToFile(std::string_view file_path) override;
    bool LoadExeVersionInfoFromFile(std::string_view file_path) override;

private:
    bool refresh_locked();
    bool load_locked(std::string_view file_path);

    mutable std::recursive_mutex Flock;
    bool FThisExe = false;
    bool FUpToDate = false;
    std::int32_t FProductID = 0;
    std::string FPath;
    std::string FVersion;
    std::vector<std::string> FFileSet;
    std::int64_t FFileSize = 0;
    TBytes FHashBytes;
    ETargetPlatform FTarget = ETargetPlatform::targetplatform_unknown;
};

/// The cached object for a path (empty: this program), or null for a path that is neither found nor, for macOS
/// targets, a folder.
[[nodiscard]] std::shared_ptr<IExeVersion> get_exe_version(std::int32_t aProductID, std::string_view aPath,
                                                           ETargetPlatform atarget);

/// The "key=value" lines of an ELF file's ".zorv.version" section; nothing for a file without one.
[[nodiscard]] std::optional<std::map<std::string, std::string>> read_elf_version_section(std::string_view path);
/// Empty path: this program. The section, else ".version_info.json", else ".version"; with `fallback_to_file_date`
/// at last the last write in UTC as "YYYY.MM.DD.minutes".
bool read_version_resource(std::string_view path, std::string& version, std::string& product_id,
                           bool fallback_to_file_date);
/// Leaves `version` as it was on failure.
bool get_file_version(std::string_view path, std::string& version, bool fallback_to_file_date);
/// The version up to its first ",", ".", blank or tab.
[[nodiscard]] std::string get_file_version_number(std::string_view path);
/// The version with "," as "." and no blanks; `fallback` when there is none.
[[nodiscard]] std::string get_version_text(std::string_view path, std::string_view fallback);
[[nodiscard]] std::string get_own_version_text(std::string_view fallback);
/// The file of the loaded module (the program, or a shared library) that holds `address`; empty when none does.
[[nodiscard]] std::string get_module_path(const void* address);
bool get_module_version(const void* address, std::string& version, bool fallback_to_file_date);
/// This program's file, read once.
[[nodiscard]] const std::string& get_this_module_path();
[[nodiscard]] std::string get_this_module_path_ex(bool& is_library);
/// The path up to and including its last ".app" that is followed by "/" and is not at the start.
bool get_bundle_root(std::string_view path, std::string& root);
bool read_bundle_info(std::string_view bundle, std::vector<std::string>& file_set, std::string& version,
                      std::string& product_id);
bool get_bundle_hash(std::string_view bundle, TBytes& hash_bytes, std::int64_t& size, std::string& version,
                     std::string& product_id);
bool get_bundle_hash_hex(std::string_view bundle, std::string& hash_hex, std::int64_t& size, std::string& version,
                         std::string& product_id);
[[nodiscard]] bool same_bytes(ByteView a, ByteView b, std::size_t length);

/// "-v" or "--version", in any letter case.
[[nodiscard]] bool is_version_switch(std::string_view argument);
/// When the first argument asks for the version, prints `text` and a line end and ends the program with 0.
void answer_version_switch(std::string_view text, int argc, const char* const* argv);

}  // namespace zorv
