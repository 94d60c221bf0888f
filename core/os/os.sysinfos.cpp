#include "core/os/os.sysinfos.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"
#include "core/text/utils.text.hpp"

namespace zorv {

namespace {

constexpr std::string_view deleted_mark = " (deleted)";

std::string first_line(std::string_view path) {
    const std::optional<std::string> text = read_file(path);
    return text ? std::string(trim(text->substr(0, text->find('\n')))) : std::string();
}

std::string link_target(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    if (target.ends_with(deleted_mark)) {
        target.resize(target.size() - deleted_mark.size());
    }
    return target;
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::uint64_t number_at(const std::vector<std::string_view>& fields, std::size_t index) {
    return index < fields.size() ? parse_integer<std::uint64_t>(fields[index]).value_or(0) : 0;
}

std::string boot_relative_time(std::uint64_t start_ticks) {
    const long hertz = ::sysconf(_SC_CLK_TCK);
    timespec now_real{};
    timespec now_boot{};
    ::clock_gettime(CLOCK_REALTIME, &now_real);
    ::clock_gettime(CLOCK_BOOTTIME, &now_boot);
    const std::time_t started = now_real.tv_sec - now_boot.tv_sec + static_cast<std::time_t>(start_ticks / hertz);
    std::tm local{};
    ::localtime_r(&started, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

std::uint64_t status_kilobytes(std::string_view status, std::string_view key) {
    for (const std::string_view line : split_lines(status)) {
        if (line.starts_with(key)) {
            const std::string_view rest = trim(line.substr(key.size()));
            return parse_integer<std::uint64_t>(rest.substr(0, rest.find(' '))).value_or(0) * 1024;
        }
    }
    return 0;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace {

// The kernel ends each argument with a zero byte.
std::vector<std::string> arguments_of(const std::string& path) {
    std::vector<std::string> arguments;
    const std::optional<std::string> content = read_file(path);
    if (!content || content->empty()) {
        return arguments;
    }
    for (const std::string_view argument : split(*content, std::string_view("\0", 1), EmptyPieces::keep)) {
        arguments.emplace_back(argument);
    }
    if (content->ends_with('\0')) {
        arguments.pop_back();
    }
    return arguments;
}

}  // namespace

std::vector<std::string> process_arguments(pid_t pid) {
    return arguments_of("/proc/" + std::to_string(pid) + "/cmdline");
}

std::vector<std::string> own_arguments() {
    return arguments_of("/proc/self/cmdline");
}

std::optional<TprocessInfo> read_process_info(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const std::optional<std::string> stat = read_file(folder + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    // The short name between the parentheses may hold anything, ")" too: the fields begin after the last one.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    const std::vector<std::string_view> fields =
        split(std::string_view(*stat).substr(close + 1), " ", EmptyPieces::drop);
    // fields[0] is the state (field 3 of the table in proc(5)).
    if (fields.empty() || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;
    }
    TprocessInfo info;
    info.ProcessId = static_cast<std::uint32_t>(pid);
    info.Status = std::string(fields[0]);
    info.ParentProcessID = static_cast<std::uint32_t>(number_at(fields, 1));
    info.Priority = static_cast<std::uint32_t>(number_at(fields, 15));
    info.ThreadCount = static_cast<std::uint32_t>(number_at(fields, 17));
    info.CreationDate = boot_relative_time(number_at(fields, 19));
    info.VirtualSize = number_at(fields, 20);
    info.WorkingSetSize = number_at(fields, 21) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (const std::optional<std::string> status = read_file(folder + "/status")) {
        info.PeakVirtualSize = status_kilobytes(*status, "VmPeak:");
    }
    info.Arguments = process_arguments(pid);
    info.CommandLine = join(info.Arguments, " ");
    info.ExecutablePath = link_target(folder + "/exe");
    info.Name = base_name(!info.ExecutablePath.empty() ? info.ExecutablePath
                          : info.Arguments.empty()     ? ""
                                                       : info.Arguments.front());
    struct stat owner {};
    if (::stat(folder.c_str(), &owner) == 0) {
        info.UserID = owner.st_uid;
    }
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(folder + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++info.HandleCount;
    }
    return info;
}

std::vector<TprocessInfo> get_process_list() {
    std::vector<pid_t> pids;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            if (all_digits(entry->d_name)) {
                pids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
            }
        }
        ::closedir(proc);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<TprocessInfo> list;
    for (const pid_t pid : pids) {
        if (std::optional<TprocessInfo> info = read_process_info(pid)) {
            list.push_back(std::move(*info));
        }
    }
    return list;
}

bool find_process_info(const std::vector<TprocessInfo>& list, std::uint32_t pid, TprocessInfo& info) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& each) { return each.ProcessId == pid; });
    if (found == list.end()) {
        return false;
    }
    info = *found;
    return true;
}

std::vector<TprocessInfo> get_child_processes(const std::vector<TprocessInfo>& list, std::uint32_t parent_pid) {
    std::vector<TprocessInfo> children;
    std::copy_if(list.begin(), list.end(), std::back_inserter(children),
                 [&](const auto& each) { return each.ParentProcessID == parent_pid; });
    return children;
}

std::uint64_t machine_id_hash(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    std::uint64_t hash = 0;
    for (std::size_t index = 0; index + 1 < units.size(); ++index) {
        hash = std::rotl(hash, 5) ^ units[index];
    }
    return hash;
}

std::string get_baseboard_serial() {
    return first_line("/sys/class/dmi/id/board_serial");
}

std::string get_first_mac_address() {
    std::vector<std::string> names;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/sys/class/net", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string folder = "/sys/class/net/" + name;
        std::string address = first_line(folder + "/address");
        // Loopback and virtual devices without an address have only zeros.
        if (first_line(folder + "/operstate") == "up" && !address.empty() && address != "00:00:00:00:00:00") {
            return address;
        }
    }
    return {};
}

std::string get_product_uuid() {
    std::string uuid;
    for (const char c : ascii_upper(first_line("/sys/class/dmi/id/product_uuid"))) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            uuid.push_back(c);
        }
    }
    return uuid;
}

