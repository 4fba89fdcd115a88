/*
 * Keeps an editable list of custom modes for the catalog displays and turns the page's actions
 * into changes of the stored list and the live modes. Adding and deleting change just the edit
 * buffers; OnButtonOk compares these with the copies of the last read, asks for each changed
 * display and applies through applyDisplay, while OnButtonDefault clears the stored list directly.
 * Both then have the catalog rebuilt, because display count, names and row status come from
 * g_Screnvo.Displays. The buffers are indexed by catalog position, so the catalog must be filled
 * before the constructor reads the lists.
 */
#include "ResolutionSetup.h"

#include <algorithm>
#include <cstdio>

#include "Displays.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

const char kResolutionColumn[] = "解像度";
const char kStatusColumn[] = "状態";
const char kStatusActive[] = "Active";
const char kStatusActiveHiDPI[] = "Active (HiDPI)";
const char kStatusNotActive[] = "Not Active";
const char kStatusNotSave[] = "Not Save";

namespace {

// These formats must match their snprintf calls: two ints here, a display name in kChangeQuestion,
// two unsigned values in kDisplayInfo.
const char kBadValue[] = "正しい値を入力して下さい\n\n(現在の値\b: %d x %d)";
const char kDuplicate[] = "指定された解像度は既に存在します\n\n(二重登録は出来ません)";
const char kListFull[] = "既に最大数を登録済みです\nこれ以上追加できません";
const char kChangeQuestion[] = "%sの解像度設定を変更します\n\n(変更はすぐに有効になります)";
const char kAlreadyDefault[] = "変更を行う必要はありません\n\n(現在はデフォルト状態です)";
const char kDeleteQuestion[] = "本ソフトのディスプレイ設定を削除します";
const char kDisplayInfo[] = "ディスプレイ情報\n\nVendor:%x / Product:%x";

// Pair i sits at ints i * 2 and i * 2 + 1. Width and height must match in that order, so 1920 x
// 1080 does not match 1080 x 1920; a count of 0 gives false.
bool Holds(const int* buf, int num, int w, int h)
{
    for (int i = 0; i < num; ++i)
        if (buf[i * 2] == w && buf[i * 2 + 1] == h) return true;
    return false;
}

CustomModeList Pairs(const int* buf, int num)
{
    CustomModeList list;
    for (int i = 0; i < num; ++i) list.push_back({buf[i * 2], buf[i * 2 + 1]});
    return list;
}

// Pairs of `a` that `b` lacks.
CustomModeList Missing(const CustomModeList& a, const CustomModeList& b)
{
    CustomModeList out;
    for (const CustomModeSize& s : a)
        if (std::find(b.begin(), b.end(), s) == b.end()) out.push_back(s);
    return out;
}

}  // namespace

ResolutionSetup::ResolutionSetup(IDefaultsStore& store, ResolutionSetupCalls calls)
    : m_Store(store), m_Calls(std::move(calls))
{
    // Filled in once here, so the later calls of rebuildDisplays need no null test. The other
    // callbacks may stay null and are tested where they are used.
    if (!m_Calls.rebuildDisplays)
        m_Calls.rebuildDisplays = [] {
            GetDisplayInfo();
            makeDisplayInfo();
        };
    readAll();
}

// The per-display arrays have kDisplayMax slots; clamping the catalog's count keeps loops up to it
// inside them, and a negative count reads as no display.
int ResolutionSetup::displayCount() const { return std::clamp(g_Screnvo.Displays.ModeInfoNum, 0, kDisplayMax); }

void ResolutionSetup::readDisplay(int i)
{
    const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[i];
    getPListResolution(m_Store, d.vendor, d.model, &m_ScaleResolutionNum[i], m_ScaleResolutionBuf[i],
                       &m_CustomResolutionNum[i], m_CustomResolutionBuf[i]);
    // The copy becomes the baseline for pending(), which is therefore false for this display until
    // the next edit.
    m_CustomResolutionNum0[i] = m_CustomResolutionNum[i];
    std::copy_n(m_CustomResolutionBuf[i], kBufInts, m_CustomResolutionBuf0[i]);
}

void ResolutionSetup::readAll()
{
    for (int i = 0; i < kDisplayMax; ++i) {
        if (i < displayCount()) {
            readDisplay(i);
        } else {
            // Slots past the last display get empty lists, so pending() is false for them and
            // nothing of a display that has gone stays behind.
            m_ScaleResolutionNum[i] = m_CustomResolutionNum[i] = m_CustomResolutionNum0[i] = 0;
        }
    }
    // The inner max keeps the upper bound at 0 when there are no displays, as std::clamp needs low
    // <= high. m_Display is then 0, not below displayCount(), and the handlers return early on
    // that.
    m_Display = std::clamp(m_Display, 0, std::max(displayCount() - 1, 0));
    m_Row = -1;
}

void ResolutionSetup::OnButtonPush(int display)
{
    // With two displays, 5 selects index 1. Edits of the display being left stay in its own
    // buffers.
    m_Display = std::clamp(display, 0, std::max(displayCount() - 1, 0));
    m_Row = -1;
}

