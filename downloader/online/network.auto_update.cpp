#include "downloader/online/network.auto_update.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <thread>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/os/os.sysinfos.hpp"
#include "core/os/os.utils.shell.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "downloader/localisation/localisation.translation.hpp"

namespace zorv {
namespace {

constexpr std::string_view update_section = "update";
constexpr std::int64_t anti_hammer_seconds = 20 * 60;

std::string local_timestamp(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::optional<std::time_t> parse_local_timestamp(std::string_view text) {
    std::tm tm{};
    std::istringstream in{std::string(text)};
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail())
        return std::nullopt;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

/// Whether the user can write a file at `path`: the file itself, else its nearest existing folder.
bool can_write_at(const std::string& path) {
    std::error_code ec;
    std::filesystem::path at(path);
    if (std::filesystem::exists(at, ec))
        return ::access(at.c_str(), W_OK) == 0;
    for (at = at.parent_path(); !at.empty(); at = at.parent_path()) {
        if (std::filesystem::exists(at, ec))
            return ::access(at.c_str(), W_OK) == 0;
        if (at == at.parent_path())
            break;
    }
    return false;
}

void log_group_lines(TInterfacedObjectWithLog& owner, Tlog_kind kind, std::string_view title,
                     const std::vector<std::string>& lines, std::string_view category = {}) {
    ILogEventRef le;
    if (owner.AddLog(le, kind, title, category) && le) {
        for (const std::string& line : lines)
            le->AddLogText(line);
        le->commit();
    }
}

}  // namespace

std::array<std::string, 3> kernel_numbers() {
    std::array<std::string, 3> numbers{"0", "0", "0"};
    utsname name{};
    if (uname(&name) != 0)
        return numbers;
    std::string_view release = name.release;
    for (std::string& number : numbers) {
        std::size_t digits = 0;
        while (digits < release.size() && release[digits] >= '0' && release[digits] <= '9')
            ++digits;
        if (digits == 0)
            break;
        number = std::string(release.substr(0, digits));
        if (digits >= release.size() || release[digits] != '.')
            break;
        release.remove_prefix(digits + 1);
    }
    return numbers;
}

void add_computer_fields(const TRequestFieldSetter& set) {
    char uid[24];
    std::snprintf(uid, sizeof(uid), "%016llX", static_cast<unsigned long long>(get_computer_uid()));
    set("ComputerUID", uid);
    if (std::string hw; get_hw_uuid(hw))
        set("HwUUID", hw);
    set("ComputerName", get_computer_name());
}

void add_system_fields(const TRequestFieldSetter& set) {
    const auto kernel = kernel_numbers();
    set("os_major", kernel[0]);
    set("os_minor", kernel[1]);
    set("os_build", kernel[2]);
    set("os_sp_major", "0");
    set("os_sp_minor", "0");
    set("os_name", os_description());
#if defined(__aarch64__)
    set("os_arch", arch_to_text(EOsArchitecture::arch_arm64));
#else
    set("os_arch", arch_to_text(EOsArchitecture::arch_x64));
#endif
    set("os_platform", platform_to_text(EOsPlatform::pl_linux));
}

// ---- TMemIni ----

TMemIni TMemIni::parse(std::string_view text) {
    TMemIni ini;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        const std::string t(trim(line));
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            ini.FSections.push_back({t.substr(1, t.size() - 2), {}});
        } else if (const auto eq = t.find('='); eq != std::string::npos && !ini.FSections.empty()) {
            ini.FSections.back().second.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
        }
    }
    return ini;
}

std::string TMemIni::text() const {
    std::string out;
    for (const auto& [name, values] : FSections) {
        out += "[" + name + "]\n";
        for (const auto& [key, value] : values)
            out.append(key).append("=").append(value).append("\n");
        out += "\n";
    }
    return out;
}

bool TMemIni::has(std::string_view section, std::string_view key) const {
    for (const auto& [name, values] : FSections) {
        if (ascii_lower(name) != ascii_lower(section))
            continue;
        for (const auto& entry : values) {
            if (ascii_lower(entry.first) == ascii_lower(key))
                return true;
        }
    }
    return false;
}

std::string TMemIni::read(std::string_view section, std::string_view key, std::string_view fallback) const {
    for (const auto& [name, values] : FSections) {
        if (ascii_lower(name) != ascii_lower(section))
            continue;
        for (const auto& [k, value] : values) {
            if (ascii_lower(k) == ascii_lower(key))
                return value;
        }
    }
    return std::string(fallback);
}

