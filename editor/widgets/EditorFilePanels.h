#pragma once
// Open panels for one or two file types: the movie, zoom, composition and
// mixer lists, a transition's GIF mask and the analysis files. One existing
// file, no new folders, links resolved. Main thread only (a dialog thread
// reaches them through RunOnMainThreadAndWait). Title and prompt are UTF-8;
// an extension is given without its dot.
//
// 1: a file was chosen and its path copied with its NUL into `path` (a
// kPanelPathBytes buffer). 0: cancelled, or the path did not fit; `path`
// is left as it was.

int OpenFilePanelType(const char* title, const char* prompt, char* path, const char* type);
int OpenFilePanelType2(const char* title, const char* prompt, char* path, const char* type1, const char* type2);
