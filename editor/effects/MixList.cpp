/*
 * Saves a mixer's entries as lines of text and builds them again from such text. The two functions
 * that take a path open and close the file around WriteMixList and ReadMixList, which work on an
 * open FILE. Lengths are not stored: reading measures each listed file again before it is
 * appended. Header and count are checked before the mixer is emptied, so a later failure leaves a
 * partly filled list.
 */
#include "MixList.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioConv.h"
#include "EditList.h"      // IsRegularFile
#include "EditorConfig.h"  // GetColonDouble
#include "ImageHelpers.h"  // ReadTextLine
#include "MixAudioApi.h"

namespace zemcut {

const char kMixListHeader[] = "- ZE-ムービーカッター Audio Mixer List Ver1.00 -";
// ReadMixList compares this many bytes plus the NUL, so a changed text without a changed constant
// must stop the build.
static_assert(sizeof(kMixListHeader) == kMixListHeaderBytes + 1);

namespace {

bool ReadLine(FILE* file, char* buffer) { return ReadTextLine(file, buffer, kMixListLineBytes) > 0; }

}  // namespace

double MeasureMixFile(const char* path)
{
    CAudioConv conv;
    if (!conv.Open(path, nullptr)) return -1.0;
    const double sec = conv.GetAllSec();
    conv.Close();
    return sec;
}

int32_t MixVolumeFromField(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it. In
    // range, -3.7 gives -3.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool WriteMixList(FILE* file, IMixAudio& mix)
{
    if (!file) return false;
    const int32_t num = mix.GetFileNum();
    bool ok = std::fprintf(file, "%s\n%d\n", kMixListHeader, num) > 0;
    for (int32_t i = 0; ok && i < num; ++i) {
        const char* path = mix.GetPath(i);
        // The start second is rounded to milliseconds: 1.23456 is written as 1.235.
        ok = std::fprintf(file, "#%s\n>%.3lf:%d:\n", path ? path : "", mix.GetStartSec(i), mix.GetVolume(i)) > 0;
    }
    return ok && std::ferror(file) == 0;
}

bool SaveMixListFile(const char* path, IMixAudio& mix)
{
    FILE* file = path ? std::fopen(path, "w") : nullptr;
    if (!file) return false;
    const bool written = WriteMixList(file, mix);
    // A close that fails may have lost the last buffered bytes.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

MixListRead ReadMixList(FILE* file, IMixAudio& mix, std::string* failedPath, const MixFileMeasure& measure)
{
    if (!file) return MixListRead::Refused;
    std::vector<char> line(kMixListLineBytes, '\0');
    if (!ReadLine(file, line.data())) return MixListRead::Refused;
    // The header with its NUL: a line with anything after it (a CR too) is refused.
    if (std::memcmp(line.data(), kMixListHeader, kMixListHeaderBytes + 1) != 0) return MixListRead::Refused;
    if (!ReadLine(file, line.data())) return MixListRead::Refused;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would refuse a good
    // count.
    errno = 0;
    char* end = nullptr;
    const long long count = std::strtoll(line.data(), &end, 10);
    // A negative count would only empty the mixer: refused like a bad line.
    if (end == line.data() || errno == ERANGE || count < 0 || count > INT32_MAX) return MixListRead::Refused;

    mix.DelAllFiles();
    // No storage follows the count: a count larger than the file ends at its
    // first missing line.
    for (long long i = 0; i < count; ++i) {
        if (!ReadLine(file, line.data())) return MixListRead::Failed;
        if (line[0] != '#') continue;
        // Copied because the next ReadLine overwrites the buffer.
        const std::string path(line.data() + 1);
        if (!ReadLine(file, line.data()) || line[0] != '>') return MixListRead::Failed;
        // A negative length must stop here: CMixAudio's AddFile takes it as a request to measure
        // the file itself. An empty measure ends as MissingFile.
        const double length = measure ? measure(path.c_str()) : -1.0;
        if (length < 0 || !mix.AddFile(path.c_str(), length)) {
            if (failedPath) *failedPath = path;
            return MixListRead::MissingFile;
        }
        // AddFile appends, so the new entry is the last one. For ">2.500:80:" field 0 is the start
        // and field 1 the volume.
        const int32_t n = mix.GetFileNum() - 1;
        mix.SetStartSec(n, GetColonDouble(line.data() + 1, 0));
        mix.SetVolume(n, MixVolumeFromField(GetColonDouble(line.data() + 1, 1)));
    }
    return MixListRead::Ok;
}

MixListRead LoadMixListFile(const char* path, IMixAudio& mix, std::string* failedPath, const MixFileMeasure& measure)
{
    FILE* file = IsRegularFile(path) ? std::fopen(path, "r") : nullptr;
    if (!file) return MixListRead::Refused;
    const MixListRead r = ReadMixList(file, mix, failedPath, measure);
    std::fclose(file);
    return r;
}

}  // namespace zemcut
