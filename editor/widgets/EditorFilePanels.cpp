/*
 * Packs the one or two extensions into a null-terminated array on the stack and hands it on; the
 * result is the one OpenFilePanelTypes returns.
 */
#include "EditorFilePanels.h"

#include "FilePanels.h"

namespace zemcut {

int OpenFilePanelType(const char* title, const char* prompt, char* path, const char* type)
{
    const char* types[] = {type, nullptr};
    return OpenFilePanelTypes(title, prompt, path, types);
}

int OpenFilePanelType2(const char* title, const char* prompt, char* path, const char* type1, const char* type2)
{
    const char* types[] = {type1, type2, nullptr};
    return OpenFilePanelTypes(title, prompt, path, types);
}

}  // namespace zemcut
