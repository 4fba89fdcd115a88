/*
 * Edits the picture settings live: a change to a control goes through setConfigValue straight into
 * the settings. Because of that, Cancel has to undo rather than skip a store, and Run does this by
 * copying the settings block before the dialog opens and putting it back when the result is 0.
 * While awakeFromNib fills the controls, m_Filling keeps their signals from being written back.
 */
#include "DlgVideo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <memory>
#include <mutex>

#include "CnvDlgParts.h"
#include "MyBaseView.h"
#include "PlayerConfig.h"
#include "PlayerState.h"

namespace zemplayer {

namespace {

// Ties one check box and slider to the two settings fields behind them, so awakeFromNib can fill
// the four adjustments in one loop.
struct Adjustment {
    QCheckBox* check;
    QSlider* slider;
    uint32_t* on;
    int32_t* value;
};

}  // namespace

void DlgVideo::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    // Item order is the field's value: the view's ratio modes and aspects.
    m_PopupRatio = new QComboBox(v);
    m_PopupRatio->addItems({QStringLiteral("ウィンドウに合わせる"), QStringLiteral("ウィンドウに引き伸ばす"),
                            QStringLiteral("ウィンドウを埋める"), QStringLiteral("等倍")});
    m_PopupAspect = new QComboBox(v);
    // The index is stored as it is, so "16:9" is kept as 2; reordering the items would change the
    // meaning of saved settings.
    m_PopupAspect->addItems({QStringLiteral("元の比率"), QStringLiteral("4:3"), QStringLiteral("16:9")});
    grid->addWidget(new QLabel(QStringLiteral("表示サイズ"), v), 0, 0);
    grid->addWidget(m_PopupRatio, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("アスペクト比"), v), 1, 0);
    grid->addWidget(m_PopupAspect, 1, 1);
    // The connected lambdas capture only this. The references used here are locals and arguments
    // of loadNib and are gone when a signal arrives.
    auto row = [&](const char* title, QCheckBox** check, QSlider** slider, int r) {
        *check = new QCheckBox(QString::fromUtf8(title), v);
        *slider = new QSlider(Qt::Horizontal, v);
        (*slider)->setMinimumWidth(200);
        grid->addWidget(*check, r, 0);
        grid->addWidget(*slider, r, 1);
        QObject::connect(*check, &QCheckBox::toggled, window, [this] {
            setConfigValue();
            updateEnable();
        });
        QObject::connect(*slider, &QSlider::valueChanged, window, [this] { setConfigValue(); });
    };
    row("明るさ", &m_CheckBright, &m_SliderBright, 2);
    row("コントラスト", &m_CheckContrast, &m_SliderContrast, 3);
    row("彩度", &m_CheckSaturation, &m_SliderSaturation, 4);
    row("色温度", &m_CheckTemp, &m_SliderTemp, 5);
    QObject::connect(m_PopupRatio, &QComboBox::currentIndexChanged, window, [this] { setConfigValue(); });
    QObject::connect(m_PopupAspect, &QComboBox::currentIndexChanged, window, [this] { setConfigValue(); });
    cnvdlg::OkCancelRow(
        grid, 6, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgVideo::awakeFromNib()
{
    tagPlayerConfig& c = m_Config;
    // Without this flag the first signal would write controls that are not filled yet: a stored
    // brightness of 30 would be overwritten with the new slider's 0 before the loop reads it.
    m_Filling = true;
    cnvdlg::Select(m_PopupRatio, c.m_VideoRatio);
    cnvdlg::Select(m_PopupAspect, c.m_VideoAspect);
    const Adjustment adj[] = {{m_CheckBright, m_SliderBright, &c.m_BrightOn, &c.m_Bright},
                              {m_CheckContrast, m_SliderContrast, &c.m_ContrastOn, &c.m_Contrast},
                              {m_CheckSaturation, m_SliderSaturation, &c.m_SaturationOn, &c.m_Saturation},
                              {m_CheckTemp, m_SliderTemp, &c.m_TempOn, &c.m_Temp}};
    for (const Adjustment& a : adj) {
        // Must come before setValue. A new slider runs from 0 to 99, so a stored -40 would be
        // clamped to 0.
        a.slider->setRange(-100, 100);
        // An adjustment that is off opens at 0, whatever value it keeps.
        a.check->setChecked(*a.on != 0);
        a.slider->setValue(*a.on != 0 ? *a.value : 0);
    }
    m_Filling = false;
    // Boxes that stay unticked emit no signal, so their sliders are disabled only by this call.
    updateEnable();
}

int64_t DlgVideo::Run(tagPlayerConfig& config, QWidget* parent, bool useModal)
{
    auto dlg = std::make_shared<DlgVideo>(config);
    auto saved = std::make_shared<tagPlayerConfig>();
    // Taken before the dialog runs, since the first change already alters config, and on the main
    // thread, which writes these fields.
    dlg->exeMainThreadOperationWithWait([saved, &config] { *saved = config; });
    const int64_t r = dlg->doDialog(parent, useModal);
    // The web remote reads and writes some of these fields on its threads
    // under the sound writers' lock; the whole block is put back under it.
    if (r == 0) {
        dlg->exeMainThreadOperationWithWait([saved, &config] {
            const std::lock_guard<std::mutex> writing(PlayerState().m_SoundWriteLock);
            config = *saved;
            // Follows the assignment so that the restored values are the ones published; the guard
            // is passed along while the lock is still held.
            PublishSoundSettings(writing);
        });
    }
    return r;
}

void DlgVideo::setConfigValue()
{
    // Drops signals raised by awakeFromNib, when only part of the controls show the settings.
    if (m_Filling) return;
    tagPlayerConfig& c = m_Config;
    {
        // The web remote reads and sets these two on its threads.
        const std::lock_guard<std::mutex> writing(PlayerState().m_SoundWriteLock);
        c.m_VideoRatio = m_PopupRatio->currentIndex();
        c.m_VideoAspect = m_PopupAspect->currentIndex();
    }
    c.m_BrightOn = m_CheckBright->isChecked() ? 1 : 0;
    c.m_Bright = m_SliderBright->value();
    c.m_ContrastOn = m_CheckContrast->isChecked() ? 1 : 0;
    c.m_Contrast = m_SliderContrast->value();
    c.m_SaturationOn = m_CheckSaturation->isChecked() ? 1 : 0;
    c.m_Saturation = m_SliderSaturation->value();
    c.m_TempOn = m_CheckTemp->isChecked() ? 1 : 0;
    c.m_Temp = m_SliderTemp->value();
}

void DlgVideo::updateEnable()
{
    m_SliderBright->setEnabled(m_CheckBright->isChecked());
    m_SliderContrast->setEnabled(m_CheckContrast->isChecked());
    m_SliderSaturation->setEnabled(m_CheckSaturation->isChecked());
    m_SliderTemp->setEnabled(m_CheckTemp->isChecked());
}

// Writes once more because no signal may have come. An adjustment that is off with a stored 30
// opened at 0, so OK stores 0 for it even when nothing was touched.
void DlgVideo::onOk()
{
    setConfigValue();
    okEnd();
}

}  // namespace zemplayer
