#include "downloader/gui/dialogs/frm_credentials.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace zorv {

TCredentialsForm::TCredentialsForm(QWidget* parent, std::shared_ptr<IDownloadRepository> repository) : QDialog(parent) {
    setObjectName("TCredentialsForm");
    setWindowTitle(QString::fromStdString(translate("Credentials")));
    auto* layout = new QVBoxLayout(this);
    // The frame's first heading would touch the window's edge without a margin of its own.
    layout->setContentsMargins(px(16), px(16), px(16), px(8));
    frame_ = new Tframe_credential_edit(this, std::move(repository));
    layout->addWidget(frame_);
    resize(px(560), px(600));
    connect(frame_, &Tframe_credential_edit::apply_clicked, this, &TCredentialsForm::on_apply);
    connect(frame_, &Tframe_credential_edit::edit_as_setting_clicked, this, &TCredentialsForm::edit_as_setting);
}

bool TCredentialsForm::edit_global(std::vector<TCredentialHandler>& list, std::int32_t index,
                                   std::string_view match_str) {
    job_.reset();
    frame_->start_global_editor(list, index, match_str);
    const bool confirmed = exec() == QDialog::Accepted;
    if (confirmed) {
        list = frame_->credentials();
    }
    frame_->clear_editor();
    return confirmed;
}

bool TCredentialsForm::edit_item(const std::shared_ptr<Ivideo_downloader>& job) {
    if (!frame_->start_item_editor(job)) {
        return false;
    }
    job_ = job;
    job_changed_ = false;
    exec();
    frame_->clear_editor();
    job_.reset();
    return job_changed_;
}

void TCredentialsForm::on_apply() {
    if (job_) {
        // A job that refused keeps the form open with the change pending.
        if (frame_->finish_item_editor(job_)) {
            job_changed_ = true;
            accept();
        }
        return;
    }
    if (frame_->finish_global_editor()) {
        accept();
    } else {
        reject();
    }
}

void TCredentialsForm::edit_as_setting() {
    if (!job_) {
        return;
    }
    const auto job = job_;
    std::vector<TCredentialHandler> list = stored_credential_handlers();
    TCredentialsForm global(this, nullptr);
    if (global.edit_global(list, static_cast<std::int32_t>(list.size()), job->full_request().url)) {
        (void)store_credential_handlers(list);
    }
}

std::vector<TCredentialHandler> stored_credential_handlers() {
    IAppSettingRef setting;
    if (!get_app_settings()->setting_find("auth_credentials", setting)) {
        return {};
    }
    const TValue value = setting->current_value()->as_tvalue();
    const auto* credentials = value.get_if<std::vector<TCredential>>();
    return credentials != nullptr ? credential_handlers(*credentials) : std::vector<TCredentialHandler>();
}

bool store_credential_handlers(const std::vector<TCredentialHandler>& list) {
    return get_app_settings()->commit_value("auth_credentials", TValue::from(handler_credentials(list)));
}

}  // namespace zorv
