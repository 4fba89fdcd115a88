/*
 * Supplies the program icon and the base layout that dialogs build on. InstallBaseView nests two
 * layouts: the outer one stretches the view over the window, the inner one takes the dialog's own
 * rows.
 */
#include "DialogCommon.h"

#include <QApplication>
#include <QDialog>
#include <QStyle>
#include <QVBoxLayout>

#include "FrameworkServices.h"
#include "MyBaseView.h"
#include "winport.h"

namespace dialogs {

QString AppImageName()
{
    return GetZemProgram() == ZemProgram::ZEMPlayer || GetZemProgram() == ZemProgram::ZEMConv ? "AppIcon" : "AppImage";
}

QPixmap AppImage()
{
    QPixmap pm(QString::fromUtf8(GetResourceFolder()) + "/" + AppImageName() + ".png");
    // The pixmap is also null when the file exists but cannot be decoded.
    if (pm.isNull()) pm = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48);
    return pm;
}

MyBaseView* InstallBaseView(QDialog* window)
{
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* view = new MyBaseView(window);
    view->setObjectName("baseView");
    outer->addWidget(view);
    auto* inner = new QVBoxLayout(view);
    inner->setContentsMargins(16, 16, 16, 12);
    return view;
}

}  // namespace dialogs