void TMemIni::write(std::string_view section, std::string_view key, std::string_view value) {
    for (auto& [name, values] : FSections) {
        if (ascii_lower(name) != ascii_lower(section))
            continue;
        for (auto& [k, v] : values) {
            if (ascii_lower(k) == ascii_lower(key)) {
                v = std::string(value);
                return;
            }
        }
        values.emplace_back(std::string(key), std::string(value));
        return;
    }
    FSections.push_back({std::string(section), {{std::string(key), std::string(value)}}});
}

std::int64_t read_size_value(std::string_view text, bool& approximate) {
    if (!text.empty() && text.front() == '~') {
        approximate = true;
        text.remove_prefix(1);
    }
    return parse_integer<std::int64_t>(text).value_or(0);
}

// ---- TAvailableVersion ----

namespace {
class TAvailableVersion final : public IAvailableVersion {
public:
    std::string Fcategory, Fname, Fversion, Fversion_flavor, Fdownload_link, Frelease_notes;
    bool Frequires_elevation = false;
    [[nodiscard]] std::string version() const override { return Fversion; }
    [[nodiscard]] std::string version_flavor() const override { return Fversion_flavor; }
    [[nodiscard]] std::string download_link() const override { return Fdownload_link; }
};
}  // namespace

// ---- TOnlineBundle ----

class TOnlineBundle::TRequestNotifier final : public INetRequestNotifier {
public:
    explicit TRequestNotifier(std::weak_ptr<TOnlineBundle> bundle) : FBundle(std::move(bundle)) {}
    void notify(INetRequest& request, ENetRequestStatus status) override {
        if (const auto bundle = FBundle.lock())
            bundle->request_status_changed(request, status);
    }

private:
    std::weak_ptr<TOnlineBundle> FBundle;
};

TOnlineBundle::TOnlineBundle(std::shared_ptr<IExeVersion> exe, TServiceConfig services)
    : FServices(std::move(services)), FExe(std::move(exe)) {}

TOnlineBundle::~TOnlineBundle() {
    if (FOnlineReq)
        FOnlineReq->RegisterNotifier(nullptr);
}

std::string TOnlineBundle::state_path_of(std::int32_t product_id) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(product_id));
    return known_folder_path(Tknown_folder::KF_USER_APPDATA) + "/Zorv/Online/oupdate_" + hex;
}

void TOnlineBundle::delete_local(std::int32_t product_id) {
    (void)delete_file_retry(state_path_of(product_id), 200);
}

bool TOnlineBundle::log_group_init(ILogGroupRef& group, const ILogGroupRef& parent) {
    return TInterfacedObjectWithLog::log_group_init(group, parent);
}
bool TOnlineBundle::log_group_init(ILogGroupRef& group, std::string_view group_id, const ILogGroupRef& parent) {
    return TInterfacedObjectWithLog::log_group_init(group, group_id, parent);
}
bool TOnlineBundle::have_log_group(ILogGroupRef& group) const {
    return TInterfacedObjectWithLog::have_log_group(group);
}
bool TOnlineBundle::log_group_assign(const ILogGroupRef& source, ELogGroupAssignMode mode) {
    return TInterfacedObjectWithLog::log_group_assign(source, mode);
}
bool TOnlineBundle::log_group_assign(const std::shared_ptr<IObjectWithLog>& source, ELogGroupAssignMode mode) {
    return TInterfacedObjectWithLog::log_group_assign(source, mode);
}
bool TOnlineBundle::AddLog(Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) {
    return TInterfacedObjectWithLog::AddLog(kind, text, category);
}
bool TOnlineBundle::AddLog(Tlog_kind kind, std::string_view format, FormatArgs params,
                           const ILogCategoryRef& category) {
    return TInterfacedObjectWithLog::AddLog(kind, format, params, category);
}
bool TOnlineBundle::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) {
    return TInterfacedObjectWithLog::AddLog(le, kind, text, category);
}
bool TOnlineBundle::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                           const ILogCategoryRef& category) {
    return TInterfacedObjectWithLog::AddLog(le, kind, format, params, category);
}
std::string TOnlineBundle::log_generate_report(bool html) const {
    return TInterfacedObjectWithLog::log_generate_report(html);
}

EOnlineBundleStatus TOnlineBundle::Status() const {
    const std::lock_guard lock(FSync);
    return FStatus;
}

