#include "downloader/gui/logic/frame_credential_editor.model.hpp"

#include <algorithm>
#include <mutex>

#include "core/base/core_interfaces.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/base/unicode.hpp"
#include "core/path/path.utils.attributes.hpp"

namespace zorv {

namespace {

using enum ECredentialType;
using enum ECredentialInput;

struct KindRow {
    ECredentialType kind;
    std::string_view text;
    std::string_view hint;
    std::string_view caption;
};

constexpr std::array<KindRow, 9> kind_rows{{
    {ct_noauth, ZORV_TX("No authentication (anonymous download)"),
     ZORV_TX("No personal identification data will be used to download this content"), ""},
    {ct_cookies_from_browser, ZORV_TX("Cookies from browser (recommended)"),
     ZORV_TX("Data contained in cookies from a given browser will be used as authentification data"),
     ZORV_TX("COOKIES FROM BROWSER")},
    {ct_cookies_from_file, ZORV_TX("Cookies from file"),
     ZORV_TX("Data contained in cookies from a file will be used as authentification data"), ZORV_TX("COOKIES FILE")},
    {ct_videopass, ZORV_TX("Video password"),
     ZORV_TX("Provide access to a password protected video (Vimeo, Zoom, Dropbox, ...)"),
     ZORV_TX("VIDEO PASSWORD (dropbox, gofile, patreon, vimeo, wistia, zoom, ...)")},
    {ct_username_password, ZORV_TX("Username / Password"),
     ZORV_TX("Authentification with a user name and a password. Prefer cookies from browser if possible."),
     ZORV_TX("USERNAME + PASSWORD")},
    {ct_client_certificate, ZORV_TX("Client certificate"),
     ZORV_TX("For authentication based on a client certificate, with private key and optional password."),
     ZORV_TX("CLIENT CERTIFICATE")},
    {ct_twofactor, ZORV_TX("Two factor"),
     ZORV_TX("For authentication based on a 2 factor / One Time Password token. Work only for very few website."),
     ZORV_TX("2 FACTOR AUTHENTICATION")},
    {ct_ap_mso, ZORV_TX("Adobe Multiple-system Operator"),
     ZORV_TX("For authentication with username and password of your cable TV provider."),
     ZORV_TX("ADOBE PASS MULTIPLE-SYSTEM OPERATOR")},
    {ct_netrc, ZORV_TX("netRC authentication"), ZORV_TX("Use netRC data and command for authentication purpose."),
     ZORV_TX("NETRC AUTHENTICATION")},
}};

/// The credential field that an input fills, and whether it holds a secret.
struct InputField {
    ECredentialInput input;
    ECredentialType kind;
    std::string TCredential::*field;
    bool secret;
};

constexpr std::array<InputField, 14> input_fields{{
    {cookies_browser, ct_cookies_from_browser, &TCredential::cookies_browser, false},
    {cookies_file, ct_cookies_from_file, &TCredential::cookies_file, false},
    {videopass, ct_videopass, &TCredential::videopass, true},
    {username, ct_username_password, &TCredential::username, false},
    {password, ct_username_password, &TCredential::password, true},
    {client_cert_pem, ct_client_certificate, &TCredential::client_cert_pem, false},
    {client_cert_pk, ct_client_certificate, &TCredential::client_cert_pk, false},
    {client_cert_pw, ct_client_certificate, &TCredential::client_cert_pw, true},
    {twofactor, ct_twofactor, &TCredential::twofactor, true},
    {ap_mso, ct_ap_mso, &TCredential::ap_mso, false},
    {ap_username, ct_ap_mso, &TCredential::ap_username, false},
    {ap_password, ct_ap_mso, &TCredential::ap_password, true},
    {netrc_location, ct_netrc, &TCredential::netrc_location, false},
    {netrc_command, ct_netrc, &TCredential::netrc_command, false},
}};

[[nodiscard]] const InputField* field_of(ECredentialInput input) {
    const auto* found = std::find_if(input_fields.begin(), input_fields.end(),
                                     [input](const InputField& row) { return row.input == input; });
    return found == input_fields.end() ? nullptr : found;
}

[[nodiscard]] std::size_t slot(ECredentialInput input) {
    return static_cast<std::size_t>(input);
}

/// The first entry whose id equals `id` without regard to case; -1 for none or an empty id.
[[nodiscard]] std::int32_t find_entry(const std::vector<TCredentialListEntry>& list, std::string_view id) {
    if (id.empty()) {
        return -1;
    }
    const std::string wanted = unicode_lower(id);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (unicode_lower(list[i].id) == wanted) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

[[nodiscard]] std::string selected_id(const std::vector<TCredentialListEntry>& list, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)].id
                                                                       : std::string();
}

}  // namespace

