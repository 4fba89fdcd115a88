/*
 * Works out default folders and the computer's name from environment variables, shell-style
 * assignment files and system calls, falling back step by step so that a string always comes back.
 * DesktopFolder and ComputerName both read their file through ReadAssignment, which cuts each
 * value out with ShellWord; nothing is cached, so each call reads again.
 */
#include "DesktopFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace screnvo {

std::string HomeFolder()
{
    // An empty HOME counts as unset and falls through to the password entry.
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    struct passwd* pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

namespace {

// The shell word at the start of `text`: quotes removed, backslash escapes
// taken (inside double quotes and bare), up to unquoted white space or "#".
std::string ShellWord(const std::string& text)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Tested before the backslash, so that a backslash within single quotes stays literal.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            // Skipping past the escaped character keeps it from closing a quote or ending the
            // word: "a\"b" # x gives a"b.
            out += text[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '#' || c == '\r') {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

bool ReadAssignment(const std::string& path, const std::string& key, const std::string& home, std::string& value)
{
    std::ifstream in(path);
    if (!in) return false;
    bool found = false;
    std::string line;
    // The last assignment wins, as when the shell sources the file.
    while (std::getline(in, line)) {
        size_t from = line.find_first_not_of(" \t");
        if (from == std::string::npos || line[from] == '#') continue;
        // The "=" must follow the key directly, so XDG_DESKTOP_DIR2=x does not match
        // XDG_DESKTOP_DIR.
        if (line.compare(from, key.size(), key) != 0 || line.size() <= from + key.size() ||
            line[from + key.size()] != '=')
            continue;
        std::string word = ShellWord(line.substr(from + key.size() + 1));
        // Only a whole $HOME is replaced: with home /home/u, $HOME/Desk becomes /home/u/Desk,
        // while $HOMEDIR stays.
        if (word.compare(0, 5, "$HOME") == 0 && (word.size() == 5 || word[5] == '/')) {
            word = home + word.substr(5);
        }
        // Written only on a match; an empty value still counts as found, so callers test for it.
        value = word;
        found = true;
    }
    return found;
}

std::string DesktopFolder()
{
    std::string home = WithoutTrailingSlash(HomeFolder());
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string configDir = (config != nullptr && config[0] == '/') ? config : home + "/.config";
    std::string value;
    // An empty or relative value is what the user-dirs tools ignore too.
    if (ReadAssignment(configDir + "/user-dirs.dirs", "XDG_DESKTOP_DIR", home, value) && !value.empty() &&
        value[0] == '/') {
        return WithoutTrailingSlash(value);
    }
    return home + "/Desktop";
}

std::string DefaultUploadFolder() { return DesktopFolder() + "/ScrenvoUploads"; }

std::string ComputerName(const std::string& machineInfo)
{
    std::string name;
    // Passing "$HOME" as the home folder replaces that prefix by itself, leaving the name as
    // written.
    if (ReadAssignment(machineInfo, "PRETTY_HOSTNAME", "$HOME", name) && !name.empty()) return name;
    // Zero-filled and offered one byte short, so a truncated name still ends in NUL.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0) return host;
    return "localhost";
}

}  // namespace screnvo