std::int64_t TOnlineBundle::data_size_current() const {
    const std::lock_guard lock(FSync);
    if (FFile_index < 0 || FFile_index >= static_cast<std::int32_t>(Finstall_list.size()))
        return 0;
    return Finstall_list[static_cast<std::size_t>(FFile_index)].file_size;
}

std::int64_t TOnlineBundle::data_size_total() const {
    const std::lock_guard lock(FSync);
    return Fdata_size_total;
}

int TOnlineBundle::file_count() const {
    const std::lock_guard lock(FSync);
    return static_cast<int>(Finstall_list.size()) - 1;
}

int TOnlineBundle::file_index() const {
    const std::lock_guard lock(FSync);
    return FFile_index;
}

std::int64_t TOnlineBundle::recv_data_current() const {
    const std::lock_guard lock(FSync);
    return Frecv_data_current;
}

std::int64_t TOnlineBundle::recv_data_total() const {
    const std::lock_guard lock(FSync);
    return Frecv_data_total;
}

float TOnlineBundle::current_percent() const {
    const std::int64_t size = data_size_current();
    const std::lock_guard lock(FSync);
    return size > 0 ? static_cast<float>(Frecv_data_current) * 100.0F / static_cast<float>(size) : 0.0F;
}

float TOnlineBundle::total_percent() const {
    const std::lock_guard lock(FSync);
    return Fdata_size_total > 0 ? static_cast<float>(Frecv_data_total) * 100.0F / static_cast<float>(Fdata_size_total)
                                : 0.0F;
}

void TOnlineBundle::set_Rules(TAutoUpdateRules rules) {
    const std::lock_guard lock(FSync);
    if (FRules != rules)
        FRules = rules;
}

bool TOnlineBundle::ElevationRequired() const {
    const std::lock_guard lock(FSync);
    return Frequire_elevation;
}

EUpdateFlavors TOnlineBundle::update_flavors() const {
    const std::lock_guard lock(FSync);
    return Fupdate_flavors;
}

namespace {
bool adds_public_channel(TVersionSet from, TVersionSet to) {
    for (const TVersionStatus channel : {TVersionStatus::version_alpha, TVersionStatus::version_beta,
                                         TVersionStatus::version_rc, TVersionStatus::version_release}) {
        if (to.contains(channel) && !from.contains(channel))
            return true;
    }
    return false;
}
}  // namespace

void TOnlineBundle::set_version_map(TVersionSet map) {
    bool wanted = false;
    {
        const std::lock_guard lock(FSync);
        if (map == Fversion_map)
            return;
        wanted = FStatus != EOnlineBundleStatus::obs_ready && FRules != TAutoUpdateRules::UpdateRule_Never &&
                 adds_public_channel(Fversion_map, map);
        Fversion_map = map;
    }
    if (wanted && reset())
        (void)start_check_update_avail(EUpdateCheckFlavor::updatecheck_software);
}

std::string TOnlineBundle::download_link() const {
    const std::lock_guard lock(FSync);
    return Fdownload_link;
}

std::string TOnlineBundle::machine_id() const {
    const std::lock_guard lock(FSync);
    return Fmachine_id;
}

std::string TOnlineBundle::machine_uid() const {
    const std::lock_guard lock(FSync);
    return Fmachine_uid;
}

void TOnlineBundle::set_target_directory(std::string_view folder) {
    const std::lock_guard lock(FSync);
    Ftarget_directory = std::string(folder);
}

void TOnlineBundle::RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) {
    // Held weakly: once the object behind it is gone, notifications stop, and a window that ends takes the bundle's
    // request and pending files with it.
    const std::lock_guard lock(FSync);
    FNotifier = notifier;
    Fnotifier_free =
        TComponentFreeNotifier::CreateFromInterface(notifier.get(), [weak = weak_from_this()](TComponent*) {
            if (const auto self = weak.lock()) {
                {
                    const std::lock_guard lock(self->FSync);
                    self->FNotifier.reset();
                }
                self->done();
            }
        });
}

void TOnlineBundle::done() {
    delete_pending_old_files();
    const std::lock_guard lock(FSync);
    if (FOnlineReq)
        FOnlineReq->RegisterNotifier(nullptr);
    FOnlineReq.reset();
    FNotifier.reset();
    FExe.reset();
}

void TOnlineBundle::clear_install_state() {
    FCancel = false;
    Finstall_list.clear();
    Frequire_elevation = false;
    Fdata_size_total = Frecv_data_current = Frecv_data_total = FDownloaded_so_far = 0;
    FPreop_failed = Fdownload_failed = Fpostop_failed = false;
    FFile_index = -1;
}

