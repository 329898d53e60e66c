#pragma once

// The Windows Search filter registrations under HKEY_CLASSES_ROOT, only read:
// a file type's persistent handler (its own, or its ProgID class's) and the
// IFilter class registered for that handler. Header-only, so that our extension
// library follows the very same path as the library's filter manager.

#include "platform/atl/AtlBase.h"

#include <string>

namespace FilterRegistration {

// The IFilter interface, under which a handler registers its filter class.
const wchar_t kIFilterInterfaceId[] = L"{89BCB740-6119-101A-BCB7-00DD010655AF}";
// Stands for a key whose default value cannot be read.
const wchar_t kUnreadable[] = L"-1";
// Default values are read into a buffer of this many characters, NUL included.
const DWORD kDefaultValueChars = 100;

inline bool OpenClassesKey(const std::wstring& path, ATL::CRegKey& key)
{
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The key's default value when it is a REG_SZ or REG_EXPAND_SZ text (not expanded)
// that fits the buffer with its NUL and ends in it; an empty value is the empty
// text. Anything else gives the fallback.
inline std::wstring ReadKeyDefault(const ATL::CRegKey& key, const std::wstring& fallback)
{
    wchar_t buffer[kDefaultValueChars] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof buffer;
    if (key.QueryValue(NULL, &type, buffer, &bytes) != ERROR_SUCCESS)
        return fallback;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0)
        return fallback;
    if (bytes == 0)
        return std::wstring();
    if (buffer[bytes / sizeof(wchar_t) - 1] != L'\0')
        return fallback;
    return std::wstring(buffer);  // up to the first NUL
}

// The default value of the key at path, or fallback; false when it does not open.
inline bool ReadClassesDefault(const std::wstring& path, const std::wstring& fallback, std::wstring* value)
{
    ATL::CRegKey key;
    if (!OpenClassesKey(path, key))
        return false;
    *value = ReadKeyDefault(key, fallback);
    return true;
}

// The persistent handler of a class, through CLSID\{class}\PersistentHandler.
inline std::wstring FindClassHandler(const std::wstring& classId)
{
    std::wstring handler;
    if (!classId.empty())
        ReadClassesDefault(L"CLSID\\" + classId + L"\\PersistentHandler", kUnreadable, &handler);
    return handler;
}

// The persistent handler's id of a file type (an extension without its dot): the
// type's own PersistentHandler key, else the one of its ProgID's class; "-1" for
// a key whose value cannot be read, empty when there is none. An empty ProgID or
// class names no key.
inline std::wstring FindPersistentHandler(const std::wstring& type)
{
    std::wstring handler;
    if (type.empty())
        return handler;
    const std::wstring typeKey = L"." + type;
    if (ReadClassesDefault(typeKey + L"\\PersistentHandler", kUnreadable, &handler))
        return handler;
    std::wstring progId;
    if (!ReadClassesDefault(typeKey, kUnreadable, &progId) || progId.empty())
        return handler;
    std::wstring classId;
    if (ReadClassesDefault(progId + L"\\CLSID", kUnreadable, &classId))
        handler = FindClassHandler(classId);
    return handler;
}

// The IFilter class registered for a handler into *classId ("-1" when unreadable);
// false, with *classId untouched, when there is no registration.
inline bool FindPersistentAddin(const std::wstring& handler, std::wstring* classId)
{
    return ReadClassesDefault(L"CLSID\\" + handler + L"\\PersistentAddinsRegistered\\" + kIFilterInterfaceId,
                              kUnreadable, classId);
}

} // namespace FilterRegistration
