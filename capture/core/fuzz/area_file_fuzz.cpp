// Any bytes as the area presets file: read, one preset stored by a name
// taken from the input, and the list written again, with no read or write
// outside the records and no undefined behaviour; a list that was read is
// always written back as a file a reader takes whole.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AreaList.h"

using namespace screnvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string home = [] {
        char tmpl[] = "/tmp/area_file_fuzz.XXXXXX";
        const char* made = mkdtemp(tmpl);
        std::string dir = made ? made : "/tmp";
        setenv("HOME", dir.c_str(), 1);
        return dir;
    }();
    const std::string path = AreaList_Path();
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    } else {
        return 0;
    }

    tagAreaList* list = AreaList_Read();
    if (list == nullptr || list->count < 0 || list->count > kAreaListMax) abort();
    for (int i = 0; i < list->count; ++i)
        if (strnlen(list->item[i].name, sizeof list->item[i].name) >= sizeof list->item[i].name) abort();
    const int count = list->count;

    // The name: the input's last bytes up to a zero, at most 300 of them.
    std::string name;
    for (size_t i = size; i > 0 && name.size() < 300 && data[i - 1] != 0; --i)
        name.insert(name.begin(), char(data[i - 1]));
    const int32_t v = size >= 4 ? int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8) : -1;
    const AreaReplaceResult r = AreaList_Replace(name.c_str(), v, -v, v, v);

    tagAreaList* after = AreaList_Read();
    const int expected = r == AreaReplaceResult::Appended ? count + 1 : count;
    if (after->count != expected) abort();
    AreaList_Write(after);
    AreaList_Free(after);
    AreaList_Free(list);
    unlink(path.c_str());
    return 0;
}