bool TOnlineBundle::reset() {
    const std::lock_guard lock(FSync);
    switch (FStatus) {
        case EOnlineBundleStatus::obs_update_available:
        case EOnlineBundleStatus::obs_updating_failed:
        case EOnlineBundleStatus::obs_updating_success:
        case EOnlineBundleStatus::obs_uptodate:
        case EOnlineBundleStatus::obs_net_error:
        case EOnlineBundleStatus::obs_updatecheck_ignored:
            FStatus = EOnlineBundleStatus::obs_ready;
            clear_install_state();
            return true;
        default:
            return FStatus == EOnlineBundleStatus::obs_ready;
    }
}

bool TOnlineBundle::have_release_notes(std::string& html_notes) {
    const std::lock_guard lock(FSync);
    bool added = false;
    for (const TInstallItem& item : Finstall_list) {
        const std::string_view note = trim(item.release_note);
        if (note.empty())
            continue;
        html_notes += "<p>" + item.release_note + "</p><br>";
        added = true;
    }
    return added;
}

bool TOnlineBundle::have_update(std::shared_ptr<IAvailableVersion>& version) {
    const std::lock_guard lock(FSync);
    version.reset();
    if (FStatus != EOnlineBundleStatus::obs_update_available)
        return false;
    auto available = std::make_shared<TAvailableVersion>();
    available->Fcategory = Fproduct_category;
    available->Fname = Fproduct_name;
    available->Fversion_flavor = Fproduct_flavor;
    available->Fversion = Fproduct_version;
    if (!Finstall_list.empty()) {
        available->Fdownload_link = Finstall_list[0].download_link;
        available->Frelease_notes = Finstall_list[0].release_note;
    }
    available->Frequires_elevation = Frequire_elevation;
    version = std::move(available);
    return true;
}

void TOnlineBundle::cancel() {
    const std::lock_guard lock(FSync);
    FCancel = true;
}

bool TOnlineBundle::is_search_advised(TAutoUpdateRules rules, TVersionSet map, bool do_set) {
    const std::lock_guard lock(FSync);
    bool advised = false;
    if (rules != TAutoUpdateRules::UpdateRule_Never && FRules == TAutoUpdateRules::UpdateRule_Never) {
        advised = true;
    } else if (map != Fversion_map && rules != TAutoUpdateRules::UpdateRule_Never) {
        advised = adds_public_channel(Fversion_map, map);
    }
    using S = EOnlineBundleStatus;
    const bool idle = FStatus == S::obs_ready || FStatus == S::obs_net_error || FStatus == S::obs_update_available ||
                      FStatus == S::obs_updating_failed || FStatus == S::obs_updating_success ||
                      FStatus == S::obs_uptodate || FStatus == S::obs_updatecheck_ignored;
    if (do_set) {
        FRules = rules;
        Fversion_map = map;
    }
    return advised && idle;
}

std::vector<TInstallItem> TOnlineBundle::install_list() const {
    const std::lock_guard lock(FSync);
    return Finstall_list;
}

std::shared_ptr<INetRequest> TOnlineBundle::request() const {
    const std::lock_guard lock(FSync);
    return FOnlineReq;
}

void TOnlineBundle::wait_idle() {
    std::unique_lock lock(FIdleLock);
    FIdle.wait(lock, [this] { return FBusy == 0; });
}

bool TOnlineBundle::set_status(EOnlineBundleStatus status) {
    std::shared_ptr<IOnlineBundleNotifier> notifier;
    {
        const std::lock_guard lock(FSync);
        if (FStatus == status)
            return false;
        FStatus = status;
        notifier = FNotifier.lock();
    }
    if (notifier) {
        try {
            notifier->status_changed(shared_from_this(), status);
        } catch (...) {
            cancel();
        }
    }
    return true;
}

bool TOnlineBundle::switch_status(std::initializer_list<EOnlineBundleStatus> allowed, EOnlineBundleStatus status) {
    {
        const std::lock_guard lock(FSync);
        if (std::find(allowed.begin(), allowed.end(), FStatus) == allowed.end())
            return false;
    }
    (void)set_status(status);
    return true;
}

std::string TOnlineBundle::update_state_path() {
    return state_path_of(FExe ? FExe->ProductID() : 0);
}

std::string TOnlineBundle::update_url() {
    std::string base = FServices.update_server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/secure/auto_update.php";
}

