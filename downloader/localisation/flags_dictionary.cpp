#include "downloader/localisation/flags_dictionary.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/net/network.http_client.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

constexpr std::pair<std::string_view, std::string_view> package_names[] = {
    {"un", "_united_nations"}, {"basque", "_basque"},      {"lesotho", "ls"},   {"sorbian", "de"}, {"nunavut", "ca"},
    {"mohawk", "ca"},          {"mapuche", "cl"},          {"maori", "nz"},     {"breton", "fr"},  {"occitan", "fr"},
    {"corse", "fr"},           {"alsacien", "fr"},         {"punjab", "in"},    {"gujarat", "in"}, {"odisha", "in"},
    {"tamil_nadu", "in"},      {"andhra_pradesh", "in"},   {"karnataka", "in"}, {"kerala", "in"},  {"assam", "in"},
    {"maharashtra", "in"},     {"himachal_pradesh", "in"}, {"zh", "cn"},
};

constexpr std::string_view hourglass_svg =
    R"(<?xml version="1.0" encoding="utf-8"?><svg fill="#000000" width="800px" height="800px" viewBox="0 0 24 24" )"
    R"(xmlns="http://www.w3.org/2000/svg"><path d="M6 2h12v6l-4 4 4 4v6H6v-6l4-4-4-4V2zm2 2v3.2l4 4 4-4V4H8zm4 )"
    R"(8.8-4 4V20h8v-3.2l-4-4z"/></svg>)";
constexpr std::string_view broken_link_svg =
    R"(<?xml version="1.0" encoding="utf-8"?><svg width="800px" height="800px" viewBox="0 0 1024 1024" )"
    R"(class="icon" version="1.1" xmlns="http://www.w3.org/2000/svg"><path d="M300 380l-120 120a120 120 0 0 0 )"
    R"(170 170l120-120-60-60-120 120a35 35 0 0 1-50-50l120-120zM724 644l120-120a120 120 0 0 0-170-170L554 474l60 )"
    R"(60 120-120a35 35 0 0 1 50 50L664 584z" fill="#1976D2"/><path d="M420 260l30 90-40 14-30-90zM604 764l-30-90 )"
    R"(40-14 30 90zM260 420l90 30-14 40-90-30zM764 604l-90-30 14-40 90 30z" fill="#00BCD4"/></svg>)";

std::optional<std::string> read_svg_file(const std::string& path) {
    if (!file_exists(path)) {
        return std::nullopt;
    }
    return read_text_file(path);
}

}  // namespace

std::string flag_package_name(std::string_view id) {
    const auto found = std::find_if(std::begin(package_names), std::end(package_names),
                                    [id](const auto& entry) { return entry.first == id; });
    return found != std::end(package_names) ? std::string(found->second) : std::string(id);
}

bool is_valid_flag_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
    });
}

TFlagImage::TFlagImage(std::weak_ptr<TFlagImageDictionary> parent, std::string id)
    : fparent(std::move(parent)), fid(std::move(id)) {}

TFlagImage::~TFlagImage() = default;  // the worker is asked to stop and joined

std::string TFlagImage::url() const {
    const auto parent = fparent.lock();
    const std::string base = parent ? parent->flags_url() : std::string();
    return base.empty() ? std::string() : base + "/" + fid + ".svg";
}

std::string TFlagImage::local_path() const {
    const auto parent = fparent.lock();
    return path_combine(parent ? parent->local_path() : std::string(), fid + ".svg");
}

std::string TFlagImage::svg_source() const {
    eFlagImageState state;
    std::string source;
    {
        const std::shared_lock lock(Fmrew);
        state = freq_state;
        source = fsvg_source;
    }
    if (state == eFlagImageState::available && !source.empty()) {
        return source;
    }
    const auto parent = fparent.lock();
    return parent ? parent->default_svg(state) : std::string();
}

eFlagImageState TFlagImage::state() const {
    const std::shared_lock lock(Fmrew);
    return freq_state;
}

void TFlagImage::register_notify(const IFlagImageNotifyClientRef& client, std::int64_t tag, bool once) {
    const std::unique_lock lock(Fmrew);
    const auto found = std::find_if(fnotifs.begin(), fnotifs.end(),
                                    [&client](const TFlagImageNotifyClient& entry) { return entry.client == client; });
    if (found != fnotifs.end()) {
        found->tag = tag;
        found->once = once;
    } else {
        fnotifs.push_back({client, tag, once});
    }
}

