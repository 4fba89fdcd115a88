#pragma once
// Small pieces shared by the dialogs of the framework.

#include <QPixmap>
#include <QString>

class QDialog;
class QLabel;
class MyBaseView;

namespace dialogs {
// The program's icon: "AppIcon" in ZEMPlayer, "AppImage" in Screnvo and
// ZEMCut, read from the resource folder; a stock icon when it is missing.
QPixmap AppImage();
QString AppImageName();
// A MyBaseView filling the window, with a vertical layout; returns the view.
MyBaseView* InstallBaseView(QDialog* window);
}  // namespace dialogs
