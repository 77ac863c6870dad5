// Listing the files or sub-folders of a folder that match a wildcard mask.
//
// A mask is a path whose last part may hold "*" and "?" (matched without
// regard to case).  Results are bare names, in the order of the listing
// ("." and ".." first, then by the upper-cased name).  Names that the object
// name check refuses (QZSTD::CheckFsObjectName) are skipped with a trace.
// A mask that matches nothing gives an empty result; other failures (a
// missing folder, ...) are thrown with template 3 and the mask.  In
// cloud-storage path mode the cloud storage lists a cloud folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QZSTD {

// Processor flag: skip entries with FILE_ATTRIBUTE_HIDDEN.
constexpr uint32_t c_dwSkipHidden = 0x1;

// Keeps the files (no FILE_ATTRIBUTE_DIRECTORY) whose names pass the check.
class GfmProcess {
public:
    GfmProcess(std::vector<std::wstring>& vecNames, uint32_t dwFlags)
        : m_vecNames(vecNames), m_dwFlags(dwFlags) {}
    void operator()(const WIN32_FIND_DATAW& data, const std::wstring& wstrParent);

private:
    std::vector<std::wstring>& m_vecNames;
    uint32_t m_dwFlags;
};

// Keeps the sub-folders (FILE_ATTRIBUTE_DIRECTORY; a link to a folder is
// one) whose names pass the check, without "." and "..".
class GdmProcess {
public:
    GdmProcess(std::vector<std::wstring>& vecNames, uint32_t dwFlags)
        : m_vecNames(vecNames), m_dwFlags(dwFlags) {}
    void operator()(const WIN32_FIND_DATAW& data, const std::wstring& wstrParent);

private:
    std::vector<std::wstring>& m_vecNames;
    uint32_t m_dwFlags;
};

// Hands every entry that matches wstrMask to fnEntry, with the mask's folder
// part (as QZSTD_SplitPath gives it).  Nothing matching is no error; other
// failures, and errors escaping fnEntry, are thrown with template 3 and the
// mask.
void ForEachByMask(
    const std::wstring& wstrMask,
    const std::function<void(const WIN32_FIND_DATAW&, const std::wstring&)>& fnEntry);

// Lists wstrMask into vecNames (appended) through one Processor.
template <class Processor>
void ProcessFilesByMask(const std::wstring& wstrMask, std::vector<std::wstring>& vecNames,
                        uint32_t dwFlags) {
    Processor processor(vecNames, dwFlags);
    ForEachByMask(wstrMask, [&](const WIN32_FIND_DATAW& data, const std::wstring& wstrParent) {
        processor(data, wstrParent);
    });
}

// In cloud-storage path mode, when the mask's folder is a cloud path, lists
// it through the cloud storage into vecNames (files or, with bFiles false,
// sub-folders) and returns true (QZSTD 1194 without a component).
// Otherwise returns false and leaves vecNames alone.
bool ListCloudFolderByMask(const std::wstring& wstrMask, bool bFiles,
                           std::vector<std::wstring>& vecNames);

}  // namespace QZSTD

// The files, or the sub-folders, that match wstrMask, into vecNames (cleared
// first).
void QZSTD_GetFilesByMask(const std::wstring& wstrMask, std::vector<std::wstring>& vecNames);
void QZSTD_GetDirsByMask(const std::wstring& wstrMask, std::vector<std::wstring>& vecNames);
