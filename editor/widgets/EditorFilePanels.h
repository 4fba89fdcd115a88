#pragma once

namespace zemcut {

// Open panels for one or two file types: the movie, zoom, composition and
// mixer lists, a transition's GIF mask and the analysis files. One existing
// file, no new folders, links resolved. Main thread only (a dialog thread
// reaches them through RunOnMainThreadAndWait). Title and prompt are UTF-8;
// an extension is given without its dot.
//
// 1: a file was chosen and its path copied with its NUL into `path` (a
// kPanelPathBytes buffer). 0: cancelled, or the path did not fit; `path`
// is left as it was.

// Title and prompt of the zoom, composition and mixer list panels, and the
// prompt of the GIF mask panel.
inline constexpr const char* kOpenPanelText = "開く";
// Title of a transition's GIF mask panel (type "gif").
inline constexpr const char* kGifMaskPanelTitle = "gifマスクの指定";

int OpenFilePanelType(const char* title, const char* prompt, char* path, const char* type);
int OpenFilePanelType2(const char* title, const char* prompt, char* path, const char* type1, const char* type2);

}  // namespace zemcut
