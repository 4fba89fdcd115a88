#pragma once
// The settings of the MP4, WAV and M4A exports in the editor's settings, one dialog
// each, built like DlgSetupZEM: OK writes the fields with their limits,
// Cancel writes nothing, the default button writes the defaults at once.
// Main thread (their buttons); run them from a dialog thread with
// doDialog.
//
// The MP4 dialog's hardware box is kept in the settings block
// (m_Mp4SoftEncode, stored inverted) though this build encodes in
// software whatever it says.

#include <QString>

#include "OutputDialogParts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace zemcut {

class DlgMP4Enc : public DlgMovieEncodeBase {
public:
    using DlgMovieEncodeBase::DlgMovieEncodeBase;

    QLineEdit* m_TextQuality = nullptr;
    QCheckBox* m_CheckBitrate = nullptr;
    QLineEdit* m_TextBitrate = nullptr;
    QComboBox* m_PopupBitrate = nullptr;
    QCheckBox* m_CheckHWEncode = nullptr;

    void configToDialog() override;
    void onOk() override;
    void onDefault() override;
    // Quality field with the bit rate off, bit-rate field with it on.
    void onBitrate();

protected:
    void loadNib(QDialog* window) override;
    QString className() const override { return QStringLiteral("DlgMP4Enc"); }
};

class DlgWAVEnc : public DlgEncodeBase {
public:
    using DlgEncodeBase::DlgEncodeBase;

    QComboBox* m_PopupBit = nullptr;

    void configToDialog() override;
    void onOk() override;
    void onDefault() override;

protected:
    void loadNib(QDialog* window) override;
    QString className() const override { return QStringLiteral("DlgWAVEnc"); }
};

class DlgM4AEnc : public DlgEncodeBase {
public:
    using DlgEncodeBase::DlgEncodeBase;

    QComboBox* m_PopupBitrate = nullptr;

    void configToDialog() override;
    void onOk() override;
    void onDefault() override;

protected:
    void loadNib(QDialog* window) override;
    QString className() const override { return QStringLiteral("DlgM4AEnc"); }
};

}  // namespace zemcut
