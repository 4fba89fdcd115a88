#pragma once
// Helpers of the video view and control bar tests: the commands the views
// posted to g_PlayerCmdQue, the draw ratio, the resources and goldens.

#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "FrameworkServices.h"
#include "PlayerCommands.h"

using namespace zemplayer;

struct PostedCmd {
    int32_t code = 0;
    double value = 0.0;  // the new double of CMD_SEEK_START / CMD_SEEK
    int32_t step = 0;    // the new int of CMD_STEP
};

// Takes every queued command (freeing each as the command thread would).
inline std::vector<PostedCmd> TakePosted()
{
    std::vector<PostedCmd> out;
    while (g_PlayerCmdQue->GetContentNum() > 0) {
        auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
        if (!item) break;
        PostedCmd p;
        p.code = item->m_Cmd;
        if (GetCmdParamKind(p.code) == CmdParamKind::NewDouble) p.value = *CmdParamPtr<double>(item);
        if (GetCmdParamKind(p.code) == CmdParamKind::NewInt) p.step = *CmdParamPtr<int32_t>(item);
        ReleaseCmdParam(item, false);
        delete item;
        out.push_back(p);
    }
    return out;
}

inline std::vector<int32_t> Codes(const std::vector<PostedCmd>& cmds)
{
    std::vector<int32_t> codes;
    for (const PostedCmd& c : cmds) codes.push_back(c.code);
    return codes;
}

// The draw ratio r of the framework for one test; the resource folder of
// the source tree.
class ScopedDrawRatio {
public:
    explicit ScopedDrawRatio(double r) : m_Old(AppControllerState().hiDpiRatio)
    {
        AppControllerState().hiDpiRatio = r;
        SetResourceFolder(ZEM_TEST_RESOURCES);
    }
    ~ScopedDrawRatio() { AppControllerState().hiDpiRatio = m_Old; }
    ScopedDrawRatio(const ScopedDrawRatio&) = delete;
    ScopedDrawRatio& operator=(const ScopedDrawRatio&) = delete;

private:
    double m_Old;
};

// Compares an image with the golden PNG of that name pixel for pixel; with
// ZEM_UPDATE_GOLDENS=1 in the environment it writes the golden instead.
// Returns "" when equal, else what differs.
inline std::string CompareGolden(const QImage& image, const std::string& name)
{
    const QString path = QString::fromStdString(std::string(ZEM_TEST_GOLDENS) + "/" + name);
    const QImage got = image.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("ZEM_UPDATE_GOLDENS") == 1) {
        got.save(path);
        return "";
    }
    QImage want(path);
    if (want.isNull()) return "no golden " + path.toStdString();
    want = want.convertToFormat(QImage::Format_ARGB32);
    if (want.size() != got.size())
        return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) + " vs golden " +
               std::to_string(want.width()) + "x" + std::to_string(want.height());
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) != want.pixel(x, y)) {
                got.save(path + ".actual.png");
                return "first difference at " + std::to_string(x) + "," + std::to_string(y) + " (actual saved beside)";
            }
        }
    }
    return "";
}
