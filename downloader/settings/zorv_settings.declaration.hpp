#pragma once

// Every user setting of the downloader, declared once: the record whose fields name the settings and hold their
// defaults, the groups, levels, limits, choices and command-line options, and the two calls that frame the settings'
// life. Other parts read a setting by its name through the store (`get_app_settings`).

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/update.interfaces.hpp"
#include "downloader/engine/model/ydl_interfaces.credentials.hpp"
#include "downloader/engine/model/ydl_interfaces.media_info.hpp"
#include "downloader/settings/appsettings.store.hpp"

namespace zorv {

// Stored credentials name their element type "ydl_interfaces.TCredential"; its 18 fields are what settings.json
// holds for each entry.
ZORV_DESCRIBE_RECORD(TCredential, "ydl_interfaces", friendly_name, match_string, credential_type, cookies_browser,
                     browser_data_dir, cookies_file, username, password, twofactor, videopass, ap_mso, ap_username,
                     ap_password, client_cert_pem, client_cert_pk, client_cert_pw, netrc_location, netrc_command);

ZORV_ENUM(EDownloadMode, std::uint8_t, "downloader.settings", Manual, Clipboard, Radar, Latest);
ZORV_ENUM(EPlaylistPolicy, std::uint8_t, "downloader.settings", prefer_video, prefer_playlist, ask);
ZORV_ENUM(ERedownloadPolicy, std::uint8_t, "downloader.settings", never, always, ask);
ZORV_ENUM(EConversionProfile, std::uint8_t, "downloader.settings", copy, mp4, mkv, mov, mp3);
ZORV_ENUM(EGUIDownloadModeState, std::uint8_t, "downloader.settings", Manual, Clipboard, Radar_startup, Radar_running,
          Radar_broken);

/// The settings in declaration order; the member initialisers are the defaults.
struct TZorvDownloaderSettings {
    std::string lang_langid = "user";
    std::string lang_translator_id;
    float gui_scale = 1.0F;
    std::string gui_theme = "light";
    bool gui_allow_skia = false;
    bool gui_enable_anim = true;
    TAutoUpdateRules update_rule = TAutoUpdateRules::UpdateRule_Daily;
    bool search_beta = false;
    std::string working_folder = "%localappdata%/Zorv/Zorv Downloader/6/temp";
    std::string target_folder = "%userprofile%/Documents/Zorv Downloader";
    EDownloadMode download_mode = EDownloadMode::Manual;
    std::int32_t probe_max = 4;
    std::int32_t download_max = 4;
    std::int32_t postprocess_max = 4;
    bool automatic_subtitles = false;
    bool purge_finished = true;
    eTargetResolution target_resolution = eTargetResolution::video_best;
    EConversionProfile conversion_profile = EConversionProfile::copy;
    bool audio_normalize = false;
    std::vector<std::string> subtitle_languages;
    bool prefer_download_speed = false;
    bool autostart_download = false;
    EPlaylistPolicy prefer_playlist = EPlaylistPolicy::ask;
    ERedownloadPolicy redownload_policy = ERedownloadPolicy::never;
    std::vector<TCredential> auth_credentials;
    std::string cookie_from_browser;
    bool radar_heuristic = true;
    std::int64_t radar_minimum_size_mb = 50;
    std::vector<std::string> radar_mime_types_excluded;
    std::vector<std::string> radar_headers_removed;
    std::vector<std::string> radar_files_excluded;
    std::vector<std::string> fragment_blacklist;
    std::vector<std::string> ads_blacklist;
    EGUIDownloadModeState runtime_download_mode_state = EGUIDownloadModeState::Manual;
    /// The key of the signatures of sensitive translated texts; not shown in the settings window.
    std::string lang_sensitive_key = "{6F1C2A9E-47B3-4D85-A0E2-93C5B7D1F486}";
};
ZORV_DESCRIBE_RECORD(TZorvDownloaderSettings, "downloader.settings", lang_langid, lang_translator_id, gui_scale,
                     gui_theme, gui_allow_skia, gui_enable_anim, update_rule, search_beta, working_folder,
                     target_folder, download_mode, probe_max, download_max, postprocess_max, automatic_subtitles,
                     purge_finished, target_resolution, conversion_profile, audio_normalize, subtitle_languages,
                     prefer_download_speed, autostart_download, prefer_playlist, redownload_policy, auth_credentials,
                     cookie_from_browser, radar_heuristic, radar_minimum_size_mb, radar_mime_types_excluded,
                     radar_headers_removed, radar_files_excluded, fragment_blacklist, ads_blacklist,
                     runtime_download_mode_state, lang_sensitive_key);

/// The defaults, lists included.
[[nodiscard]] const TZorvDownloaderSettings& default_downloader_settings();

/// Declares every setting and option on `settings` and the process-wide argument parser, then parses the command
/// line. The body of the store's build.
void declare_downloader_settings(const IAppSettingsRef& settings, std::int32_t& revision);

/// Builds the process-wide store, waits for it up to 10 s and starts its lazy save; false after the time-out.
bool init_settings();
/// Stops the lazy save after its last pass and clears the store.
void close_settings();

}  // namespace zorv
