#pragma once
// zemcut-harness export kinds of the chunk-copying exports:
//   export cut OUT      the lossless cut of the marked range
//   export replace OUT  the range with the mixer's sound in place of its own
// Each starts the export and answers at once; wait-idle waits for its end.