TCredentialEditor::TCredentialEditor(std::shared_ptr<IDownloadRepository> repository, ICredentialEditorView* view)
    : Frepo(std::move(repository)), Fview(view) {
    Fstate.apply_text = translate("Close");
}

void TCredentialEditor::do_init(bool force_reinit) {
    if (Finitialized && !force_reinit) {
        return;
    }
    Fstate.browsers.clear();
    for (const Tydl_browser_item& item : ydl_interfaces::get_browser_list(false, false)) {
        Fstate.browsers.push_back({item.display_name, item.browser_name, item.display_hint});
    }
    rebuild_kinds();
    Finitialized = true;
}

void TCredentialEditor::set_browser_list(const std::vector<Tydl_browser_item>& browsers) {
    Fstate.browsers.clear();
    for (const Tydl_browser_item& item : browsers) {
        Fstate.browsers.push_back({item.display_name, item.browser_name, item.display_hint});
    }
    Fstate.browser_index = find_entry(Fstate.browsers, Fedited_credential.credential.cookies_browser);
    rebuild_kinds();
}

void TCredentialEditor::set_provider_list(const std::vector<TMSO>& providers) {
    std::vector<TMSO> sorted = providers;
    std::stable_sort(sorted.begin(), sorted.end(), TMSONameComparer());
    Fstate.providers.clear();
    for (const TMSO& mso : sorted) {
        Fstate.providers.push_back(
            {mso.mso_name, mso.mso_id, translate_fmt("Adobe multiple-system operator name: %s", mso.mso_name)});
    }
    Fstate.provider_index = find_entry(Fstate.providers, Fedited_credential.credential.ap_mso);
    rebuild_kinds();
}

void TCredentialEditor::rebuild_kinds() {
    Fstate.kinds.clear();
    for (const KindRow& row : kind_rows) {
        if ((row.kind == ct_cookies_from_browser && Fstate.browsers.empty()) ||
            (row.kind == ct_ap_mso && Fstate.providers.empty())) {
            continue;
        }
        Fstate.kinds.push_back({row.kind, translate(row.text), translate(row.hint),
                                row.caption.empty() ? std::string() : translate(row.caption)});
    }
    const auto kind = Fedited_credential.credential.credential_type;
    const auto found = std::find_if(Fstate.kinds.begin(), Fstate.kinds.end(),
                                    [kind](const TCredentialKindEntry& entry) { return entry.kind == kind; });
    if (found != Fstate.kinds.end()) {
        Fstate.kind_index = static_cast<std::int32_t>(found - Fstate.kinds.begin());
    }
    if (Fview != nullptr) {
        Fview->lists_changed(Fstate);
    }
}

std::string TCredentialEditor::decrypt_field(std::string_view stored) const {
    if (stored.empty() || !Frepo) {
        return std::string(stored);
    }
    return Frepo->decrypt_str(stored);
}

std::string TCredentialEditor::encrypt_field(std::string_view clear, std::string_view saved) const {
    if (clear.empty() || !Frepo) {
        return std::string(clear);
    }
    if (!saved.empty() && decrypt_field(saved) == clear) {
        return std::string(saved);
    }
    return Frepo->encrypt_str(clear);
}

const TCredentialHandler* TCredentialEditor::saved_entry() const {
    if (Fedit_index < 0 || static_cast<std::size_t>(Fedit_index) >= Foriginals.size()) {
        return nullptr;
    }
    return &Foriginals[static_cast<std::size_t>(Fedit_index)];
}

