#pragma once

// What the credential editor knows without a window: the saved entries, the working copy that the inputs change, the
// check with its verdict, and the state that the frame shows (inputs, lists, glows, buttons, comments).
//
// The frame reports each user change through `set_text`, `select_kind`, `select_browser` and `select_provider`; the
// editor answers through its view: `inputs_loaded` after it filled the inputs from a credential (the frame rewrites
// them), `state_changed` after every check (verdict, glows, buttons, visible group), `lists_changed` when the kind,
// browser or provider lists changed. Secrets stay enciphered in the credentials; only the input texts hold them in
// clear. Everything runs on one thread; the provider list comes from a worker thread through `set_provider_list`,
// posted there by the frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/engine/model/ydl_interfaces.browsers.hpp"
#include "downloader/engine/model/ydl_interfaces.credentials.hpp"

namespace zorv {

ZORV_ENUM(ECrendential_Editor_Mode, std::uint8_t, "frame_credential_editor", new_global_credential,
          existing_global_credential, item_credential);

/// The frame's inputs. The two provider lists (`cookies_browser`, `ap_mso`) are selections, not texts.
enum class ECredentialInput : std::uint8_t {
    friendly_name,
    match_string,
    test_url,
    cookies_browser,
    cookies_file,
    videopass,
    username,
    password,
    client_cert_pem,
    client_cert_pk,
    client_cert_pw,
    twofactor,
    ap_mso,
    ap_username,
    ap_password,
    netrc_location,
    netrc_command,
};
inline constexpr std::size_t credential_input_count = 17;

/// Glow colours (ARGB); 0 is no glow.
inline constexpr std::uint32_t credential_glow_error = 0xFFFF0000;
inline constexpr std::uint32_t credential_glow_warning = 0xFFFF8C00;

/// One entry of a drop-down list: its text, the id that is stored, and its hint.
struct TCredentialListEntry {
    std::string text;
    std::string id;
    std::string hint;
    friend bool operator==(const TCredentialListEntry&, const TCredentialListEntry&) = default;
};

struct TCredentialKindEntry {
    ECredentialType kind = ECredentialType::ct_noauth;
    std::string text;
    std::string hint;
    std::string group_caption;  ///< empty for the kind without inputs
};

/// Everything that the frame shows. Indices are -1 for no selection.
struct TCredentialEditorState {
    std::vector<TCredentialKindEntry> kinds;
    std::vector<TCredentialListEntry> browsers;
    std::vector<TCredentialListEntry> providers;

    std::array<std::string, credential_input_count> texts;  ///< clear texts; empty for the two list inputs
    std::int32_t kind_index = -1;
    std::int32_t browser_index = -1;
    std::int32_t provider_index = -1;
    ECredentialType shown_group = ECredentialType::ct_noauth;

    bool match_area_visible = true;
    bool name_read_only = false;
    bool edit_as_setting_visible = false;

    std::array<std::uint32_t, credential_input_count> glow{};
    std::string verdict;       ///< translated
    std::string verdict_icon;  ///< "IconGood", "IconBad" or "IconWarn"
    bool apply_enabled = false;
    std::string apply_text;  ///< "Apply" or "Close", translated
    bool revert_enabled = false;

    bool match_comment_visible = false;
    std::string match_comment;  ///< translated
    std::string match_icon;     ///< "IconCheck", "IconCancel" or "IconBad"

    [[nodiscard]] const std::string& text(ECredentialInput input) const {
        return texts[static_cast<std::size_t>(input)];
    }
    [[nodiscard]] std::uint32_t glow_of(ECredentialInput input) const { return glow[static_cast<std::size_t>(input)]; }
};

class ICredentialEditorView {
public:
    virtual ~ICredentialEditorView() = default;
    virtual void lists_changed(const TCredentialEditorState& state) = 0;
    virtual void inputs_loaded(const TCredentialEditorState& state) = 0;
    virtual void state_changed(const TCredentialEditorState& state) = 0;
};

class TCredentialEditor {
public:
    /// `repository` enciphers and deciphers the secrets; without one they are kept as typed. `view` may be null and
    /// must outlive the editor.
    TCredentialEditor(std::shared_ptr<IDownloadRepository> repository, ICredentialEditorView* view);

    /// Fills the kind list once (again with `force_reinit`): the present browsers are read now; the providers come
    /// through `set_provider_list`. Both list kinds are offered only while their list is not empty.
    void do_init(bool force_reinit);
    void set_browser_list(const std::vector<Tydl_browser_item>& browsers);
    /// Sorted by name; the selection follows the edited credential's provider.
    void set_provider_list(const std::vector<TMSO>& providers);