bool TOnlineBundle::init() {
    if (FOnlineReq)
        return false;
    FOnlineReq = create_net_request(FServices);
    FRequestNotifier = std::make_shared<TRequestNotifier>(weak_from_this());
    FOnlineReq->RegisterNotifier(FRequestNotifier);
    FOnlineReq->SetUrl(update_url());
    const auto set = [this](std::string_view key, std::string_view value) {
        FOnlineReq->SetPostParam(key, value, true, EEncodingFormat::EF_URL);
    };
    set("PlatformID", "Linux");
    add_computer_fields(set);
    if (FExe) {
        set("ProductID", std::to_string(FExe->ProductID()));
        set("FileVersion", FExe->Version());
        set("ExeHash", FExe->Hash());
        set("Target", target_to_text(FExe->Target()));
    }
    add_system_fields(set);
    if (const auto international = get_international()) {
        if (const ILocaleRef user = international->user_default()) {
            set("LocaleID", user->platform_langid());
            set("usr_locale", user->country_eng());
        }
        if (const ILocaleRef system = international->system_default())
            set("sys_locale", system->country_eng());
    }
    if (Finclude_langs || Fcheck_flavor == EUpdateCheckFlavor::updatecheck_lang_pack)
        set_translation_params();
    FOnlineReq->SetPostParam("rr_version", "1", false, EEncodingFormat::EF_URL);
    set("target_directory", Ftarget_directory);
    return true;
}

void TOnlineBundle::set_translation_params() {
    const auto parser = std::dynamic_pointer_cast<TTranslationParser>(get_translation_parser());
    if (!parser)
        return;
    const auto set = [this](std::string_view key, std::string_view value) {
        FOnlineReq->SetPostParam(key, value, true, EEncodingFormat::EF_URL);
    };
    const std::string count = std::to_string(parser->availables().size());
    const auto current = std::dynamic_pointer_cast<TTranslation>(parser->current());
    if (!current) {
        set("translation_soft", parser->soft_name());
        set("translation_lang", "all");
        set("translation_count", count);
    } else if (current->is_public()) {
        // Days since 1899-12-30 to seconds since 1970-01-01.
        const auto unix_seconds = static_cast<std::int64_t>((current->translation_date() - 25569.0) * 86400.0);
        set("translation_soft", current->soft_name());
        set("translation_rev", std::to_string(current->revision()));
        set("translation_date", std::to_string(unix_seconds));
        set("translation_lang", current->locale() ? current->locale()->platform_langid() : std::string());
        set("translation_chan", current->channel());
        set("translation_count", count);
    } else if (!current->CheckPublicTranslationPresenceInLocal()) {
        set("translation_soft", parser->soft_name());
        set("translation_lang", "all");
    }
}

bool TOnlineBundle::must_check_update(TAutoUpdateRules rule, const TMemIni& state) {
    if (state.read(update_section, "status", "") == "2")
        return true;
    if (!state.has(update_section, "exe_h"))
        return true;
    using R = TAutoUpdateRules;
    const auto older_than_days = [&](double days) {
        const std::time_t now = std::time(nullptr);
        const std::time_t stamp = parse_local_timestamp(state.read(update_section, "timestamp", "")).value_or(now);
        return std::difftime(now, stamp) > days * 86400.0;
    };
    switch (rule) {
        case R::UpdateRule_EachStart:
        case R::UpdateRule_FullAuto:
            return !Fupdate_already_checked;
        case R::UpdateRule_Daily:
            return older_than_days(1);
        case R::UpdateRule_Weekly:
            return older_than_days(7);
        case R::UpdateRule_Monthly:
            return older_than_days(30);
        case R::UpdateRule_OnceAVersion:
            return !FExe || state.read(update_section, "exe_h", "") != FExe->Hash();
        default:
            return false;
    }
}

void TOnlineBundle::store_check_response(TMemIni& state) {
    state.write(update_section, "timestamp", local_timestamp(std::time(nullptr)));
    state.write(update_section, "status", std::to_string(static_cast<int>(FStatus)));
    std::string flavors;
    const auto add = [&](EUpdateFlavor flavor, std::string_view name) {
        if (!Fupdate_flavors.contains(flavor))
            return;
        if (!flavors.empty())
            flavors += ' ';
        flavors += name;
    };
    add(EUpdateFlavor::update_langpack, "lang");
    add(EUpdateFlavor::update_enginepack, "engine");
    add(EUpdateFlavor::update_new_version, "version");
    state.write(update_section, "flavors", flavors);
    if (FExe) {
        state.write(update_section, "exe_v", FExe->Version());
        state.write(update_section, "exe_h", FExe->Hash());
    }
}