void TCredentialEditor::set_editor_mode(ECrendential_Editor_Mode mode) {
    Feditor_mode = mode;
    const bool item = mode == ECrendential_Editor_Mode::item_credential;
    Fstate.match_area_visible = !item;
    Fstate.name_read_only = mode != ECrendential_Editor_Mode::new_global_credential;
    Fstate.edit_as_setting_visible = item;
}

bool TCredentialEditor::start_item_editor(const std::shared_ptr<Ivideo_downloader>& job) {
    if (!job) {
        return false;
    }
    start_draft_editor(job->get_credential());
    return true;
}

void TCredentialEditor::start_draft_editor(const TCredential& credential) {
    do_init(false);
    set_editor_mode(ECrendential_Editor_Mode::item_credential);
    TCredentialHandler handler;
    handler.credential = credential;
    Foriginals = {handler};
    Fedit_index = 0;
    Fedited_credential = handler;
    load_fields();
}

bool TCredentialEditor::finish_item_editor(const std::shared_ptr<Ivideo_downloader>& job) {
    if (!job || !is_modified() || check_credential() != EGPCheckResult::ok) {
        return false;
    }
    // A job that is queued or running refuses: the edit stays pending so that the user can try again.
    if (!job->update_credentials(Fedited_credential.credential)) {
        return false;
    }
    Foriginals[static_cast<std::size_t>(Fedit_index)] = Fedited_credential;
    check_credential();
    return true;
}

bool TCredentialEditor::start_global_editor(const std::vector<TCredentialHandler>& list, std::int32_t index,
                                            std::string_view match_str) {
    do_init(false);
    Fpattern_typed = false;
    Foriginals = list;
    if (index < 0 || static_cast<std::size_t>(index) >= Foriginals.size()) {
        Fedit_index = static_cast<std::int32_t>(Foriginals.size());
        TCredentialHandler added;
        added.is_new = true;
        added.index = Fedit_index;
        Foriginals.push_back(std::move(added));
        set_editor_mode(ECrendential_Editor_Mode::new_global_credential);
    } else {
        Fedit_index = index;
        set_editor_mode(Foriginals[static_cast<std::size_t>(index)].is_new
                            ? ECrendential_Editor_Mode::new_global_credential
                            : ECrendential_Editor_Mode::existing_global_credential);
    }
    text_of(test_url) = std::string(match_str);
    Fedited_credential = Foriginals[static_cast<std::size_t>(Fedit_index)];
    load_fields();
    test_url_match(match_str);
    return true;
}

bool TCredentialEditor::finish_global_editor() {
    const TCredentialHandler* saved = saved_entry();
    if (saved == nullptr) {
        return false;
    }
    const bool is_new = saved->is_new;
    const bool taken = check_credential() == EGPCheckResult::ok && (is_new || is_modified());
    if (!taken) {
        if (is_new) {
            Foriginals.erase(Foriginals.begin() + Fedit_index);
            Fedit_index = -1;
        }
        return false;
    }
    if (is_new) {
        // The warning promised that an entry of the same name is replaced, not that a second one is added.
        const std::string name = unicode_lower(Fedited_credential.credential.friendly_name);
        for (std::size_t i = 0; i < Foriginals.size(); ++i) {
            if (static_cast<std::int32_t>(i) != Fedit_index &&
                unicode_lower(Foriginals[i].credential.friendly_name) == name) {
                Foriginals.erase(Foriginals.begin() + Fedit_index);
                Fedit_index = static_cast<std::int32_t>(i);
                Fedited_credential.index = Fedit_index;
                Fedited_credential.is_new = Foriginals[i].is_new;
                break;
            }
        }
    }
    Foriginals[static_cast<std::size_t>(Fedit_index)] = Fedited_credential;
    return true;
}

void TCredentialEditor::clear_editor() {
    Foriginals.clear();
    Fedit_index = -1;
    Fedited_credential = TCredentialHandler();
}

void TCredentialEditor::do_reset_credential() {
    if (const TCredentialHandler* saved = saved_entry()) {
        Fedited_credential = *saved;
        load_fields();
    }
}

