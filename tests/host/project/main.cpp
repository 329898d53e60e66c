// Uses the installed package across the DLL boundary: reads a file through
// Rillet.dll's stream and its byte-stream view, and expects a failure, not a crash,
// for a missing file. Exits 0 when every check holds.

#include "Varnel.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

namespace {

int g_failures = 0;

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

std::wstring TempFile(const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size();
    CloseHandle(file);
    return done;
}

void ReadThroughTheLibrary(const std::wstring& path, const std::string& bytes)
{
    RILLET::FileStreamPtr stream;
    HRESULT hr = RILLET::OpenRead(path, 1, &stream);
    Check(hr == S_OK && stream, "OpenRead of an existing file");
    if (!stream)
        return;

    STATSTG stat = {};
    Check(stream->Stat(&stat, STATFLAG_NONAME) == S_OK, "Stat");
    Check(stat.cbSize.QuadPart == bytes.size(), "Stat gives the file's size");
    Check(stat.pwcsName == nullptr, "Stat leaves the name null");

    std::string read(bytes.size(), '\0');
    ULONG count = 0;
    Check(stream->Read(&read[0], static_cast<ULONG>(read.size()), &count) == S_OK, "Read");
    Check(count == bytes.size() && read == bytes, "Read gives the file's bytes");

    INTERNAL_IFC::IQBStream* view = dynamic_cast<INTERNAL_IFC::IQBStream*>(stream.get());
    Check(view != nullptr, "the stream is also a byte stream");
    if (view == nullptr)
        return;
    LARGE_INTEGER start = {};
    Check(view->Seek(start, 0, nullptr) == S_OK, "Seek through the byte stream");
    char first[4] = {};
    Check(view->Read(first, 4, &count) == S_OK && count == 4 && std::string(first, 4) == bytes.substr(0, 4),
          "Read through the byte stream");
}

// The interpreter-list exports and the header's predicates, across the boundary.
void KeepAnInterpreterList()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config;
    Check(VARNEL::CreateBlankConfigDataMgr(&config) == S_OK && config, "a blank configuration");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> list;
    Check(VARNEL::CreateBlankConfigInterpreterList(&list) == S_OK && list, "a blank interpreter list");
    if (!config || !list)
        return;
    list->AddIFilterType(L"PDF", true);
    Check(list->IsActiveForFileType(INTERNAL_IFC::IsTextInterpreter, L"pdf"), "a filter entry is a text interpreter");
    Check(VARNEL::SaveConfigInterpreterList(config, list, true) == S_OK, "SaveConfigInterpreterList");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> stored;
    Check(VARNEL::LoadStoredConfigInterpreterList(config, &stored) == S_FALSE && stored && stored->GetCount() == 1,
          "LoadStoredConfigInterpreterList gives the saved entry");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> current;
    Check(VARNEL::LoadCurrentConfigInterpreterList(config, &current) == S_OK && current, "LoadCurrentConfigInterpreterList");
    Check(VARNEL::UpdateConfigInterpreterList(config, list) == S_OK, "UpdateConfigInterpreterList");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
    Check(VARNEL::CreateConfigInterpreterListMgr(&manager) == S_OK && manager, "CreateConfigInterpreterListMgr");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
    if (stored)
        stored->GetAt(0, &entry);
    Check(entry && entry->GetFileTypes() == L"pdf" && entry->Clone()->GetUniqueName() == entry->GetUniqueName(),
          "an entry of the stored list");
}

// The filter lookup and the filter test through Addleaf.dll, which the package
// installs beside Varnel.dll: a type without any registration has no handler,
// and its test answers "Fail" rather than an error.
void TestFilterThroughTheLibrary()
{
    boost::shared_ptr<INTERNAL_IFC::IFilterMgr> filters;
    Check(VARNEL::CreateFilterMgr(&filters) == 0 && filters, "CreateFilterMgr");
    if (!filters)
        return;
    std::wstring name;
    Check(filters->GetHandlerName(L"varnelhostnotype", &name) == S_OK && name == L"<not found>",
          "GetHandlerName of an unregistered type");
    HRESULT com = CoInitialize(nullptr);
    std::wstring verdict;
    Check(filters->TestFilter(L"varnelhostnotype", &verdict) == S_OK && verdict == L"Fail",
          "TestFilter through Addleaf.dll");
    filters.reset();
    if (SUCCEEDED(com))
        CoUninitialize();
}

} // namespace

int main()
{
    const std::wstring path = TempFile(L"varnel-host-check.bin");
    const std::string bytes("host check\0\x01\xff", 13);
    Check(WriteFileBytes(path, bytes), "writing the sample file");
    ReadThroughTheLibrary(path, bytes);
    DeleteFileW(path.c_str());

    RILLET::FileStreamPtr missing;
    HRESULT hr = RILLET::OpenRead(TempFile(L"varnel-host-missing.bin"), 1, &missing);
    Check(hr < 0 && !missing, "OpenRead of a missing file is a failure");

    KeepAnInterpreterList();
    TestFilterThroughTheLibrary();

    // Everything Varnel.dll needs stands beside the host.
    HMODULE library = LoadLibraryW(L"Varnel.dll");
    Check(library != NULL, "Varnel.dll loads");
    if (library != NULL)
        FreeLibrary(library);

    if (g_failures != 0)
    {
        std::printf("host check: %d failures\n", g_failures);
        return 1;
    }
    std::printf("host check passed\n");
    return 0;
}