std::optional<std::string> TFlagImage::read_cached() const {
    if (auto cached = read_svg_file(local_path())) {
        return cached;
    }
    const auto parent = fparent.lock();
    if (!parent || parent->package_path().empty()) {
        return std::nullopt;
    }
    return read_svg_file(path_combine(parent->package_path(), flag_package_name(fid) + ".svg"));
}

bool TFlagImage::load_from_cache() {
    const auto text = read_cached();
    if (!text) {
        return false;
    }
    const bool valid = text->find("<svg") != std::string::npos;
    {
        const std::unique_lock lock(Fmrew);
        fsvg_source = *text;
    }
    set_state(valid ? eFlagImageState::available : eFlagImageState::unavailable);
    return valid;
}

void TFlagImage::obtain(std::stop_token stop) {
    if (const auto text = read_cached()) {
        const bool valid = text->find("<svg") != std::string::npos;
        if (valid) {
            const std::unique_lock lock(Fmrew);
            fsvg_source = *text;
        } else {
            (void)std::remove(local_path().c_str());
        }
        set_state(valid ? eFlagImageState::available : eFlagImageState::unavailable);
        return;
    }
    const std::string address = url();
    if (address.empty()) {
        set_state(eFlagImageState::unavailable);
        return;
    }
    HttpRequest request;
    request.url = address;
    request.connect_timeout = std::chrono::seconds(15);
    request.stall_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(15);
    request.stop = std::move(stop);
    const HttpResponse response = http_perform(request);
    if (!response.complete() || response.status < 200 || response.status > 299 ||
        response.body.find("<svg") == std::string::npos) {
        set_state(eFlagImageState::unavailable);
        return;
    }
    const std::string path = local_path();
    // A picture that cannot be kept in the cache is still shown: the image never stays fetching.
    if (force_file_directory(path)) {
        (void)replace_file(path, bytes_of(response.body), 0644);
    }
    {
        const std::unique_lock lock(Fmrew);
        fsvg_source = response.body;
    }
    set_state(eFlagImageState::available);
}

void TFlagImage::start_load() {
    if (url().empty()) {
        // Nothing to fetch: the picture is read here, or the image is unavailable at once.
        if (!load_from_cache() && state() != eFlagImageState::available) {
            set_state(eFlagImageState::unavailable);
        }
        return;
    }
    std::jthread former;
    {
        const std::unique_lock lock(Fmrew);
        if (freq_state == eFlagImageState::fetching) {
            return;
        }
        if (freq_state != eFlagImageState::available) {
            freq_state = eFlagImageState::fetching;
        }
        former = std::move(fworker);
    }
    if (former.joinable()) {
        former.join();  // a reload of an available picture: the last one has ended its notices
    }
    std::jthread worker([this](std::stop_token stop) { obtain(std::move(stop)); });
    const std::unique_lock lock(Fmrew);
    fworker = std::move(worker);
}

