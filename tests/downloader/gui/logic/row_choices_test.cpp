#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/gui/logic/main.row_choices.hpp"

namespace zorv {
namespace {

Tydl_stream_spec video(std::string id, int height, std::string codec) {
    Tydl_stream_spec s;
    s.format_id = std::move(id);
    s.height = height;
    s.width = height * 16 / 9;
    s.vcodec = std::move(codec);
    s.acodec = "none";
    s.ext = "mp4";
    s.tbr = static_cast<float>(height) * 3;
    return s;
}

Tydl_stream_spec audio(std::string id, std::string language, int abr) {
    Tydl_stream_spec s;
    s.format_id = std::move(id);
    s.vcodec = "none";
    s.acodec = "mp4a.40.2";
    s.abr = abr;
    s.tbr = static_cast<float>(abr);
    s.ext = "m4a";
    s.language = std::move(language);
    return s;
}

/// A DASH-like media: three videos, audio in two languages, a subtitle and automatic captions.
Tydl_meta_information dash_media() {
    Tydl_meta_information info;
    info._type = "video";
    info.id = "x";
    info.streams = {audio("a-en-lo", "en", 64),        audio("a-en-hi", "en", 128),
                    audio("a-fr", "fr", 96),           video("v360", 360, "avc1.4d401e"),
                    video("v720", 720, "avc1.4d401f"), video("v1080", 1080, "avc1.640028")};
    info.subtitles = {{"en", {{"vtt", "", "https://site.example/en.vtt"}}}};
    info.automatic_captions = {{"en", {{"vtt", "", "https://site.example/a-en.vtt"}}},
                               {"de", {{"vtt", "", "https://site.example/a-de.vtt"}}}};
    return info;
}

TEST(RowChoices, OffersPresetsFormatsLanguagesAndSubtitles) {
    const Tydl_meta_information info = dash_media();
    const TRowChoices choices = row_choices(info, "v720+a-en-hi");

    // Every preset picks something; identical picks are listed once.
    ASSERT_FALSE(choices.presets.empty());
    for (const TChoiceItem& preset : choices.presets) {
        EXPECT_FALSE(preset.value.empty() || preset.label.empty());
        EXPECT_EQ(std::ranges::count(choices.presets, preset.value, &TChoiceItem::value), 1);
    }
    EXPECT_TRUE(std::ranges::any_of(choices.presets, [](const auto& p) { return p.value.starts_with("v360+"); }));

    // The best audio comes first, then each stream alone.
    ASSERT_EQ(choices.formats.size(), info.streams.size() + 1);
    EXPECT_EQ(choices.formats.front().value, "a-en-hi");
    EXPECT_EQ(choices.formats[4].value, "v360");
    EXPECT_EQ(choices.formats[4].label, "360p mp4 (avc1.4d401e)");

    // One entry per language, with the best stream of each, for the chosen video.
    const std::vector<TChoiceItem> audios = {{"en", "v720+a-en-hi"}, {"fr", "v720+a-fr"}};
    EXPECT_EQ(choices.audios, audios);

    // Automatic captions carry "auto-", which the track's own id matching understands.
    EXPECT_EQ(choices.subtitle_ids, (std::vector<std::string>{"en", "auto-en", "auto-de"}));
    TSubtitleFile caption;
    caption.is_automatic = true;
    caption.lang_code = "de";
    EXPECT_EQ(subtitle_id(caption), "auto-de");
    EXPECT_TRUE(caption.match_id(subtitle_id(caption), false));
}

TEST(RowChoices, MuxedOrDirectFilesOfferNoAudioLanguage) {
    Tydl_meta_information info;
    info._type = "video";
    info.id = "x";
    Tydl_stream_spec muxed = video("18", 360, "avc1");
    muxed.acodec = "mp4a.40.2";
    Tydl_stream_spec direct;
    direct.format_id = "0";
    direct._format = "clip.bin - unknown";
    info.streams = {muxed, direct};

    const TRowChoices choices = row_choices(info, "18");
    EXPECT_TRUE(choices.audios.empty());
    EXPECT_TRUE(choices.subtitle_ids.empty());
    // The muxed stream is also the best audio, listed first.
    const std::vector<TChoiceItem> formats = {
        {"Best audio", "18"}, {"360p + audio mp4 (avc1)", "18"}, {"clip.bin - unknown", "0"}};
    EXPECT_EQ(choices.formats, formats);

    // Without information there is nothing to choose.
    const TRowChoices none = row_choices(Tydl_meta_information{}, "");
    EXPECT_TRUE(none.presets.empty() && none.formats.empty() && none.audios.empty());
}

TEST(RowChoices, EditableOnlyWhileTheJobRunsNothing) {
    using enum eydl_state;
    const std::pair<eydl_state, bool> cases[] = {
        {yst_info_avail, true},      {yst_download_stopped, true},
        {yst_download_failed, true}, {yst_downloading, false},
        {yst_download_queue, false}, {yst_postprocessing, false},
        {yst_info_fetching, false},  {yst_done, false},
    };
    for (const auto& [state, editable] : cases) {
        EXPECT_EQ(row_choices_editable(state), editable) << state_to_text(state);
    }
}

}  // namespace
}  // namespace zorv
