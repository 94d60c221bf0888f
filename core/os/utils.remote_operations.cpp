#include "core/os/utils.remote_operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/core_interfaces.hpp"
#include "core/base/guid.hpp"
#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

constexpr std::uint32_t pending = 997;
constexpr std::uint32_t refresh_step_ms = 250;

std::int64_t nearest(double value) {
    return round_to_int64(value);
}

bool text_as_bool(std::string_view text) {
    if (const auto number = parse_integer(trim(text))) {
        return *number != 0;
    }
    return equals_nocase(trim(text), "true");
}

}  // namespace

std::shared_ptr<TRemoteOperation> TRemoteOperation::create(bool pausable, bool cancelable) {
    return std::make_shared<TRemoteOperation>(false, pausable, cancelable);
}

std::shared_ptr<TRemoteOperation> TRemoteOperation::create_client() {
    return std::make_shared<TRemoteOperation>(true, false, false);
}

TRemoteOperation::TRemoteOperation(bool read_only, bool pausable, bool cancelable) : FReadOnly(read_only) {
    if (!read_only) {
        FOp.uid = guid_to_text(new_guid());
        FOp.pausable = pausable;
        FOp.cancelable = cancelable;
    }
}

std::string TRemoteOperation::source() const {
    const Guard guard(Flock);
    return FOp.source;
}

std::string TRemoteOperation::target() const {
    const Guard guard(Flock);
    return FOp.target;
}

std::uint32_t TRemoteOperation::error() const {
    const Guard guard(Flock);
    return FOp.error;
}

bool TRemoteOperation::completed() const {
    return Fcomplete_evt.is_set();
}

std::int64_t TRemoteOperation::min_value() const {
    const Guard guard(Flock);
    return FOp.min_value;
}

std::int64_t TRemoteOperation::max_value() const {
    const Guard guard(Flock);
    return FOp.max_value;
}

std::int64_t TRemoteOperation::cur_value() const {
    const Guard guard(Flock);
    return FOp.cur_value;
}

std::string TRemoteOperation::op_name() const {
    const Guard guard(Flock);
    return FOp.op_name;
}

std::string TRemoteOperation::description() const {
    return DoGetDescription();
}

std::string TRemoteOperation::DoGetDescription() const {
    const Guard guard(Flock);
    if (!FOp.started) {
        return translate_fmt("%s waiting to start", FOp.op_name);
    }
    if (FOp.completed) {
        return translate_fmt("%s completed with error code %d", FOp.op_name, static_cast<std::int64_t>(FOp.error));
    }
    if (FOp.max_value - FOp.min_value <= 0) {
        return translate_fmt("%s in progress...", FOp.op_name);
    }
    return translate_fmt("%s: working %.2f%%", FOp.op_name, static_cast<double>(normalized_locked()) * 100.0);
}

bool TRemoteOperation::started() const {
    const Guard guard(Flock);
    return FOp.started;
}

std::string TRemoteOperation::ID() const {
    const Guard guard(Flock);
    return FOp.uid;
}

std::int64_t TRemoteOperation::Tag() const {
    const Guard guard(Flock);
    return FOp.tag;
}

std::uint32_t TRemoteOperation::ElapsedMS() const {
    const Guard guard(Flock);
    if (!FOp.Chrono.running()) {
        return 0;
    }
    return FOp.Chrono.elapsed().as_wait_milliseconds();
}

std::uint32_t TRemoteOperation::RemainingMS() const {
    const Guard guard(Flock);
    const float done = normalized_locked();
    if (!FOp.Chrono.running() || done == 0) {
        return infinite_timeout_ms;
    }
    const double elapsed = static_cast<double>(FOp.Chrono.elapsed().as_milliseconds());
    const double remaining = elapsed / done - elapsed;
    if (remaining >= static_cast<double>(infinite_timeout_ms)) {
        return infinite_timeout_ms;
    }
    return static_cast<std::uint32_t>(std::max(remaining, 0.0));
}