bool TOnlineBundle::is_check_due() {
    if (!FOnlineReq || FRules == TAutoUpdateRules::UpdateRule_Never)
        return false;
    const std::string path = update_state_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return true;
    return must_check_update(FRules, TMemIni::parse(read_file(path).value_or("")));
}

bool TOnlineBundle::start_check_update_avail(EUpdateCheckFlavor flavor) {
    using S = EOnlineBundleStatus;
    {
        const std::lock_guard lock(FSync);
        Fcheck_flavor = flavor;
    }
    // Without a server or a key nothing leaves the machine and nothing is recorded.
    if (!FServices.has_update_server() || FServices.keys.empty()) {
        if (Status() == S::obs_ready || Status() == S::obs_updatecheck_ignored) {
            (void)set_status(S::obs_updatecheck_ignored);
        }
        return false;
    }
    if (!switch_status({S::obs_ready, S::obs_updatecheck_ignored}, S::obs_checking_update))
        return false;
    const bool cancelled = [&] {
        const std::lock_guard lock(FSync);
        return FCancel;
    }();
    if (cancelled) {
        (void)set_status(S::obs_ready);
        return false;
    }
    if (TInterfacedObjectWithLog::log_group_init("auto_update", nullptr)) {
        (void)AddLog(LK_INFO, "Updater module");
    }
    bool result = false;
    bool ignored = false;
    {
        const std::lock_guard lock(FSync);
        (void)init();
        std::string channels;
        const std::array<std::pair<TVersionStatus, std::string_view>, 5> names{{
            {TVersionStatus::version_internal, "internal"},
            {TVersionStatus::version_alpha, "alpha"},
            {TVersionStatus::version_beta, "beta"},
            {TVersionStatus::version_rc, "rc"},
            {TVersionStatus::version_release, "release"},
        }};
        for (const auto& [channel, name] : names) {
            if (Fversion_map.contains(channel))
                channels += std::string(name) + ",";
        }
        if (!channels.empty()) {
            (void)AddLog(LK_INFO, "Request update for flavor(s) %s", make_format_args(channels));
            channels.pop_back();
            FOnlineReq->SetPostParam("search", channels, true, EEncodingFormat::EF_URL);
        } else {
            (void)AddLog(LK_INFO, "Request update for release only version");
            FOnlineReq->ClearPostParam("search");
        }
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        const auto send = [&](std::string_view t, std::size_t stamp) {
            FOnlineReq->ClearResponse();
            FOnlineReq->SetPostParam("t", t, true, EEncodingFormat::EF_URL);
            {
                const std::lock_guard idle(FIdleLock);
                ++FBusy;
            }
            if (!FOnlineReq->execute(true, ENetRequestCachePolicy::ncp_net_only, nullptr)) {
                const std::lock_guard idle(FIdleLock);
                if (FBusy > 0)
                    --FBusy;
                FIdle.notify_all();
            }
            FSearchTimeStamp[stamp] = now;
        };
        if (flavor == EUpdateCheckFlavor::updatecheck_automatic) {
            if (is_check_due()) {
                (void)AddLog(LK_INFO, "Automatic search for update search started");
                send("have_update", 0);
                result = true;
            }
        } else {
            struct Search {
                std::string_view started, skipped, t;
            };
            const Search search =
                flavor == EUpdateCheckFlavor::updatecheck_lang_pack
                    ? Search{"Search of language pack started", "anti hammer: language pack search skipped",
                             "have_lang"}
                : flavor == EUpdateCheckFlavor::updatecheck_engine
                    ? Search{"Search of engine pack started", "anti hammer: engine search skipped", "have_engine"}
                    : Search{"Search of software update started", "anti hammer: software search skipped",
                             "have_version"};
            const auto stamp = static_cast<std::size_t>(flavor);
            const std::int64_t whole_minutes = (now - FSearchTimeStamp[stamp]) / 60;
            if (whole_minutes > anti_hammer_seconds / 60 || !Fupdate_flavors.empty()) {
                (void)AddLog(LK_INFO, search.started);
                send(search.t, stamp);
                result = true;
            } else {
                (void)AddLog(LK_WARNING, search.skipped);
                ignored = true;
                result = flavor != EUpdateCheckFlavor::updatecheck_software;
            }
        }
    }
    if (!result || ignored)
        (void)set_status(S::obs_updatecheck_ignored);
    return result;
}

