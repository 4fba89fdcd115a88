#pragma once
// zemcut-harness export kinds over the real exports, started the way the
// output dialogs start them once OK is pressed (speed, pitch and the
// picture-only choice first, then the export's hook):
//   export zem OUT [n=N] [codec=C] [video-only] [speed=S] [pitch]
//                        (n > 1 turns split encoding on with N parts)
//   export mp4 OUT [video-only] [speed=S] [pitch]
//   export wav OUT [speed=S] [pitch], export m4a OUT [speed=S] [pitch]
//   export still OUT [jpeg|png|bmp]   (the current picture; waits for it)
//   export wait [SECONDS]  (the progress stages started so far, as they
//                          start, then the end)
//   export mix PATH [START] [VOLUME]  (a mixer entry; mixing turned on)
// Other settings through `set`. Events:
//   {"ev":"export-start","kind":..,"started":..,"parts":[[s,e],..]}
//   {"ev":"progress","text":..}  (once per stage, its name: "音量確認中", ...)
//   {"ev":"export-end","ok":..,"maxLevel":[..],"parts":[[s,e],..],"ms":..}
//   {"ev":"still","ok":..}, {"ev":"mix","ok":..,"endSec":..}
// The messages an export shows come as the dialog verbs' "dialog" events.

// The controller's progress observer: notes each stage's name as it starts,
// on any thread, for the next `export wait` to report. A stage shorter than
// a look at the progress text is reported all the same.
void NoteProgressStage(const char* name);
