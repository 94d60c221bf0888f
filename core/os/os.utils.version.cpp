#include "core/os/os.utils.version.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/base/json.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/crypto/hash.files.hpp"
#include "core/os/MacApi.BinaryPlist.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.walk.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

using enum ETargetPlatform;

constexpr std::string_view version_section = ".zorv.version";
constexpr std::string_view info_suffix = ".version_info.json";
constexpr std::uint64_t section_limit = 64 * 1024;

// Reads `length` bytes at `offset`, or nothing when the file is shorter.
std::optional<std::string> read_at(int file, std::uint64_t offset, std::uint64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const ssize_t got = ::pread(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (got != static_cast<ssize_t>(length)) {
        return std::nullopt;
    }
    return bytes;
}

std::map<std::string, std::string> parse_lines(std::string_view text) {
    std::map<std::string, std::string> values;
    for (const std::string_view line : split_lines(text)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            values.emplace(std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1))));
        }
    }
    return values;
}

bool is_windows_target(ETargetPlatform target) {
    return target == targetplatform_win64 || target == targetplatform_win64arm || target == targetplatform_win32;
}

std::optional<std::string> file_date_version(std::string_view path) {
    struct stat status {};
    if (::stat(std::string(path).c_str(), &status) != 0) {
        return std::nullopt;
    }
    std::tm utc{};
    ::gmtime_r(&status.st_mtime, &utc);
    return fmt::format("{:04}.{:02}.{:02}.{}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour * 60 + utc.tm_min);
}

std::string trimmed_file_text(const std::string& path) {
    const std::optional<std::string> text = read_file(path);
    return text ? std::string(trim(*text)) : std::string();
}

std::mutex cache_lock;
std::vector<std::shared_ptr<IExeVersion>>& cache() {
    static std::vector<std::shared_ptr<IExeVersion>> entries;
    return entries;
}

}  // namespace