std::vector<std::string> ResolutionSetup::displayNames() const
{
    std::vector<std::string> names;
    for (int i = 0; i < displayCount(); ++i) names.emplace_back(g_Screnvo.Displays.ModeInfo[i].name);
    return names;
}

CustomModeList ResolutionSetup::edited(int i) const
{
    return Pairs(m_CustomResolutionBuf[i], m_CustomResolutionNum[i]);
}

CustomModeList ResolutionSetup::lastRead(int i) const
{
    return Pairs(m_CustomResolutionBuf0[i], m_CustomResolutionNum0[i]);
}

// The range test comes first because edited() and lastRead() index without one. Order counts in
// the comparison: deleting the first of two pairs and adding it again leaves them swapped, which
// is pending.
bool ResolutionSetup::pending(int i) const { return i >= 0 && i < kDisplayMax && edited(i) != lastRead(i); }

std::vector<ResolutionSetup::Row> ResolutionSetup::rows() const
{
    std::vector<Row> out;
    if (m_Display >= displayCount()) return out;
    const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[m_Display];
    const int d0 = m_Display;
    for (int r = 0; r < m_CustomResolutionNum[d0]; ++r) {
        const int w = m_CustomResolutionBuf[d0][r * 2];
        const int h = m_CustomResolutionBuf[d0][r * 2 + 1];
        Row row;
        row.resolution = std::to_string(w) + " x " + std::to_string(h);
        // The catalog is asked first, so a pair that is not stored yet can still show as active. A
        // 2880 x 1800 row is HiDPI when the catalog offers 1440 x 900 at 2.0. The last-read list
        // only decides between the two inactive texts.
        if (CatalogOffers(d, w, h, 1.0f))
            row.status = kStatusActive;
        else if (CatalogOffers(d, w / 2, h / 2, 2.0f))
            row.status = kStatusActiveHiDPI;
        else if (Holds(m_CustomResolutionBuf0[d0], m_CustomResolutionNum0[d0], w, h))
            row.status = kStatusNotActive;
        else
            row.status = kStatusNotSave;
        out.push_back(std::move(row));
    }
    return out;
}

// Row numbers are pair positions in the edit buffer. With three pairs, 0 to 2 are accepted and 3
// clears the selection.
void ResolutionSetup::selectRow(int row) { m_Row = row >= 0 && row < m_CustomResolutionNum[m_Display] ? row : -1; }

int ResolutionSetup::alert(const std::string& text, bool critical, int buttons)
{
    ResolutionAlert a;
    a.text = text;
    a.informative = " ";
    a.critical = critical;
    a.buttons = buttons;
    // Without a callback the answer is Cancel, so the questions asked by OnButtonOk and
    // OnButtonDefault count as declined.
    return m_Calls.alert ? m_Calls.alert(a) : kAlertCancel;
}

void ResolutionSetup::OnButtonAdd(int w, int h)
{
    if (m_Display >= displayCount()) return;
    const int d = m_Display;
    // Larger than the screen can become: no display could show it.
    uint32_t maxW = kCustomModeSizeMax;
    uint32_t maxH = kCustomModeSizeMax;
    zem::screen::Displays().ScreenSizeMax(maxW, maxH);
    // Whatever size the screen reports, the limit stays at or below kCustomModeSizeMax.
    maxW = std::min<uint32_t>(maxW, kCustomModeSizeMax);
    maxH = std::min<uint32_t>(maxH, kCustomModeSizeMax);
    if (w < 1 || h < 1 || uint32_t(w) > maxW || uint32_t(h) > maxH) {
        char text[256];
        snprintf(text, sizeof text, kBadValue, w, h);
        alert(text, true, 1);
        return;
    }
    // The edited list is searched, not the last-read one, so a pair added a moment ago and not yet
    // applied is refused as well.
    if (Holds(m_ScaleResolutionBuf[d], m_ScaleResolutionNum[d], w, h) ||
        Holds(m_CustomResolutionBuf[d], m_CustomResolutionNum[d], w, h) ||
        CatalogOffers(g_Screnvo.Displays.ModeInfo[d], w, h, 1.0f)) {
        alert(kDuplicate, true, 1);
        return;
    }
    // The buffer holds exactly kCustomModeMax pairs; without this test the append below would
    // write past its end.
    if (m_CustomResolutionNum[d] >= kCustomModeMax) {
        alert(kListFull, true, 1);
        return;
    }
    // The old count is the new pair's position: with two pairs present, the third goes to ints 4
    // and 5.
    const int n = m_CustomResolutionNum[d]++;
    m_CustomResolutionBuf[d][n * 2] = w;
    m_CustomResolutionBuf[d][n * 2 + 1] = h;
    m_ApplyEnabled = true;
}

void ResolutionSetup::OnButtonDel()
{
    const int d = m_Display;
    if (m_Row < 0 || m_Row >= m_CustomResolutionNum[d]) return;
    int* buf = m_CustomResolutionBuf[d];
    // Closes the gap by moving the later pairs one place down. Deleting row 1 of three moves ints
    // 4 and 5 to 2 and 3; the ranges may overlap because the destination starts before the source.
    std::copy(buf + (m_Row + 1) * 2, buf + m_CustomResolutionNum[d] * 2, buf + m_Row * 2);
    --m_CustomResolutionNum[d];
    // Cleared so that a second press does not delete the pair that moved into this row.
    m_Row = -1;
    m_ApplyEnabled = true;
}

