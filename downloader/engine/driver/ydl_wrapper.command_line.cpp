#include "downloader/engine/driver/ydl_wrapper.command_line.hpp"

#include "core/base/core_interfaces.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "downloader/engine/model/ydl_interfaces.states.hpp"

namespace zorv {

namespace {

constexpr std::string_view progress_delta_option = "--progress-delta";

class TOptionWriter {
public:
    explicit TOptionWriter(TEngineStdinOptions& out) : out_(out) {}
    void add(std::string_view name) {
        out_.text += std::string(name) + "\n";
        out_.names.emplace_back(name);
    }
    void add(std::string_view name, std::string_view value) {
        out_.text += std::string(name) + " " + config_quote(value) + "\n";
        out_.names.emplace_back(name);
    }

private:
    TEngineStdinOptions& out_;
};

// Browsers that the engine does not name read as the family they belong to.
std::string browser_argument(std::string_view browser, std::string_view data_dir) {
    std::string name = ascii_lower(trim(browser));
    if ((name == "whale" || name == "yandex") && !data_dir.empty()) {
        name = "chromium";
    }
    return data_dir.empty() ? name : name + ":" + std::string(data_dir);
}

}  // namespace

std::vector<std::string> engine_common_args() {
    return {"--ignore-config",  "--no-colors", "--encoding",         "utf-8",
            "--socket-timeout", "30",          "--config-locations", "-"};
}

std::vector<std::string> engine_info_args(std::string_view engine, const std::vector<std::string>& extra_params,
                                          std::string_view url) {
    std::vector<std::string> args{std::string(engine)};
    for (std::string& arg : engine_common_args()) {
        args.push_back(std::move(arg));
    }
    args.insert(args.end(), {"--dump-single-json", "--flat-playlist"});
    bool yes_playlist = false;
    for (const std::string& param : extra_params) {
        yes_playlist = yes_playlist || param == "--yes-playlist";
    }
    if (!yes_playlist) {
        args.emplace_back("--no-playlist");
    }
    args.insert(args.end(), extra_params.begin(), extra_params.end());
    args.emplace_back("--");
    args.emplace_back(url);
    return args;
}

std::vector<std::string> engine_download_args(std::string_view engine, std::string_view hash,
                                              std::string_view format_ids, std::string_view ffmpeg,
                                              bool progress_delta) {
    std::vector<std::string> args{std::string(engine)};
    for (std::string& arg : engine_common_args()) {
        args.push_back(std::move(arg));
    }
    const std::string h(hash);
    args.insert(args.end(), {"--load-info-json", h + ".info"});
    if (!format_ids.empty()) {
        args.insert(args.end(), {"-f", std::string(format_ids)});
    }
    args.insert(args.end(),
                {"-o", h + ".%(ext)s", "--newline", "--no-mtime", "--continue", "--abort-on-unavailable-fragments"});
    if (!ffmpeg.empty()) {
        args.insert(args.end(), {"--ffmpeg-location", std::string(ffmpeg)});
    }
    std::vector<std::string> progress = TYdlProgressParser::ydl_progress_template();
    for (std::size_t i = 0; i < progress.size(); ++i) {
        if (!progress_delta && progress[i] == progress_delta_option) {
            ++i;  // its value goes with it
            continue;
        }
        args.push_back(progress[i]);
    }
    return args;
}

std::string config_quote(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

TEngineStdinOptions engine_stdin_options(const TFullRequest& request, std::string_view cookies_copy,
                                         std::string_view cookie_from_browser, const SecretReader& read_secret) {
    TEngineStdinOptions out;
    TOptionWriter writer(out);
    std::vector<std::string> headers;
    if (request.have_headers(headers)) {
        for (const std::string& line : headers) {
            const std::string_view name = trim(std::string_view(line).substr(0, line.find(':')));
            if (line.find(':') == std::string::npos || equals_nocase(name, "range")) {
                continue;
            }
            writer.add("--add-headers", std::string(name) + ":" + std::string(trim(line.substr(line.find(':') + 1))));
        }
    }
    const TCredential& c = request.credential;
    auto secret = [&](std::string_view stored) -> std::optional<std::string> {
        if (stored.empty()) {
            return std::string();
        }
        std::optional<std::string> clear = read_secret ? read_secret(stored) : std::optional<std::string>(stored);
        if (!clear) {
            out.auth_failure = true;
            out.error = translate("A stored password could not be deciphered: enter it again.");
        }
        return clear;
    };
    auto add_secret = [&](std::string_view name, std::string_view stored) {
        if (auto clear = secret(stored); clear && !clear->empty()) {
            writer.add(name, *clear);
        }
    };
    using T = ECredentialType;
    switch (c.credential_type) {
        case T::ct_noauth:
            if (!trim(cookie_from_browser).empty()) {
                writer.add("--cookies-from-browser", browser_argument(cookie_from_browser, {}));
            }
            break;
        case T::ct_cookies_from_browser:
            writer.add("--cookies-from-browser", browser_argument(c.cookies_browser, c.browser_data_dir));
            break;
        case T::ct_cookies_from_file:
            writer.add("--cookies", cookies_copy);
            break;
        case T::ct_videopass:
            add_secret("--video-password", c.videopass);
            break;
        case T::ct_username_password:
        case T::ct_twofactor:
            writer.add("--username", c.username);
            add_secret("--password", c.password);
            if (c.credential_type == T::ct_twofactor) {
                add_secret("--twofactor", c.twofactor);
            }
            break;
        case T::ct_ap_mso:
            writer.add("--ap-mso", c.ap_mso);
            writer.add("--ap-username", c.ap_username);
            add_secret("--ap-password", c.ap_password);
            break;
        case T::ct_client_certificate:
            writer.add("--client-certificate", c.client_cert_pem);
            if (!c.client_cert_pk.empty()) {
                writer.add("--client-certificate-key", c.client_cert_pk);
            }
            add_secret("--client-certificate-password", c.client_cert_pw);
            break;
        case T::ct_netrc:
            if (!c.netrc_command.empty()) {
                out.error = translate("This engine can't run a netrc command: choose a netrc file instead.");
                break;
            }
            writer.add("--netrc");
            if (!c.netrc_location.empty()) {
                writer.add("--netrc-location", c.netrc_location);
            }
            break;
    }
    return out;
}

std::string mask_url_user(std::string_view text) {
    static const Regex user_part(R"(([a-z][a-z0-9+.-]*://)[^/@\s]+@)", RegexOptions{RegexOption::ignore_case});
    return user_part.replace(text, "$1***@");
}

}  // namespace zorv