float TRemoteOperation::normalized_locked() const {
    const std::int64_t range = FOp.max_value - FOp.min_value;
    if (range <= 0) {
        return 0;
    }
    const double value = static_cast<double>(FOp.cur_value - FOp.min_value) / static_cast<double>(range);
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

float TRemoteOperation::cur_normalized() const {
    const Guard guard(Flock);
    return normalized_locked();
}

std::string TRemoteOperation::report() const {
    const Guard guard(Flock);
    std::string text;
    for (const std::string& line : FOp.reports) {
        text.append(trim(line)).append("\r\n");
    }
    return text;
}

bool TRemoteOperation::paused() const {
    const Guard guard(Flock);
    return FOp.pausable && !Frunning.load();
}

void TRemoteOperation::let_run_locked(bool running) noexcept {
    Frunning.store(running);
    if (running) {
        Fpause_evt.set();
    } else {
        Fpause_evt.reset();
    }
}

bool TRemoteOperation::user_cancelled() const {
    return Fcancelled.load() != 0;
}

std::string TRemoteOperation::params(std::string_view name) const {
    const Guard guard(Flock);
    const auto found = std::find_if(FOp.parameters.begin(), FOp.parameters.end(),
                                    [&](const auto& pair) { return pair.first == name; });
    return found == FOp.parameters.end() ? std::string() : found->second;
}

bool TRemoteOperation::have_progress() const {
    const Guard guard(Flock);
    return FOp.min_value < FOp.max_value;
}

bool TRemoteOperation::pausable() const {
    const Guard guard(Flock);
    return FOp.pausable;
}

bool TRemoteOperation::cancelable() const {
    const Guard guard(Flock);
    return FOp.cancelable;
}

bool TRemoteOperation::params_asbool(std::string_view name) const {
    return text_as_bool(params(name));
}

TBytes TRemoteOperation::blob() const {
    const Guard guard(Flock);
    return FBlob;
}

bool TRemoteOperation::get_progress(std::int64_t& progress, std::int64_t& min, std::int64_t& max) const {
    const Guard guard(Flock);
    progress = FOp.cur_value;
    min = FOp.min_value;
    max = FOp.max_value;
    return min < max;
}

std::int64_t TRemoteOperation::get_progress_normalized(std::int64_t max_val) const {
    return nearest(static_cast<double>(cur_normalized()) * static_cast<double>(max_val));
}

double TRemoteOperation::get_progress_normalized(double max_val) const {
    return static_cast<double>(cur_normalized()) * max_val;
}

bool TRemoteOperation::wait_completed(std::uint32_t timeout_ms) {
    std::shared_ptr<IRemoteOperationRefresher> refresher;
    {
        const Guard guard(Flock);
        refresher = FRefresher;
    }
    if (!FReadOnly || !refresher) {
        return Fcomplete_evt.wait(timeout_of(timeout_ms));
    }
    const std::uint32_t step = std::min(timeout_ms, refresh_step_ms);
    std::uint32_t left = timeout_ms;
    while (true) {
        refresher->refresh_remote_op(ID(), *this);
        if (Fcomplete_evt.wait(timeout_of(step))) {
            return true;
        }
        if (left <= step) {
            return false;
        }
        if (left != infinite_timeout_ms) {
            left -= step;
        }
    }
}

bool TRemoteOperation::wait_paused(std::uint32_t timeout_ms) {
    if (!pausable()) {
        return false;
    }
    Fpause_evt.wait(timeout_of(timeout_ms));
    return paused();
}

void TRemoteOperation::call_action(
    void (IRemoteActionClient::*action)(const std::shared_ptr<IRemoteOperationObserver>&)) {
    std::shared_ptr<IRemoteActionClient> client;
    {
        const Guard guard(Flock);
        client = FActionClient;
    }
    if (client) {
        ((*client).*action)(std::shared_ptr<IRemoteOperationObserver>(shared_from_this()));
    }
}

bool TRemoteOperation::pause() {
    {
        const Guard guard(Flock);
        if (!FOp.pausable || !Frunning.load() || Fcomplete_evt.is_set()) {
            return false;
        }
        let_run_locked(false);
        FOp.paused = true;
    }
    call_action(&IRemoteActionClient::pause_op);
    return true;
}

bool TRemoteOperation::resume() {
    {
        const Guard guard(Flock);
        if (!FOp.pausable || Frunning.load() || Fcomplete_evt.is_set()) {
            return false;
        }
        let_run_locked(true);
        FOp.paused = false;
    }
    call_action(&IRemoteActionClient::resume_op);
    return true;
}

bool TRemoteOperation::user_cancel() {
    std::function<void()> signal;
    {
        const Guard guard(Flock);
        // A cancel that comes before the work has started is kept: the work sees it when it begins.
        if (Fcomplete_evt.is_set()) {
            return false;
        }
        FOp.user_cancelled = true;
        Fcancelled = -1;
        signal = Fcancel_evt;
        // A paused worker must wake to see the cancel.
        let_run_locked(true);
    }
    if (signal) {
        signal();
    }
    call_action(&IRemoteActionClient::cancel_op);
    return true;
}

void TRemoteOperation::set_text(std::string TRemoteOpRecord::*field, std::string_view value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FOp.*field = value;
    }
}

