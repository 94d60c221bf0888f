#include <QApplication>
#include <QMainWindow>

int main(int /*argc*/, char** argv) {
    // Qt would take options that it knows out of the command line.
    int qt_argc = 1;
    const QApplication application(qt_argc, argv);
    QMainWindow window;
    window.setWindowTitle("Zorv Downloader 6");
    window.show();
    return QApplication::exec();
}
