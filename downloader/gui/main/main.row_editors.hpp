#pragma once

// The editors of the selected download: resolution preset, single format or best audio, audio language, subtitle
// languages, profile and loudness filter. They follow one job at a time, accept changes only while that job runs
// nothing, and write each change straight to the job. A wheel turn over the list closes their open drop-downs;
// the wheel never changes their values.

#include <memory>

#include <QWidget>

#include "downloader/engine/driver/ydl_wrapper.hpp"

class QCheckBox;
class QComboBox;

namespace zorv {

class TComboLang;

class TRowEditors final : public QWidget {
    Q_OBJECT

public:
    explicit TRowEditors(QWidget* parent = nullptr);

    /// Shows the choices of `job`, or hides the editors for none.
    void bind(const std::shared_ptr<Ivideo_downloader>& job);
    /// Re-reads the bound job (its state or information changed).
    void refresh();
    [[nodiscard]] std::shared_ptr<Ivideo_downloader> job() const { return job_.lock(); }
    /// Closes every open drop-down.
    void close_drop_downs();
    /// Closes the drop-downs whenever `viewport` receives a wheel turn.
    void watch_wheel_of(QWidget* viewport);

    [[nodiscard]] QComboBox& presets() const { return *presets_; }
    [[nodiscard]] QComboBox& formats() const { return *formats_; }
    [[nodiscard]] QComboBox& audios() const { return *audios_; }
    [[nodiscard]] TComboLang& subtitles() const { return *subtitles_; }
    [[nodiscard]] QComboBox& profiles() const { return *profiles_; }
    [[nodiscard]] QCheckBox& normalise() const { return *normalise_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pick_format(const QComboBox& box);
    void pick_conversion();
    void pick_subtitles();

    std::weak_ptr<Ivideo_downloader> job_;
    QComboBox* presets_ = nullptr;
    QComboBox* formats_ = nullptr;
    QComboBox* audios_ = nullptr;
    TComboLang* subtitles_ = nullptr;
    QComboBox* profiles_ = nullptr;
    QCheckBox* normalise_ = nullptr;
    QWidget* viewport_ = nullptr;
    bool filling_ = false;
};

}  // namespace zorv
