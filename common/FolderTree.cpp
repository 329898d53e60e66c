/*
 * Lists one folder through the Win32 find calls and deletes a whole tree. The delete keeps a
 * growing list of folders: a forward pass removes files and links and appends each real subfolder
 * it meets, then a backward pass removes the emptied folders. Failures are read from the thread's
 * last error, so each check must directly follow the call it judges.
 */
#include "common/FolderTree.h"

#include "common/ScopedHandle.h"

namespace {

HRESULT LastErrorOr(DWORD fallback)
{
    // HRESULT_FROM_WIN32(0) is S_OK, so a failed call that set no error code would pass for
    // success without the fallback.
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? fallback : error);
}

bool IsGone(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

bool IsDotName(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Keeps the first failure; what was gone already is no failure.
void Remember(HRESULT& first, bool done)
{
    if (done || FAILED(first))
        return;
    HRESULT hr = LastErrorOr(ERROR_GEN_FAILURE);
    if (!IsGone(hr))
        first = hr;
}

void RemoveFile(const std::wstring& path, DWORD attributes, HRESULT& first)
{
    // DeleteFileW refuses a read-only file. The result of clearing the flag is not checked, since
    // the delete that follows then fails and is recorded.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    Remember(first, DeleteFileW(path.c_str()) != FALSE);
}

} // namespace

HRESULT ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries)
{
    entries->clear();
    WIN32_FIND_DATAW data;
    CFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find.IsOpen())
        return LastErrorOr(ERROR_GEN_FAILURE);
    do
    {
        if (!IsDotName(data.cFileName))
            entries->push_back(FolderEntry{data.cFileName, data.dwFileAttributes});
    } while (FindNextFileW(find.Get(), &data));
    // A listing cut short is a failure, not the end of the folder.
    HRESULT ended = LastErrorOr(ERROR_GEN_FAILURE);
    return ended == HRESULT_FROM_WIN32(ERROR_NO_MORE_FILES) ? S_OK : ended;
}

HRESULT DeleteFolderTree(const std::wstring& folder, const FolderLister& list)
{
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        HRESULT hr = LastErrorOr(ERROR_GEN_FAILURE);
        return IsGone(hr) ? S_OK : hr;
    }
    if (!IsFolder(attributes))
        return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    HRESULT first = S_OK;
    // Listing a link would show its target's entries, so a link is removed before any listing.
    if (IsLink(attributes))
    {
        Remember(first, RemoveDirectoryW(folder.c_str()) != FALSE);
        return first;
    }
    std::vector<std::wstring> folders(1, folder);
    std::vector<FolderEntry> entries;
    // The list grows inside this loop, so its size is read again each round. With a\b below C:\t
    // it becomes C:\t, C:\t\a, C:\t\a\b.
    for (size_t i = 0; i < folders.size(); ++i)
    {
        HRESULT listed = list(folders[i], &entries);
        if (FAILED(listed))
        {
            if (!IsGone(listed) && SUCCEEDED(first))
                first = listed;
            // The unlisted folder stays in the list, so its removal is still tried below.
            continue;
        }
        for (const FolderEntry& entry : entries)
        {
            // Indexed anew for each entry, because push_back may move the strings and a kept
            // reference would dangle.
            std::wstring child = folders[i] + L"\\" + entry.name;
            if (IsFolder(entry.attributes) && !IsLink(entry.attributes))
                folders.push_back(child);
            else if (IsFolder(entry.attributes))
                Remember(first, RemoveDirectoryW(child.c_str()) != FALSE);
            else
                RemoveFile(child, entry.attributes, first);
        }
    }
    // Children stand after their parents: remove from the back.
    for (size_t i = folders.size(); i-- > 0;)
        Remember(first, RemoveDirectoryW(folders[i].c_str()) != FALSE);
    return first;
}
