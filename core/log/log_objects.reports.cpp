// Ready-made reports about the program and the machine, the exception record's format code and the engine's list of
// exception watchers.

#include "core/log/log_objects.hpp"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <typeinfo>

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/cpu_info.hpp"
#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.exception.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.reports.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.shell.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {
namespace {

constexpr std::uint64_t mebibyte = 1048576;

struct CodeText {
    std::uint32_t code;
    std::string_view text;
};

constexpr std::array<CodeText, 23> exception_codes = {{
    {0x80000001, "Guard page fault"},
    {0x80000002, "Data misalignment"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single step debug"},
    {0xC0000005, "Access violation"},
    {0xC0000006, "In page error"},
    {0xC0000008, "Invalid handle"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000025, "Non-continuable exception"},
    {0xC0000026, "Invalid disposition"},
    {0xC000008C, "Array bounts exceeded"},
    {0xC000008D, "Float denormal operand"},
    {0xC000008E, "Float division by zero"},
    {0xC000008F, "Float inexact result"},
    {0xC0000090, "Float invalid operation"},
    {0xC0000091, "Float overflow"},
    {0xC0000092, "Float stack check"},
    {0xC0000093, "Float underflow"},
    {0xC0000094, "Integer division by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000096, "Privileged instruction"},
    {0xC00000FD, "Stack overflow"},
    {0xC000013A, "Control-C"},
}};

std::uint32_t fpe_code(int si_code) noexcept {
    switch (si_code) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            return 0xC0000090;
    }
}

/// A "Key:   1234 kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> kilobytes_field(std::string_view content, std::string_view key) {
    for (const std::string_view line : split_lines(content)) {
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            if (const auto value = parse_integer<std::uint64_t>(
                    trim(line.substr(key.size() + 1, line.find(" kB") - key.size() - 1)))) {
                return *value * 1024;
            }
        }
    }
    return std::nullopt;
}

std::string english_language(const ILocaleRef& locale) {
    return locale ? locale->data_string(EInternationalData::intldata_lang_english) : std::string();
}

}  // namespace

// ---- exception records ----

std::string_view exception_code_text(std::uint32_t code) noexcept {
    for (const CodeText& row : exception_codes) {
        if (row.code == code) {
            return row.text;
        }
    }
    return {};
}

std::string exception_name(const TExceptionRecord64& record) {
    const std::uint32_t code = record.ExceptionCode;
    if (code == runtime_exception_code || code == runtime_exception_code2) {
        // Parameter 1 held an object of the process that raised it; it is never followed.
        return "C++ exception" + format_text(", code 0x%.8Xh", code);
    }
    if (const std::string_view text = exception_code_text(code); !text.empty()) {
        return std::string(text);
    }
    return format_text("Code 0x%.8Xh", code);
}

std::string exception_record_text(const TExceptionRecord64& record) {
    std::string text =
        format_text("Exception:code=0x%.8Xh,flags=%u,address=0x%Xh,nb_parameters=%u", record.ExceptionCode,
                    record.ExceptionFlags, static_cast<std::int64_t>(record.ExceptionAddress), record.NumberParameters);
    if (record.NumberParameters != 0) {
        text += ",parameters=[";
        const std::uint32_t count = std::min<std::uint32_t>(record.NumberParameters, 15);
        for (std::uint32_t i = 0; i < count; ++i) {
            text += std::to_string(static_cast<std::int64_t>(record.ExceptionInformation[i]));
            text += i + 1 < count ? "," : "]";
        }
    }
    return text;
}

TExceptionRecord64 exception_record_from_signal(const siginfo_t& info, const void* context) {
    TExceptionRecord64 record;
    const auto fault_address = reinterpret_cast<std::uintptr_t>(info.si_addr);
    switch (info.si_signo) {
        case SIGSEGV:
            record.ExceptionCode = 0xC0000005;
            break;
        case SIGBUS:
            record.ExceptionCode = info.si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
            break;
        case SIGILL:
            record.ExceptionCode = 0xC000001D;
            break;
        case SIGTRAP:
            record.ExceptionCode = 0x80000003;
            break;
        case SIGFPE:
            record.ExceptionCode = fpe_code(info.si_code);
            break;
        case SIGINT:
            record.ExceptionCode = 0xC000013A;
            break;
        default:
            record.ExceptionCode = 0xE0000000U + static_cast<std::uint32_t>(info.si_signo);
            break;
    }
    if (info.si_signo == SIGSEGV || info.si_signo == SIGBUS) {
        // The access kind is unknown here (0: read); the second parameter is the address that was touched.
        record.NumberParameters = 2;
        record.ExceptionInformation[1] = fault_address;
    }
    record.ExceptionAddress = fault_address;
#if defined(__x86_64__)
    if (context != nullptr) {
        record.ExceptionAddress =
            static_cast<std::uint64_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    }
#else
    (void)context;
#endif
    return record;
}

