#pragma once

class QWidget;

namespace zemcut {

// The window program's part of the dialog threads: the entries of the
// table (DialogThreads.h) whose dialogs exist here, each running its dialog
// on `window`, modal or modeless by the dialog style, and then the
// controller's apply step.
//
// Filled here: the version box, the movie list's save options, the four
// output settings dialogs, the file information of the current item, the
// zoom areas, the settings dialogs (picture adjustment, noise filter,
// aspect, equalizer, audio delay), the new-file, transition and trimming
// dialogs, the audio change tool and the output choices. An output thread is filled only when at
// least one of its exports is registered in `threads` before the call
// (register exports first); its popup then offers every format and lets
// only the registered ones be chosen.

class DialogThreads;
struct tagNewFileActions;

void InstallEditorDialogThreads(DialogThreads& threads, QWidget* window);
// The menu actions the new-file dialog's OK runs (open or close a movie,
// every option off); empty ones are skipped. Set by the menu layer.
void SetNewFileActions(const tagNewFileActions& actions);

}  // namespace zemcut
