#pragma once
// MyBaseView: background view of every dialog. Draws the background of the
// dialog style (default: the window colour; custom colour: the settings'
// colour; the translucent styles draw as default on this platform; the modal
// style draws nothing). While m_DisableView is set, the view and everything
// in it ignore mouse input (a dialog thread is running).

#include <QWidget>

class MyBaseView : public QWidget {
    Q_OBJECT
public:
    explicit MyBaseView(QWidget* parent);
    ~MyBaseView() override;

    bool m_DisableView() const { return m_Disabled; }
    void setM_DisableView(bool disable);
    bool allowsVibrancy() const { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_Disabled = false;
};