std::optional<std::map<std::string, std::string>> read_elf_version_section(std::string_view path) {
    const Descriptor file = Descriptor::open(path, O_RDONLY);
    if (!file) {
        return std::nullopt;
    }
    const std::optional<std::string> head = read_at(file.get(), 0, sizeof(Elf64_Ehdr));
    if (!head || !head->starts_with(ELFMAG) || (*head)[EI_CLASS] != ELFCLASS64 || (*head)[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    Elf64_Ehdr header{};
    std::memcpy(&header, head->data(), sizeof(header));
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    const std::optional<std::string> table =
        read_at(file.get(), header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
    if (!table) {
        return std::nullopt;
    }
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry{};
        std::memcpy(&entry, table->data() + index * sizeof(Elf64_Shdr), sizeof(entry));
        return entry;
    };
    const Elf64_Shdr names_header = section(header.e_shstrndx);
    if (names_header.sh_size > section_limit * 16) {
        return std::nullopt;
    }
    const std::optional<std::string> names = read_at(file.get(), names_header.sh_offset, names_header.sh_size);
    if (!names) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr entry = section(index);
        if (entry.sh_name >= names->size()) {
            continue;
        }
        const std::string_view name(names->c_str() + entry.sh_name);
        if (name != version_section || entry.sh_type == SHT_NOBITS || entry.sh_size > section_limit) {
            continue;
        }
        const std::optional<std::string> content = read_at(file.get(), entry.sh_offset, entry.sh_size);
        if (!content) {
            return std::nullopt;
        }
        return parse_lines(std::string_view(content->c_str()));
    }
    return std::nullopt;
}

const std::string& get_this_module_path() {
    static const std::string path = read_link_target("/proc/self/exe");
    return path;
}

std::string get_module_path(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // The program itself is named as it was started; its real file is the one in /proc.
    const std::string name(info.dli_fname);
    return name.find('/') == std::string::npos || name == ::program_invocation_name ? get_this_module_path() : name;
}

bool get_module_version(const void* address, std::string& version, bool fallback_to_file_date) {
    const std::string path = get_module_path(address);
    return !path.empty() && get_file_version(path, version, fallback_to_file_date);
}

// Read when the program starts, before an update can replace the file.
[[maybe_unused]] const std::string& own_path_at_start = get_this_module_path();

std::string get_this_module_path_ex(bool& is_library) {
    // The libraries of this project are linked into the programs.
    is_library = false;
    return get_this_module_path();
}

bool read_version_resource(std::string_view path, std::string& version, std::string& product_id,
                           bool fallback_to_file_date) {
    const std::string file(path.empty() ? std::string_view(get_this_module_path()) : path);
    product_id.clear();
    if (const auto values = read_elf_version_section(file)) {
        const auto value_of = [&](const char* key) {
            const auto found = values->find(key);
            return found == values->end() ? std::string() : found->second;
        };
        product_id = value_of("ZORVPid");
        version = value_of("FileVersion");
        if (version.empty()) {
            version = value_of("ProductVersion");
        }
        if (!version.empty()) {
            return true;
        }
    }
    if (const std::optional<std::string> info = read_file(file + std::string(info_suffix))) {
        if (const std::optional<JsonValue> parsed = parse_json(*info)) {
            const JsonView view(*parsed);
            if (std::string text = view["version"].text(); !text.empty()) {
                version = std::move(text);
                if (const std::int64_t id = view["product_id"].integer(); id != 0) {
                    product_id = std::to_string(id);
                }
                return true;
            }
        }
    }
    if (std::string text = trimmed_file_text(file + ".version"); !text.empty()) {
        version = std::move(text);
        return true;
    }
    if (fallback_to_file_date) {
        if (std::optional<std::string> date = file_date_version(file)) {
            version = std::move(*date);
            return true;
        }
    }
    return false;
}

bool get_file_version(std::string_view path, std::string& version, bool fallback_to_file_date) {
    std::string found;
    std::string product_id;
    if (!read_version_resource(path, found, product_id, fallback_to_file_date)) {
        return false;
    }
    version = std::move(found);
    return true;
}

std::string get_file_version_number(std::string_view path) {
    std::string version;
    if (!get_file_version(path, version, false)) {
        return {};
    }
    return version.substr(0, version.find_first_of(",. \t"));
}

std::string get_version_text(std::string_view path, std::string_view fallback) {
    std::string version;
    if (!get_file_version(path, version, false)) {
        return std::string(fallback);
    }
    return replace_all(replace_all(version, ",", "."), " ", "");
}

std::string get_own_version_text(std::string_view fallback) {
    return get_version_text(get_this_module_path(), fallback);
}

bool get_bundle_root(std::string_view path, std::string& root) {
    root.clear();
    const std::size_t at = path.rfind(".app/");
    if (at == std::string_view::npos || at == 0) {
        return false;
    }
    root = path.substr(0, at + 4);
    return true;
}

bool read_bundle_info(std::string_view bundle, std::vector<std::string>& file_set, std::string& version,
                      std::string& product_id) {
    const std::string plist = path_combine(bundle, "Contents/Info.plist");
    if (!directory_exists(bundle) || !file_exists(plist)) {
        return false;
    }
    version.clear();
    product_id.clear();
    TBinaryPlist list;
    try {
        if (list.LoadFromFile(plist) && list.GetDictValue("CFBundleVersion", version) &&
            !list.GetDictValue("ZORVPid", product_id)) {
            product_id.clear();
        }
    } catch (const Exception&) {
        // A damaged list gives no version, but the files still count.
        version.clear();
        product_id.clear();
    }
    file_set.clear();
    find_files(file_set, bundle, "*", true);
    return !file_set.empty();
}

bool get_bundle_hash(std::string_view bundle, TBytes& hash_bytes, std::int64_t& size, std::string& version,
                     std::string& product_id) {
    std::vector<std::string> files;
    if (!read_bundle_info(bundle, files, version, product_id)) {
        return false;
    }
    std::sort(files.begin(), files.end());
    const TFilesSha1 digest = sha1_files(files);
    size = digest.total;
    hash_bytes = digest.digest;
    return size > 0;
}

bool get_bundle_hash_hex(std::string_view bundle, std::string& hash_hex, std::int64_t& size, std::string& version,
                         std::string& product_id) {
    TBytes bytes;
    const bool ok = get_bundle_hash(bundle, bytes, size, version, product_id);
    hash_hex = bytes_to_hex(bytes);
    return ok;
}

bool is_version_switch(std::string_view argument) {
    const std::string lower = ascii_lower(argument);
    return lower == "-v" || lower == "--version";
}

void answer_version_switch(std::string_view text, int argc, const char* const* argv) {
    if (argc > 1 && is_version_switch(argv[1])) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::exit(0);
    }
}

bool same_bytes(ByteView a, ByteView b, std::size_t length) {
    return a.size() >= length && b.size() >= length && std::equal(a.begin(), a.begin() + length, b.begin());
}