bool ResolutionSetup::applyDisplay(int i)
{
    const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[i];
    const CustomModeList now = edited(i);
    std::string error;
    // Storing comes first: if it fails, neither the live modes nor the baseline have changed, and
    // the display stays pending.
    if (!WriteCustomModes(m_Store, d.vendor, d.model, d.name, now, error)) return false;
    // Must be worked out before the baseline is overwritten below. Last read {A, B} and now {B, C}
    // gives {A}: A is removed, then B and C are passed on to be added.
    const CustomModeList gone = Missing(lastRead(i), now);
    // Every display of that model shares the list.
    for (int j = 0; j < displayCount(); ++j) {
        const tagDisplayModeInfo& other = g_Screnvo.Displays.ModeInfo[j];
        if (other.vendor != d.vendor || other.model != d.model) continue;
        RemoveCustomModes(other, gone);
        AddCustomModes(other, now);
    }
    m_CustomResolutionNum0[i] = m_CustomResolutionNum[i];
    std::copy_n(m_CustomResolutionBuf[i], kBufInts, m_CustomResolutionBuf0[i]);
    return true;
}

void ResolutionSetup::rebuild()
{
    // The catalog goes first because readAll() takes the display count, vendor and model from it.
    // Reading again drops edits, so OnButtonOk comes here only when none are left.
    m_Calls.rebuildDisplays();
    const int shown = m_Display;
    readAll();
    OnButtonPush(shown);
}

void ResolutionSetup::OnButtonOk()
{
    bool anyPending = false;
    for (int i = 0; i < displayCount(); ++i) {
        if (!pending(i)) continue;
        char text[512];
        snprintf(text, sizeof text, kChangeQuestion, g_Screnvo.Displays.ModeInfo[i].name);
        // A declined question or a failed write keeps that display's edits. If the first of two is
        // accepted and the second declined, the first is already in effect and the next press asks
        // about the second alone.
        if (alert(text, false, 2) != kAlertOk || !applyDisplay(i)) anyPending = true;
    }
    if (!anyPending) {
        m_ApplyEnabled = false;
        rebuild();
        if (m_Calls.updateMenu) m_Calls.updateMenu();
    }
    if (m_Calls.raiseWindow) m_Calls.raiseWindow();
}

void ResolutionSetup::OnButtonDefault()
{
    if (m_Display >= displayCount()) return;
    const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[m_Display];
    if (!checkPListExist(m_Store, &d)) {
        alert(kAlreadyDefault, false, 1);
        return;
    }
    if (alert(kDeleteQuestion, false, 2) != kAlertOk) return;
    // Read before the list is emptied; afterwards the store could no longer tell which live modes
    // to remove.
    const CustomModeList stored = ReadCustomModes(m_Store, d.vendor, d.model);
    std::string error;
    if (!WriteCustomModes(m_Store, d.vendor, d.model, d.name, {}, error)) return;
    // Copied because d refers into the catalog, which rebuildDisplays may fill anew before the
    // last loop compares against these values.
    const int vendor = d.vendor;
    const int model = d.model;
    for (int j = 0; j < displayCount(); ++j)
        if (g_Screnvo.Displays.ModeInfo[j].vendor == vendor && g_Screnvo.Displays.ModeInfo[j].model == model)
            RemoveCustomModes(g_Screnvo.Displays.ModeInfo[j], stored);
    m_Calls.rebuildDisplays();
    // The displays of that model are read again; other displays keep their
    // edits.
    for (int j = 0; j < displayCount(); ++j)
        if (g_Screnvo.Displays.ModeInfo[j].vendor == vendor && g_Screnvo.Displays.ModeInfo[j].model == model)
            readDisplay(j);
    if (m_Calls.updateMenu) m_Calls.updateMenu();
    // The rebuilt catalog may have fewer displays and the list fewer rows, so the index is clamped
    // again and the selection cleared.
    OnButtonPush(m_Display);
}

void ResolutionSetup::OnButtonInfo()
{
    if (m_Display >= displayCount()) return;
    char text[128];
    snprintf(text, sizeof text, kDisplayInfo, unsigned(g_Screnvo.Displays.ModeInfo[m_Display].vendor),
             unsigned(g_Screnvo.Displays.ModeInfo[m_Display].model));
    alert(text, false, 1);
}

void ResolutionSetup::OnButtonResMenu()
{
    // A cancelled dialog changes nothing. After OK the catalog is rebuilt without reading the
    // lists again, so edits not yet applied survive.
    if (!m_Calls.runResMenuSetup || !m_Calls.runResMenuSetup()) return;
    if (m_Calls.saveConfig) m_Calls.saveConfig();
    m_Calls.rebuildDisplays();
    if (m_Calls.updateMenu) m_Calls.updateMenu();
}

}  // namespace screnvo
