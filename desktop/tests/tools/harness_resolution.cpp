// Custom-resolution verbs of screnvo-harness, over the stored lists and a
// Resolution page widget (made on first use, after `launch`):
//   custom-modes          per catalog display its stored list and the
//                         sizes it offers, one JSON line each
//   respage display D     show catalog display D
//   respage add W H       type W and H into the fields and press add
//   respage del ROW       select ROW and press delete
//   respage apply         press apply
//   respage default       press default
//   respage info          press the information button
//   respage rows          the page's rows and button states
// The page's alerts are answered by `answer DlgMessage CODE` (1: "Ok").

#include "harness_resolution.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <memory>
#include <sstream>

#include "CustomModes.h"
#include "DlgResMenuSetup.h"
#include "JsonText.h"
#include "ResolutionPage.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

std::unique_ptr<ResolutionPage> g_Page;

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

std::string Hex(int v)
{
    char text[16];
    snprintf(text, sizeof text, "%x", unsigned(v));
    return text;
}

void EmitCustomModes(IDefaultsStore& store, const std::function<void(const std::string&)>& put)
{
    const auto outputs = zem::screen::Displays().ListOutputs();
    for (int i = 0; i < g_Screnvo.Displays.ModeInfoNum && i < kDisplayMax; ++i) {
        const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[i];
        std::string offers;
        for (const auto& o : outputs) {
            if (o.id != d.displayid) continue;
            for (const auto& m : o.modes) {
                if (!offers.empty()) offers += ",";
                offers += Quote(std::to_string(m.width) + "x" + std::to_string(m.height));
            }
        }
        put("{\"ev\":\"custom-modes\",\"display\":" + std::to_string(i) + ",\"id\":" + std::to_string(d.displayid) +
            ",\"name\":" + Quote(d.name) + ",\"vendor\":" + Quote(Hex(d.vendor)) + ",\"model\":" + Quote(Hex(d.model)) +
            ",\"stored\":" + Quote(FormatCustomModes(ReadCustomModes(store, d.vendor, d.model))) + ",\"offers\":[" +
            offers + "]}");
    }
}

void EmitRows(const std::function<void(const std::string&)>& put)
{
    QTableWidget* t = g_Page->m_TableView;
    for (int r = 0; r < t->rowCount(); ++r)
        put("{\"ev\":\"respage-row\",\"row\":" + std::to_string(r) +
            ",\"resolution\":" + Quote(t->item(r, 0)->text().toStdString()) +
            ",\"status\":" + Quote(t->item(r, 1)->text().toStdString()) + "}");
    put("{\"ev\":\"respage\",\"display\":" + std::to_string(g_Page->m_PushButton->currentIndex()) + ",\"rows\":" +
        std::to_string(t->rowCount()) + ",\"apply\":" + (g_Page->m_ButtonOk->isEnabled() ? "true" : "false") +
        ",\"delete\":" + (g_Page->m_ButtonDel->isEnabled() ? "true" : "false") + "}");
}

}  // namespace

bool RunResolutionVerb(const std::string& verb, const std::string& args, IDefaultsStore& store,
                       const std::function<void()>& updateMenu, const std::function<void(const std::string&)>& put,
                       const std::function<int(const char*, int)>& messageBox, std::string& error)
{
    if (verb == "custom-modes") {
        EmitCustomModes(store, put);
        return true;
    }
    if (verb != "respage") return false;
    if (!QApplication::instance()) {
        error = "launch first";
        return true;
    }
    if (!g_Page) {
        ResolutionSetupCalls calls;
        calls.alert = [messageBox](const ResolutionAlert& a) {
            return messageBox(a.text.c_str(), a.buttons) == 1 ? kAlertOk : kAlertCancel;
        };
        calls.updateMenu = updateMenu;
        calls.runResMenuSetup = RunResMenuSetup;
        g_Page = std::make_unique<ResolutionPage>(store, std::move(calls));
    }
    std::istringstream in(args);
    std::string what;
    in >> what;
    if (what == "display") {
        int d = -1;
        if (!(in >> d) || d < 0 || d >= g_Page->m_PushButton->count()) {
            error = "respage display D: D a catalog display";
            return true;
        }
        g_Page->m_PushButton->setCurrentIndex(d);
    } else if (what == "add") {
        std::string w, h;
        if (!(in >> w >> h)) {
            error = "respage add W H";
            return true;
        }
        g_Page->m_TextWidth->setText(QString::fromStdString(w));
        g_Page->m_TextHeight->setText(QString::fromStdString(h));
        g_Page->m_ButtonAdd->click();
    } else if (what == "del") {
        int r = -1;
        if (!(in >> r) || r < 0 || r >= g_Page->m_TableView->rowCount()) {
            error = "respage del ROW: ROW a row of the table";
            return true;
        }
        g_Page->m_TableView->selectRow(r);
        g_Page->m_ButtonDel->click();
    } else if (what == "apply") {
        // Pressed even when disabled (a check that nothing then changes);
        // the event line says whether it was enabled.
        const bool enabled = g_Page->m_ButtonOk->isEnabled();
        if (enabled) {
            g_Page->m_ButtonOk->click();
        } else {
            g_Page->setup().OnButtonOk();
            g_Page->reloadTable();
        }
        put(std::string("{\"ev\":\"respage-apply\",\"enabled\":") + (enabled ? "true" : "false") + "}");
    } else if (what == "default") {
        g_Page->m_ButtonDefault->click();
    } else if (what == "info") {
        g_Page->m_ButtonInfo->click();
    } else if (what == "rows") {
        g_Page->reloadTable();
    } else {
        error = "respage display|add|del|apply|default|info|rows";
        return true;
    }
    EmitRows(put);
    return true;
}

void EndResolutionVerbs() { g_Page.reset(); }
