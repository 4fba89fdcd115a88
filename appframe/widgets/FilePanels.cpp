/*
 * Wraps QFileDialog in plain functions that fill C buffers with UTF-8 paths. Each function
 * configures a panel on the stack, RunPanel shows it and collects the selection, and CopyPath
 * hands over a single path. Cancelling, a program that is ending and a path that does not fit look
 * the same to the caller: the result is 0 or false.
 */
#include "FilePanels.h"

#include <QFileDialog>
#include <QStringList>
#include <QTimer>
#include <cstring>

#include "MyModalDialog.h"
#include "winport.h"

namespace {

// Holding the hook in a function-local static means it is constructed on first use, whatever the
// order in which other globals are initialised.
std::function<void(QFileDialog*)>& Driver()
{
    static std::function<void(QFileDialog*)> driver;
    return driver;
}

// Runs the panel; returns the chosen UTF-8 paths (empty when cancelled).
QList<QByteArray> RunPanel(QFileDialog& panel)
{
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    if (Driver()) {
        QFileDialog* p = &panel;
        // exec() blocks, so the hook is queued first and runs from the event loop that exec()
        // starts. Tying the timer to the panel drops the call if the panel is destroyed before
        // that, as on the early return below.
        QTimer::singleShot(0, p, [p] { Driver()(p); });
    }
    QList<QByteArray> out;
    if (CDlgThreads::Ending()) return out;  // the program is ending: cancelled
    if (panel.exec() != QDialog::Accepted) return out;
    for (const QString& f : panel.selectedFiles()) out.push_back(f.toUtf8());
    return out;
}

int CopyPath(const QByteArray& chosen, char* path, int capacity)
{
    if (!path || chosen.isEmpty()) return 0;
    // A path that does not fit would name another file: refuse it.
    if (chosen.size() >= capacity) return 0;
    // The extra byte is the NUL that QByteArray keeps after its data. With a capacity of 1024 the
    // longest path accepted is 1023 bytes.
    std::memcpy(path, chosen.constData(), static_cast<size_t>(chosen.size()) + 1);
    return 1;
}

void Titles(QFileDialog& panel, const char* title, const char* prompt)
{
    if (title) panel.setWindowTitle(QString::fromUtf8(title));
    if (prompt) panel.setLabelText(QFileDialog::Accept, QString::fromUtf8(prompt));
}

}  // namespace

void SetFilePanelDriverForTest(std::function<void(QFileDialog*)> driver) { Driver() = std::move(driver); }

int OpenFilePanelTypes(const char* title, const char* prompt, char* path, const char** types)
{
    QFileDialog panel;
    Titles(panel, title, prompt);
    panel.setFileMode(QFileDialog::ExistingFile);
    // An open panel for given types makes no new folders.
    panel.setOption(QFileDialog::ReadOnly, true);
    QStringList patterns;
    if (types) {
        int n = 0;
        while (n < 128 && types[n]) ++n;
        // A list with no NULL among its first 128 entries sets no filter, so files of any type are
        // offered. {"mp4", "avi", NULL} becomes "*.mp4 *.avi".
        if (n < 128) {
            for (int i = 0; i < n; ++i) patterns << QStringLiteral("*.") + QString::fromUtf8(types[i]);
        }
    }
    if (!patterns.isEmpty()) panel.setNameFilter(patterns.join(QLatin1Char(' ')));
    QList<QByteArray> chosen = RunPanel(panel);
    return chosen.isEmpty() ? 0 : CopyPath(chosen.front(), path, kPanelPathBytes);
}

int OpenFilePanel(const char* title, const char* prompt, char* path)
{
    QFileDialog panel;
    Titles(panel, title, prompt);
    panel.setFileMode(QFileDialog::ExistingFile);
    QList<QByteArray> chosen = RunPanel(panel);
    return chosen.isEmpty() ? 0 : CopyPath(chosen.front(), path, kPanelPathBytes);
}

bool OpenFilesPanel(const char* title, const char* prompt, uint32_t* count, char*** paths)
{
    QFileDialog panel;
    Titles(panel, title, prompt);
    panel.setFileMode(QFileDialog::ExistingFiles);
    QList<QByteArray> chosen = RunPanel(panel);
    QList<QByteArray> fitting;
    for (const QByteArray& c : chosen)
        if (!c.isEmpty() && c.size() < kPanelPathBytes) fitting.push_back(c);
    // On failure neither *count nor *paths is written.
    if (fitting.isEmpty() || !count || !paths) return false;
    char** list = new char*[static_cast<size_t>(fitting.size())];
    for (qsizetype i = 0; i < fitting.size(); ++i) {
        // Every buffer has the full panel size, however short its path. The caller frees each one
        // with delete[], then the array itself.
        list[i] = new char[kPanelPathBytes]();
        std::memcpy(list[i], fitting[i].constData(), static_cast<size_t>(fitting[i].size()) + 1);
    }
    *count = static_cast<uint32_t>(fitting.size());
    *paths = list;
    return true;
}

int OpenFolderPanel(const char* title, const char* prompt, char* path)
{
    QFileDialog panel;
    Titles(panel, title, prompt);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    QList<QByteArray> chosen = RunPanel(panel);
    return chosen.isEmpty() ? 0 : CopyPath(chosen.front(), path, kPanelPathBytes);
}

int SaveFilePanel(const char* name, char* path)
{
    QFileDialog panel;
    panel.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user enter a name that does not exist yet.
    panel.setFileMode(QFileDialog::AnyFile);
    if (name) panel.selectFile(QString::fromUtf8(name));
    ++g_DialogCount;
    QList<QByteArray> chosen = RunPanel(panel);
    --g_DialogCount;
    // The limit must match the caller's buffer: in Screnvo a path of 512 bytes or more is refused.
    const int capacity = GetZemProgram() == ZemProgram::Screnvo ? 512 : kPanelPathBytes;
    return chosen.isEmpty() ? 0 : CopyPath(chosen.front(), path, capacity);
}