void TCredentialEditor::load_fields() {
    if (Fupdating_credentials) {
        return;
    }
    Fupdating_credentials = true;
    const TCredential& credential = Fedited_credential.credential;
    text_of(match_string) = credential.match_string;
    text_of(friendly_name) = credential.friendly_name;
    const auto kind = credential.credential_type;
    for (std::size_t i = 0; i < Fstate.kinds.size(); ++i) {
        if (Fstate.kinds[i].kind == kind) {
            Fstate.kind_index = static_cast<std::int32_t>(i);
            break;
        }
    }
    Fstate.shown_group = kind;
    // An id that no entry holds clears the selection: a stale one would be stored at the next keystroke.
    Fstate.browser_index = find_entry(Fstate.browsers, credential.cookies_browser);
    Fstate.provider_index = find_entry(Fstate.providers, credential.ap_mso);
    for (const InputField& row : input_fields) {
        if (row.input == cookies_browser || row.input == ap_mso) {
            continue;
        }
        std::string& stored = Fedited_credential.credential.*row.field;
        text_of(row.input) = row.secret ? decrypt_field(stored) : stored;
        // A secret that no longer deciphers (another key) is of no use: the check asks for it again.
        if (row.secret && text_of(row.input).empty()) {
            stored.clear();
        }
    }
    Fupdating_credentials = false;
    if (Fview != nullptr) {
        Fview->inputs_loaded(Fstate);
    }
    check_credential();
}

void TCredentialEditor::store_fields(ECredentialType kind) {
    if (Fupdating_credentials) {
        return;
    }
    Fupdating_credentials = true;
    TCredential& credential = Fedited_credential.credential;
    credential.match_string = text_of(match_string);
    credential.friendly_name = text_of(friendly_name);
    credential.credential_type = kind;
    Fstate.shown_group = kind;
    const TCredentialHandler* saved = saved_entry();
    for (const InputField& row : input_fields) {
        if (row.kind != kind) {
            continue;
        }
        std::string value;
        if (row.input == cookies_browser) {
            value = selected_id(Fstate.browsers, Fstate.browser_index);
        } else if (row.input == ap_mso) {
            value = selected_id(Fstate.providers, Fstate.provider_index);
        } else {
            value = text_of(row.input);
        }
        if (row.secret) {
            value = encrypt_field(value, saved != nullptr ? std::string_view(saved->credential.*row.field)
                                                          : std::string_view(credential.*row.field));
        }
        credential.*row.field = std::move(value);
    }
    Fupdating_credentials = false;
    check_credential();
}

void TCredentialEditor::set_text(ECredentialInput input, std::string_view text) {
    text_of(input) = std::string(text);
    if (Fupdating_credentials) {
        return;
    }
    switch (input) {
        case friendly_name:
            Fedited_credential.credential.friendly_name = std::string(text);
            check_credential();
            return;
        case match_string:
            Fpattern_typed = true;
            Fedited_credential.credential.match_string = std::string(text);
            test_url_match(text_of(test_url));
            check_credential();
            return;
        case test_url:
            test_url_match(text);
            return;
        default:
            if (const InputField* row = field_of(input)) {
                store_fields(row->kind);
            }
    }
}

void TCredentialEditor::select_kind(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Fstate.kinds.size()) {
        return;
    }
    Fstate.kind_index = index;
    const ECredentialType kind = Fstate.kinds[static_cast<std::size_t>(index)].kind;
    if (kind != Fedited_credential.credential.credential_type) {
        Fedited_credential.credential.credential_type = kind;
        load_fields();
    }
}

void TCredentialEditor::select_browser(std::int32_t index) {
    Fstate.browser_index = index >= 0 && static_cast<std::size_t>(index) < Fstate.browsers.size() ? index : -1;
    if (!Fupdating_credentials) {
        store_fields(ct_cookies_from_browser);
    }
}

void TCredentialEditor::select_provider(std::int32_t index) {
    Fstate.provider_index = index >= 0 && static_cast<std::size_t>(index) < Fstate.providers.size() ? index : -1;
    if (!Fupdating_credentials) {
        store_fields(ct_ap_mso);
    }
}

