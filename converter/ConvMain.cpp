#include <cstdio>
#include <memory>

#include "ConvOptions.h"
#include "winport.h"

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::ZEMConv);
    // The pixel pool is not started here: its first banded job starts it,
    // and a conversion of small frames (below CBmpUtil::kYV12CallerPixels)
    // runs on this thread and never needs its workers.
    // The settings record is large (128 input paths): kept off the stack.
    auto param = std::make_unique<zemconv::tagConvParam>();
    const int32_t status = zemconv::RunZemConv(argc, argv, param.get());
    std::fflush(stdout);
    return status;
}
