// The stream library's temporary folders: one of this process's own below the base
// it is given, so a clean-up never touches what other programs keep there.

#include "Rillet.h"
#include "RilletInternal.h"

#include "common/FolderTree.h"

#include <shlobj.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using rillet_detail::Contained;

// Folders this process keeps at once: one for each base used since the last
// clean-up, those a clean-up is deleting, and those it could not delete.
const size_t kMaxOwnFolders = 16;
// Names tried when a folder of the chosen name is there already.
const int kNameAttempts = 16;

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:\" at position at.
bool IsDriveAbsolute(const std::wstring& path, size_t at)
{
    return path.size() >= at + 3 && IsDriveLetter(path[at]) && path[at + 1] == L':' && path[at + 2] == L'\\';
}

size_t CountNames(const std::wstring& path, size_t from)
{
    size_t names = 0;
    bool inName = false;
    for (size_t i = from; i < path.size(); ++i)
    {
        bool separator = path[i] == L'\\';
        if (!separator && !inName)
            ++names;
        inName = !separator;
    }
    return names;
}

// Backslashes only, and the long-path forms of a drive or share path made plain, so
// one judgement serves every spelling. Other \\?\ and \\.\ forms stay as they are.
std::wstring PlainForm(std::wstring path)
{
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    if (StartsWith(path, L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (StartsWith(path, L"\\\\?\\") && IsDriveAbsolute(path, 4))
        return path.substr(4);
    return path;
}

bool IsDeviceOrNamespaceForm(const std::wstring& path)
{
    return StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\??\\");
}

std::wstring FullPath(const std::wstring& path)
{
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return std::wstring();
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
    if (length == 0 || length >= full.size())
        return std::wstring();
    full.resize(length);
    return full;
}

// The base as a full path without a trailing backslash, or empty when it is refused:
// relative (it would follow the current folder), a device or namespace form (\\.\,
// \\?\GLOBALROOT, a device name such as NUL, which the full path turns into \\.\NUL),
// or a drive or share root.
std::wstring JudgedBase(const std::wstring& given)
{
    if (given.find(L'\0') != std::wstring::npos)
        return std::wstring();
    std::wstring path = PlainForm(given);
    bool drive = IsDriveAbsolute(path, 0);
    bool share = StartsWith(path, L"\\\\") && !IsDeviceOrNamespaceForm(path);
    if (!drive && !share)
        return std::wstring();
    std::wstring full = FullPath(path);
    if (full.empty() || IsDeviceOrNamespaceForm(full))
        return std::wstring();
    while (full.size() > 1 && full.back() == L'\\')
        full.pop_back();
    size_t rootNames = drive ? 1 : 2;  // "C:" or "server\share"
    return CountNames(full, drive ? 0 : 2) > rootNames ? full : std::wstring();
}

std::wstring SystemTempBase()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return length == 0 || length > MAX_PATH ? std::wstring() : JudgedBase(buffer);
}

bool IsOwnFolderOf(const std::wstring& folder, const std::wstring& base)
{
    size_t cut = folder.rfind(L'\\');
    return cut == base.size() &&
           CompareStringOrdinal(folder.c_str(), static_cast<int>(cut), base.c_str(), static_cast<int>(cut), TRUE) ==
               CSTR_EQUAL;
}

// "Rillet-<process id>-<unique part>": the process id keeps two running processes
// apart, the unique part a later process that gets the same id.
std::wstring OwnFolderName(DWORD unique)
{
    wchar_t name[48];
    swprintf(name, sizeof name / sizeof name[0], L"Rillet-%lu-%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(unique));
    return name;
}

DWORD UniqueSeed()
{
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    return counter.LowPart ^ static_cast<DWORD>(counter.HighPart) ^ GetTickCount();
}

HRESULT MakeBase(const std::wstring& base)
{
    int made = SHCreateDirectoryExW(nullptr, base.c_str(), nullptr);
    return made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS ? S_OK : HRESULT_FROM_WIN32(made);
}

// A folder of a new name below base; a name already there is someone else's.
HRESULT MakeOwnFolder(const std::wstring& base, std::wstring* folder)
{
    HRESULT hr = MakeBase(base);
    if (FAILED(hr))
        return hr;
    DWORD unique = UniqueSeed();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, unique = unique * 1664525u + 1013904223u)
    {
        std::wstring candidate = base + L"\\" + OwnFolderName(unique);
        if (CreateDirectoryW(candidate.c_str(), nullptr))
        {
            folder->swap(candidate);
            return S_OK;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return rillet_detail::LastErrorResult();
    }
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

// The base and the folders this process made below the bases it was given.
class CTempFolders
{
public:
    CTempFolders() { InitializeCriticalSection(&m_lock); }
    ~CTempFolders() { DeleteCriticalSection(&m_lock); }
    CTempFolders(const CTempFolders&) = delete;
    CTempFolders& operator=(const CTempFolders&) = delete;

    // judged: a judged base, or empty for the system temporary folder.
    void SetBase(const std::wstring& judged)
    {
        std::wstring copy = judged;
        CHold hold(m_lock);
        m_base.swap(copy);
    }

    // Made under the lock, so every thread gets the one folder of a base.
    HRESULT OwnFolder(std::wstring* out)
    {
        CHold hold(m_lock);
        std::wstring base = m_base.empty() ? SystemTempBase() : m_base;
        if (base.empty())
            return E_INVALIDARG;
        for (const std::wstring& folder : m_made)
        {
            if (!IsOwnFolderOf(folder, base))
                continue;
            // Someone removed it: the name is still this process's own.
            if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return rillet_detail::LastErrorResult();
            *out = folder;
            return S_OK;
        }
        // The folders being deleted count: any of them may be given back.
        if (m_made.size() + m_cleaning >= kMaxOwnFolders)
            return HRESULT_FROM_WIN32(ERROR_TOO_MANY_NAMES);
        std::wstring folder;
        HRESULT hr = MakeOwnFolder(base, &folder);
        if (FAILED(hr))
            return hr;
        m_made.push_back(folder);
        *out = folder;
        return S_OK;
    }

    // The deletion runs outside the lock: it may take long.
    std::vector<std::wstring> TakeMade()
    {
        std::vector<std::wstring> made;
        CHold hold(m_lock);
        made.swap(m_made);
        m_cleaning += made.size();
        return made;
    }

    // Folders a clean-up of taken folders could not delete whole, for the next
    // one; all of them fit, since they kept their room while being deleted.
    void GiveBack(size_t taken, const std::vector<std::wstring>& left)
    {
        CHold hold(m_lock);
        m_cleaning -= taken;
        m_made.insert(m_made.end(), left.begin(), left.end());
    }

private:
    class CHold
    {
    public:
        explicit CHold(CRITICAL_SECTION& lock) : m_held(lock) { EnterCriticalSection(&m_held); }
        ~CHold() { LeaveCriticalSection(&m_held); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CRITICAL_SECTION& m_held;
    };

    CRITICAL_SECTION m_lock;
    std::wstring m_base;
    std::vector<std::wstring> m_made;
    size_t m_cleaning = 0;  // folders taken by clean-ups still running
};

CTempFolders& TempFolders()
{
    static CTempFolders folders;
    return folders;
}

} // namespace

namespace RILLET {

HRESULT SetBaseTempPath(const std::wstring& path)
{
    return Contained([&] {
        std::wstring judged = path.empty() ? std::wstring() : JudgedBase(path);
        if (!path.empty() && judged.empty())
            return E_INVALIDARG;
        TempFolders().SetBase(judged);
        return S_OK;
    });
}

HRESULT GetTempFolder(std::wstring* folder)
{
    if (folder == nullptr)
        return E_POINTER;
    return Contained([&] { return TempFolders().OwnFolder(folder); });
}

HRESULT CleanupTempFolder()
{
    return Contained([&] {
        HRESULT first = S_OK;
        const std::vector<std::wstring> taken = TempFolders().TakeMade();
        // Room for all of them first: whatever a deletion raises, every folder
        // not deleted goes back on the list, with the room it kept.
        std::vector<std::wstring> left;
        left.reserve(taken.size());
        size_t next = 0;
        try
        {
            for (; next < taken.size(); ++next)
            {
                HRESULT hr = DeleteFolderTree(taken[next]);
                if (FAILED(hr))
                {
                    left.push_back(taken[next]);
                    first = SUCCEEDED(first) ? hr : first;
                }
            }
        }
        catch (...)
        {
            left.insert(left.end(), taken.begin() + static_cast<std::ptrdiff_t>(next), taken.end());
            TempFolders().GiveBack(taken.size(), left);
            throw;
        }
        TempFolders().GiveBack(taken.size(), left);
        return first;
    });
}

} // namespace RILLET
