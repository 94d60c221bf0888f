#pragma once

// One long operation (a copy, a download, an installation, a program run) that its performer moves and its watchers
// read, also from another process: the watching side holds a read-only copy that it refreshes from the performer's
// record image and steers through an action client. Every access goes through the operation's lock; the cancel flag
// alone may be read without it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_interfaces.remote_operation.hpp"
#include "core/base/describe.hpp"
#include "core/base/type_registry.hpp"
#include "core/base/utils.highres_time.hpp"
#include "core/platform/event.hpp"
#include "core/storage/utils.rtti_storage.hpp"

namespace zorv {

/// The stopwatch as records store it: two tick counts and the running flag, 24 bytes with 4 of zeros.
template <>
struct TypeDescriber<THRChrono> {
    static TTypeInfo describe() {
        TTypeInfo info = describe_value_type<THRChrono>(TTypeKind::tkRecord, "utils.highres_time.THRChrono");
        info.fields = {{"FStart_time", &type_info_of<std::int64_t>(),
                        [](void* record) -> void* { return &static_cast<THRChrono*>(record)->FStart_time.Ticks; }},
                       {"FTotal_time", &type_info_of<std::int64_t>(),
                        [](void* record) -> void* { return &static_cast<THRChrono*>(record)->FTotal_time.Ticks; }},
                       {"FRunning", &type_info_of<std::int32_t>(),
                        [](void* record) -> void* { return &static_cast<THRChrono*>(record)->FRunning; }}};
        return info;
    }
};

struct TRemoteLogEntry {
    std::int64_t uid = 0;
    std::int64_t timestamp = 0;
    std::int64_t flags = 0;
    std::int32_t code = 0;
    std::int32_t tag = 0;
    std::string text;
    std::vector<std::string> values;
};
ZORV_DESCRIBE_RECORD(TRemoteLogEntry, "utils.remote_operations", uid, timestamp, flags, code, tag, text, values);

/// The state that travels between processes. The order and types of the fields are part of the image.
struct TRemoteOpRecord {
    std::string uid;
    std::string op_name;
    std::string source;
    std::string target;
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::int64_t tag = 0;
    std::uint32_t error = 0;
    std::int64_t min_value = 0;
    std::int64_t cur_value = 0;
    std::int64_t max_value = 0;
    THRChrono Chrono;
    TLongBool user_cancelled;
    bool pausable = false;
    bool cancelable = false;
    bool started = false;
    bool paused = false;
    bool completed = false;
    std::vector<TRemoteLogEntry> log;

    /// One compact JSON object, non-ASCII escaped, the keys in field order ("chrono": the stopwatch's 24 bytes as
    /// 48 upper-case hexadecimal digits).
    [[nodiscard]] std::string JSONencode() const;
    /// Clears the record, then reads what `value` holds; false, with the record cleared, when it is no JSON.
    bool JSONdecode(std::string_view value);
};
ZORV_DESCRIBE_RECORD(TRemoteOpRecord, "utils.remote_operations", uid, op_name, source, target, reports, parameters, tag,
                     error, min_value, cur_value, max_value, Chrono, user_cancelled, pausable, cancelable, started,
                     paused, completed, log);

/// The flags of every operation image.
inline constexpr std::uint8_t remote_op_image_flags = rsf::utf8 | rsf::digest;

class IRemoteOperationTransport;

/// Brings a watching copy up to date, as a client of the performer's process does by asking for its image.
class IRemoteOperationRefresher {
public:
    virtual ~IRemoteOperationRefresher() = default;
    virtual void refresh_remote_op(std::string_view id, IRemoteOperationTransport& transport) = 0;
};

/// Carries the user's pause, resume and cancel to the performer; called after the operation's lock is left.
class IRemoteActionClient {
public:
    virtual ~IRemoteActionClient() = default;
    virtual void cancel_op(const std::shared_ptr<IRemoteOperationObserver>& operation) = 0;
    virtual void pause_op(const std::shared_ptr<IRemoteOperationObserver>& operation) = 0;
    virtual void resume_op(const std::shared_ptr<IRemoteOperationObserver>& operation) = 0;
};

class IRemoteOperationTransport {
public:
    virtual ~IRemoteOperationTransport() = default;
    /// Null removes it.
    virtual void RegisterRefresher(std::shared_ptr<IRemoteOperationRefresher> refresher) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    /// An image that can't be read is ignored.
    virtual void LoadFromStream(TStream& stream) = 0;
};

class TRemoteOperation : public IRemoteOperationPerformer,
                         public IRemoteOperationTransport,
                         public std::enable_shared_from_this<TRemoteOperation> {
public:
    /// The performing side, with a new GUID text as its id.
    [[nodiscard]] static std::shared_ptr<TRemoteOperation> create(bool pausable, bool cancelable);
    /// A watching copy: its setters of the record's facts change nothing, and its id is empty until a load.
    [[nodiscard]] static std::shared_ptr<TRemoteOperation> create_client();

    TRemoteOperation(bool read_only, bool pausable, bool cancelable);

    // The watching side.
    [[nodiscard]] std::string source() const override;
    [[nodiscard]] std::string target() const override;
    [[nodiscard]] std::uint32_t error() const override;
    [[nodiscard]] bool completed() const override;
    [[nodiscard]] std::int64_t min_value() const override;
    [[nodiscard]] std::int64_t max_value() const override;
    [[nodiscard]] std::int64_t cur_value() const override;
    [[nodiscard]] std::string op_name() const override;
    /// Translated: waiting to start, in progress, working with a percentage, or completed with the error code.
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] bool started() const override;
    [[nodiscard]] std::string ID() const override;
    [[nodiscard]] std::int64_t Tag() const override;
    /// 0 while the stopwatch doesn't run.
    [[nodiscard]] std::uint32_t ElapsedMS() const override;
    /// All bits set while the stopwatch doesn't run or nothing is done yet.
    [[nodiscard]] std::uint32_t RemainingMS() const override;
    [[nodiscard]] float cur_normalized() const override;
    /// Every report line, trimmed, each followed by CR LF.
    [[nodiscard]] std::string report() const override;
    [[nodiscard]] bool paused() const override;
    [[nodiscard]] bool user_cancelled() const override;
    [[nodiscard]] std::string params(std::string_view name) const override;
    /// `min_value` < `max_value`.
    [[nodiscard]] bool have_progress() const override;
    [[nodiscard]] bool pausable() const override;
    [[nodiscard]] bool cancelable() const override;
    [[nodiscard]] std::atomic<std::int32_t>* cancel_ptr() override { return &Fcancelled; }
    [[nodiscard]] bool params_asbool(std::string_view name) const override;
    [[nodiscard]] TBytes blob() const override;
    [[nodiscard]] std::int64_t observer_tag() const override { return Fobserver_tag; }
    void set_observer_tag(std::int64_t tag) override { Fobserver_tag = tag; }
    /// Answers `have_progress`.
    bool get_progress(std::int64_t& progress, std::int64_t& min, std::int64_t& max) const override;
    [[nodiscard]] std::int64_t get_progress_normalized(std::int64_t max_val) const override;
    [[nodiscard]] double get_progress_normalized(double max_val) const override;
    /// A copy with a refresher refreshes it at least once, then every 250 ms at most.
    bool wait_completed(std::uint32_t timeout_ms) override;
    bool wait_paused(std::uint32_t timeout_ms) override;
    bool pause() override;
    bool resume() override;
    /// Allowed until completed, whether cancelable or not; a cancel before the start stays for the work to see.
    bool user_cancel() override;