void TRemoteOperation::set_number(std::int64_t TRemoteOpRecord::*field, std::int64_t value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FOp.*field = value;
    }
}

void TRemoteOperation::set_source(std::string_view value) {
    set_text(&TRemoteOpRecord::source, value);
}

void TRemoteOperation::set_target(std::string_view value) {
    set_text(&TRemoteOpRecord::target, value);
}

void TRemoteOperation::set_op_name(std::string_view value) {
    set_text(&TRemoteOpRecord::op_name, value);
}

void TRemoteOperation::set_ID(std::string_view value) {
    set_text(&TRemoteOpRecord::uid, value);
}

void TRemoteOperation::set_min_value(std::int64_t value) {
    set_number(&TRemoteOpRecord::min_value, value);
}

void TRemoteOperation::set_max_value(std::int64_t value) {
    set_number(&TRemoteOpRecord::max_value, value);
}

void TRemoteOperation::set_cur_value(std::int64_t value) {
    set_number(&TRemoteOpRecord::cur_value, value);
}

void TRemoteOperation::set_Tag(std::int64_t value) {
    set_number(&TRemoteOpRecord::tag, value);
}

void TRemoteOperation::set_error(std::uint32_t value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FOp.error = value;
    }
}

void TRemoteOperation::set_cur_normalized(float value) {
    const Guard guard(Flock);
    if (FReadOnly) {
        return;
    }
    const double clamped = std::clamp(static_cast<double>(value), 0.0, 1.0);
    FOp.cur_value = FOp.min_value + nearest(clamped * static_cast<double>(FOp.max_value - FOp.min_value));
}

void TRemoteOperation::set_params(std::string_view name, std::string_view value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        SetParamlist({{std::string(name), std::string(value)}});
    }
}

void TRemoteOperation::set_params_asbool(std::string_view name, bool value) {
    set_params(name, value ? "-1" : "0");
}

void TRemoteOperation::set_paused(bool value) {
    if (value) {
        pause();
    } else {
        resume();
    }
}

void TRemoteOperation::set_pausable(bool value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FOp.pausable = value;
    }
}

void TRemoteOperation::set_cancelable(bool value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FOp.cancelable = value;
    }
}

void TRemoteOperation::set_blob(TBytes value) {
    const Guard guard(Flock);
    if (!FReadOnly) {
        FBlob = std::move(value);
    }
}

void TRemoteOperation::set_progress(std::int64_t progress, std::int64_t min, std::int64_t max) {
    const Guard guard(Flock);
    FOp.cur_value = progress;
    FOp.min_value = min;
    FOp.max_value = max;
}

void TRemoteOperation::add_report(std::string_view line) {
    const Guard guard(Flock);
    FOp.reports.emplace_back(line);
}

