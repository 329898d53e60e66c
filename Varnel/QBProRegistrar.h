#pragma once

// The shell-integration registrar behind VARNEL::ICOMRegistrar.

#include "VARNEL/ICOMRegistrar.h"
#include "platform/atl/AtlBase.h"

#include <functional>
#include <string>
#include <vector>

// The registry writes of the registrar. Tests hand in their own to reach the
// failures Wine cannot produce (it enforces no registry rights).
struct RegistrarRegistry
{
    // Creates or opens root\path for reading and writing.
    std::function<LONG(HKEY root, const std::wstring& path, ATL::CRegKey& key)> createKey;
    // Opens root\path for reading and writing; never creates it.
    std::function<LONG(HKEY root, const std::wstring& path, ATL::CRegKey& key)> openKey;
    std::function<LONG(ATL::CRegKey& key, const wchar_t* name, const std::wstring& value)> setString;
    std::function<LONG(HKEY root, const std::wstring& path)> deleteTree;
    std::function<LONG(HKEY root, const std::wstring& path, const wchar_t* name)> deleteValue;
};

// The calls straight to the registry.
RegistrarRegistry SystemRegistry();

// Whether storedBytes of a REG_SZ value are the text and its terminator, exactly;
// the size is checked before any unit is read.
bool StoredTextEquals(const BYTE* stored, DWORD storedBytes, const std::wstring& text);

// Whether the REG_SZ value (nullptr: the default value) of root\path holds one of
// the texts exactly, terminator included and case-sensitive. Every failure is
// logged once and returned with *equal false; nothing is thrown.
HRESULT RegValueEquals(HKEY root, const std::wstring& path, const wchar_t* name,
                       const std::vector<std::wstring>& expected, bool* equal);

class CQBProRegistrar : public VARNEL::ICOMRegistrar
{
public:
    explicit CQBProRegistrar(RegistrarRegistry registry = SystemRegistry());

    long GetStates(VARIANT_BOOL* fileTypes, VARIANT_BOOL* folderMenus, VARIANT_BOOL* reserved,
                   VARIANT_BOOL* explorerF3) override;
    long SetFileTypes(VARIANT_BOOL on) override;
    long SetFolderMenus(VARIANT_BOOL on) override;
    long SetExplorerF3(VARIANT_BOOL on) override;
    long Reserved(long unused) override;
    long IsHotKeyStartupOn(VARIANT_BOOL* on) override;
    long SetHotKeyStartup(VARIANT_BOOL on) override;
    long IsFileMenuOn(VARIANT_BOOL* on) override;
    long SetFileMenu(VARIANT_BOOL on) override;
    long SetIndexScheduler(VARIANT_BOOL on) override;

private:
    bool AreFileTypesOn();
    bool AreFolderMenusOn();
    bool IsExplorerF3On();
    void RegisterFileType(const wchar_t* extension, const std::wstring& progId, const std::wstring& command);
    void UnregisterFileTypes();
    void SetContextMenu(const std::wstring& type, bool on, const wchar_t* openStep, const wchar_t* setStep,
                        const wchar_t* removeStep);
    void NameF3Helper();
    void EnableBrowserExtensions();
    void StartOrStopMonitor(bool on);

    // Raises the registrar's error with step when rc is a failure.
    void WriteKey(HKEY root, const std::wstring& path, const std::wstring& value, const wchar_t* openStep,
                  const wchar_t* setStep, const wchar_t* valueName = nullptr);
    // Deletions succeed when there is nothing to delete; other failures raise.
    void RemoveTree(HKEY root, const std::wstring& path, const wchar_t* step);
    void RemoveValue(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* step);

    RegistrarRegistry m_registry;
};