TExeVersion::TExeVersion(std::int32_t aProductID, std::string_view aPath, ETargetPlatform atarget)
    : FProductID(aProductID), FTarget(atarget == targetplatform_unknown ? current_target() : atarget) {
    const std::string& own = get_this_module_path();
    if (aPath.empty() || aPath == own) {
        FThisExe = true;
        FPath = own;
    } else {
        FPath = aPath;
    }
}

std::shared_ptr<TExeVersion> TExeVersion::CreateFromVersionFile(std::string_view file_path) {
    auto version = std::make_shared<TExeVersion>(0, "", targetplatform_unknown);
    version->FThisExe = false;
    version->FPath.clear();
    version->LoadExeVersionInfoFromFile(file_path);
    return version;
}

std::string TExeVersion::Path() const {
    const std::lock_guard guard(Flock);
    return FPath;
}

bool TExeVersion::ThisExe() const {
    const std::lock_guard guard(Flock);
    return FThisExe;
}

std::string TExeVersion::Version() {
    const std::lock_guard guard(Flock);
    refresh_locked();
    return FVersion;
}

std::string TExeVersion::Hash() {
    return bytes_to_hex(HashBytes());
}

TBytes TExeVersion::HashBytes() {
    const std::lock_guard guard(Flock);
    refresh_locked();
    return FHashBytes;
}

std::int32_t TExeVersion::ProductID() const {
    const std::lock_guard guard(Flock);
    return FProductID;
}

std::int64_t TExeVersion::FileSize() {
    const std::lock_guard guard(Flock);
    if (FFileSize == 0) {
        refresh_locked();
    }
    return FFileSize;
}

ETargetPlatform TExeVersion::Target() const {
    const std::lock_guard guard(Flock);
    return FTarget;
}

bool TExeVersion::IsPlatformMatch() const {
    const auto target = target_to_platform_arch(Target());
    return target && target == target_to_platform_arch(current_target());
}

bool TExeVersion::IsPlatformCompatible() const {
    const auto target = target_to_platform_arch(Target());
    const auto own = target_to_platform_arch(current_target());
    if (!target || !own || target->first != own->first) {
        return false;
    }
    switch (target->second) {
        case EOsArchitecture::arch_x86:
            return own->second == EOsArchitecture::arch_x86 || own->second == EOsArchitecture::arch_x64;
        case EOsArchitecture::arch_x64:
            return own->second == EOsArchitecture::arch_x64;
        case EOsArchitecture::arch_arm32:
            return own->second == EOsArchitecture::arch_arm32 || own->second == EOsArchitecture::arch_arm64;
        case EOsArchitecture::arch_arm64:
            return own->second == EOsArchitecture::arch_arm64;
        default:
            return false;
    }
}

bool TExeVersion::UpToDate() const {
    const std::lock_guard guard(Flock);
    return FUpToDate;
}

bool TExeVersion::resolve_path() {
    const std::lock_guard guard(Flock);
    const std::string found = find_on_search_path(FPath);
    if (found == FPath) {
        return false;
    }
    FPath = found;
    return true;
}

bool TExeVersion::Refresh() {
    const std::lock_guard guard(Flock);
    return refresh_locked();
}

