// Random bytes as an analysis file: the reader refuses anything it cannot
// draw, and whatever it accepts draws in every zoom mode, with the start
// paged past both ends, without reading outside the values or overflowing.
#include <cstdint>
#include <vector>

#include "AnalysisGraph.h"

using namespace zemcut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tagAnalyzeHeader h{};
    std::vector<int64_t> values;
    if (!ParseAnalysisData(data, size, &h, &values)) {
        if (!values.empty()) __builtin_trap();
        return 0;
    }
    if (values.size() != h.datanum || sizeof h + values.size() * 8 > size) __builtin_trap();
    AnalysisViewModel model(h, values);
    for (int32_t mode = 0; mode <= 5; ++mode) {
        model.setDrawMode(mode);
        const tagAnalysisDraw d = model.snapshot();
        model.command(AnalysisViewModel::kSetStart, 0, d.startSec - d.periodSec);
        model.command(AnalysisViewModel::kSetStart, 0, d.startSec + 2 * d.periodSec);
        model.command(AnalysisViewModel::kSetPoint, 0, d.startSec + d.periodSec);
        model.sync(h.startsec + h.periodsec * 0.5);
        const tagScrollKnob k = AnalysisScrollKnob(d.startSec, d.periodSec, h.startsec, h.periodsec);
        std::vector<uint32_t> strip(static_cast<size_t>(kGraphCX) * kScrollBarCY);
        DrawAnalysisScrollBar(strip.data(), mode, k, true);
        if (model.snapshot().graph.size() != static_cast<size_t>(kGraphCX) * kGraphCY) __builtin_trap();
    }
    AnalysisTimeStr(h.startsec);
    AnalysisTimeStr(h.startsec + h.periodsec);
    return 0;
}
