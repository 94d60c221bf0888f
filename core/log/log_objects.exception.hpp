#pragma once

// The exception report's stored form: the 152-byte exception record and the 1232-byte processor context that follow
// each other in an exception event's extra data, the naming of exception codes, and the conversion of a signal's
// facts into that record. Pure format code: nothing here installs a signal handler.

#include <signal.h>

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/log/log_interfaces.hpp"

namespace zorv {

/// The stored exception record (little-endian, 64-bit layout).
struct TExceptionRecord64 {
    std::uint32_t ExceptionCode = 0;
    std::uint32_t ExceptionFlags = 0;
    std::uint64_t ExceptionRecord = 0;   ///< address of a nested record
    std::uint64_t ExceptionAddress = 0;  ///< where the fault happened
    std::uint32_t NumberParameters = 0;
    std::uint32_t padding = 0;
    std::array<std::uint64_t, 15> ExceptionInformation{};
};
static_assert(sizeof(TExceptionRecord64) == 152);

inline constexpr std::size_t exception_record_size = 152;
inline constexpr std::size_t exception_context_size = 1232;
inline constexpr std::size_t exception_extra_data_size = exception_record_size + exception_context_size;

/// The codes under which the language run-time raises its own exception objects.
inline constexpr std::uint32_t runtime_exception_code = 0x0EEDFADE;
inline constexpr std::uint32_t runtime_exception_code2 = 0x0EEFFACE;

/// The fixed text of an operating-system code ("Access violation"); empty for a code outside the table.
[[nodiscard]] std::string_view exception_code_text(std::uint32_t code) noexcept;
/// What the report calls the exception: the run-time label for the run-time codes (parameter 1 is never followed),
/// the table's text, else "Code 0x%.8Xh".
[[nodiscard]] std::string exception_name(const TExceptionRecord64& record);
/// "Exception:code=0x...h,flags=...,address=0x...h,nb_parameters=...[,parameters=[...]]".
[[nodiscard]] std::string exception_record_text(const TExceptionRecord64& record);

/// The record a signal stands for: SIGSEGV 0xC0000005, SIGBUS 0xC0000006 (misaligned 0x80000002), SIGILL
/// 0xC000001D, SIGTRAP 0x80000003, SIGFPE by its `si_code`, SIGINT 0xC000013A; any other signal 0xE0000000 + its
/// number. The address is the instruction pointer of `context` when given, else the fault address.
[[nodiscard]] TExceptionRecord64 exception_record_from_signal(const siginfo_t& info, const void* context);

/// The 1384 bytes of the extra data: the record, then a context part that stays zero (no counterpart here).
[[nodiscard]] TBytes exception_extra_data(const TExceptionRecord64* record);
/// The record at the start of an event's extra data; nothing when it is shorter.
[[nodiscard]] std::optional<TExceptionRecord64> exception_record_of(ByteView extra_data);

/// A value that owns a private copy of one exception record. Ordering compares the codes as unsigned numbers.
class TExceptionRecordVariant {
public:
    TExceptionRecordVariant() = default;
    explicit TExceptionRecordVariant(const TExceptionRecord64& record)
        : record_(std::make_unique<TExceptionRecord64>(record)) {}
    TExceptionRecordVariant(const TExceptionRecordVariant& other)
        : record_(other.record_ ? std::make_unique<TExceptionRecord64>(*other.record_) : nullptr) {}
    TExceptionRecordVariant(TExceptionRecordVariant&&) noexcept = default;
    TExceptionRecordVariant& operator=(TExceptionRecordVariant other) noexcept {
        record_.swap(other.record_);
        return *this;
    }

    [[nodiscard]] bool empty() const noexcept { return !record_; }
    void clear() noexcept { record_.reset(); }
    [[nodiscard]] const TExceptionRecord64* record() const noexcept { return record_.get(); }
    /// `exception_record_text` of the record; empty for an empty value.
    [[nodiscard]] std::string text() const;
    /// Any cast that is not to a text gives the code as a 32-bit integer.
    [[nodiscard]] std::int32_t as_integer() const noexcept;
    /// Arithmetic on two such values is an invalid operation: raises `EVariantInvalidOp`.
    [[noreturn]] static void binary_operation(const TExceptionRecordVariant& left,
                                              const TExceptionRecordVariant& right);

    friend std::strong_ordering operator<=>(const TExceptionRecordVariant& left,
                                            const TExceptionRecordVariant& right) noexcept;
    friend bool operator==(const TExceptionRecordVariant& left, const TExceptionRecordVariant& right) noexcept {
        return (left <=> right) == std::strong_ordering::equal;
    }

private:
    std::unique_ptr<TExceptionRecord64> record_;
};

ZORV_EXCEPTION(EVariantInvalidOp, Exception);

/// Told of exceptions by an operating-system handler. The system registers none and installs no handler.
class IExceptionWatcher {
public:
    virtual ~IExceptionWatcher() = default;
    virtual void exception_raised(const Exception_info& info) = 0;
};
using IExceptionWatcherRef = std::shared_ptr<IExceptionWatcher>;

/// The engine's watcher list: it exists from `log_engine_initialize` to `log_engine_finalize`.
void create_exception_watchers();
void destroy_exception_watchers();
/// False when the list does not exist (or the watcher is in it already).
bool register_exception_watcher(const IExceptionWatcherRef& watcher);
/// Removes `watcher`, or every watcher for null. False when the list does not exist or the watcher is not in it.
bool unregister_exception_watcher(const IExceptionWatcherRef& watcher);
[[nodiscard]] std::size_t exception_watcher_count();

}  // namespace zorv