bool TExeVersion::refresh_locked() {
    if (FUpToDate) {
        return true;
    }
    bool hash_file = false;
    bool result = false;
    std::string product_id;
    if (file_exists(FPath)) {
        result = true;
        hash_file = true;
        const auto size_of = [&] {
            struct stat status {};
            return ::stat(FPath.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
        };
        if (is_windows_target(FTarget)) {
            FFileSize = size_of();
            if (!read_version_resource(FPath, FVersion, product_id, true)) {
                FVersion.clear();
            }
        } else if (const auto values = read_elf_version_section(FPath);
                   values && (values->contains("FileVersion") || values->contains("ProductVersion"))) {
            FFileSize = size_of();
            read_version_resource(FPath, FVersion, product_id, false);
        } else if (load_locked({})) {
            hash_file = false;
        } else {
            FFileSize = size_of();
            if (std::string text = trimmed_file_text(FPath + ".version"); !text.empty()) {
                FVersion = std::move(text);
            } else {
                // Never destroyed: the settings' last save may still ask for these facts while the program ends,
                // when a stop that waited its time has let it go on.
                static const auto* const pattern =
                    new std::optional<Regex>(Regex::compile(R"(^.*?\.([0-9][0-9a-zA-Z.\-_]*)$)"));
                const std::string name = extract_filename(FPath);
                const std::optional<RegexMatch> match = *pattern ? (*pattern)->search(name) : std::nullopt;
                FVersion = match ? std::string(match->group(1)) : std::string();
            }
        }
    } else {
        FFileSet.clear();
        FVersion.clear();
        if (read_bundle_info(FPath, FFileSet, FVersion, product_id)) {
            std::sort(FFileSet.begin(), FFileSet.end());
            const TFilesSha1 digest = sha1_files(FFileSet);
            FFileSize = digest.total;
            FHashBytes = digest.digest;
            if (FVersion.empty()) {
                std::string file = change_ext(FPath, info_suffix);
                if (!file_exists(file)) {
                    file = normalize_path(extract_dir(file, true) + "../" + extract_filename(file));
                }
                if (file_exists(file)) {
                    const auto other = CreateFromVersionFile(file);
                    if (other->UpToDate() && other->FHashBytes == FHashBytes && other->FFileSize == FFileSize) {
                        FThisExe = other->FThisExe;
                        FUpToDate = other->FUpToDate;
                        FProductID = other->FProductID;
                        FVersion = other->FVersion;
                        FTarget = other->FTarget;
                        if (FPath.empty()) {
                            FPath = other->FPath;
                        }
                    }
                }
            }
        } else {
            FVersion.clear();
            FHashBytes.clear();
        }
    }
    if (!product_id.empty()) {
        FProductID = parse_integer<std::int32_t>(product_id).value_or(FProductID);
    }
    if (hash_file) {
        try {
            FHashBytes = sha1_file(FPath);
        } catch (const Exception&) {
            FHashBytes.clear();
        }
    }
    FUpToDate = true;
    return result;
}

bool TExeVersion::LoadExeVersionInfoFromFile(std::string_view file_path) {
    const std::lock_guard guard(Flock);
    return load_locked(file_path);
}

bool TExeVersion::load_locked(std::string_view file_path) {
    std::string file;
    if (!file_path.empty()) {
        file = expand_path_variables(file_path, true);
    } else if (FPath.ends_with(info_suffix)) {
        file = FPath;
    } else {
        file = FPath + std::string(info_suffix);
    }
    const bool read_path = FPath.empty() || file == FPath;
    const std::optional<std::string> text = read_file(file);
    const std::optional<JsonValue> parsed = text ? parse_json(*text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    const JsonView view(*parsed);
    FThisExe = view["this_exe"].boolean();
    FProductID = view["product_id"].int32();
    if (read_path) {
        FPath = view["path"].text();
    }
    FVersion = view["version"].text();
    FFileSize = view["file_size"].integer();
    const DecodedBytes hash = hex_to_bytes(view["hash_bytes"].text());
    FHashBytes = hash.valid ? hash.value : TBytes();
    FTarget = text_to_target(view["target"].text());
    FFileSet = view["fileset"].texts();
    FUpToDate = true;
    return true;
}

std::string TExeVersion::SaveExeVersionInfoToFile(std::string_view file_path) {
    const std::lock_guard guard(Flock);
    if (!refresh_locked()) {
        return {};
    }
    JsonObject object;
    object["this_exe"] = FThisExe;
    object["product_id"] = FProductID;
    object["path"] = FPath;
    object["version"] = FVersion;
    object["file_size"] = FFileSize;
    object["hash_bytes"] = bytes_to_hex(FHashBytes);
    object["target"] = target_to_text(FTarget);
    object["fileset"] = to_json_array(FFileSet);
    const std::string file =
        file_path.empty() ? FPath + std::string(info_suffix) : expand_path_variables(file_path, true);
    if (!force_file_directory(file)) {
        return {};
    }
    const std::string text = write_json(object, {.ascii = true});
    return replace_file(file, bytes_of(text), 0644) == os_error::success && !text.empty() ? file : std::string();
}

std::shared_ptr<IExeVersion> get_exe_version(std::int32_t aProductID, std::string_view aPath, ETargetPlatform atarget) {
    std::string path(aPath);
    if (!path.empty()) {
        path = find_on_search_path(path);
        const bool mac = atarget == targetplatform_mac64 || atarget == targetplatform_mac64arm;
        if (!file_exists(path) && !(mac && directory_exists(path))) {
            return nullptr;
        }
    }
    const std::lock_guard guard(cache_lock);
    for (const auto& entry : cache()) {
        if (path.empty() ? entry->ThisExe() : entry->Path() == path) {
            return entry;
        }
    }
    cache().push_back(std::make_shared<TExeVersion>(aProductID, path, atarget));
    return cache().back();
}

}  // namespace zorv