TBytes exception_extra_data(const TExceptionRecord64* record) {
    TBytes bytes(exception_extra_data_size);
    if (record != nullptr) {
        std::memcpy(bytes.data(), record, exception_record_size);
    }
    return bytes;
}

std::optional<TExceptionRecord64> exception_record_of(ByteView extra_data) {
    if (extra_data.size() < exception_record_size) {
        return std::nullopt;
    }
    TExceptionRecord64 record;
    std::memcpy(&record, extra_data.data(), exception_record_size);
    return record;
}

std::string TExceptionRecordVariant::text() const {
    return record_ ? exception_record_text(*record_) : std::string();
}

std::int32_t TExceptionRecordVariant::as_integer() const noexcept {
    return record_ ? static_cast<std::int32_t>(record_->ExceptionCode) : 0;
}

void TExceptionRecordVariant::binary_operation(const TExceptionRecordVariant& /*left*/,
                                               const TExceptionRecordVariant& /*right*/) {
    throw EVariantInvalidOp("Invalid variant operation");
}

std::strong_ordering operator<=>(const TExceptionRecordVariant& left, const TExceptionRecordVariant& right) noexcept {
    const std::uint32_t a = left.record_ ? left.record_->ExceptionCode : 0;
    const std::uint32_t b = right.record_ ? right.record_->ExceptionCode : 0;
    return a <=> b;
}

// ---- exception watchers ----

namespace {

struct WatcherList {
    std::mutex lock;
    bool exists = false;
    std::vector<IExceptionWatcherRef> watchers;
};

WatcherList& watcher_list() {
    static WatcherList list;
    return list;
}

}  // namespace

void create_exception_watchers() {
    WatcherList& list = watcher_list();
    const std::scoped_lock lock(list.lock);
    list.exists = true;
}

void destroy_exception_watchers() {
    (void)unregister_exception_watcher(nullptr);
    WatcherList& list = watcher_list();
    const std::scoped_lock lock(list.lock);
    list.exists = false;
}

bool register_exception_watcher(const IExceptionWatcherRef& watcher) {
    WatcherList& list = watcher_list();
    const std::scoped_lock lock(list.lock);
    if (!list.exists || !watcher ||
        std::find(list.watchers.begin(), list.watchers.end(), watcher) != list.watchers.end()) {
        return false;
    }
    list.watchers.push_back(watcher);
    return true;
}

bool unregister_exception_watcher(const IExceptionWatcherRef& watcher) {
    WatcherList& list = watcher_list();
    std::vector<IExceptionWatcherRef> removed;
    {
        const std::scoped_lock lock(list.lock);
        if (!list.exists) {
            return false;
        }
        if (watcher) {
            const auto it = std::find(list.watchers.begin(), list.watchers.end(), watcher);
            if (it == list.watchers.end()) {
                return false;
            }
            removed.push_back(*it);
            list.watchers.erase(it);
        } else {
            removed.swap(list.watchers);
        }
    }
    // No handler is ever installed, so an empty list has nothing to remove from the system.
    return true;
}

std::size_t exception_watcher_count() {
    WatcherList& list = watcher_list();
    const std::scoped_lock lock(list.lock);
    return list.watchers.size();
}

// ---- memory ----

std::string memory_size_text(std::uint64_t bytes) {
    if (bytes < mebibyte) {
        return format_text("%1.2g %s", static_cast<double>(bytes) / mebibyte, "Mb.");
    }
    return format_text("%u %s", bytes / mebibyte, "Mb.");
}

