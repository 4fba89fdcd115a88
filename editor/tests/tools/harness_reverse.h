#pragma once
// zemcut-harness verb of the reverse export (registered from its .cpp):
//   export reverse zem|mp4 OUT [speed=S] [pitch]
// starts the export of the marked range played backwards into OUT, with a
// speed change of S (pitch kept with `pitch`); `wait-idle` waits for it.
// Answers {"ev":"export","kind":"reverse","started":0|1}.
