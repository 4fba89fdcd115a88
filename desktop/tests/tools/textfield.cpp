// textfield: a Qt window holding one line edit, for the tests that type
// text into an ordinary toolkit program through posted input. A test tool,
// never installed. Ends on SIGTERM or when the server goes.
//
//   textfield [--geometry WxH+X+Y]
//
// Lines: "shown X Y W H" once the window is on the screen (where it is,
// frame excluded), "ready" once the field
// has the keyboard focus, then "text HEX"
// whenever the field's text changes: the text as UTF-8 in hexadecimal, so
// blanks and any character survive the line format ("text" alone for an
// empty field).
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    int w = 600;
    int h = 60;
    int x = 0;
    int y = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--geometry")) std::sscanf(argv[i + 1], "%dx%d+%d+%d", &w, &h, &x, &y);
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("textfield"));
    field.setGeometry(x, y, w, h);
    QObject::connect(&field, &QLineEdit::textChanged, &field, [](const QString& text) {
        const QByteArray hex = text.toUtf8().toHex();
        std::printf("text %s\n", hex.constData());
        std::fflush(stdout);
    });
    field.show();
    field.raise();
    field.activateWindow();
    // Ready when the window manager has given the window the focus: a key
    // posted before that would go to another window.
    QTimer poll;
    bool shown = false;
    QObject::connect(&poll, &QTimer::timeout, &field, [&field, &poll, &shown] {
        if (!shown && field.windowHandle() != nullptr && field.windowHandle()->isExposed()) {
            shown = true;
            const QPoint at = field.mapToGlobal(QPoint(0, 0));
            std::printf("shown %d %d %d %d\n", at.x(), at.y(), field.width(), field.height());
            std::fflush(stdout);
        }
        if (!shown || QGuiApplication::focusWindow() == nullptr ||
            QGuiApplication::focusWindow() != field.windowHandle() || !field.hasFocus()) {
            field.activateWindow();
            return;
        }
        poll.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    poll.start(50);
    return QApplication::exec();
}
