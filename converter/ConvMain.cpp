#include <cstdio>
#include <memory>

#include "ConvOptions.h"
#include "winport.h"

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::ZEMConv);
    InitEnv();
    // The settings record is large (128 input paths): kept off the stack.
    auto param = std::make_unique<tagConvParam>();
    const int32_t status = RunZemConv(argc, argv, param.get());
    std::fflush(stdout);
    return status;
}
