#include "downloader/gui/startup/gui.startup_forms.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

class TPlaceholderMainWindow final : public QWidget {
public:
    TPlaceholderMainWindow() {
        setWindowTitle(QStringLiteral("Zorv Downloader 6"));
        setObjectName(QStringLiteral("MainWindow"));
        setAccessibleName(QString::fromStdString(translate("Zorv Downloader 6")));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(px(24), px(24), px(24), px(24));
        layout->setSpacing(px(16));
        auto* logo = new QLabel(this);
        logo->setPixmap(themed_pixmap("logo", px(64), EThemeColor::accent, devicePixelRatioF()));
        logo->setAlignment(Qt::AlignCenter);
        auto* message = new QLabel(this);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        message->setText(QString::fromStdString(translate("The download list opens here.")));
        layout->addStretch(1);
        layout->addWidget(logo);
        layout->addWidget(message);
        layout->addStretch(1);
        // Design pixels: the start-up scales every form it makes.
        resize(800, 600);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // The splash stays, hidden, so the last window closing does not end the loop by itself.
        (void)leave_main_loop(0);
    }
};

}  // namespace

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

std::unique_ptr<QWidget> new_placeholder_main_window() {
    return std::make_unique<TPlaceholderMainWindow>();
}

}  // namespace zorv
