#pragma once
// The on-screen keyboard's window controller: shows and hides the keyboard
// window (ViewScreenKey), places it the first time, applies the
// all-desktops setting and clears Basic_ScreenKey when the user closes it.
//
// Keys the keyboard holds down are down on the X server for the whole
// session, so hiding, closing and destroying (quit) post their key-ups and
// showing posts their key-downs again; the key states themselves stay.
// Main thread.

#include <functional>
#include <memory>

#include "Tools.h"

namespace screnvo {

class ViewScreenKey;

class ScreenKeyboard final : public IScreenKeyboard {
public:
    // `updateMenu` rebuilds the status menu after the window was closed.
    explicit ScreenKeyboard(std::function<void()> updateMenu);
    ~ScreenKeyboard() override;

    bool show(bool on) override;
    void updateWorkspaceBehavior() override;
    // Keeps the content height at trunc(width x 0.38), same width and corner.
    void screenResize();

    // Null before the first show.
    ViewScreenKey* view() const { return m_ViewScreenKey.get(); }
    bool shown() const { return m_Shown; }

private:
    void windowWillClose();
    void hidden();

    std::function<void()> m_UpdateMenu;
    std::unique_ptr<ViewScreenKey> m_ViewScreenKey;
    bool m_Shown = false;
};

}  // namespace screnvo