std::optional<TMemoryStatus> read_memory_status() {
    const std::string meminfo = read_file("/proc/meminfo").value_or("");
    const auto total = kilobytes_field(meminfo, "MemTotal");
    const auto available = kilobytes_field(meminfo, "MemAvailable");
    const auto swap_total = kilobytes_field(meminfo, "SwapTotal");
    const auto swap_free = kilobytes_field(meminfo, "SwapFree");
    TMemoryStatus status;
    if (total && available && swap_total && swap_free && *total > 0) {
        status.extended = true;
        status.total_physical = *total;
        status.available_physical = std::min(*available, *total);
        status.total_memory = *total + *swap_total;
        status.available_memory = status.available_physical + *swap_free;
    } else {
        struct sysinfo facts {};
        if (::sysinfo(&facts) != 0 || facts.totalram == 0) {
            return std::nullopt;
        }
        status.total_physical = static_cast<std::uint64_t>(facts.totalram) * facts.mem_unit;
        status.available_physical = static_cast<std::uint64_t>(facts.freeram) * facts.mem_unit;
    }
    status.memory_load =
        static_cast<std::uint32_t>((status.total_physical - status.available_physical) * 100 / status.total_physical);
    struct rlimit limit {};
    status.total_virtual = std::uint64_t{1} << 47;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        status.total_virtual = limit.rlim_cur;
    }
    const std::uint64_t used = kilobytes_field(read_file("/proc/self/status").value_or(""), "VmSize").value_or(0);
    status.available_virtual = status.total_virtual > used ? status.total_virtual - used : 0;
    return status;
}

// ---- the event's reports ----

void TLogEvent::add_commandline(std::string_view hide_if_contains) {
    const std::string hidden = unicode_lower(hide_if_contains);
    const std::vector<std::string> arguments = own_arguments();
    const int count = arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
    AddLogText("Command line: %d parameter(s)", make_format_args(count));
    for (int i = 0; i < static_cast<int>(arguments.size()); ++i) {
        if (!hidden.empty() && ascii_lower(arguments[i]).find(hidden) != std::string::npos) {
            AddLogText("Arg #%.2d: ********", make_format_args(i));
        } else {
            AddLogText("Arg #%.2d: \"%s\"", make_format_args(i, arguments[i]));
        }
    }
}

void TLogEvent::add_cpu() {
    const TCPUInfo& record = cpu_info::record();
    const int logical = static_cast<int>(std::max<std::uint32_t>(1, record.process_processors));
    const int cores = std::clamp<int>(record.cores_per_package, 1, logical);
    const std::string brand(trim(record.brand));
    if (cores == 1 && logical > 1) {
        AddLogText("Processor %s with %d logical core(s)", make_format_args(brand, logical));
    } else {
        AddLogText("Processor %s with %d/%d core(s) CPU", make_format_args(brand, logical, cores));
    }
    AddLogText("Supported instruction set: %s", make_format_args(cpu_info::features_text(record)));
}

void TLogEvent::add_memory_lines(const TMemoryStatus& status) {
    const ILogTextFormatEntryRef total =
        AddLogText("Total Physical Memory : %s", make_format_args(memory_size_text(status.total_physical)));
    if (status.extended) {
        if (status.total_physical < 2 * 1024 * mebibyte) {
            total->set_checked(cv_thumb_down);
        } else if (status.total_physical > 8 * 1024 * mebibyte) {
            total->set_checked(cv_thumb_up);
        }
    }
    AddLogText("Available Physical Memory : %s", make_format_args(memory_size_text(status.available_physical)));
    AddLogText("Memory Load  : %d%%", make_format_args(status.memory_load));
    AddLogText("Total Virtual Memory : %s", make_format_args(memory_size_text(status.total_virtual)));
    AddLogText("Available Virtual Memory : %s", make_format_args(memory_size_text(status.available_virtual)));
    if (status.extended) {
        AddLogText("Total Memory : %s", make_format_args(memory_size_text(status.total_memory)));
        AddLogText("Available Memory : %s", make_format_args(memory_size_text(status.available_memory)));
    }
}

void TLogEvent::add_memory() {
    if (const auto status = read_memory_status()) {
        add_memory_lines(*status);
    }
}