bool TCredentialEditor::test_url_match(std::string_view url) {
    const std::string_view subject = trim(url);
    const std::string_view pattern = trim(text_of(match_string));
    bool matched = false;
    if (subject.empty() || pattern.empty()) {
        Fstate.match_comment_visible = false;
    } else {
        Fstate.match_comment_visible = true;
        std::string error;
        const auto regex = Regex::compile(pattern, {RegexOption::dot_all}, &error);
        if (!regex) {
            Fstate.match_icon = "IconBad";
            Fstate.match_comment = translate_fmt("RegEx problem: %s", error);
        } else if (regex->is_match(subject)) {
            matched = true;
            Fstate.match_icon = "IconCheck";
            Fstate.match_comment = translate("The test string matched the URL");
        } else {
            Fstate.match_icon = "IconCancel";
            Fstate.match_comment = translate("The test string has not matched the URL");
        }
    }
    notify_state();
    return matched;
}

void TCredentialEditor::glow(ECredentialInput input, std::uint32_t color) {
    Fstate.glow[slot(input)] = color;
}

void TCredentialEditor::show_field_errors(std::optional<ECredentialType> kind) {
    Fstate.glow.fill(0);
    if (!kind) {
        return;
    }
    const auto empty = [this](ECredentialInput input) { return trim(text_of(input)).empty(); };
    const auto mark = [this](ECredentialInput input, bool on) { glow(input, on ? credential_glow_error : 0); };
    const auto missing_file = [this](ECredentialInput input) { return !file_exists(trim(text_of(input)), true); };
    switch (*kind) {
        case ct_cookies_from_browser:
            mark(cookies_browser, Fstate.browser_index < 0);
            break;
        case ct_cookies_from_file:
            mark(cookies_file, true);
            break;
        case ct_videopass:
            mark(videopass, empty(videopass));
            break;
        case ct_username_password:
            mark(username, empty(username));
            mark(password, empty(password));
            break;
        case ct_client_certificate:
            mark(client_cert_pem, missing_file(client_cert_pem));
            mark(client_cert_pk, !empty(client_cert_pk) && missing_file(client_cert_pk));
            break;
        case ct_twofactor:
            mark(twofactor, empty(twofactor));
            break;
        case ct_ap_mso:
            mark(ap_mso, Fstate.provider_index < 0);
            mark(ap_password, empty(ap_password));
            mark(ap_username, empty(ap_username));
            break;
        case ct_netrc:
            mark(netrc_location, true);
            break;
        default:
            break;
    }
}

EGPCheckResult TCredentialEditor::check_credential() {
    using enum EGPCheckResult;
    const bool changed = is_modified();
    const bool item = Feditor_mode == ECrendential_Editor_Mode::item_credential;
    Fstate.revert_enabled = changed;
    const auto set_apply = [this](bool enabled, std::string_view text) {
        Fstate.apply_enabled = enabled;
        Fstate.apply_text = translate(text);
    };
    const auto refuse = [&](ECredentialInput input, std::uint32_t color, std::string verdict, EGPCheckResult r) {
        glow(input, color);
        Fstate.verdict_icon = "IconBad";
        Fstate.verdict = std::move(verdict);
        set_apply(true, "Close");
        return r;
    };
    const auto finish = [this](EGPCheckResult r) {
        Flast_check = r;
        notify_state();
        return r;
    };

    TCredential& credential = Fedited_credential.credential;
    std::string comment;
    const EGPCheckResult r = credential.verify(credential.credential_type, comment);
    if (r != ok) {
        set_apply(!item, item ? "Apply" : "Close");
        Fstate.verdict_icon = "IconBad";
        Fstate.verdict = comment;
        show_field_errors(credential.credential_type);
        return finish(r);
    }
    show_field_errors(std::nullopt);
    if (!item) {
        const std::string pattern = text_of(match_string);
        if (pattern.empty() && !Fpattern_typed) {
            // A new entry that nothing was typed into yet: it can't be applied, and there is no fault to point at.
            glow(match_string, 0);
            set_apply(true, "Close");
            Fstate.verdict_icon.clear();
            Fstate.verdict.clear();
            return finish(missing_parameter);
        }
        if (pattern.empty()) {
            return finish(refuse(match_string, credential_glow_error,
                                 translate("A valid regular expression is needed."), missing_parameter));
        }
        if (!Fedited_credential.update_regex(pattern)) {
            return finish(refuse(match_string, credential_glow_error,
                                 translate_fmt("RegEx error: %s", Fedited_credential.error_text), invalid_parameter));
        }
        credential.match_string = pattern;
        glow(match_string, 0);
        if (Feditor_mode == ECrendential_Editor_Mode::new_global_credential) {
            if (trim(text_of(friendly_name)).empty()) {
                return finish(refuse(friendly_name, credential_glow_error,
                                     translate("A friendly name is needed to identify this credential."),
                                     missing_parameter));
            }
            if (name_in_use()) {
                glow(friendly_name, credential_glow_warning);
                Fstate.verdict_icon = "IconWarn";
                Fstate.verdict = translate("This credential already exist. If you apply, it will be replaced.");
                set_apply(true, "Apply");
                return finish(ok);
            }
        }
    }
    glow(friendly_name, 0);
    Fstate.verdict_icon = "IconGood";
    if (changed) {
        set_apply(true, "Apply");
        Fstate.verdict = translate("Credential changed.");
    } else {
        set_apply(!item, item ? "Apply" : "Close");
        Fstate.verdict = translate("Credential unchanged.");
    }
    return finish(ok);
}

