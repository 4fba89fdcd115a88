#pragma once
// DlgSetupZEM: the settings of the ZEM export in the editor's settings: codec and high
// compression, key-frame interval, quality, sound format, volume mode,
// output size, frame rate and split-parallel encoding. OK writes the
// fields with their limits; Cancel writes nothing, but the default button
// has already written the defaults when it was pressed. The export reads
// the fields when it starts. Main thread (its buttons); run it from a
// dialog thread with doDialog.

#include <QString>

#include "OutputDialogParts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace zemcut {

class DlgSetupZEM : public DlgMovieEncodeBase {
public:
    using DlgMovieEncodeBase::DlgMovieEncodeBase;

    QComboBox* m_PopupCompress = nullptr;
    QCheckBox* m_CheckHiCompress = nullptr;
    QLineEdit* m_TextKey = nullptr;
    QLineEdit* m_TextQuality = nullptr;
    QComboBox* m_PopupBits = nullptr;
    QCheckBox* m_CheckSPEncode = nullptr;
    QLineEdit* m_TextSPEncode = nullptr;

    void configToDialog() override;
    void onOk() override;
    void onDefault() override;
    // Key interval and quality proposed for the chosen codec (user choice).
    void onCompress();
    void onFrameRate() { onFPS(); }
    void onSPEncode();

protected:
    void loadNib(QDialog* window) override;
    // Fills the popups, then configToDialog.
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSetupZEM"); }
};

}  // namespace zemcut