void TOnlineBundle::request_status_changed(INetRequest& request, ENetRequestStatus status) {
    const auto finish = [this] {
        const std::lock_guard idle(FIdleLock);
        if (FBusy > 0)
            --FBusy;
        FIdle.notify_all();
    };
    switch (status) {
        case ENetRequestStatus::NRS_NO_ANSWER:
        case ENetRequestStatus::NRS_BAD_ANSWER: {
            std::vector<std::string> lines{"URL: " + request.Url()};
            // What the connection said, so that the log tells a refused connection from a failed handshake.
            if (const std::string reason = request.HttpStatusText();
                status == ENetRequestStatus::NRS_NO_ANSWER && !reason.empty()) {
                lines.push_back("Reason: " + reason);
            }
            log_group_lines(*this, LK_ERROR,
                            status == ENetRequestStatus::NRS_NO_ANSWER
                                ? "Internet connection is not available or the update server is not responding."
                                : "Internet connection available but server responded with invalid/unsigned data.",
                            lines);
            (void)set_status(EOnlineBundleStatus::obs_net_error);
            finish();
            return;
        }
        case ENetRequestStatus::NRS_VALID_ANSWER: {
            EOnlineBundleStatus next = EOnlineBundleStatus::obs_net_error;
            {
                const std::lock_guard lock(FSync);
                if (FStatus != EOnlineBundleStatus::obs_checking_update) {
                    finish();
                    return;
                }
                (void)AddLog(LK_VERBOSE, "Update server returned an answer");
                next = read_check_answer();
            }
            // The completion returns at once; the outcome is told from a thread of its own, which may go on to
            // install the update.
            if (!FInstallThreads.run("update outcome",
                                     [self = shared_from_this(), next, finish](const std::stop_token&) {
                                         self->perform_after_check(next);
                                         finish();
                                     })) {
                finish();
            }
            return;
        }
        default:
            return;
    }
}

