#pragma once

// The credentials form: a modal window around the credential editor. It edits an entry of the global credential list
// (the "auth_credentials" setting's list editor uses it) or the credential of one download job.

#include <memory>
#include <string_view>
#include <vector>

#include <QDialog>

#include "downloader/gui/dialogs/frame_credential_editor.hpp"

namespace zorv {

class TCredentialsForm : public QDialog {
    Q_OBJECT

public:
    explicit TCredentialsForm(QWidget* parent = nullptr, std::shared_ptr<IDownloadRepository> repository = {});

    /// Edits entry `index` of `list` modally; an index equal to the list's length edits a new entry that is appended.
    /// On confirmation `list` becomes the edited list and the answer is true; otherwise `list` stays as it was.
    bool edit_global(std::vector<TCredentialHandler>& list, std::int32_t index, std::string_view match_str);
    /// Edits one job's credential modally; true when the job took a change. "Edit as setting" edits the global list
    /// with the job's address as the test address and stores the list in "auth_credentials".
    bool edit_item(const std::shared_ptr<Ivideo_downloader>& job);

    [[nodiscard]] Tframe_credential_edit& frame() noexcept { return *frame_; }

private:
    void on_apply();
    void edit_as_setting();

    Tframe_credential_edit* frame_ = nullptr;
    std::shared_ptr<Ivideo_downloader> job_;
    bool job_changed_ = false;
};

/// The global list as the "auth_credentials" setting holds it, one handler per credential.
[[nodiscard]] std::vector<TCredentialHandler> stored_credential_handlers();
/// Commits the list's credentials to "auth_credentials"; false when the store refused.
bool store_credential_handlers(const std::vector<TCredentialHandler>& list);

}  // namespace zorv
