#pragma once

// The main window's own forms: the target-file choice, the re-download question, the playlist question, media
// information, manual add and "about". Each has a root layout and follows the theme and its scale. Outside texts
// (titles, addresses, file names, engine messages) are shown as plain text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/logic/main.address_rules.hpp"
#include "downloader/radar/radar.interfaces.hpp"

class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QCheckBox;
class QMessageBox;

namespace zorv {
class Tframe_credential_edit;
}

namespace zorv {

enum class ETargetAnswer : std::uint8_t { rename, replace, keep, cancel };

struct TTargetChoice {
    ETargetAnswer answer = ETargetAnswer::cancel;
    std::string path;  ///< the new path of `rename`
};

/// Asks what to do when a finished download's target can't be written: the file is there already (rename, replace
/// or keep it), the disk is full, the folder may not be written, or the system refused otherwise (save elsewhere).
/// Saving is the default, at the path that the question proposes. Only a file that is there can be kept or replaced.
class TFrmTargetFileChoice final : public QDialog {
    Q_OBJECT

public:
    /// `error` is the move's: 0 or `os_error::file_exists` when the target exists.
    TFrmTargetFileChoice(QWidget* parent, const std::string& target, std::int64_t new_size, std::uint32_t error);
    [[nodiscard]] TTargetChoice choice() const;

private:
    QLineEdit* path_ = nullptr;
    ETargetAnswer answer_ = ETargetAnswer::cancel;
};

/// Asks whether a finished download is made again. A playlist has no file of its own: it shows the folder of its
/// entries' files.
class TFrmRedownload final : public QDialog {
    Q_OBJECT

public:
    TFrmRedownload(QWidget* parent, const std::string& title, const std::string& existing_file, bool playlist = false);
    [[nodiscard]] TRedownloadAnswer answer() const;

private:
    QCheckBox* remember_ = nullptr;
    bool again_ = false;
};

/// Gives a question box the program's face: the theme's question picture and buttons wide enough for bold text.
/// Call it after the buttons are added.
void style_question(QMessageBox& box);

/// Fills the radar's message about an install of its certificate authority that ended with a problem: the install
/// error, or with `browsers_only` the note that only the browsers trust the authority. The commands that trust it by
/// hand stand under "Show Details...", each readable whole. Call it before the buttons are added.
void fill_radar_install_message(QMessageBox& box, const TRadarInstallReport& report, bool browsers_only);

/// Asks whether the video or the whole playlist of an address is wanted; nothing when cancelled.
[[nodiscard]] std::optional<TPlaylistAnswer> ask_playlist_choice(QWidget* parent, const std::string& url);

/// A job's media information, subtitle tracks, raw log (with saving) and credential.
class TInfosForm final : public QDialog {
    Q_OBJECT

public:
    /// With a repository the credential page edits the job's own credential; "Apply" keeps the form open.
    TInfosForm(QWidget* parent, std::shared_ptr<Ivideo_downloader> job,
               std::shared_ptr<IDownloadRepository> repository = {});
    ~TInfosForm() override;

    /// The credential frame, when the form has a repository.
    [[nodiscard]] Tframe_credential_edit* credential_frame() const noexcept { return credential_; }

private:
    void save_log();
    void apply_credential();
    void apply_file_name();
    void show_target();
    std::shared_ptr<Ivideo_downloader> job_;
    Tframe_credential_edit* credential_ = nullptr;
    QPlainTextEdit* credential_report_ = nullptr;
    QLineEdit* file_name_ = nullptr;
    QLabel* target_ = nullptr;
};

/// Adding an address by hand, with header lines ("Name: value") and, with a repository, a credential of its own.
class TFormAdvancedAdd final : public QDialog {
    Q_OBJECT

public:
    explicit TFormAdvancedAdd(QWidget* parent, std::shared_ptr<IDownloadRepository> repository = {});
    ~TFormAdvancedAdd() override;
    [[nodiscard]] std::string address() const;
    /// The header lines that hold a name and a colon; others are dropped.
    [[nodiscard]] THeaderPairs headers() const;
    /// The credential chosen in the form, which replaces the one the address matches; nothing when none is chosen.
    [[nodiscard]] std::optional<TCredential> credential() const;
    [[nodiscard]] Tframe_credential_edit* credential_frame() const noexcept { return credential_; }

    void accept() override;

private:
    QLineEdit* address_ = nullptr;
    QPlainTextEdit* headers_ = nullptr;
    Tframe_credential_edit* credential_ = nullptr;
    QLabel* problem_ = nullptr;
};

/// The program's name and version, and those of the engine and FFmpeg.
class TAboutForm final : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent);
};

/// Header lines as pairs: "Name: value" each, blanks around both trimmed; lines without a name are dropped.
[[nodiscard]] THeaderPairs parse_header_lines(std::string_view text);

}  // namespace zorv
