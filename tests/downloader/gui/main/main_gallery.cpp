// Draws the main window's radar messages, with their commands shown, into PNG files, for looking at them in both
// themes and at any scale:
//   main_gallery OUTPUT_FOLDER THEME SCALE
// Without a display it draws offscreen.

#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "downloader/gui/main/main.forms.hpp"
#include "tests/downloader/gui/widgets/gallery.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    const auto gallery = test::Gallery::start(argc, argv, "main_gallery OUTPUT_FOLDER THEME SCALE");
    if (!gallery) {
        return 2;
    }
    const std::string file =
        "'/home/a-rather-long-user-name/.local/share/Zorv/Zorv Downloader/6/proxy/CA/"
        "Zorv_Downloader_Proxy.crt'";
    TRadarInstallReport report;
    report.problem =
        "The system's prompt for the administrator's password cannot run: no polkit service answers on this "
        "computer.";
    report.manual_commands =
        "# For the system (curl, Python and the programs that read the system's certificates):\n"
        "sudo cp " +
        file +
        " /usr/local/share/ca-certificates/zorv-$(id -u)-manual.crt\n"
        "sudo update-ca-certificates\n"
        "# For Chromium and Firefox, as yourself (each database that exists):\n"
        "certutil -d 'sql:/home/a-rather-long-user-name/.pki/nssdb' -A -t C,, -n 'Zorv Downloader Proxy' -i " +
        file;
    for (const bool browsers_only : {false, true}) {
        QMessageBox box;
        fill_radar_install_message(box, report, browsers_only);
        box.addButton(QStringLiteral("Open the log"), QMessageBox::ActionRole);
        box.addButton(QMessageBox::Ok);
        box.show();
        QCoreApplication::processEvents();
        for (QAbstractButton* button : box.findChildren<QAbstractButton*>()) {
            if (button->text().startsWith("Show Details")) {
                button->click();
            }
        }
        QCoreApplication::processEvents();
        gallery->save(box.grab().toImage(), browsers_only ? "radar_browsers_only" : "radar_install_error");
    }
    return 0;
}
