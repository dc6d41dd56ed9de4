/*
 * Lists the host's advanced-output files by name, time and size without opening them. For each
 * Documents folder and each host folder name, it checks for the live file under "Preferences" and
 * lists the ".xml" entries of the preset folder.
 */
#include "slices/config_files.h"

#include "support/files.h"

namespace kt {

std::string presetFolder(const std::string& hostFolder) {
    return joinPath(joinPath(hostFolder, "Presets"), "Advanced Output");
}

std::vector<std::string> documentsFolders() {
    std::vector<std::string> folders;
    // Candidates are requested by rising index until the first empty answer, so a gap ends the
    // list.
    for (int i = 0;; ++i) {
        std::string folder = documentsFolder(i);
        if (folder.empty()) break;
        folders.push_back(std::move(folder));
    }
    return folders;
}

static bool isPresetName(const std::string& name) {
    std::string lower = asciiLower(name);
    // The length check needs more than four bytes, so a bare ".xml" is not a preset. Case is
    // ignored, so "Show.XML" counts.
    return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".xml") == 0;
}

std::vector<ConfigFile> findConfigFiles(const std::vector<std::string>& documentsFolders) {
    std::vector<ConfigFile> found;
    for (const std::string& documents : documentsFolders) {
        for (const char* host : kHostFolderNames) {
            std::string hostFolder = joinPath(documents, host);

            ConfigFile live;
            live.path = joinPath(joinPath(hostFolder, "Preferences"), kLiveConfigName);
            // A failing fileInfo means there is no live file in that host folder, so nothing is
            // added.
            if (fileInfo(live.path, live.mtime, live.size)) found.push_back(std::move(live));

            std::string presets = presetFolder(hostFolder);
            for (const DirEntry& entry : listDir(presets)) {
                if (entry.isDir || !isPresetName(entry.name)) continue;
                found.push_back(ConfigFile{joinPath(presets, entry.name), entry.mtime, entry.size});
            }
        }
    }
    return found;
}

std::vector<ConfigFile> findConfigFiles() {
    return findConfigFiles(documentsFolders());
}

} // namespace kt
