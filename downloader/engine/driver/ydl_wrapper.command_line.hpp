#pragma once

// The engine's command lines and the options it reads from standard input. Secrets and headers never stand in an
// argument: they go to standard input as a configuration text ("--config-locations -").

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/engine/model/ydl_interfaces.request.hpp"

namespace zorv {

/// The options every run starts with; the last one makes the engine read more options from standard input.
[[nodiscard]] std::vector<std::string> engine_common_args();
/// An information run in the working folder; `extra_params` may turn `--no-playlist` into `--yes-playlist`.
[[nodiscard]] std::vector<std::string> engine_info_args(std::string_view engine,
                                                        const std::vector<std::string>& extra_params,
                                                        std::string_view url);
/// A download run of `H.info` into `H.EXT`, with the progress template (its "--progress-delta" only when
/// `progress_delta` says the engine knows it).
[[nodiscard]] std::vector<std::string> engine_download_args(std::string_view engine, std::string_view hash,
                                                            std::string_view format_ids, std::string_view ffmpeg,
                                                            bool progress_delta);

/// A value between single quotes as the engine's configuration reader splits it; a quote inside becomes '"'"'.
[[nodiscard]] std::string config_quote(std::string_view value);

/// Turns a stored secret into its clear text; nothing when it won't decipher.
using SecretReader = std::function<std::optional<std::string>(std::string_view stored)>;

struct TEngineStdinOptions {
    std::string text;                ///< one option a line; holds secrets: never log it
    std::vector<std::string> names;  ///< the option names alone, for logs
    std::string error;               ///< translated; set when the options could not be built
    bool auth_failure = false;       ///< a secret would not decipher
};

/// The headers of `request` (any "Range" dropped: the engine would save that range as the whole file), then its
/// credential. Without a credential a non-empty `cookie_from_browser` applies. `cookies_copy` is the job's own copy
/// of a cookie file, relative to the working folder.
[[nodiscard]] TEngineStdinOptions engine_stdin_options(const TFullRequest& request, std::string_view cookies_copy,
                                                       std::string_view cookie_from_browser,
                                                       const SecretReader& read_secret);

/// "scheme://user:password@host" with the user part masked, for logs.
[[nodiscard]] std::string mask_url_user(std::string_view text);

}  // namespace zorv
