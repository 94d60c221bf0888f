#include "downloader/engine/model/ydl_interfaces.subtitles.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "downloader/engine/model/ydl_interfaces.request.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv {

bool TSubtitleFile::is_expired() const {
    return expiration_ts > 0 && ydl::unix_now() > expiration_ts;
}

bool TSubtitleFile::is_available() const {
    if (expiration_ts <= 0 || (is_online() && !is_expired())) {
        return true;
    }
    // An error page saved in place of the subtitle begins as HTML or JSON.
    std::string head;
    (void)read_file_raw(fq_path, head, 128);
    return head.size() > 4 && head.front() != '<' && head.front() != '{';
}

eydl_subtitle_state TSubtitleFile::subtitle_state() const {
    using enum eydl_subtitle_state;
    if (is_available()) {
        return is_online() ? ysubs_online : ysubs_available;
    }
    return download_res == 0 ? ysubs_online : download_res == 1 ? ysubs_downloading : ysubs_unavailable;
}

bool TSubtitleFile::match_id(std::string_view id, bool search_alias) const {
    std::string_view key = trim(id);
    if (is_automatic) {
        if (!starts_with_nocase(key, "auto-")) {
            return false;
        }
        key = trim(key.substr(5));
    }
    if (key.empty()) {
        return false;
    }
    if (unicode_equals_nocase(key, lang_code)) {
        return true;
    }
    if (!search_alias) {
        return false;
    }
    // The aliases are compared with the key, so that "auto-English" finds an automatic English caption.
    if (lang_code == "qsm") {
        return unicode_equals_nocase(key, "deaf") || unicode_equals_nocase(key, translate("deaf"));
    }
    const std::shared_ptr<IInternational> catalogue = get_international();
    ILocaleRef locale;
    using enum EIntlSearchCriteria;
    if (catalogue == nullptr ||
        !catalogue->find(lang_code, locale, {sc_lang_code, sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_youtube}) ||
        locale == nullptr) {
        return false;
    }
    for (const std::string& alias : {locale->iso639_1_lang_code(), locale->iso639_2_lang_code(), locale->lang_eng(),
                                     locale->lang_usr(), locale->lang_loc()}) {
        if (!alias.empty() && unicode_equals_nocase(key, alias)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> TSubtitleFile::all_infos(int pad_length) const {
    const std::string pad(static_cast<std::size_t>(std::max(pad_length, 0)), ' ');
    return {pad + "automatic  : " + std::string(ydl::bool_text(is_automatic)),
            pad + "selected   : " + std::string(ydl::bool_text(is_selected)),
            pad + fmt::format("expiration : {}", expiration_ts),
            pad + "expired    : " + std::string(ydl::bool_text(is_expired())),
            pad + "url        : " + sub_url,
            pad + "fq_path    : " + fq_path,
            pad + "bare_name  : " + bare_name,
            pad + "lang_code  : " + lang_code,
            pad + "extension  : " + extension,
            pad + fmt::format("http resp  : {}", download_res),
            pad + "extra info : " + extra_info};
}

void TSubtitleFile::json_write(JsonObject& object) const {
    object["fq_path"] = fq_path;
    object["url"] = sub_url;
    object["bare_name"] = bare_name;
    object["lang_code"] = lang_code;
    object["extension"] = extension;
    object["automatic"] = is_automatic;
    object["selected"] = is_selected;
    object["expiration"] = expiration_ts;
    object["download_res"] = download_res;
    object["extra_info"] = extra_info;
}

void TSubtitleFile::json_read(JsonView object) {
    fq_path = object["fq_path"].text();
    sub_url = object["url"].text();
    bare_name = object["bare_name"].text();
    lang_code = object["lang_code"].text();
    extension = object["extension"].text();
    is_automatic = object["automatic"].boolean();
    is_selected = object["selected"].boolean();
    expiration_ts = object["expiration"].integer();
    download_res = object["download_res"].int32();
    extra_info = object["extra_info"].text();
}

// ---- The job's list of tracks ----

bool TProgressBloc::subtitle_add(const TSubtitleFile& sub) {
    const auto found = std::find_if(subtitles.begin(), subtitles.end(),
                                    [&sub](const TSubtitleFile& item) { return item.sub_url == sub.sub_url; });
    if (found != subtitles.end()) {
        *found = sub;
        return false;
    }
    subtitles.push_back(sub);
    return true;
}

bool TProgressBloc::subtitle_find(TSubtitleFile& sub, bool or_add) {
    const auto found = std::find_if(subtitles.begin(), subtitles.end(),
                                    [&sub](const TSubtitleFile& item) { return item.sub_url == sub.sub_url; });
    if (found != subtitles.end()) {
        sub = *found;
        return true;
    }
    if (or_add) {
        subtitles.push_back(sub);
    }
    return false;
}

bool TProgressBloc::subtitle_select(std::string_view id, TSubtitleFile& sub) const {
    const auto found = std::find_if(subtitles.begin(), subtitles.end(),
                                    [id](const TSubtitleFile& item) { return item.match_id(id, true); });
    if (found == subtitles.end()) {
        return false;
    }
    sub = *found;
    return true;
}

std::vector<TSubtitleFile> TProgressBloc::subtitle_list_available(bool all) const {
    std::vector<TSubtitleFile> result;
    std::copy_if(subtitles.begin(), subtitles.end(), std::back_inserter(result),
                 [all](const TSubtitleFile& item) { return (all || item.is_selected) && item.is_available(); });
    return result;
}

std::int32_t TProgressBloc::subtitle_count_available(bool all) const {
    return static_cast<std::int32_t>(subtitle_list_available(all).size());
}

bool TProgressBloc::clear_subtitle_selection() {
    bool any = false;
    for (TSubtitleFile& item : subtitles) {
        any = any || item.is_selected;
        item.is_selected = false;
    }
    return any;
}

}  // namespace zorv
