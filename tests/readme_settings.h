// README's Settings list, read from the source tree for the tests that hold
// it to a settings table: the game program's bullets, then, after the line
// that begins "The installer", the installer's.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct ReadmeSettings {
    bool found = false;  // the README and its Settings section
    std::vector<std::string> game, installer;
};

inline ReadmeSettings readme_settings()
{
    ReadmeSettings r;
    const char *top = getenv("TOVASK_SOURCE_DIR");
    std::ifstream in(std::string(top ? top : ".") + "/README.md");
    std::string line;
    bool inside = false, installer = false;
    std::vector<std::string> *list = &r.game;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            inside = line == "## Settings";
            r.found |= inside;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("The installer", 0) == 0 && !installer) {
            installer = true;
            list = &r.installer;
        } else if (line.rfind("- ", 0) == 0) {
            list->push_back(line);
        } else if (line.rfind("  ", 0) == 0 && !list->empty()) {
            // A bullet wrapped onto the next line.
            list->back() += " " + line.substr(line.find_first_not_of(' '));
        }
    }
    return r;
}