EOnlineBundleStatus TOnlineBundle::read_check_answer() {
    using S = EOnlineBundleStatus;
    INetRequest& req = *FOnlineReq;
    const auto value = [&](std::string_view key) { return req.GetResponseValue(key, ""); };
    S result = S::obs_net_error;
    Fdownload_link = value("download_link");
    Fproduct_name = value("product_name");
    Fproduct_category = value("product_category");
    Fproduct_version = value("product_version");
    Fproduct_flavor = value("product_flavor");
    Fmachine_id = value("machine_id");
    Fmachine_uid = value("machine_uid");
    Fupdate_flavors = {};
    if (!req.HaveResponse("status"))
        return result;
    const std::string status = ascii_lower(value("status"));
    if (status == "no_update") {
        (void)AddLog(LK_INFO, "No update available");
        return S::obs_uptodate;
    }
    if (status == "error") {
        if (req.HaveResponse("info")) {
            log_group_lines(*this, LK_ERROR, "Online response error: Details to follow", {value("info")},
                            "update_response");
        } else {
            (void)AddLog(LK_ERROR, "Online response error: No detail provided", "update_response");
        }
        (void)AddLog(LK_ERROR, "Online response error: a network condition occured", "update_response");
        return result;
    }
    if (status != "have_update") {
        (void)AddLog(LK_ERROR, "Online response error: unhandled response (%s)", make_format_args(status),
                     "update_response");
        return result;
    }
    const std::string flavor = value("update_flavor");
    std::vector<std::string> english;
    std::vector<std::string> shown;
    const auto offer = [&](std::string_view word, EUpdateFlavor which, std::string_view text) {
        if (flavor.find(word) == std::string::npos)
            return;
        Fupdate_flavors.insert(which);
        english.emplace_back(text);
        shown.push_back(translate(text));
    };
    offer("version", EUpdateFlavor::update_new_version, ZORV_TX("Complete Software update"));
    offer("engine", EUpdateFlavor::update_enginepack, ZORV_TX("Engine update"));
    offer("lang", EUpdateFlavor::update_langpack, ZORV_TX("Language Pack update"));
    log_group_lines(*this, LK_INFO, "Update(s) are available:", english, "update_response");
    result = S::obs_update_available;

    TInstallItem base;
    base.rr_version = static_cast<std::int32_t>(parse_integer<std::int64_t>(value("rr_version")).value_or(0));
    base.id = req.session_id();
    base.release_note = value("release_note");
    base.file_name = value("file_name");
    base.file_version = value("file_version");
    base.file_hash = value("file_hash");
    base.download_link = Fdownload_link;
    base.file_size = read_size_value(value("file_size"), base.approx_size);
    base.target_size = read_size_value(value("target_size"), base.approx_size);
    base.target_path = expand_path_variables(value("target_path"));
    base.pre_action = value("pre_action");
    base.ok_action = value("ok_action");
    base.ko_action = value("ko_action");
    Fdata_size_total = base.file_size;
    Frecv_data_current = Frecv_data_total = 0;
    FFile_index = -1;

    // Elevation always applies here: an item that installs, or whose target the user can't write.
    const auto needs_elevation = [](const TInstallItem& item) {
        return ascii_lower(trim(item.ok_action)).starts_with("install") ||
               (!item.download_link.empty() && !can_write_at(item.target_path));
    };
    Frequire_elevation = !base.download_link.empty() && !base.target_path.empty() && needs_elevation(base);

    // Without a usable count the list is the base item alone.
    std::int64_t count = 0;
    if (req.HaveResponse("dl_count")) {
        const std::optional<std::int64_t> n = parse_integer<std::int64_t>(value("dl_count"));
        if (n && (*n < 0 || *n > 1000)) {
            (void)AddLog(LK_ERROR, "Online response error: unhandled response (%s)",
                         make_format_args(std::string("dl_count=") + value("dl_count")), "update_response");
            Fupdate_flavors = {};
            return S::obs_net_error;
        }
        count = n.value_or(0);
        if (n) {
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < english.size(); ++i) {
                lines.push_back("#" + std::to_string(i + 1) + " - " + english[i]);
            }
            ILogEventRef le;
            if (AddLog(le, LK_VERBOSE, "%d component(s) can be updated.", make_format_args(count), "update_response") &&
                le) {
                for (const std::string& line : lines)
                    le->AddLogText(line);
                le->commit();
            }
        }
    }
    Finstall_list.assign(1, base);
    std::int64_t download_sum = 0;
    std::int64_t needed_sum = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string n = "_" + std::to_string(i);
        TInstallItem item;
        item.rr_version =
            static_cast<std::int32_t>(parse_integer<std::int64_t>(value("rr_version" + n)).value_or(base.rr_version));
        item.id = value("id" + n);
        item.release_note = value("release_note" + n);
        item.file_name = value("file_name" + n);
        item.file_version = value("file_version" + n);
        item.file_hash = value("file_hash" + n);
        item.download_link = value("download_link" + n);
        item.file_size = read_size_value(value("file_size" + n), item.approx_size);
        item.target_size = read_size_value(value("reqd_size" + n), item.approx_size);
        item.target_path = expand_path_variables(value("target_path" + n));
        item.pre_action = value("pre_action" + n);
        item.ok_action = value("ok_action" + n);
        item.ko_action = value("ko_action" + n);
        download_sum += item.file_size;
        needed_sum += item.target_size;
        Fdata_size_total += item.file_size;
        Frequire_elevation = Frequire_elevation || needs_elevation(item);
        Finstall_list.push_back(std::move(item));
    }
    if (download_sum + needed_sum > 0) {
        (void)AddLog(LK_VERBOSE, "Download size: %s, Needed size: %s",
                     make_format_args(format_size_mb(download_sum), format_size_mb(needed_sum)), "update_response");
    }
    return result;
}

void TOnlineBundle::perform_after_check(EOnlineBundleStatus status) {
    (void)set_status(status);
    if (status == EOnlineBundleStatus::obs_update_available || status == EOnlineBundleStatus::obs_uptodate) {
        {
            const std::lock_guard lock(FSync);
            Fupdate_already_checked = true;
        }
        save_check_state();
    }
    // The notifier may have cancelled while it handled the news; otherwise the install follows at once.
    if (status == EOnlineBundleStatus::obs_update_available && claim_install(false))
        run_install();
}

void TOnlineBundle::save_check_state() {
    const std::string path = update_state_path();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec)) {
        (void)AddLog(LK_WARNING, "Unable to create local file \"%s\" for auto update engine", make_format_args(path));
        return;
    }
    TMemIni state = TMemIni::parse(read_file(path).value_or(""));
    {
        const std::lock_guard lock(FSync);
        store_check_response(state);
    }
    if (replace_file(path, bytes_of(state.text()), 0644) != os_error::success) {
        (void)AddLog(LK_WARNING, "Unable to create local file \"%s\" for auto update engine", make_format_args(path));
    }
}

}  // namespace zorv
