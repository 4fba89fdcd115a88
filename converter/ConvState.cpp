/*
 * Holds one state record, built on the first call and shared process-wide.
 */
#include "ConvState.h"

namespace zemconv {

tagConvState& ConvState()
{
    static tagConvState state;
    return state;
}

}  // namespace zemconv