void TFlagImage::wait() {
    std::jthread worker;
    {
        const std::unique_lock lock(Fmrew);
        worker = std::move(fworker);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

void TFlagImage::set_state(eFlagImageState value) {
    std::vector<TFlagImageNotifyClient> taken;
    {
        const std::unique_lock lock(Fmrew);
        taken.swap(fnotifs);
        freq_state = value;
    }
    std::vector<TFlagImageNotifyClient> kept;
    const bool final_state = value == eFlagImageState::available || value == eFlagImageState::unavailable;
    const IFlagImage self = shared_from_this();
    std::size_t done = 0;
    try {
        for (; done < taken.size(); ++done) {
            TFlagImageNotifyClient& entry = taken[done];
            entry.client->flag_notify(self, static_cast<std::int32_t>(entry.tag), entry.once);
            if (!(entry.once && final_state)) {
                kept.push_back(entry);
            }
        }
    } catch (const EAbort&) {
        kept.insert(kept.end(), taken.begin() + static_cast<std::ptrdiff_t>(done), taken.end());
    }
    {
        const std::unique_lock lock(Fmrew);
        kept.insert(kept.end(), fnotifs.begin(), fnotifs.end());
        fnotifs.swap(kept);
    }
    if (final_state) {
        if (const auto parent = fparent.lock()) {
            parent->relay(self);
        }
    }
}

TFlagImageDictionary::TFlagImageDictionary() {
    Fdefault_svg[static_cast<std::size_t>(eFlagImageState::fetching)] = hourglass_svg;
    Fdefault_svg[static_cast<std::size_t>(eFlagImageState::unavailable)] = broken_link_svg;
}

std::string TFlagImageDictionary::flags_url() const {
    const std::shared_lock lock(fmrew);
    return fFlags_url;
}

void TFlagImageDictionary::set_flags_url(std::string url) {
    const std::unique_lock lock(fmrew);
    fFlags_url = std::move(url);
}

std::string TFlagImageDictionary::local_path() const {
    const std::shared_lock lock(fmrew);
    return expand_path_variables(flocal_path);
}

void TFlagImageDictionary::set_local_path(std::string path) {
    const std::unique_lock lock(fmrew);
    flocal_path = std::move(path);
}

std::string TFlagImageDictionary::package_path() const {
    const std::shared_lock lock(fmrew);
    return fpackage_path;
}

void TFlagImageDictionary::set_package_path(std::string path) {
    const std::unique_lock lock(fmrew);
    fpackage_path = std::move(path);
}

std::string TFlagImageDictionary::default_svg(eFlagImageState state) const {
    const std::shared_lock lock(fmrew);
    return Fdefault_svg[static_cast<std::size_t>(state)];
}

void TFlagImageDictionary::set_default_svg(eFlagImageState state, std::string svg) {
    const std::unique_lock lock(fmrew);
    Fdefault_svg[static_cast<std::size_t>(state)] = std::move(svg);
}

bool TFlagImageDictionary::find_country_flag(std::string_view country_code, IFlagImage& flag, bool or_create) {
    const std::string key = ascii_lower(country_code);
    flag.reset();
    if (!is_valid_flag_id(key)) {
        return false;
    }
    const std::unique_lock lock(fmrew);
    if (const auto found = fflags.find(key); found != fflags.end()) {
        flag = found->second;
        return true;
    }
    if (or_create) {
        flag = std::make_shared<TFlagImage>(weak_from_this(), key);
        fflags.emplace(key, flag);
    }
    return false;
}

bool TFlagImageDictionary::find_flag(const ILocale& locale, IFlagImage& flag, bool lang_flag, bool or_create) {
    return find_country_flag(lang_flag ? locale.lang_flag_id() : locale.country_flag_id(), flag, or_create);
}

void TFlagImageDictionary::register_notify(const IFlagImageNotifyClientRef& client, std::int64_t tag, bool once) {
    const std::unique_lock lock(fmrew);
    const auto found = std::find_if(Fnotifs.begin(), Fnotifs.end(),
                                    [&client](const TFlagImageNotifyClient& entry) { return entry.client == client; });
    if (found != Fnotifs.end()) {
        found->tag = tag;
        found->once = once;
    } else {
        Fnotifs.push_back({client, tag, once});
    }
}

void TFlagImageDictionary::unregister_notify(const IFlagImageNotifyClient* client) {
    const std::unique_lock lock(fmrew);
    if (client == nullptr) {
        Fnotifs.clear();
        return;
    }
    const auto found = std::find_if(Fnotifs.begin(), Fnotifs.end(), [client](const TFlagImageNotifyClient& entry) {
        return entry.client.get() == client;
    });
    if (found != Fnotifs.end()) {
        Fnotifs.erase(found);
    }
}

void TFlagImageDictionary::relay(const IFlagImage& flag) {
    std::vector<TFlagImageNotifyClient> taken;
    {
        const std::unique_lock lock(fmrew);
        taken.swap(Fnotifs);
    }
    std::vector<TFlagImageNotifyClient> kept;
    for (TFlagImageNotifyClient& entry : taken) {
        entry.client->flag_notify(flag, static_cast<std::int32_t>(entry.tag), entry.once);
        if (!entry.once) {
            kept.push_back(entry);
        }
    }
    const std::unique_lock lock(fmrew);
    kept.insert(kept.end(), Fnotifs.begin(), Fnotifs.end());
    Fnotifs.swap(kept);
}

std::shared_ptr<TFlagImageDictionary> get_flag_dictionary() {
    static const auto dictionary = std::make_shared<TFlagImageDictionary>();
    return dictionary;
}

}  // namespace zorv