void TRemoteOperation::SetParamlist(const TRemoteOperationParams& params) {
    const Guard guard(Flock);
    for (const auto& param : params) {
        const auto found = std::find_if(FOp.parameters.begin(), FOp.parameters.end(),
                                        [&](const auto& pair) { return pair.first == param.first; });
        if (found == FOp.parameters.end()) {
            FOp.parameters.emplace_back(param.first, param.second);
        } else {
            found->second = param.second;
        }
    }
}

void TRemoteOperation::GetParamList(TRemoteOperationParams& params, std::string_view key_prefix) const {
    const Guard guard(Flock);
    params.clear();
    for (const auto& [key, value] : FOp.parameters) {
        if (key.starts_with(key_prefix)) {
            params.emplace_back(key.substr(key_prefix.size()), value);
        }
    }
}

void TRemoteOperation::SetCancelEvent(std::function<void()> signal) {
    const Guard guard(Flock);
    Fcancel_evt = std::move(signal);
}

void TRemoteOperation::error_cancel() {
    const Guard guard(Flock);
    if (FOp.started && !Fcomplete_evt.is_set()) {
        if (Fcancel_evt) {
            Fcancel_evt();
        }
        let_run_locked(true);
    }
}

bool TRemoteOperation::start_op(std::int64_t min, std::int64_t max) {
    const Guard guard(Flock);
    if (FOp.started) {
        return false;
    }
    FOp.min_value = min;
    FOp.max_value = max;
    FOp.cur_value = min;
    FOp.error = pending;
    FOp.started = true;
    FOp.Chrono.restart();
    return true;
}

bool TRemoteOperation::stop_op(std::uint32_t err_code) {
    const Guard guard(Flock);
    FOp.started = true;
    if (FOp.completed) {
        return false;
    }
    FOp.Chrono.stop();
    FOp.error = err_code;
    FOp.completed = true;
    Fcomplete_evt.set();
    return true;
}

void TRemoteOperation::RegisterRefresher(std::shared_ptr<IRemoteOperationRefresher> refresher) {
    const Guard guard(Flock);
    FRefresher = std::move(refresher);
}

void TRemoteOperation::SetActionClient(std::shared_ptr<IRemoteActionClient> client) {
    const Guard guard(Flock);
    FActionClient = std::move(client);
}

TRemoteOpRecord TRemoteOperation::record() const {
    const Guard guard(Flock);
    TRemoteOpRecord copy = FOp;
    copy.user_cancelled = Fcancelled.load() != 0;
    copy.paused = FOp.pausable && !Frunning.load();
    return copy;
}

void TRemoteOperation::SaveToStream(TStream& stream) {
    const TRemoteOpRecord image = record();
    save_record(image, stream, remote_op_image_flags);
}

void TRemoteOperation::LoadFromStream(TStream& stream) {
    // Into a copy, so that a damaged image leaves the operation as it was.
    TRemoteOpRecord loaded;
    try {
        load_record(loaded, stream, remote_op_image_flags);
    } catch (const Exception&) {
        return;
    }
    std::function<void()> signal;
    {
        const Guard guard(Flock);
        FOp = std::move(loaded);
        Fcancelled = FOp.user_cancelled.value;
        if (!FReadOnly) {
            return;
        }
        if (FOp.completed) {
            Fcomplete_evt.set();
        } else {
            Fcomplete_evt.reset();
        }
        if (FOp.paused) {
            let_run_locked(false);
        } else {
            let_run_locked(true);
        }
        if (FOp.user_cancelled) {
            signal = Fcancel_evt;
        }
    }
    if (signal) {
        signal();
    }
}

std::shared_ptr<IRemoteOperationTransport> new_client_operation() {
    return TRemoteOperation::create_client();
}

std::shared_ptr<TRemoteOperation> new_server_operation(bool pausable, bool cancelable) {
    return TRemoteOperation::create(pausable, cancelable);
}

// JSON form.

