/*
 * Creates registry keys for a test and removes what it added. Before each key is created, the
 * topmost missing part of its path is noted; the destructor deletes those trees, leaving keys that
 * existed before in place.
 */
#include "ClassesRootFixture.h"

#include "platform/atl/AtlBase.h"

#include <algorithm>

namespace testsupport {

namespace {

bool KeyExists(const std::wstring& path)
{
    ATL::CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The null value name addresses the key's default value. NoValue writes nothing and counts as
// success.
LONG SetDefault(ATL::CRegKey& key, const ClassesKey& entry)
{
    switch (entry.kind)
    {
    case ClassesKey::Text:
        return key.SetStringValue(nullptr, entry.text, REG_SZ);
    case ClassesKey::ExpandText:
        return key.SetStringValue(nullptr, entry.text, REG_EXPAND_SZ);
    case ClassesKey::Number:
        return key.SetDWORDValue(nullptr, 1);
    case ClassesKey::NoValue:
        break;
    }
    return ERROR_SUCCESS;
}

} // namespace

// One failed write clears m_written for good, but the remaining keys are still tried.
CClassesRootFixture::CClassesRootFixture(const std::vector<ClassesKey>& keys) : m_written(true)
{
    for (const ClassesKey& key : keys)
        Write(key);
}

CClassesRootFixture::~CClassesRootFixture()
{
    // Deepest first, so that a root inside another one goes before it.
    std::sort(m_createdRoots.begin(), m_createdRoots.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& root : m_createdRoots)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, root.c_str());
}

// Tests ever longer prefixes: for A\B\C with only A present, it stores A\B. Must run before the
// key is created, or nothing would be missing.
void CClassesRootFixture::RememberNewRoot(const std::wstring& path)
{
    for (std::wstring::size_type end = 0; end != std::wstring::npos;)
    {
        end = path.find(L'\\', end + 1);
        std::wstring part = path.substr(0, end);
        if (!KeyExists(part))
        {
            // The same root can come up twice when its first creation failed.
            if (std::find(m_createdRoots.begin(), m_createdRoots.end(), part) == m_createdRoots.end())
                m_createdRoots.push_back(part);
            return;
        }
    }
}

void CClassesRootFixture::Write(const ClassesKey& entry)
{
    RememberNewRoot(entry.path);
    ATL::CRegKey key;
    if (key.Create(HKEY_CLASSES_ROOT, entry.path.c_str()) != ERROR_SUCCESS || SetDefault(key, entry) != ERROR_SUCCESS)
        m_written = false;
}

} // namespace testsupport