bool TCredentialEditor::name_in_use() const {
    const std::string name = unicode_lower(Fedited_credential.credential.friendly_name);
    for (std::size_t i = 0; i < Foriginals.size(); ++i) {
        if (static_cast<std::int32_t>(i) != Fedit_index &&
            unicode_lower(Foriginals[i].credential.friendly_name) == name) {
            return true;
        }
    }
    return false;
}

bool TCredentialEditor::is_modified() const {
    if (Fedited_credential.is_new) {
        return true;
    }
    const TCredentialHandler* saved = saved_entry();
    return saved == nullptr || !Fedited_credential.credential.same_as(saved->credential, true);
}

void TCredentialEditor::notify_state() const {
    if (Fview != nullptr) {
        Fview->state_changed(Fstate);
    }
}

std::vector<TCredentialHandler> credential_handlers(const std::vector<TCredential>& credentials) {
    std::vector<TCredentialHandler> handlers;
    handlers.reserve(credentials.size());
    for (const TCredential& credential : credentials) {
        TCredentialHandler& handler = handlers.emplace_back();
        handler.init(credential);
        handler.index = static_cast<std::int32_t>(handlers.size() - 1);
    }
    return handlers;
}

std::vector<TCredential> handler_credentials(const std::vector<TCredentialHandler>& handlers) {
    std::vector<TCredential> credentials;
    credentials.reserve(handlers.size());
    for (const TCredentialHandler& handler : handlers) {
        credentials.push_back(handler.credential);
    }
    return credentials;
}

namespace {

struct MsoProviderSource {
    std::mutex lock;
    bool listed = false;
    bool started = false;
    std::vector<TMSO> providers;
    std::vector<std::function<void(const std::vector<TMSO>&)>> waiting;
    TaskGroup tasks;  // last: the listing ends before the rest goes
};

MsoProviderSource& mso_source() {
    static MsoProviderSource source;
    return source;
}

}  // namespace

void request_mso_providers(std::function<void(const std::vector<TMSO>&)> done) {
    MsoProviderSource& source = mso_source();
    std::unique_lock guard(source.lock);
    if (source.listed) {
        const std::vector<TMSO> providers = source.providers;
        guard.unlock();
        done(providers);
        return;
    }
    source.waiting.push_back(std::move(done));
    if (source.started) {
        return;
    }
    source.started = true;
    guard.unlock();
    source.tasks.run("mso providers", [&source](const std::stop_token&) {
        std::vector<TMSO> providers = ydl_wrapper::list_mso_providers(1);
        std::vector<std::function<void(const std::vector<TMSO>&)>> callbacks;
        {
            const std::lock_guard lock(source.lock);
            source.providers = providers;
            source.listed = true;
            callbacks.swap(source.waiting);
        }
        for (const auto& callback : callbacks) {
            callback(providers);
        }
    });
}

}  // namespace zorv