void TLogEvent::add_startup_info() {
    struct utsname names {};
    if (::uname(&names) == 0 && names.release[0] != '\0') {
        AddLogText("Kernel version: %s", make_format_args(std::string(names.release)));
    }
    std::string version;
    if (!get_os_version_text(version)) {
        version = os_description();
    }
    AddLogText("OS version: %s", make_format_args(version));
    AddLogText("file name : %s", make_format_args(log_module_path()));
    if (!log_app_version().empty()) {
        AddLogText("file version : %s", make_format_args(log_app_version()));
    }
    const auto international = get_international();
    const std::string user = international ? english_language(international->user_default()) : std::string();
    const std::string system = international ? english_language(international->system_default()) : std::string();
    if (user.empty()) {
        AddLogText("User language   : unknown");
    } else {
        AddLogText("User language   : %s", make_format_args(user));
    }
    if (system.empty()) {
        AddLogText("System language : unknown");
    } else {
        AddLogText("System language : %s", make_format_args(system));
    }
}

void TLogEvent::add_exception_record(const TExceptionRecord64& record) {
    const std::string name = exception_name(record);
    {
        const std::scoped_lock lock(FMrew);
        Fextra_data = exception_extra_data(&record);
        Flog_type = LK_EXCEPTION;
    }
    const std::uint32_t count = std::min<std::uint32_t>(record.NumberParameters, 15);
    AddLogText("%s at address %p with %d parameters: ",
               make_format_args(name, reinterpret_cast<const void*>(record.ExceptionAddress),
                                static_cast<std::int64_t>(record.NumberParameters)));
    for (std::uint32_t i = 0; i < count; ++i) {
        AddLogText("Param %d: $%.8X",
                   make_format_args(static_cast<int>(i), static_cast<std::int64_t>(record.ExceptionInformation[i])));
    }
}

void TLogEvent::add_exception(const Exception_info& info) {
    // Without the signal's facts there is no code to name.
    if (info.signal_info == nullptr) {
        return;
    }
    add_exception_record(exception_record_from_signal(*info.signal_info, info.signal_context));
}

void TLogEvent::add_exception(const std::exception& error, std::string_view txt) {
    AddLogText("Class name: %s", make_format_args(demangled_type_name(typeid(error))));
    AddLogText("Message: %s", make_format_args(std::string(error.what())));
    if (!txt.empty()) {
        AddLogText(txt);
    }
}

// ---- the group's wrappers ----

template <class Fill>
ILogEventRef TLogGroup::add_report(Tlog_kind kind, bool and_commit, Fill&& fill) {
    const std::shared_ptr<TLogEvent> event = TLogEvent::CreateOrphan(kind);
    fill(*event);
    if (!can_add(kind)) {
        return event;
    }
    start();
    ILogEventRef result = item_add(event, true);
    if (and_commit && result) {
        result->commit();
    }
    return result ? result : event;
}

ILogEventRef TLogGroup::AddCpuLog(bool and_commit) {
    return add_report(LK_INFO, and_commit, [](TLogEvent& event) { event.add_cpu(); });
}

ILogEventRef TLogGroup::AddmemoryLog(bool and_commit) {
    return add_report(LK_INFO, and_commit, [](TLogEvent& event) { event.add_memory(); });
}

ILogEventRef TLogGroup::AddStartupInfoLog(bool and_commit) {
    return add_report(LK_INFO, and_commit, [](TLogEvent& event) { event.add_startup_info(); });
}

ILogEventRef TLogGroup::AddCommandlineLog(std::string_view hide_if_contains, bool and_commit) {
    return add_report(LK_INFO, and_commit,
                      [hide_if_contains](TLogEvent& event) { event.add_commandline(hide_if_contains); });
}

ILogEventRef TLogGroup::AddExceptionLog(const std::exception& error, std::string_view txt, bool and_commit) {
    return add_report(LK_EXCEPTION, and_commit, [&](TLogEvent& event) { event.add_exception(error, txt); });
}

ILogEventRef TLogGroup::AddExceptionLog(const Exception_info& info, bool and_commit) {
    return add_report(LK_EXCEPTION, and_commit, [&](TLogEvent& event) { event.add_exception(info); });
}

ILogEventRef TLogGroup::AddOsErrorLog(bool and_commit) {
    const int error = errno;  // before anything allocates
    return add_report(LK_ERROR, and_commit, [error](TLogEvent& event) {
        errno = error;
        (void)event.add_oserror();
    });
}

}  // namespace zorv