    // The performing side.
    void set_source(std::string_view value) override;
    void set_target(std::string_view value) override;
    void set_error(std::uint32_t value) override;
    void set_min_value(std::int64_t value) override;
    void set_max_value(std::int64_t value) override;
    void set_cur_value(std::int64_t value) override;
    void set_op_name(std::string_view value) override;
    void set_ID(std::string_view value) override;
    void set_Tag(std::int64_t value) override;
    /// Clamped to 0..1; the position becomes the nearest integer of the range, halves to even.
    void set_cur_normalized(float value) override;
    void set_params(std::string_view name, std::string_view value) override;
    void set_paused(bool value) override;
    void set_pausable(bool value) override;
    void set_cancelable(bool value) override;
    void set_params_asbool(std::string_view name, bool value) override;
    void set_blob(TBytes value) override;
    void SaveToStream(TStream& stream) override;
    void lock() override { Flock.lock(); }
    void unlock() override { Flock.unlock(); }
    void set_progress(std::int64_t progress, std::int64_t min, std::int64_t max) override;
    void add_report(std::string_view line) override;
    void SetParamlist(const TRemoteOperationParams& params) override;
    void GetParamList(TRemoteOperationParams& params, std::string_view key_prefix) const override;
    void SetCancelEvent(std::function<void()> signal) override;
    void error_cancel() override;
    /// The range, the position at its start, error 997, and the stopwatch running.
    bool start_op(std::int64_t min, std::int64_t max) override;
    /// Started and completed with `err_code`; false when completed already.
    bool stop_op(std::uint32_t err_code) override;

    // The transport.
    void RegisterRefresher(std::shared_ptr<IRemoteOperationRefresher> refresher) override;
    void LoadFromStream(TStream& stream) override;

    void SetActionClient(std::shared_ptr<IRemoteActionClient> client);
    /// A copy of the record, taken under the lock.
    [[nodiscard]] TRemoteOpRecord record() const;

protected:
    [[nodiscard]] virtual std::string DoGetDescription() const;

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    [[nodiscard]] float normalized_locked() const;
    void set_text(std::string TRemoteOpRecord::*field, std::string_view value);
    void set_number(std::int64_t TRemoteOpRecord::*field, std::int64_t value);
    void call_action(void (IRemoteActionClient::*action)(const std::shared_ptr<IRemoteOperationObserver>&));
    /// Sets or resets the pause event and its mirror; under `Flock`.
    void let_run_locked(bool running) noexcept;

    mutable std::recursive_mutex Flock;
    bool FReadOnly = false;
    TEvent Fpause_evt{TEvent::Reset::manual, true};
    /// Whether `Fpause_evt` is set, read without a system call: a worker asks once per block it moves.
    std::atomic<bool> Frunning = true;
    TEvent Fcomplete_evt{TEvent::Reset::manual, false};
    std::function<void()> Fcancel_evt;
    TRemoteOpRecord FOp;
    std::atomic<std::int32_t> Fcancelled = 0;
    TBytes FBlob;
    std::shared_ptr<IRemoteActionClient> FActionClient;
    std::shared_ptr<IRemoteOperationRefresher> FRefresher;
    std::int64_t Fobserver_tag = 0;
};

/// A watching copy, for the client of another process's operations.
[[nodiscard]] std::shared_ptr<IRemoteOperationTransport> new_client_operation();
/// A performing operation, with a new id.
[[nodiscard]] std::shared_ptr<TRemoteOperation> new_server_operation(bool pausable, bool cancelable);

}  // namespace zorv
