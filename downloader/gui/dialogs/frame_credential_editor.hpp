#pragma once

// The credential editor: a panel that host forms embed to edit one site credential. It shows the editor model of
// `frame_credential_editor.model` and reports the user's changes to it; hosts start an editing pass, react to
// `apply_clicked` and `edit_as_setting_clicked`, and end the pass with `clear_editor`.
//
// Every control carries its object name ("EditFriendlyName", "ComboBoxMSO", "ButtonCredentialApply", ...), so that
// tests and the translation crawler find them. The engine's TV providers are listed on a worker thread the first
// time an editor opens; the provider kind appears once they are there.

#include <array>
#include <map>
#include <memory>

#include <QFrame>
#include <QPointer>

#include "downloader/gui/logic/frame_credential_editor.model.hpp"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace zorv {

class TFileSelectDialog;

class Tframe_credential_edit final : public QFrame, private ICredentialEditorView {
    Q_OBJECT

public:
    /// `repository` enciphers the secrets; null takes the program's shared repository.
    explicit Tframe_credential_edit(QWidget* parent = nullptr, std::shared_ptr<IDownloadRepository> repository = {});
    ~Tframe_credential_edit() override;

    void do_init(bool force_reinit);
    bool start_item_editor(const std::shared_ptr<Ivideo_downloader>& job);
    bool finish_item_editor(const std::shared_ptr<Ivideo_downloader>& job);
    /// The item mode for a download that is not made yet, without the Apply and "Edit as setting" buttons: the host
    /// takes `edited_credential` itself.
    void start_draft_editor(const TCredential& credential);
    bool start_global_editor(const std::vector<TCredentialHandler>& list, std::int32_t index,
                             std::string_view match_str);
    bool finish_global_editor();
    void clear_editor();
    void do_reset_credential();

    [[nodiscard]] ECrendential_Editor_Mode editor_mode() const noexcept { return editor_.editor_mode(); }
    [[nodiscard]] const std::vector<TCredentialHandler>& credentials() const noexcept { return editor_.credentials(); }
    [[nodiscard]] const TCredential& edited_credential() const noexcept { return editor_.edited_credential(); }
    [[nodiscard]] std::int32_t edit_index() const noexcept { return editor_.edit_index(); }
    [[nodiscard]] EGPCheckResult last_check() const noexcept { return editor_.last_check(); }
    /// In the item mode, the sign of a valid change that is not stored yet.
    [[nodiscard]] bool apply_enabled() const;
    [[nodiscard]] TCredentialEditor& model() noexcept { return editor_; }

signals:
    void apply_clicked();
    void edit_as_setting_clicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void lists_changed(const TCredentialEditorState& state) override;
    void inputs_loaded(const TCredentialEditorState& state) override;
    void state_changed(const TCredentialEditorState& state) override;

    void build();
    QLineEdit* add_edit(QWidget* group, ECredentialInput input, const char* name, const char* prompt, bool masked);
    void add_folder_button(QLineEdit* edit, ECredentialInput input, const char* title, bool directory);
    void pick_path(ECredentialInput input, const char* title, bool directory);
    void request_providers();
    void refresh_icons();

    TCredentialEditor editor_;
    std::array<QLineEdit*, credential_input_count> edits_{};
    std::map<ECredentialType, QGroupBox*> groups_;
    QWidget* match_area_ = nullptr;
    QWidget* match_bottom_ = nullptr;
    QLabel* match_icon_ = nullptr;
    QLabel* match_comment_ = nullptr;
    QComboBox* kinds_ = nullptr;
    QComboBox* browsers_ = nullptr;
    QComboBox* providers_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* revert_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* edit_setting_ = nullptr;
    QLabel* verdict_icon_ = nullptr;
    QLabel* verdict_ = nullptr;
    /// The one dialog of the file and folder buttons, made on first use.
    QPointer<TFileSelectDialog> LoadDialog;
    bool providers_requested_ = false;
    bool draft_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorv
