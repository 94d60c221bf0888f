#include "downloader/settings/zorv_settings.declaration.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/base/core_interfaces.hpp"
#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/net/network.services.hpp"
#include "downloader/engine/model/ydl_interfaces.browsers.hpp"
#include "downloader/settings/appsettings.gui_adapter.hpp"
#include "downloader/settings/args_parser.hpp"

namespace zorv {

namespace {

using enum EAppSettingExpertise;
using enum EAppSettingDataValidation;

constexpr std::string_view settings_path = "%appdata%/Zorv/Zorv Downloader/6/settings.json";

const char* const ads_hosts[] = {
#include "downloader/settings/zorv_settings.ads_blacklist.inc"
};

/// How the settings list shows a group or a setting.
struct TDeclaredLook {
    std::string_view name;
    std::string_view caption;
    std::string_view description;
    std::string_view style;
    std::string_view icon;
};

struct TDeclaredSetting {
    TDeclaredLook look;
    EAppSettingExpertise level = settingexpertise_basic;
    std::optional<EAppSettingDataValidation> validation;
    std::optional<EAppSettingValueFlags> flags;
};

struct TDeclaredGroup {
    TDeclaredLook look;
    std::vector<TDeclaredSetting> settings;
};

constexpr EAppSettingValueFlags no_flags{};
const EAppSettingValueFlags dynamic_choices{EAppSettingValueFlag::svflag_choice_only,
                                            EAppSettingValueFlag::svflag_choice_dynamic};

[[nodiscard]] const std::vector<TDeclaredGroup>& declared_groups() {
    static const std::vector<TDeclaredGroup> groups{
        {{"General", ZORV_TX("General"), ZORV_TX("General settings"), "", "IconGroupAppearance"},
         {{{"lang_langid", ZORV_TX("Language"), ZORV_TX("Set the language of the software"), "SettingAppLangEditStyle",
            "IconLang"},
           settingexpertise_intermediate,
           datavalid_language_code,
           dynamic_choices},
          {{"lang_translator_id", ZORV_TX("Custom translation"),
            ZORV_TX("Set a translator ID to obtain non-public translations"), "SettingTextEditStyle",
            "IconCustomTranslation"},
           settingexpertise_expert},
          {{"gui_allow_skia", ZORV_TX("Use SKIA renderer"),
            ZORV_TX("Globally use Google's SKIA library for the graphic user interface."), "SettingCheckboxStyle",
            "IconSkia"},
           settingexpertise_expert},
          {{"gui_enable_anim", ZORV_TX("Enable animations"),
            ZORV_TX("Enable/disable animations, to use if GUI is irresponsive or doesn't refresh."),
            "SettingCheckboxStyle", "IconAnim"},
           settingexpertise_expert},
          {{"update_rule", ZORV_TX("Update rules"),
            ZORV_TX("Set how and when the software updates are searched from Internet"), "SettingComboChoiceStyle",
            "IconUpdateRule"},
           settingexpertise_intermediate},
          {{"search_beta", ZORV_TX("Allow Beta version"),
            ZORV_TX("Allow the update engine to search for Beta (unstable) version. Use it at your own risk !"),
            "SettingCheckboxStyle", "IconAllowBeta"},
           settingexpertise_advanced},
          {{"download_mode", ZORV_TX("Download mode at startup"),
            ZORV_TX("Define what mode for adding downloads is used when starting the software"),
            "SettingComboChoiceStyle", "IconDownload"},
           settingexpertise_intermediate},
          {{"probe_max", ZORV_TX("Maximum info fetch"),
            ZORV_TX(
                "Set the maximum number of simultaneous analysis of sources that can run at the same time. Reasonable "
                "setting [2..4]"),
            "SettingIntegerEditStyle", "IconMaxAnalysis"},
           settingexpertise_advanced},
          {{"download_max", ZORV_TX("Maximum download"),
            ZORV_TX("Set the maximum number of simultaneous download that can run at the same time. Reasonable setting "
                    "[2..4]"),
            "SettingIntegerEditStyle", "IconDownloadMax"},
           settingexpertise_advanced},
          {{"postprocess_max", ZORV_TX("Maximum conversion"),
            ZORV_TX(
                "Set the maximum number of simultaneous conversion / post processing that can run at the same time. "
                "Reasonable setting [2..4]"),
            "SettingIntegerEditStyle", "IconMaxConversion"},
           settingexpertise_advanced},
          {{"purge_finished", ZORV_TX("Purge finished items"),
            ZORV_TX(
                "When software is shutdown, automatically remove finished tasks so they will not appear on the next "
                "startup"),
            "SettingCheckboxStyle", "IconPurgeFinished"},
           settingexpertise_intermediate}}},
        {{"Download", ZORV_TX("Download"), ZORV_TX("All settings about download"), "", "IconDownload"},
         {{{"working_folder", ZORV_TX("Working folder"),
            ZORV_TX("Set the directory where to store the temporary data and files."), "SettingRWDirectoryEditStyle",
            "IconWorkingFolder"},
           settingexpertise_expert,
           datavalid_dir_readwrite},
          {{"target_folder", ZORV_TX("Download folder"),
            ZORV_TX("Set the target directory for the final files after download and conversion."),
            "SettingRWDirectoryEditStyle", "IconOutputFolder"},
           settingexpertise_basic,
           datavalid_dir_readwrite},
          {{"autostart_download", ZORV_TX("Auto start"),
            ZORV_TX("Automatically start to download a source as soon as its analysis is completed without error."),
            "SettingCheckboxStyle", "IconAutoStart"},
           settingexpertise_intermediate},
          {{"prefer_playlist", ZORV_TX("Prefer playlist"),
            ZORV_TX("If a link contains both video and playlist, use entire playlist instead of video only."),
            "SettingComboChoiceStyle", "IconPlaylist"},
           settingexpertise_intermediate},
          {{"redownload_policy", ZORV_TX("Re-download"),
            ZORV_TX("If a given media is already downloaded, what policy if a re-download is asked ?"),
            "SettingComboChoiceStyle", "IconRedownload"},
           settingexpertise_intermediate},
          {{"auth_credentials", ZORV_TX("Authentication"),
            ZORV_TX("Credentials to be used to access a given web site."), "SettingAuthCredentialStyle",
            "IconCredential"},
           settingexpertise_advanced,
           std::nullopt,
           no_flags},
          {{"cookie_from_browser", ZORV_TX("Cookies from browser"),
            ZORV_TX("What browser must be used for automatic authentification"), "SettingComboChoiceStyle",
            "IconCookie"},
           settingexpertise_intermediate,
           std::nullopt,
           no_flags}}},
        {{"Source Autoselect", ZORV_TX("Source Auto Selection"),
          ZORV_TX("Control what preset will be automatically applied when a new source is added to the list"), "",
          "IconGroupUpdate"},
         {{{"automatic_subtitles", ZORV_TX("Automatic subtitles"),
            ZORV_TX("Search and include automatic (AI generated) subtitles if they are available"),
            "SettingCheckboxStyle", "IconAutoSub"},
           settingexpertise_advanced},
          {{"target_resolution", ZORV_TX("Prefered Resolution"),
            ZORV_TX("Preset the prefered resolution to download when a source is added to the list"),
            "SettingComboChoiceStyle", "IconTargetResolution"},
           settingexpertise_intermediate},
          {{"subtitle_languages", ZORV_TX("Subtitle languages"),
            ZORV_TX("Prefered subtitles languages to include in the target"), "SettingLangSelection",
            "IconSubtitleLang"},
           settingexpertise_intermediate,
           datavalid_language_code,
           dynamic_choices},
          {{"prefer_download_speed", ZORV_TX("Prefer speed"),
            ZORV_TX(
                "Decide what is your preference between download speed (faster download) or video resolution (better "
                "quality)"),
            "SettingCheckboxStyle", "IconPreferSpeed"},
           settingexpertise_advanced}}},
        {{"Media detection", ZORV_TX("Media detection"),
          ZORV_TX("All settings about the automatic (radar) detection engine"), "", "IconRadar"},
         {{{"radar_heuristic", ZORV_TX("Heuristic detection"),
            ZORV_TX("Perform heuristic detection. Will download more media including some false positive."),
            "SettingCheckboxStyle", "IconHeuristic"},
           settingexpertise_advanced},
          {{"radar_minimum_size_mb", ZORV_TX("Download size"),
            ZORV_TX("Set the minimum downloaded size to be added to the list."), "SettingIntegerEditStyle",
            "IconMinimumSize"},
           settingexpertise_intermediate},
          {{"radar_mime_types_excluded", ZORV_TX("Mime types filter"),
            ZORV_TX("List of MIME types to be excluded for detection"), "SettingStringArrayEditStyle", "IconFilter"},
           settingexpertise_expert,
           datavalid_none,
           no_flags},
          {{"radar_headers_removed", ZORV_TX("Headers filter"),
            ZORV_TX("List of headers to be stripped when passing the media to the download engine"),
            "SettingStringArrayEditStyle", "IconFilter"},
           settingexpertise_expert,
           datavalid_none,
           no_flags},
          {{"radar_files_excluded", ZORV_TX("File extensions filter"),
            ZORV_TX("List of files extensions to be excluded for detection"), "SettingStringArrayEditStyle",
            "IconFilter"},
           settingexpertise_expert,
           datavalid_none,
           no_flags},
          {{"fragment_blacklist", ZORV_TX("Fragments blacklist"),
            ZORV_TX("Define regular expression or straight URL to exclude from the detection. Handle fragments (HLS) "
                    "streaming video"),
            "SettingStringArrayEditStyle", "IconFilter"},
           settingexpertise_expert,
           datavalid_none,
           no_flags},
          {{"ads_blacklist", ZORV_TX("Ads blacklist"),
            ZORV_TX("Define regular expression or straight URL of Ads provider that should not trigger addition to the "
                    "download list"),
            "SettingStringArrayEditStyle", "IconAdblock"},
           settingexpertise_advanced,
           datavalid_none,
           no_flags}}},
        {{"Conversion", ZORV_TX("Conversion"), ZORV_TX("All settings about the conversion engine"), "",
          "IconGroupConversion"},
         {{{"conversion_profile", ZORV_TX("Conversion profile"), ZORV_TX("What is the format you want as output"),
            "SettingComboChoiceStyle", "IconConversionProfile"},
           settingexpertise_intermediate},
          {{"audio_normalize", ZORV_TX("Audio level"),
            ZORV_TX("Dynamically boost or reduce audio level to a comfy value"), "SettingCheckboxStyle",
            "IconAudioNormalize"},
           settingexpertise_advanced}}},
        {{"Accessibility", ZORV_TX("Accessibility"), ZORV_TX("Accessibility settings"), "", "IconGroupAccessibility"},
         {{{"gui_scale", ZORV_TX("Visual scale"), "", "SettingFloatEditStyle", "IconVisualScale"},
           settingexpertise_basic},
          {{"gui_theme", ZORV_TX("Visual theme"), "", "SettingComboChoiceStyle", "IconVisualTheme"},
           settingexpertise_basic}}},
    };
    return groups;
}

/// One command-line option and the setting that it sets, or the option that it stands for.
struct TDeclaredOption {
    std::vector<std::string> options;
    EArgumentAction action = aact_store;
    std::int32_t nargs = 1;
    EArgumentValueType value_type = avt_string;
    const TTypeInfo* value_type_info = nullptr;
    std::string_view help;
    std::vector<std::string> choices;
    std::string_view metavar;
    std::string_view setting;
    std::string_view related;
    std::optional<TArgValueLimits> limits;
};

[[nodiscard]] std::vector<TDeclaredOption> declared_options() {
    const TTypeInfo* text = &type_info_of<std::string>();
    const TTypeInfo* texts = &type_info_of<std::vector<std::string>>();
    const TTypeInfo* boolean = &type_info_of<bool>();
    const TTypeInfo* count = &type_info_of<std::int32_t>();
    const TArgValueLimits runners{1, 32};
    return {
        {{"-lid", "--lang_id"},
         aact_store,
         1,
         avt_string,
         text,
         ZORV_TX(
             "use translation identified by its locale id and translator id (ex: \"en-US|public\" ,\"fr-FR|mytxid\")"),
         {},
         "",
         "lang_langid"},
        {{"-dm", "--download_mode"},
         aact_store,
         1,
         avt_int,
         &type_info_of<EDownloadMode>(),
         ZORV_TX("set download mode"),
         {"0 manual", "1 clipboard", "2 radar", "3 last"},
         "",
         "download_mode"},
        {{"-u", "--update_rule"},
         aact_store,
         1,
         avt_int,
         &type_info_of<TAutoUpdateRules>(),
         ZORV_TX("set search for update rule"),
         {"0 eachstart", "1 daily", "2 weekly", "3 monthly", "4 once_version", "5 never", "6 auto automatic"},
         "",
         "update_rule"},
        {{"-beta"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("search for beta version in update"),
         {},
         "",
         "search_beta"},
        {{"--allow_beta"},
         aact_store_true,
         0,
         avt_bool,
         nullptr,
         ZORV_TX("allow beta version for search rule"),
         {},
         "",
         "",
         "-beta"},
        {{"--deny_beta"},
         aact_store_false,
         0,
         avt_bool,
         nullptr,
         ZORV_TX("deny beta version for search rule"),
         {},
         "",
         "",
         "-beta"},
        {{"--probe_max"},
         aact_store,
         1,
         avt_int,
         count,
         ZORV_TX("maximum number of simultaneous probing"),
         {},
         "{1..32}",
         "probe_max",
         "",
         runners},
        {{"--download_max"},
         aact_store,
         1,
         avt_int,
         count,
         ZORV_TX("maximum number of simultaneous download"),
         {},
         "{1..32}",
         "download_max",
         "",
         runners},
        {{"--postproc_max"},
         aact_store,
         1,
         avt_int,
         count,
         ZORV_TX("maximum number of simultaneous postprocessing"),
         {},
         "{1..32}",
         "postprocess_max",
         "",
         runners},
        {{"--purge_finished"},
         aact_store_true,
         0,
         avt_none,
         nullptr,
         ZORV_TX("remove finished download task on shutdown"),
         {},
         "",
         "purge_finished"},
        {{"-skia"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("set the use of skia as graphic renderer"),
         {},
         "",
         "gui_allow_skia"},
        {{"-anim"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("set the animation in the user interface"),
         {},
         "",
         "gui_enable_anim"},
        {{"-o", "--target_folder"},
         aact_store,
         1,
         avt_rwfolder,
         text,
         ZORV_TX("set the target folder for the downloaded files"),
         {},
         "",
         "target_folder"},
        {{"-wf", "--working_folder"},
         aact_store,
         1,
         avt_rwfolder,
         text,
         ZORV_TX("set the working folder to receive temporary data and files"),
         {},
         "",
         "working_folder"},
        {{"-a", "--auto_download"},
         aact_store_true,
         0,
         avt_bool,
         boolean,
         ZORV_TX("automatically start downloading after information are available"),
         {},
         "",
         "autostart_download"},
        {{"-pp", "--playlist_policy"},
         aact_store,
         1,
         avt_int,
         &type_info_of<EPlaylistPolicy>(),
         ZORV_TX("set the policy with link containing playlist and video"),
         {"0 video", "1 playlist", "2 ask"},
         "",
         "prefer_playlist"},
        {{"-redo", "--redownload_policy"},
         aact_store,
         1,
         avt_int,
         &type_info_of<ERedownloadPolicy>(),
         ZORV_TX("set the policy when trying to download an already downloaded content"),
         {"0 never", "1 always", "2 ask"},
         "",
         "redownload_policy"},
        {{"-r", "--output_resolution"},
         aact_store,
         1,
         avt_int,
         &type_info_of<eTargetResolution>(),
         ZORV_TX("preset the output resolution"),
         {"0 best", "1 fullhd", "2 hd", "3 sd"},
         "",
         "target_resolution"},
        {{"-st", "--subtitle"},
         aact_extend,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("preset the subtitle(s) language(s) (list of iso lang code)"),
         {},
         "",
         "subtitle_languages"},
        {{"--ai_subtitle"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("include ai-generated subtitles if present"),
         {},
         "",
         "automatic_subtitles"},
        {{"--heuristic"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("perform heuristic detection in automatic mode"),
         {},
         "",
         "radar_heuristic"},
        {{"--mime_blacklist"},
         aact_append,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("list of mime types that should be ignored in autodetection mode"),
         {},
         "",
         "radar_mime_types_excluded"},
        {{"--header_blacklist"},
         aact_append,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("list of headers types that should be stripped in autodetection mode"),
         {},
         "",
         "radar_headers_removed"},
        {{"--file_blacklist"},
         aact_append,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("list of file name and or extension that should be ignored in autodetection mode"),
         {},
         "",
         "radar_files_excluded"},
        {{"--frag_blacklist"},
         aact_append,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("list of url (regular expression) of video fragments that should be ignored in autodetection mode"),
         {},
         "",
         "fragment_blacklist"},
        {{"--site_blacklist"},
         aact_append,
         nargs_any,
         avt_string,
         texts,
         ZORV_TX("list of site domain and or path that should be ignored in autodetection mode"),
         {},
         "",
         "ads_blacklist"},
        {{"-f", "--output_format"},
         aact_store,
         1,
         avt_int,
         &type_info_of<EConversionProfile>(),
         ZORV_TX("preset the targetted output format"),
         {"0 copy", "1 mp4", "2 mkv", "3 mov", "4 mp3"},
         "",
         "conversion_profile"},
        {{"--audio_norm"},
         aact_store,
         1,
         avt_bool,
         boolean,
         ZORV_TX("set the audio normalisation"),
         {},
         "",
         "audio_normalize"},
        {{"--scale"},
         aact_store,
         1,
         avt_float,
         &type_info_of<float>(),
         ZORV_TX("scale of the user interface"),
         {},
         "{0.5..4.0}",
         "gui_scale",
         "",
         TArgValueLimits{0.5, 4.0}},
        {{"--theme"},
         aact_store,
         1,
         avt_string,
         text,
         ZORV_TX("select user interface theme"),
         {"light", "dark"},
         "",
         "gui_theme"},
    };
}

IArgumentDescriptorRef add_option(const TDeclaredOption& option) {
    const std::shared_ptr<TArgumentParser> parser = get_argument_parser();
    // The parser is the process's own: a store built again in the same process binds its settings to the options
    // that the first build declared.
    if (IArgumentManagerRef declared; parser->FindOption(option.options.front(), declared)) {
        return declared;
    }
    IArgumentDescriptorRef descriptor =
        parser->AddArgument(option.options, option.action, option.nargs, option.value_type, option.value_type_info,
                            translate(option.help), option.choices, {}, {}, false, false, option.metavar);
    auto manager = std::dynamic_pointer_cast<IArgumentManager>(descriptor);
    if (manager != nullptr && !option.related.empty()) {
        manager->set_related(option.related);
    }
    if (manager != nullptr && option.limits) {
        manager->set_value_limits(*option.limits);
    }
    return descriptor;
}

void bind_option(const IAppSettingsRef& settings, const TDeclaredOption& option) {
    const IArgumentDescriptorRef descriptor = add_option(option);
    IAppSettingRef setting;
    if (!option.setting.empty() && settings->setting_find(option.setting, setting)) {
        setting->set_setting_arg(descriptor);
    }
}

void require_choices(const IAppSettingRef& setting) {
    IOptionChoicesRef choices;
    if (!setting->have_choices(choices)) {
        throw Exception(format_text("Missing choice in %s setting", setting->setting_name()));
    }
}

void set_limits(const IAppSettingRef& setting, const TValue& min, const TValue& max, std::string_view min_text,
                std::string_view max_text) {
    (void)setting->setting_preset()->preset_limits(min, max,
                                                   std::vector<std::string>{translate(min_text), translate(max_text)});
}

/// Style data whose texts are translated, by setting. "checkbox" is the check box of every check-box row.
[[nodiscard]] std::vector<std::pair<std::string_view, std::string_view>> localised_data_of(std::string_view name) {
    static const std::map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> table{
        {"lang_translator_id", {{"edit.TextPrompt", ZORV_TX("Enter your Translator ID")}}},
        {"gui_allow_skia", {{"checkbox.Text", ZORV_TX("Use Google's SKIA rendered")}}},
        {"gui_enable_anim", {{"checkbox.Text", ZORV_TX("Enable animated icons and progressbar")}}},
        {"search_beta", {{"checkbox.Text", ZORV_TX("Enable search of Beta build")}}},
        {"purge_finished", {{"checkbox.Text", ZORV_TX("Remove finished download on shutdown")}}},
        {"autostart_download", {{"checkbox.Text", ZORV_TX("Automatically start to download")}}},
        {"automatic_subtitles", {{"checkbox.Text", ZORV_TX("Search automatic (AI generated) subtitles")}}},
        {"prefer_download_speed", {{"checkbox.Text", ZORV_TX("Prefer download speed over video quality")}}},
        {"radar_heuristic", {{"checkbox.Text", ZORV_TX("Heuristic analysis")}}},
        {"audio_normalize", {{"checkbox.Text", ZORV_TX("Normalize audio")}}},
    };
    const auto found = table.find(name);
    return found != table.end() ? found->second : std::vector<std::pair<std::string_view, std::string_view>>{};
}

struct TChoiceLook {
    std::string_view title;
    std::string_view hint;
    std::string_view short_title;
};

/// Titles and hints of the members of the enumerated settings, by ordinal.
[[nodiscard]] std::vector<TChoiceLook> choice_looks_of(std::string_view name) {
    static const std::map<std::string_view, std::vector<TChoiceLook>> table{
        {"download_mode",
         {{ZORV_TX("Manual"), ZORV_TX("URL for media to download must be drag/dropped or entered manually")},
          {ZORV_TX("Clipboard"),
           ZORV_TX("Clipboard is analysed in the background to add automatically media to the download list")},
          {ZORV_TX("Radar"), ZORV_TX("Your browsing experience is analysed in the background to add automatically "
                                     "media to the download list")},
          {ZORV_TX("Latest mode"), ZORV_TX("The download mode start as the latest download mode used")}}},
        {"update_rule",
         {{ZORV_TX("each start"),
           ZORV_TX("Search for update each time the software start, prompt for installation (best)")},
          {ZORV_TX("daily"), ZORV_TX("Search for update once a day, prompt for installation")},
          {ZORV_TX("weekly"), ZORV_TX("Search for update once a week, prompt for installation")},
          {ZORV_TX("monthly"), ZORV_TX("Search for update once a month, prompt for installation")},
          {ZORV_TX("once a version"),
           ZORV_TX("Search for a new update once for each newly installed version, prompt for installation (not "
                   "recommended)")},
          {ZORV_TX("never"), ZORV_TX("Do not search for update. The software will not be automatically updated")},
          {ZORV_TX("automatic"), ZORV_TX("Search for update each time the software start, automatically start the "
                                         "installation without prompting")}}},
        {"prefer_playlist",
         {{ZORV_TX("Prefer video"), ZORV_TX("If a link contains both a playlist and a video, use the video link")},
          {ZORV_TX("Prefer playlist"),
           ZORV_TX("If a link contains both a playlist and a video, use the playlist link")},
          {ZORV_TX("Ask"), ZORV_TX("If a link contains both a playlist and a video, ask what to do")}}},
        {"redownload_policy",
         {{ZORV_TX("Never"), ZORV_TX("Do not re-download")},
          {ZORV_TX("Always"), ZORV_TX("Systematically re-download")},
          {ZORV_TX("Ask"), ZORV_TX("Ask what to do")}}},
        {"target_resolution",
         {{ZORV_TX("Best"), ZORV_TX("Select the best (biggest) resolution available in the source"), ZORV_TX("BEST")},
          {ZORV_TX("Full HD"), ZORV_TX("Full HD (1920x1080) resolution or lower"), ZORV_TX("FHD")},
          {ZORV_TX("HD 720p"), ZORV_TX("HD (1280×720) aka 720p resolution or lower"), ZORV_TX("HD")},
          {ZORV_TX("SD 480p"), ZORV_TX("SD (1024×480) aka 480p resolution or lower"), ZORV_TX("SD")}}},
        {"conversion_profile",
         {{ZORV_TX("copy (no changes)"), ZORV_TX("Copy the media as is, do not change its format"), ZORV_TX("copy")},
          {ZORV_TX("mp4 (the most compatible)"), ZORV_TX("Convert the media to MP4 format if needed and possible"),
           ZORV_TX("mp4")},
          {ZORV_TX("mkv (recent players)"), ZORV_TX("Convert the media to MKV or WEBM format if needed and possible"),
           ZORV_TX("mkv")},
          {ZORV_TX("mov (old players)"), ZORV_TX("Convert the media to MOV format if needed and possible"),
           ZORV_TX("mov")},
          {ZORV_TX("mp3 (audio only)"), ZORV_TX("Convert the media to MP3 audio, stripping all video if any"),
           ZORV_TX("mp3")}}},
    };
    const auto found = table.find(name);
    return found != table.end() ? found->second : std::vector<TChoiceLook>{};
}

[[nodiscard]] IAppSettingGuiAdapterRef choice_adapter(const IAppSettingRef& setting, std::string_view title,
                                                      std::string_view hint, std::string_view short_title = {}) {
    IAppSettingGuiAdapterRef adapter = new_gui_adapter(setting);
    adapter->set_title(title);
    adapter->set_hint(hint);
    adapter->set_short_title(short_title);
    return adapter;
}

void decorate_choices(const IAppSettingRef& setting) {
    const std::vector<TChoiceLook> looks = choice_looks_of(setting->setting_name());
    IOptionChoicesRef choices;
    if (looks.empty() || !setting->have_choices(choices)) {
        return;
    }
    for (const IOptionChoiceRef& choice : choices->list()) {
        const auto ordinal = static_cast<std::size_t>(choice->value_int64());
        choice->set_gui_adapter(ordinal < looks.size() ? choice_adapter(setting, looks[ordinal].title,
                                                                        looks[ordinal].hint, looks[ordinal].short_title)
                                                       : new_gui_adapter(setting));
    }
}

void attach_adapter(const IAppSettingRef& setting, const TDeclaredLook& look) {
    const IAppSettingGuiAdapterRef adapter = new_gui_adapter(setting);
    adapter->set_title(look.caption);
    adapter->set_hint(look.description.empty() ? std::string_view(setting->setting_help()) : look.description);
    adapter->set_select_style_lookup("SettingSelectSettingStyle");
    adapter->set_edit_style_lookup(look.style);
    for (const auto& [path, text] : localised_data_of(look.name)) {
        adapter->set_localised_style_data(path, text);
    }
    if (look.name == "lang_translator_id") {
        // The translators' page lies on the translation service: without one there is nothing to link to. The link
        // is the program's own command, so that the text to translate never holds an address.
        adapter->set_localised_style_data(
            "description.Text",
            load_service_config().has_translation_server()
                ? std::string_view(ZORV_TX("Set your <a href=\"translator\">Translator ID</a> to load "
                                           "your own software translation."))
                : std::string_view(ZORV_TX("Set your Translator ID to load your own software translation.")));
    }
    adapter->set_edit_style_data("SettingIcon.StyleLookup", TValue::from(std::string(look.icon)));
    setting->set_gui_adapter(adapter);
}

void decorate_setting(const IAppSettingsRef& settings, const IAppSettingGroupRef& group,
                      const TDeclaredSetting& declared) {
    IAppSettingRef setting;
    if (!settings->setting_find(declared.look.name, setting)) {
        return;
    }
    const std::string_view name = declared.look.name;
    setting->set_settings_expertise(declared.level);
    if (declared.validation) {
        setting->set_setting_validation(*declared.validation);
    }
    if (declared.flags) {
        setting->set_setting_flags(*declared.flags);
    }
    attach_adapter(setting, declared.look);
    (void)group->add_setting(setting);
    static const std::vector<std::string_view> enumerated{"download_mode",     "update_rule",
                                                          "prefer_playlist",   "redownload_policy",
                                                          "target_resolution", "conversion_profile"};
    if (std::find(enumerated.begin(), enumerated.end(), name) != enumerated.end()) {
        require_choices(setting);
        decorate_choices(setting);
    }
    if (name == "update_rule") {
        IOptionChoicesRef choices;
        (void)setting->have_choices(choices);
        std::vector<std::string> helps;
        helps.reserve(enum_members<TAutoUpdateRules>.size());
        for (const auto& [rule, rule_name] : enum_members<TAutoUpdateRules>) {
            helps.emplace_back(update_rule_help_text(rule));
        }
        (void)choices->init_help(helps);
    } else if (name == "download_mode") {
        IOptionChoicesRef choices;
        (void)setting->have_choices(choices);
        (void)choices->init_help(std::vector<std::string>{
            ZORV_TX("Manual download mode: drag/drop or copy/paste URL to initiate download"),
            ZORV_TX("Clipboard download mode: URL copied in the clipboard are analysed in the background to initiate "
                    "download"),
            ZORV_TX(
                "Radar download mode: All your browsing experience is analysed in the background to initiate download"),
            ZORV_TX("Latest mode: Use the latest download mode at the application shutdown")});
    } else if (name == "conversion_profile") {
        IOptionChoicesRef choices;
        (void)setting->have_choices(choices);
        (void)choices->init_help(
            std::vector<std::string>{ZORV_TX("Copy the media as is, do not change its format"),
                                     ZORV_TX("Convert the media to MP4 format if needed and possible"),
                                     ZORV_TX("Convert the media to MKV format if needed and possible"),
                                     ZORV_TX("Convert the media to MOV format if needed and possible"),
                                     ZORV_TX("Convert the media to MP3 audio, stripping all video if any")});
    } else if (name == "probe_max") {
        set_limits(setting, TValue::from(std::int32_t{1}), TValue::from(std::int32_t{32}),
                   ZORV_TX("One analysis can run at any time"),
                   ZORV_TX("Maximum of 32 analysis running simultaneously"));
    } else if (name == "download_max") {
        set_limits(setting, TValue::from(std::int32_t{1}), TValue::from(std::int32_t{32}),
                   ZORV_TX("One download can run at any time"),
                   ZORV_TX("Maximum of 32 download running simultaneously"));
    } else if (name == "postprocess_max") {
        set_limits(setting, TValue::from(std::int32_t{1}), TValue::from(std::int32_t{32}),
                   ZORV_TX("One conversion can run at any time"),
                   ZORV_TX("Maximum of 32 conversion running simultaneously"));
    } else if (name == "radar_minimum_size_mb") {
        set_limits(setting, TValue::from(std::int64_t{0}), TValue::from(std::int64_t{32768}),
                   ZORV_TX("No minimum size"), ZORV_TX("minimum of 32 Gb."));
    } else if (name == "gui_scale") {
        set_limits(setting, TValue::from(0.5), TValue::from(4.0),
                   ZORV_TX("Minimum scale (1/2x) for the user interface"),
                   ZORV_TX("Maximum scale for the user interface, 4x magnification"));
    } else if (name == "gui_theme") {
        // The names are stored, and shown as the choices' titles.
        const IOptionChoicesRef themes = setting->setting_preset()->build_choicelist(
            "theme_profile", std::vector<std::string>{ZORV_TX("dark"), ZORV_TX("light")},
            std::vector<std::string>{ZORV_TX("Visual theme with dark background and light text color"),
                                     ZORV_TX("Visual theme with light background and dark text color")});
        for (const IOptionChoiceRef& choice : themes->list()) {
            choice->set_gui_adapter(choice_adapter(setting, choice->choice_name(), choice->choice_help()));
        }
    } else if (name == "lang_langid") {
        IOptionChoiceRef def;
        const std::shared_ptr<IInternational> catalogue = get_international();
        ILocaleRef locale;
        using enum EIntlSearchCriteria;
        if (setting->setting_preset()->have_def(def) && catalogue != nullptr &&
            catalogue->find(def->value_string(), locale,
                            EIntlSearchCriterias{sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc})) {
            def->set_choice_locale(locale->language_code());
        }
    } else if (name == "subtitle_languages") {
        const std::shared_ptr<IInternational> catalogue = get_international();
        std::vector<ILocaleRef> locales;
        if (catalogue != nullptr) {
            ILocaleRef all = new_locale("all", 0);
            if (all != nullptr) {
                all->set_flags_id("un", "un");
                locales.push_back(all);
            }
            for (const ILocaleRef& each : catalogue->select_locales(EIntlSelectCriteria::select_distinct_lang, false)) {
                locales.push_back(each);
            }
        }
        const IOptionChoicesRef list = setting->setting_preset()->build_localelist("subtitle_languages", locales);
        if (!list->list().empty() && list->getchoice(0)->choice_name() == "all") {
            const IAppSettingGuiAdapterRef all = choice_adapter(
                setting, ZORV_TX("All available"),
                ZORV_TX("Select all subtitles available. <strong>Warning:</strong> This can mean a lot !"));
            all->set_image_index(0);
            list->getchoice(0)->set_gui_adapter(all);
        }
    } else if (name == "cookie_from_browser") {
        IOptionChoicesRef choices;
        if (!setting->have_choices(choices)) {
            choices = settings->choices_create("browser_list");
            choices
                ->new_choice_with_value("none", TValue::from(std::string()),
                                        translate("Do not use authentication data from browser"))
                ->set_gui_adapter(choice_adapter(setting, ZORV_TX("do not use"),
                                                 ZORV_TX("Do not use authentication data from browser")));
            std::vector<std::string> names{"none"};
            for (const auto& browser : ydl_interfaces::get_browser_list(false, false)) {
                if (std::find(names.begin(), names.end(), browser.browser_name) != names.end()) {
                    continue;
                }
                names.push_back(browser.browser_name);
                choices
                    ->new_choice_with_value(browser.browser_name, TValue::from(browser.browser_name),
                                            browser.display_hint)
                    ->set_gui_adapter(choice_adapter(setting, browser.display_name, browser.display_hint));
            }
            setting->setting_preset()->set_choicelist(choices, true);
            bind_option(settings, {{"--cookies_browser"},
                                   aact_store,
                                   1,
                                   avt_string,
                                   &type_info_of<std::string>(),
                                   ZORV_TX("use the cookies from browser"),
                                   names,
                                   "",
                                   "cookie_from_browser"});
        }
    }
}

}  // namespace

const TZorvDownloaderSettings& default_downloader_settings() {
    static const TZorvDownloaderSettings defaults = [] {
        TZorvDownloaderSettings made;
        made.radar_mime_types_excluded = {"text/css",
                                          "text/javascript",
                                          "application/javascript",
                                          "image/png",
                                          "image/webp",
                                          "image/svg",
                                          "image/x-icon",
                                          "image/vnd.microsoft.icon",
                                          "image/jpeg",
                                          "image/gif",
                                          "font/woff",
                                          "archive/zip",
                                          "video/mp2t",
                                          "application/x-chrome-extension",
                                          "application/x-protobuf"};
        made.radar_headers_removed = {"If-None-Match",       "If-Modified-Since", "If-Match",
                                      "If-Unmodified-Since", "If-Range",          "sec-ch-ua"};
        made.radar_files_excluded = {"html", "php", "json", "js", "ts", "ico", "txt", "ttf", "mpd", "m3u8"};
        made.fragment_blacklist = {R"(\.googlevideo\.com/videoplayback)",
                                   R"(//video[^/]*\.fbcdn\.net/v)",
                                   R"(\.hls\.ttvnw\.net/v\d+/segment)",
                                   R"(//scontent[^/]*\.fbcdn\.net/v)",
                                   R"(\.akamaized\.net/.*/segment-\d+\.)",
                                   R"(//[^/]+\.google\.com/)",
                                   R"(//[^/]+\.tiktok\.com/)",
                                   R"(//[^/]+\.[^/.]+\.doubleclick\.net/)",
                                   R"(nflxvideo)",
                                   R"(//[^/]+\.dzcdn\.net/)"};
        made.ads_blacklist.assign(std::begin(ads_hosts), std::end(ads_hosts));
        return made;
    }();
    return defaults;
}

void declare_downloader_settings(const IAppSettingsRef& settings, std::int32_t& revision) {
    revision = 1;
    (void)settings->add_record("", type_info_of<TZorvDownloaderSettings>(), &default_downloader_settings(), {});
    (void)add_option({{"--disable_skia"},
                      aact_store_false,
                      0,
                      avt_none,
                      nullptr,
                      ZORV_TX("disable skia renderer"),
                      {},
                      "",
                      "",
                      "-skia"});
    (void)add_option({{"--disable_anim"},
                      aact_store_false,
                      0,
                      avt_none,
                      nullptr,
                      ZORV_TX("disable animation"),
                      {},
                      "",
                      "",
                      "-anim"});
    for (const TDeclaredGroup& declared : declared_groups()) {
        const IAppSettingGroupRef group = settings->group_create(declared.look.name);
        const IAppSettingGuiAdapterRef row = new_gui_adapter(nullptr);
        row->set_title(declared.look.caption);
        row->set_hint(declared.look.description);
        row->set_select_style_lookup("SettingSelectGroupStyle");
        row->set_edit_style_lookup("SettingAppEditGroupStyle");
        row->set_edit_style_data("SettingIcon.StyleLookup", TValue::from(std::string(declared.look.icon)));
        group->set_gui_adapter(row);
        group->set_group_help(row->hint());
        for (const TDeclaredSetting& each : declared.settings) {
            decorate_setting(settings, group, each);
        }
    }
    for (const TDeclaredOption& option : declared_options()) {
        bind_option(settings, option);
    }
    const std::shared_ptr<TArgumentParser> parser = get_argument_parser();
    // Declared with its setting, once the browsers are known, the browsers' option stands in its place of the list.
    (void)parser->MoveOptionBefore("--cookies_browser", "-redo");
    if (std::ranges::none_of(parser->GetPositionals(),
                             [](const IArgumentManagerRef& each) { return each->name() == "urls"; })) {
        (void)parser->AddArgument("urls", aact_extend, nargs_any, avt_string, &type_info_of<std::vector<std::string>>(),
                                  "Url(s) to be added to the download list");
    }
    parser->ParseCommandLine();
    IArgumentManagerRef lang;
    if (parser->IsArgumentPresent("--lang_id", lang)) {
        const std::string value = lang->ValueAsString();
        if (value.find('|') == std::string::npos) {
            lang->ValueSet(TValue::from(value + "|public"));
        }
    }
}

bool init_settings() {
    const IAppSettingsRef settings = get_app_settings();
    settings->build_settings(settings_path, declare_downloader_settings);
    const bool loaded = settings->wait_settings_loaded(10'000);
    settings->start_lazy_save();
    return loaded;
}

void close_settings() {
    const IAppSettingsRef settings = get_app_settings();
    // The windows are gone: a last save that fails has no one left to tell.
    settings->set_save_failure_handler(nullptr);
    (void)settings->stop_lazy_save();
    settings->clear();
}

}  // namespace zorv
