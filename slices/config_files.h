// Finding the host's advanced-output files: the live configuration in each
// host folder's "Preferences" folder and the saved presets in its
// "Presets/Advanced Output" folder, for both host products, under every
// Documents folder candidate. Only names, times and sizes: nothing is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

struct ConfigFile {
    std::string path;  // full UTF-8 path
    int64_t mtime = 0; // last write, whole seconds since 1970
    uint64_t size = 0; // bytes

    bool operator==(const ConfigFile&) const = default;
};

// Host products whose per-user folders sit side by side in Documents.
inline constexpr const char* kHostFolderNames[] = {"Resolume Arena", "Resolume Avenue"};
inline constexpr const char* kLiveConfigName = "AdvancedOutput.xml";

// Every configuration file under the given Documents folders: by Documents
// folder, then Arena before Avenue, then the live file before that host
// folder's presets in listing order. Missing folders contribute nothing.
std::vector<ConfigFile> findConfigFiles(const std::vector<std::string>& documentsFolders);

// The same over the user's Documents candidates (documentsFolder 0, 1, ...).
std::vector<ConfigFile> findConfigFiles();

// The Documents folder candidates of this user, in order.
std::vector<std::string> documentsFolders();

// The preset folder ("Presets/Advanced Output") of a host folder.
std::string presetFolder(const std::string& hostFolder);

} // namespace kt
