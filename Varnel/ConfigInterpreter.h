#pragma once

#include "INTERNAL_IFC/IConfigInterpreter.h"
#include "common/ErrorReport.h"

#include <string>
#include <vector>

// The namespace of the verbose form and the unique name that lists never take.
extern const wchar_t kInterpreterConfigNamespace[];
extern const wchar_t kReservedInterpreterName[];

// The longest compact form, in UTF-8, of a configuration that LoadXml read from
// a text of that many bytes.
size_t MaxCompactUtf8Size(size_t xmlBytes);

// A file type as SupportsFileType compares it: two types without a NUL match
// there exactly when their keys are equal.
std::wstring FileTypeMatchKey(const std::wstring& type);

class CConfigInterpreter : public INTERNAL_IFC::IConfigInterpreter
{
public:
    // The thirteen fields, by which the XML forms and the copy walk them.
    enum Field
    {
        DisplayName,
        UniqueName,
        FileTypes,
        FilePaths,
        ProgId,
        InterpreterType,
        Active,
        SafeMode,
        UseFilter,
        NonRegLibrary,
        BinarySearch,
        Expensive,
        Setup,
        // Must stay last, since it sizes m_fields and the name table behind the XML forms. A new
        // field goes above it and needs its own row in that table.
        FieldCount
    };

    CConfigInterpreter() = default;
    CConfigInterpreter(const CConfigInterpreter& other) = default;
    CConfigInterpreter& operator=(const CConfigInterpreter&) = delete;

    std::wstring GetDisplayName() override { return m_fields[DisplayName]; }
    std::wstring GetUniqueName() override { return m_fields[UniqueName]; }
    std::wstring GetFileTypes() override { return m_fields[FileTypes]; }
    std::wstring GetFilePaths() override { return m_fields[FilePaths]; }
    std::wstring GetProgId() override { return m_fields[ProgId]; }
    std::wstring GetInterpreterType() override { return m_fields[InterpreterType]; }
    std::wstring GetNonRegLibrary() override { return m_fields[NonRegLibrary]; }
    std::wstring GetSetup() override { return m_fields[Setup]; }

    bool IsActive() override { return IsYes(Active); }
    bool IsSafeMode() override { return IsYes(SafeMode); }
    bool UseIFilter() override { return IsYes(UseFilter); }
    // Anything but no counts as on, whereas the other switches need yes: an empty field means true
    // here and false for IsActive.
    bool SearchBinary() override;
    bool IsExpensive() override { return IsYes(Expensive); }

    void SetDisplayName(const std::wstring& name) override { m_fields[DisplayName] = name; }
    void SetUniqueName(const std::wstring& name) override;
    void SetFileTypes(const std::wstring& types) override;
    void SetFilePaths(const std::wstring& paths) override { m_fields[FilePaths] = paths; }
    void SetProgId(const std::wstring& progId) override { m_fields[ProgId] = progId; }
    void SetInterpreterType(const std::wstring& type) override { m_fields[InterpreterType] = type; }
    void SetNonRegLibrary(const std::wstring& library) override { m_fields[NonRegLibrary] = library; }
    void SetSetup(const std::wstring& setup) override { m_fields[Setup] = setup; }
    void SetActive(bool active) override { SetSwitch(Active, active); }
    bool SupportsFileType(const std::wstring& fileType) override;
    void SetSafeMode(bool safeMode) override { SetSwitch(SafeMode, safeMode); }
    void SetUseIFilter(bool useFilter) override { SetSwitch(UseFilter, useFilter); }
    void SetSearchBinary(bool searchBinary) override { SetSwitch(BinarySearch, searchBinary); }
    void SetExpensive(bool expensive) override { SetSwitch(Expensive, expensive); }

    long LoadXml(const std::string& xml) override;
    // LoadXml with its failure reported through the given display.
    long LoadXml(const std::string& xml, ErrorDisplayKind display);
    std::wstring SaveXml(bool compact) override;
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> Clone() override;

    // The stored text of a field, as the XML forms write it.
    const std::wstring& Text(Field field) const { return m_fields[field]; }

private:
    bool IsYes(Field field) const;
    void SetSwitch(Field field, bool on) { m_fields[field] = on ? L"yes" : L"no"; }
    // Stores a field as LoadXml found it; the unique name and file types lower-cased,
    // as their setters store them.
    void StoreLoaded(Field field, std::wstring&& value);

    std::vector<std::wstring> m_typeCache;  // filled by SupportsFileType, emptied by SetFileTypes
    // Empty in a new object, as the defaults come in only through LoadXml. Change the file types
    // through SetFileTypes, or m_typeCache keeps answering for the old list.
    std::wstring m_fields[FieldCount];
};
