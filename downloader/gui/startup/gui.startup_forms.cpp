#include "downloader/gui/startup/gui.startup_forms.hpp"

#include "downloader/gui/dialogs/frm_credentials.hpp"

namespace zorv {

TStartupForms& TStartupForms::instance() {
    static TStartupForms forms;
    return forms;
}

void TStartupForms::register_factory(EStartupForm form, TFactory factory) {
    Ffactories[form] = std::move(factory);
}

void TStartupForms::register_general_dialog(TFactory factory) {
    Fgeneral_factory = std::move(factory);
}

bool TStartupForms::create(EStartupForm form) {
    if (Fforms.contains(form)) {
        return true;
    }
    const auto factory = Ffactories.find(form);
    if (factory == Ffactories.end() || !factory->second) {
        return false;
    }
    std::unique_ptr<QWidget> made = factory->second();
    if (!made) {
        return false;
    }
    Fforms.emplace(form, std::move(made));
    return true;
}

bool TStartupForms::create_general_dialog() {
    if (!Fgeneral_dialog && Fgeneral_factory) {
        Fgeneral_dialog = Fgeneral_factory();
    }
    return Fgeneral_dialog != nullptr;
}

QWidget* TStartupForms::form(EStartupForm form) const {
    const auto found = Fforms.find(form);
    return found == Fforms.end() ? nullptr : found->second.get();
}

std::vector<QWidget*> TStartupForms::forms() const {
    std::vector<QWidget*> list;
    for (const TStartupFormStep& step : startup_form_steps()) {
        if (QWidget* made = form(step.form)) {
            list.push_back(made);
        }
    }
    return list;
}

void TStartupForms::clear() {
    Fforms.clear();
    Fgeneral_dialog.reset();
}

namespace {

TCredentialsForm* credentials_form() {
    return dynamic_cast<TCredentialsForm*>(TStartupForms::instance().form(EStartupForm::credentials));
}

}  // namespace

bool edit_global_credentials(std::vector<TCredentialHandler>& list, std::int32_t index, std::string_view match_str) {
    TCredentialsForm* form = credentials_form();
    return form != nullptr && form->edit_global(list, index, match_str);
}

bool edit_job_credentials(const std::shared_ptr<Ivideo_downloader>& job) {
    TCredentialsForm* form = credentials_form();
    return form != nullptr && job && form->edit_item(job);
}

}  // namespace zorv
