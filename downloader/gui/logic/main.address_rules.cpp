#include "downloader/gui/logic/main.address_rules.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/driver/ydl_wrapper.postprocess.hpp"
#include "downloader/gui/logic/url_regex.hpp"

namespace zorv {

namespace {

constexpr std::string_view blanks = " \t\r\n\f\v";

eTargetResolution one_lower(eTargetResolution preset) {
    switch (preset) {
        case eTargetResolution::video_best:
            return eTargetResolution::video_fhd;
        case eTargetResolution::video_fhd:
            return eTargetResolution::video_hd;
        default:
            return eTargetResolution::video_sd;
    }
}

constexpr etarget_container container_of(EConversionProfile profile) {
    switch (profile) {
        case EConversionProfile::mp4:
            return etarget_container::tgc_mp4;
        case EConversionProfile::mkv:
            return etarget_container::tgc_mkv;
        case EConversionProfile::mov:
            return etarget_container::tgc_mov;
        case EConversionProfile::mp3:
            return etarget_container::tgc_mp3;
        case EConversionProfile::copy:
            break;
    }
    return etarget_container::tgc_remux;
}

std::shared_ptr<Ivideo_downloader> find_job(const IDownloadRepository& repository, std::string_view hash) {
    for (const auto& job : repository.jobs()) {
        if (job->url_hash() == hash) {
            return job;
        }
    }
    return nullptr;
}

bool final_file_is_there(const std::shared_ptr<Ivideo_downloader>& job) {
    TProgressBloc progress = job->progress();
    return progress.have_final_file();
}

/// A download that ended with its file: done, or taken back from an earlier run after its file went, which brings it
/// back stopped with the path that the file had.
bool finished(const std::shared_ptr<Ivideo_downloader>& job) {
    const eydl_state state = job->state();
    if (state == eydl_state::yst_done) {
        return true;
    }
    if (is_active_state(state) || is_queued_state(state) || state == eydl_state::yst_finishing) {
        return false;
    }
    return !job->is_playlist() && !job->progress().final_fqpath.empty();
}

/// A playlist is finished when each of its entries is.
bool playlist_finished(const std::vector<std::shared_ptr<Ivideo_downloader>>& entries) {
    return !entries.empty() && std::ranges::all_of(entries, finished);
}

bool result_is_there(const std::shared_ptr<Ivideo_downloader>& job) {
    return job->state() == eydl_state::yst_done && final_file_is_there(job);
}

}  // namespace

std::string TAddressRules::free_row_name(std::string_view title, const std::shared_ptr<Ivideo_downloader>& job) const {
    // Two media of one page, or one page over HTTP and HTTPS, share its title: the later row numbers its name, as a
    // free name beside an existing file is numbered, so that its file never meets the other row's.
    std::set<std::string, std::less<>> taken;
    for (const auto& other : repository_->jobs()) {
        if (other != job) {
            taken.insert(other->progress().final_name);
        }
    }
    std::string name(title);
    for (int number = 1; !name.empty() && taken.contains(name); ++number) {
        name = std::string(title) + "(" + std::to_string(number) + ")";
    }
    return name;
}

std::optional<std::string> normalise_address(std::string_view text, std::string* refusal) {
    const std::string_view trimmed = trim(text, blanks);
    std::string address(trimmed);
    if (address.find("://") == std::string::npos) {
        address = "https://" + address;
    }
    const auto parts = url_regex::match_url(address);
    if (!parts || parts->hostname.find('.') == std::string::npos) {
        if (refusal != nullptr) {
            *refusal = translate_fmt("\"%s\" ignored: it's not a valid link", std::string(trimmed));
        }
        return std::nullopt;
    }
    return address;
}

std::vector<std::string> split_addresses(std::string_view text) {
    return split_copy(text, blanks, EmptyPieces::drop);
}

std::optional<std::string> preset_selection(const Tydl_meta_information& info,
                                            const TZorvDownloaderSettings& settings) {
    if (info.streams.empty()) {
        return std::nullopt;
    }
    const eTargetResolution preset =
        settings.prefer_download_speed ? one_lower(settings.target_resolution) : settings.target_resolution;
    std::vector<Tydl_stream_spec> chosen;
    if (!info.GetStreamPreset(preset, chosen) || chosen.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    ids.reserve(chosen.size());
    for (const Tydl_stream_spec& stream : chosen) {
        ids.push_back(stream.format_id);
    }
    return join(ids, "+");
}

TConvertBloc conversion_from_settings(const TZorvDownloaderSettings& settings) {
    TConvertBloc conversion;
    (void)conversion.set_target(container_of(settings.conversion_profile));
    if (settings.audio_normalize) {
        conversion.audio_loudness = std::string(loudness_filter);
    }
    return conversion;
}

std::string subtitles_from_settings(const TZorvDownloaderSettings& settings) {
    return join(settings.subtitle_languages, ",");
}

TAddressRules::TAddressRules(std::shared_ptr<IDownloadRepository> repository, IAddressRulesHost& host)
    : repository_(std::move(repository)), host_(host) {}

TAddResult TAddressRules::refuse(std::string text, erequest_origin origin, EAddOutcome outcome) {
    host_.report(text, origin);
    return {outcome, nullptr, std::move(text)};
}

TAddResult TAddressRules::analyse_url(std::string_view url, erequest_origin origin, std::string_view content_type,
                                      const THeaderPairs& headers, const std::optional<TCredential>& credential,
                                      std::string_view page_title, std::string_view stream_identity) {
    (void)content_type;  // the engine finds the type itself; the radar passes it for its own filter only
    std::string refusal;
    const auto address = normalise_address(url, &refusal);
    if (!address) {
        return refuse(std::move(refusal), origin);
    }
    TFullRequest request;
    request.init(*address, headers, 0);
    request.origin = origin;
    request.credential = credential ? *credential : repository_->match_credential(*address);
    request.stream_identity = stream_identity;
    if (const auto existing = find_job(*repository_, request.build_url_hash())) {
        return handle_existing(existing, origin, *address);
    }

    bool playlist = false;
    if (is_playlist_url_with_video(*address)) {
        const auto wanted = want_playlist(*address, host_.settings().prefer_playlist);
        if (!wanted) {
            return {EAddOutcome::cancelled, nullptr, {}};
        }
        playlist = *wanted;
    }

    bool created = false;
    const auto job = repository_->create_downloader(request, created);
    if (!job) {
        return refuse(translate_fmt("\"%s\" ignored: it's not a valid link", *address), origin);
    }
    if (!created) {
        return handle_existing(job, origin, *address);
    }
    if (origin == erequest_origin::request_origin_radar) {
        const std::string title = free_row_name(trim(page_title, blanks), job);
        radar_names_[job->url_hash()] =
            title.empty() ? translate_fmt("Autodetected download #%d", ++radar_count_) : title;
        if (!title.empty()) {
            (void)job->set_final_name(title);
        }
    }
    apply_new_job_options(job);
    if (playlist) {
        (void)job->set_extra_params({"--yes-playlist"});
    }
    (void)job->fetch_info();
    return {EAddOutcome::added, job, {}};
}

std::vector<TAddResult> TAddressRules::analyse_text(std::string_view text, erequest_origin origin) {
    std::vector<TAddResult> results;
    for (const std::string& piece : split_addresses(text)) {
        results.push_back(analyse_url(piece, origin));
    }
    return results;
}

TAddResult TAddressRules::handle_existing(const std::shared_ptr<Ivideo_downloader>& job, erequest_origin origin,
                                          std::string_view address) {
    host_.select_job(job);
    if (origin == erequest_origin::request_origin_user) {
        if (job->is_playlist()) {
            if (auto result = run_entries_again(job)) {
                return *result;
            }
        } else if (finished(job) && (!result_is_there(job) || want_again(job, host_.settings().redownload_policy))) {
            return restart(job);
        }
    }
    // The radar's log names what was found again, without its query, which may hold the site's signature; the
    // clipboard's text is never logged.
    std::string text = translate("Already added ...");
    if (origin == erequest_origin::request_origin_radar) {
        text += " " + url_regex::strip_query(address);
    }
    TAddResult result = refuse(std::move(text), origin, EAddOutcome::duplicate);
    result.job = job;
    return result;
}

bool TAddressRules::want_again(const std::shared_ptr<Ivideo_downloader>& job, ERedownloadPolicy policy) {
    switch (policy) {
        case ERedownloadPolicy::never:
            return false;
        case ERedownloadPolicy::always:
            return true;
        case ERedownloadPolicy::ask:
            break;
    }
    const auto answer = host_.ask_redownload(job);
    if (!answer) {
        return false;
    }
    if (answer->remember) {
        host_.remember_redownload_policy(answer->again ? ERedownloadPolicy::always : ERedownloadPolicy::never);
    }
    return answer->again;
}

std::optional<TAddResult> TAddressRules::run_entries_again(const std::shared_ptr<Ivideo_downloader>& playlist) {
    const std::vector<std::shared_ptr<Ivideo_downloader>> entries = playlist->children();
    if (entries.empty() && playlist->state() == eydl_state::yst_done) {
        return restart(playlist);  // every entry was removed: the playlist is wanted anew
    }
    if (!playlist_finished(entries)) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Ivideo_downloader>> gone;
    std::ranges::copy_if(entries, std::back_inserter(gone), [](const auto& entry) { return !result_is_there(entry); });
    // One answer for the whole playlist: again, and the playlist runs afresh, entries that it gained included.
    if (gone.size() < entries.size() && want_again(playlist, host_.settings().redownload_policy)) {
        return restart(playlist);
    }
    if (gone.empty()) {
        return std::nullopt;
    }
    for (const auto& entry : gone) {
        if (!renew(entry)) {
            return refuse(translate_fmt("\"%s\" ignored: it's not a valid link", entry->full_request().url),
                          erequest_origin::request_origin_user);
        }
    }
    host_.select_job(playlist);
    return TAddResult{EAddOutcome::restarted, playlist, {}};
}

std::shared_ptr<Ivideo_downloader> TAddressRules::renew(const std::shared_ptr<Ivideo_downloader>& job) {
    host_.job_removed(job);
    forget(job);
    const auto again = repository_->renew(job);
    if (again) {
        (void)again->set_user_wanted(true);
        (void)again->fetch_info();
    }
    return again;
}

TAddResult TAddressRules::restart(const std::shared_ptr<Ivideo_downloader>& job) {
    const TFullRequest request = job->full_request();
    const auto again = renew(job);
    if (!again) {
        return refuse(translate_fmt("\"%s\" ignored: it's not a valid link", request.url), request.origin);
    }
    host_.select_job(again);
    return {EAddOutcome::restarted, again, {}};
}

std::optional<bool> TAddressRules::want_playlist(std::string_view url, EPlaylistPolicy policy) {
    switch (policy) {
        case EPlaylistPolicy::prefer_video:
            return false;
        case EPlaylistPolicy::prefer_playlist:
            return true;
        case EPlaylistPolicy::ask:
            break;
    }
    const auto answer = host_.ask_playlist(url);
    if (!answer) {
        return std::nullopt;
    }
    if (answer->remember) {
        host_.remember_playlist_policy(answer->playlist ? EPlaylistPolicy::prefer_playlist
                                                        : EPlaylistPolicy::prefer_video);
    }
    return answer->playlist;
}

void TAddressRules::apply_new_job_options(const std::shared_ptr<Ivideo_downloader>& job) {
    const TZorvDownloaderSettings settings = host_.settings();
    (void)job->set_conversion(conversion_from_settings(settings));
    (void)job->set_subtitles_wanted(subtitles_from_settings(settings));
    (void)job->set_user_wanted(true);
}

void TAddressRules::forget(const std::shared_ptr<Ivideo_downloader>& job) {
    informed_.erase(job->url_hash());
    radar_names_.erase(job->url_hash());
}

void TAddressRules::mark_reloaded(const std::shared_ptr<Ivideo_downloader>& job) {
    informed_[job->url_hash()] = true;
}

void TAddressRules::apply_information(const std::shared_ptr<Ivideo_downloader>& job) {
    const auto [where, first] = informed_.try_emplace(job->url_hash(), false);
    if (!first) {
        return;
    }
    const TZorvDownloaderSettings settings = host_.settings();
    const Tydl_meta_information info = job->media_info();
    if (!info.is_playlist()) {
        std::optional<std::string> selection;
        if (settings.conversion_profile == EConversionProfile::mp3) {
            const Tydl_stream_spec audio = info.GetBestAudioStream();
            if (!audio.format_id.empty()) {
                selection = audio.format_id;
            }
        }
        if (!selection) {
            selection = preset_selection(info, settings);
        }
        if (selection) {
            (void)job->set_user_format(*selection);
        }
    }
    if (settings.autostart_download) {
        (void)job->start();
    }
}

std::string TAddressRules::display_name(const std::shared_ptr<Ivideo_downloader>& job) const {
    const auto radar = radar_names_.find(job->url_hash());
    std::string radar_name;
    if (radar != radar_names_.end()) {
        radar_name = radar->second;
    } else if (job->full_request().from_radar()) {
        // A find of an earlier run: its page's title went into its stored file name.
        radar_name = job->progress().final_name;
    }
    if (!radar_name.empty()) {
        const Tydl_meta_information info = job->media_info();
        // The generic extractor makes a title up from the file name when a page gives none (its id is that name
        // too); a page's own title is the page's, also for that extractor.
        const bool own_title =
            !info.title.empty() && !info.extractor.empty() && (info.extractor != "generic" || info.title != info.id);
        if (!own_title) {
            return radar_name;
        }
    }
    std::string name = job->final_video_name();
    if (name.empty()) {
        name = job->media_info().title;
    }
    return name.empty() ? job->full_request().url : name;
}

}  // namespace zorv
