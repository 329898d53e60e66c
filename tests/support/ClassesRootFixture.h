#pragma once

// Registry fixtures below HKEY_CLASSES_ROOT. Under Wine per-user classes are not
// merged into HKCR, so a fixture that the library must find there is written
// through HKCR itself (the private prefix's HKLM) and removed again.

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// One key and, when set, its default value.
struct ClassesKey
{
    enum ValueKind
    {
        NoValue,
        Text,
        ExpandText,
        Number
    };
    std::wstring path;
    ValueKind kind;
    std::wstring text;  // the value of Text and ExpandText
};

// Writes its keys when made and, when it goes (also after a failed assertion),
// deletes the topmost key of each path that did not exist before.
class CClassesRootFixture
{
public:
    explicit CClassesRootFixture(const std::vector<ClassesKey>& keys);
    ~CClassesRootFixture();
    CClassesRootFixture(const CClassesRootFixture&) = delete;
    CClassesRootFixture& operator=(const CClassesRootFixture&) = delete;

    // Whether every key was written.
    bool Written() const { return m_written; }

private:
    void Write(const ClassesKey& key);
    void RememberNewRoot(const std::wstring& path);

    std::vector<std::wstring> m_createdRoots;
    bool m_written;
};

} // namespace testsupport