    /// False, and nothing else, without a job. The job's credential becomes the one entry.
    bool start_item_editor(const std::shared_ptr<Ivideo_downloader>& job);
    /// The item mode for a download that is not made yet: `credential` becomes the one entry, and the host reads the
    /// result from `edited_credential` once `check_credential` passes.
    void start_draft_editor(const TCredential& credential);
    /// The job's answer when there is a valid change to store; the saved entry follows only when the job took it.
    bool finish_item_editor(const std::shared_ptr<Ivideo_downloader>& job);
    /// An index outside the list appends a new entry. `match_str` goes into the test address.
    bool start_global_editor(const std::vector<TCredentialHandler>& list, std::int32_t index,
                             std::string_view match_str);
    /// True when the entry passed the check and is new or changed; it then replaces its saved entry, or, when new,
    /// the entry of the same name (letter case aside). A new entry that is not taken is removed again.
    bool finish_global_editor();
    void clear_editor();
    void do_reset_credential();

    // The user's changes.
    void set_text(ECredentialInput input, std::string_view text);
    void select_kind(std::int32_t index);
    void select_browser(std::int32_t index);
    void select_provider(std::int32_t index);

    /// Shows the outcome of matching the pattern against `url` under the test field; never changes the verdict.
    bool test_url_match(std::string_view url);

    void set_editor_mode(ECrendential_Editor_Mode mode);
    [[nodiscard]] ECrendential_Editor_Mode editor_mode() const noexcept { return Feditor_mode; }
    [[nodiscard]] const std::vector<TCredentialHandler>& credentials() const noexcept { return Foriginals; }
    [[nodiscard]] const TCredential& edited_credential() const noexcept { return Fedited_credential.credential; }
    [[nodiscard]] std::int32_t edit_index() const noexcept { return Fedit_index; }
    [[nodiscard]] EGPCheckResult last_check() const noexcept { return Flast_check; }
    [[nodiscard]] const TCredentialEditorState& state() const noexcept { return Fstate; }
    [[nodiscard]] bool is_initialized() const noexcept { return Finitialized; }

    EGPCheckResult check_credential();
    [[nodiscard]] bool is_modified() const;
    [[nodiscard]] bool name_in_use() const;

private:
    void load_fields();
    void store_fields(ECredentialType kind);
    void show_field_errors(std::optional<ECredentialType> kind);
    void rebuild_kinds();
    void glow(ECredentialInput input, std::uint32_t color);
    [[nodiscard]] std::string& text_of(ECredentialInput input) { return Fstate.texts[static_cast<std::size_t>(input)]; }
    [[nodiscard]] std::string decrypt_field(std::string_view stored) const;
    /// The stored form of a clear secret: the saved cipher text when it still reads as `clear`, so that typing a
    /// secret back counts as unchanged.
    [[nodiscard]] std::string encrypt_field(std::string_view clear, std::string_view saved) const;
    [[nodiscard]] const TCredentialHandler* saved_entry() const;
    void notify_state() const;

    bool Finitialized = false;
    std::shared_ptr<IDownloadRepository> Frepo;
    ICredentialEditorView* Fview = nullptr;
    bool Fupdating_credentials = false;
    std::vector<TCredentialHandler> Foriginals;
    std::int32_t Fedit_index = -1;
    TCredentialHandler Fedited_credential;
    ECrendential_Editor_Mode Feditor_mode = ECrendential_Editor_Mode::new_global_credential;
    EGPCheckResult Flast_check = EGPCheckResult::missing_parameter;
    /// The pattern was typed into since the editor opened: until then an empty one is not pointed at.
    bool Fpattern_typed = false;
    TCredentialEditorState Fstate;
};

/// One handler per credential, in order, each with its index and compiled pattern; and back.
[[nodiscard]] std::vector<TCredentialHandler> credential_handlers(const std::vector<TCredential>& credentials);
[[nodiscard]] std::vector<TCredential> handler_credentials(const std::vector<TCredentialHandler>& handlers);

/// The engine's TV providers, listed once per process on a worker thread (the engine runs for a second or more).
/// `done` runs at once when the list is known, else on that thread when it is; an empty list when the engine is
/// missing or fails. Post to the main thread from `done`.
void request_mso_providers(std::function<void(const std::vector<TMSO>&)> done);

}  // namespace zorv
