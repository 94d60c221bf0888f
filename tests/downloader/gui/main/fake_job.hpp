#pragma once

// A job that runs nothing: it answers with the fields that a test fills in and refuses every command. A test derives
// from it to take what the windows write, or to change one answer.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/engine/driver/ydl_wrapper.hpp"

namespace zorv::test {

class FakeJob : public Ivideo_downloader {
public:
    eydl_state state_ = eydl_state::yst_info_avail;
    TProgressBloc progress_;
    Tydl_meta_information info_;
    std::string message_;

    [[nodiscard]] std::string url_hash() const override { return progress_.request.build_url_hash(); }
    [[nodiscard]] std::string final_video_name() const override { return info_.title; }
    [[nodiscard]] bool is_playlist() const override { return false; }
    [[nodiscard]] bool is_owned() const override { return false; }
    [[nodiscard]] eydl_state state() const override { return state_; }
    [[nodiscard]] TFullRequest full_request() const override { return progress_.request; }
    [[nodiscard]] ILogGroupRef log_group() const override { return nullptr; }
    [[nodiscard]] TCredential get_credential() const override { return {}; }
    bool update_credentials(const TCredential& /*credential*/) override { return false; }
    bool fetch_info() override { return false; }
    bool start() override { return false; }
    eydl_stop_result stop() override { return eydl_stop_result::ysr_nothing_to_stop; }
    bool finish(std::string_view /*path*/, bool /*replace*/) override { return false; }
    [[nodiscard]] OsError finish_error() const override { return os_error::success; }
    bool adopt_existing(std::string_view /*path*/) override { return false; }
    bool cancel_finish() override { return false; }
    [[nodiscard]] std::string finish_target() const override { return {}; }
    bool set_user_format(std::string_view /*format*/) override { return false; }
    bool set_conversion(const TConvertBloc& /*conversion*/) override { return false; }
    bool set_subtitles_wanted(std::string_view /*wanted*/) override { return false; }
    bool set_user_wanted(bool /*wanted*/) override { return false; }
    bool set_extra_params(const std::vector<std::string>& /*params*/) override { return false; }
    bool set_final_name(std::string_view /*name*/) override { return false; }
    [[nodiscard]] Tydl_meta_information media_info() const override { return info_; }
    [[nodiscard]] TProgressBloc progress() const override { return progress_; }
    [[nodiscard]] eydl_download_stop_reason stop_reason() const override {
        return eydl_download_stop_reason::ydsr_not_started;
    }
    [[nodiscard]] std::string message() const override { return message_; }
    [[nodiscard]] std::vector<TrawLogEntry> raw_log() const override { return {}; }
    [[nodiscard]] std::vector<std::shared_ptr<Ivideo_downloader>> children() const override { return {}; }
    void register_client(const std::shared_ptr<IYdl_NotificationClient>& /*client*/) override {}
};

}  // namespace zorv::test