namespace {

std::string chrono_text(const THRChrono& chrono) {
    std::array<std::byte, 24> bytes{};
    std::memcpy(&bytes[0], &chrono.FStart_time.Ticks, 8);
    std::memcpy(&bytes[8], &chrono.FTotal_time.Ticks, 8);
    std::memcpy(&bytes[16], &chrono.FRunning, 4);
    return bytes_to_hex(ByteView(bytes), LetterCase::upper);
}

THRChrono chrono_of(std::string_view text) {
    THRChrono chrono;
    const DecodedBytes bytes = hex_to_bytes(text);
    if (bytes.valid && bytes.value.size() >= 20) {
        std::memcpy(&chrono.FStart_time.Ticks, &bytes.value[0], 8);
        std::memcpy(&chrono.FTotal_time.Ticks, &bytes.value[8], 8);
        std::memcpy(&chrono.FRunning, &bytes.value[16], 4);
    }
    return chrono;
}

JsonObject log_entry_json(const TRemoteLogEntry& entry) {
    JsonObject object;
    object["uid"] = entry.uid;
    object["timestamp"] = entry.timestamp;
    object["flags"] = entry.flags;
    object["code"] = entry.code;
    object["tag"] = entry.tag;
    object["text"] = entry.text;
    object["values"] = to_json_array(entry.values);
    return object;
}

TRemoteLogEntry log_entry_of(JsonView view) {
    return {view["uid"].integer(), view["timestamp"].integer(), view["flags"].integer(), view["code"].int32(),
            view["tag"].int32(),   view["text"].text(),         view["values"].texts()};
}

}  // namespace

std::string TRemoteOpRecord::JSONencode() const {
    JsonObject object;
    object["uid"] = uid;
    object["op_name"] = op_name;
    object["source"] = source;
    object["target"] = target;
    object["reports"] = to_json_array(reports);
    JsonArray pairs;
    for (const auto& [key, value] : parameters) {
        pairs.emplace_back(key);
        pairs.emplace_back(value);
    }
    object["parameters"] = std::move(pairs);
    object["tag"] = tag;
    object["error"] = error;
    object["min_value"] = min_value;
    object["cur_value"] = cur_value;
    object["max_value"] = max_value;
    object["chrono"] = chrono_text(Chrono);
    object["user_cancelled"] = static_cast<bool>(user_cancelled);
    object["pausable"] = pausable;
    object["cancelable"] = cancelable;
    object["started"] = started;
    object["paused"] = paused;
    object["completed"] = completed;
    JsonArray entries;
    for (const TRemoteLogEntry& entry : log) {
        entries.emplace_back(log_entry_json(entry));
    }
    object["log"] = std::move(entries);
    return write_json(object, {.ascii = true});
}

bool TRemoteOpRecord::JSONdecode(std::string_view value) {
    *this = {};
    const std::optional<JsonValue> parsed = parse_json(value);
    if (!parsed) {
        return false;
    }
    const JsonView view(*parsed);
    uid = view["uid"].text();
    op_name = view["op_name"].text();
    source = view["source"].text();
    target = view["target"].text();
    reports = view["reports"].texts();
    const std::vector<std::string> pairs = view["parameters"].texts();
    for (std::size_t index = 0; index + 1 < pairs.size(); index += 2) {
        parameters.emplace_back(pairs[index], pairs[index + 1]);
    }
    tag = view["tag"].integer();
    error = static_cast<std::uint32_t>(view["error"].integer());
    min_value = view["min_value"].integer();
    cur_value = view["cur_value"].integer();
    max_value = view["max_value"].integer();
    Chrono = chrono_of(view["chrono"].text());
    user_cancelled = view["user_cancelled"].boolean();
    pausable = view["pausable"].boolean();
    cancelable = view["cancelable"].boolean();
    started = view["started"].boolean();
    paused = view["paused"].boolean();
    completed = view["completed"].boolean();
    for (const JsonValue& entry : view["log"].array()) {
        log.push_back(log_entry_of(entry));
    }
    return true;
}

}  // namespace zorv
