// Helpers of the tests of the file-system operations.
#include "fs_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace QZTEST {
namespace {

// Lists one folder and calls itself for each real subfolder. strRelative is empty for the root and
// otherwise has no leading or trailing "/". A folder that can't be opened adds nothing.
void AddTree(const std::string& strRoot, const std::string& strRelative,
             std::set<std::string>& setPaths) {
    DIR* pDir = opendir((strRoot + "/" + strRelative).c_str());
    if (pDir == nullptr) {
        return;
    }
    // The names are gathered and the handle closed before descending, so a deep tree never holds
    // more than one folder open.
    std::vector<std::string> vecNames;
    while (struct dirent* pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") {
            vecNames.push_back(strName);
        }
    }
    closedir(pDir);
    for (const std::string& strName : vecNames) {
        const std::string strPath = strRelative.empty() ? strName : strRelative + "/" + strName;
        struct stat st;
        // lstat describes a link itself; stat would follow it, and a link to a parent folder could
        // recurse without end.
        if (lstat((strRoot + "/" + strPath).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char szTarget[4096] = {};
            const ssize_t n =
                readlink((strRoot + "/" + strPath).c_str(), szTarget, sizeof(szTarget) - 1);
            // readlink adds no terminator, so its count sets the length; a failure gives an empty
            // target.
            setPaths.insert(strPath + " -> " + std::string(szTarget, n > 0 ? n : 0));
        } else if (S_ISDIR(st.st_mode)) {
            setPaths.insert(strPath + "/");
            AddTree(strRoot, strPath, setPaths);
        } else {
            setPaths.insert(strPath);
        }
    }
}

}  // namespace

std::set<std::string> TreeOf(const std::string& strRoot) {
    std::set<std::string> setPaths;
    AddTree(strRoot, "", setPaths);
    return setPaths;
}

}  // namespace QZTEST
