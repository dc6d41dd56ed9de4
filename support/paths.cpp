// Path joining and the Documents candidates. Portable: the platform answers
// come from the backend (envVar, knownFolder, homeFolder, pathSeparator).
#include "support/files.h"

namespace kt {

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '\\' || last == '/') return folder + name;
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    path += pathSeparator();
    path += name;
    return path;
}

std::string documentsFolder(int index) {
    if (index < 0) return std::string();
    // The shell's Documents folder, the cloud-synchronised one and the one in
    // the home folder; any of them may hold the host's files, and they often
    // are one and the same folder.
    std::vector<std::string> candidates;
    std::string known = knownFolder(KnownFolder::Documents);
    if (!known.empty()) candidates.push_back(known);
    std::string cloud = envVar("OneDrive");
    if (!cloud.empty()) candidates.push_back(joinPath(cloud, "Documents"));
    candidates.push_back(joinPath(homeFolder(), "Documents"));

    std::vector<std::string> kept;
    std::vector<std::string> keptLower;
    for (const std::string& c : candidates) {
        std::string lower = asciiLower(c);
        bool seen = false;
        for (const std::string& k : keptLower) {
            if (k == lower) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        kept.push_back(c);
        keptLower.push_back(std::move(lower));
    }
    if ((size_t)index >= kept.size()) return std::string();
    return kept[(size_t)index];
}

} // namespace kt