std::uint64_t get_computer_uid() {
    const std::string id = ascii_lower(first_line("/etc/machine-id"));
    std::uint64_t hash = 0;
    if (id.size() == 32 && hex_to_bytes(id).valid) {
        const std::string guid = fmt::format("{{{}-{}-{}-{}-{}}}", id.substr(0, 8), id.substr(8, 4), id.substr(12, 4),
                                             id.substr(16, 4), id.substr(20));
        hash = machine_id_hash(guid);
    }
    if (hash == 0) {
        std::string text = get_baseboard_serial();
        if (text.empty()) {
            text = replace_all(get_first_mac_address(), ":", "");
        }
        hash = machine_id_hash(text);
    }
    return hash;
}

std::string smbios_uuid_of(ByteView table) {
    std::size_t at = 0;
    while (at + 2 <= table.size()) {
        const auto type = std::to_integer<std::uint8_t>(table[at]);
        const auto length = std::to_integer<std::uint8_t>(table[at + 1]);
        if (length < 4 || at + length > table.size()) {
            return {};
        }
        if (type == 1) {
            return length >= 24 ? bytes_to_hex(table.subspan(at + 8, 16), LetterCase::upper) : std::string();
        }
        // The strings follow the formatted area and end with two zero bytes.
        std::size_t next = at + length;
        while (next + 1 < table.size() && !(table[next] == std::byte{0} && table[next + 1] == std::byte{0})) {
            ++next;
        }
        at = next + 2;
    }
    return {};
}

std::string get_smbios_uuid() {
    if (const std::optional<std::string> table = read_file("/sys/firmware/dmi/tables/DMI")) {
        if (std::string uuid = smbios_uuid_of(bytes_of(*table)); !uuid.empty()) {
            return uuid;
        }
    }
    return get_product_uuid();
}

namespace {

/// The host's fully qualified name as the resolver knows it (the hosts file or DNS); the plain name without one.
std::string fully_qualified(const std::string& host) {
    if (host.find('.') != std::string::npos) {
        return host;
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return host;
    }
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return canonical.empty() ? host : canonical;
}

}  // namespace

bool get_hw_uuid(std::string& uuid) {
    uuid = get_smbios_uuid();
    return uuid.size() >= 24 && shannon_entropy(uuid) >= 1.5;
}

std::string get_computer_name() {
    std::string name(256, '\0');
    if (::gethostname(name.data(), name.size()) == 0) {
        name.resize(name.find('\0'));
        if (!name.empty()) {
            return fully_qualified(name);
        }
    }
    const char* fallback = std::getenv("HOSTNAME");
    return fallback != nullptr ? std::string(fallback) : std::string();
}

}  // namespace zorv
