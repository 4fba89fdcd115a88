// The editor's dialog background follows the dialog style and colour of
// its settings file, read at launch.

#include <gtest/gtest.h>

#include <QImage>

#include "AppDelegate.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "LevelMeterView1.h"
#include "MyBaseView.h"

using namespace zemcut;

namespace {

class SmallViews : public EditorTestHome {};

}  // namespace

TEST_F(SmallViews, DialogBackgroundFromTheSettingsFile)
{
    FakeEditorHost host;
    {
        AppDelegate writer(&host);
        writer.setDefaultConfig();
        EditorState().m_Config.m_WindowStyle = 1;
        EditorState().m_Config.m_CustomColor = 0xAB336699;
        ASSERT_EQ(writer.saveConfig(), 0);
    }
    EditorState().m_Config.m_WindowStyle = 0;
    EditorState().m_Config.m_CustomColor = 0;
    AppDelegate app(&host);
    ASSERT_EQ(app.loadOrDefaultConfig(), 0);

    QWidget dialog;
    dialog.resize(60, 40);
    auto* base = new MyBaseView(&dialog);
    base->setGeometry(0, 0, 60, 40);
    new LevelMeterView1(base);  // draws nothing over the background
    const QImage img = dialog.grab().toImage();
    const QRgb c = img.pixel(img.width() / 2, img.height() / 2);
    EXPECT_EQ(qRed(c), 51);
    EXPECT_EQ(qGreen(c), 102);
    EXPECT_EQ(qBlue(c), 153);
}
