// Uses the installed package across the DLL boundary: reads a file through
// Rillet.dll's stream and its byte-stream view, expects a failure, not a crash,
// for a missing file, uses Rillet.dll's own temporary folder, and loads the
// built-in translation and translates a menu with it. Exits 0 when every check holds.

// Hosts of the family build lean; every header of the package must still compile.
#define WIN32_LEAN_AND_MEAN
#include "Varnel.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

namespace {

// Raised by Check and read at the end of main, where a count other than zero becomes exit code 1.
int g_failures = 0;

// Reports and counts a failure but does not stop, so one run shows several broken checks. A caller
// that goes on to use a pointer has to test it again and return.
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
    // GetTempPathW gives a path that ends in a backslash, so the name follows without a separator.
    return std::wstring(folder) + name;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Share mode 0 keeps others out while the handle is open, so it must be closed before the
    // library can open the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // WriteFile's success alone is not enough; the count must match too. The handle is closed on
    // both outcomes.
    bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size();
    CloseHandle(file);
    return done;
}

// The bytes must be what the file at path holds, and at least four of them, since the last check
// expects to read exactly 4.
void ReadThroughTheLibrary(const std::wstring& path, const std::string& bytes)
{
    RILLET::FileStreamPtr stream;
    HRESULT hr = RILLET::OpenRead(path, 1, &stream);
    Check(hr == S_OK && stream, "OpenRead of an existing file");
    if (!stream)
        return;

    // STATFLAG_NONAME asks for no name, so there is no string to release with CoTaskMemFree
    // afterwards.
    STATSTG stat = {};
    Check(stream->Stat(&stat, STATFLAG_NONAME) == S_OK, "Stat");
    Check(stat.cbSize.QuadPart == bytes.size(), "Stat gives the file's size");
    Check(stat.pwcsName == nullptr, "Stat leaves the name null");

    std::string read(bytes.size(), '\0');
    ULONG count = 0;
    Check(stream->Read(&read[0], static_cast<ULONG>(read.size()), &count) == S_OK, "Read");
    // std::string compares by length, so the NUL inside the sample does not end the comparison
    // early.
    Check(count == bytes.size() && read == bytes, "Read gives the file's bytes");

    // The view is a second interface of the same object and owns nothing; it is valid only while
    // stream holds the object.
    INTERNAL_IFC::IQBStream* view = dynamic_cast<INTERNAL_IFC::IQBStream*>(stream.get());
    Check(view != nullptr, "the stream is also a byte stream");
    if (view == nullptr)
        return;
    // The first Read took the whole file, so the position has to go back to the start before the
    // next one can give the first four bytes.
    LARGE_INTEGER start = {};
    Check(view->Seek(start, 0, nullptr) == S_OK, "Seek through the byte stream");
    char first[4] = {};
    Check(view->Read(first, 4, &count) == S_OK && count == 4 && std::string(first, 4) == bytes.substr(0, 4),
          "Read through the byte stream");
}

// The registrar switches a per-user entry on and off through its slots.
void SwitchTheFileMenu()
{
    boost::shared_ptr<VARNEL::ICOMRegistrar> registrar;
    Check(VARNEL::CreateCOMRegistrar(&registrar) == S_OK && registrar, "CreateCOMRegistrar");
    if (!registrar)
        return;
    // Starts as the opposite of the first expected answer, and still holds true when the off state
    // is read. A call that returned S_OK without writing its result would therefore fail either
    // check.
    VARIANT_BOOL on = VARIANT_FALSE;
    Check(registrar->SetFileMenu(VARIANT_TRUE) == S_OK, "SetFileMenu on");
    Check(registrar->IsFileMenuOn(&on) == S_OK && on == VARIANT_TRUE, "the file menu reads on");
    Check(registrar->SetFileMenu(VARIANT_FALSE) == S_OK, "SetFileMenu off");
    Check(registrar->IsFileMenuOn(&on) == S_OK && on == VARIANT_FALSE, "the file menu reads off");
}

// A multi-part configuration and a master log made by the library, used here.
void UseMultiPartConfigurationAndMasterLog()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr> multi;
    Check(VARNEL::CreateMultiConfigDataMgr(&multi) == S_OK && multi, "CreateMultiConfigDataMgr");
    typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;
    // face is the same object as multi seen through its other interface, and shares its ownership.
    // Values are set and read through face, parts are added through multi.
    ConfigPtr part, face = boost::dynamic_pointer_cast<INTERNAL_IFC::IConfigDataMgr>(multi);
    Check(VARNEL::CreateBlankConfigDataMgr(&part) == S_OK, "CreateBlankConfigDataMgr");
    Check(face && multi->AddConfig(std::vector<std::wstring>(1, L"S"), part) == S_OK, "AddConfig");
    Check(multi->AddConfig(std::vector<std::wstring>(), face) == E_INVALIDARG,
          "a multi-part configuration never holds itself");
    if (face)
    {
        // Stores 5, while the reads below pass 0 as the default: a lost value shows up as 0 and
        // cannot pass for the stored one.
        face->SetInt(L"S", L"K", 5);
        ConfigPtr copy;
        Check(VARNEL::CopyConfigDataMgr(face, &copy) == S_OK && copy && copy->GetInt(L"S", L"K", 0) == 5,
              "CopyConfigDataMgr of a multi-part configuration");
        boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr> read;
        // This configuration gets no AddConfig call, so the XML is loaded into one to which the
        // host has added no parts.
        VARNEL::CreateMultiConfigDataMgr(&read);
        ConfigPtr readFace = boost::dynamic_pointer_cast<INTERNAL_IFC::IConfigDataMgr>(read);
        Check(readFace && readFace->LoadFromXmlUtf8(face->GetXmlUtf8()) == S_OK &&
                  readFace->GetInt(L"S", L"K", 0) == 5,
              "multi-part XML round trip");
    }

    boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"host", 2, 5);
    Check(static_cast<bool>(master), "CreateMasterLog");
    if (!master)
        return;
    boost::shared_ptr<INTERNAL_IFC::ILogActivity> activity = master->BeginActivity(L"step");
    // Text is written through the activity's IQBLog interface, reached by a cast. The export check
    // looks for the activity's element only, not for this text.
    boost::dynamic_pointer_cast<IQBLog>(activity)->WriteText(L"done");
    master->EndActivity(activity);
    Check(master->ExportXml(false).find(L"<activity name=\"step\">") != std::wstring::npos, "master log export");
}

// The stream library's temporary files go into a folder of its own, which the
// clean-up deletes whole.
void UseTheOwnTempFolder()
{
    std::wstring folder;
    Check(RILLET::GetTempFolder(&folder) == S_OK, "GetTempFolder");
    // This folder path gets its own separator, unlike the one in TempFile. The file also makes the
    // clean-up face a folder that is not empty.
    Check(WriteFileBytes(folder + L"\\scratch.tmp", "x"), "writing into the temporary folder");
    Check(RILLET::CleanupTempFolder() == S_OK, "CleanupTempFolder");
    Check(GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES, "the temporary folder is gone");
}

// The built-in translation loads when the configured file is missing, and its menu
// texts reach a live menu of the host.
void TranslateThroughTheLibrary()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config;
    VARNEL::CreateBlankConfigDataMgr(&config);
    boost::shared_ptr<RES::ILanguageMgr> language;
    Check(VARNEL::LoadLanguageMgr(&language, config, L"varnel-host-missing.xml") == S_OK && language,
          "LoadLanguageMgr falls back to the built-in translation");
    if (!language)
        return;
    Check(std::wstring(language->GetText(539)) == L"Problem running task", "built-in Text 539");

    HMENU menu = CreateMenu();
    // The item's text is the placeholder "{1}", which TranslateMenu is expected to replace by
    // "&File".
    AppendMenuW(menu, MF_STRING, 1, L"{1}");
    // The call is not handed the language manager, so keep it after the load above.
    Check(VARNEL::TranslateMenu(200, -1, menu) == S_OK, "TranslateMenu");
    wchar_t text[32] = {};
    GetMenuStringW(menu, 0, text, 32, MF_BYPOSITION);
    Check(std::wstring(text) == L"&File", "the menu item is translated");
    // The menu belongs to no window, so nothing else would destroy it.
    DestroyMenu(menu);
    Check(VARNEL::TranslateDialog(100, NULL) == E_INVALIDARG, "TranslateDialog refuses a null window");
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
    // Added as "PDF" and asked for as "pdf": the case of a file type must not matter. The stored
    // entry is later expected to read "pdf" as well.
    Check(list->IsActiveForFileType(INTERNAL_IFC::IsTextInterpreter, L"pdf"), "a filter entry is a text interpreter");
    Check(VARNEL::SaveConfigInterpreterList(config, list, true) == S_OK, "SaveConfigInterpreterList");
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> stored;
    // The expected success code here is S_FALSE, not S_OK, so a caller that compares with S_OK
    // would take a loaded list for a failure.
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
    // entry stays null if there was no stored list, and the check then fails without dereferencing
    // it. A clone has to keep its original's unique name.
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
    // A missing handler is an answer and not an error: S_OK comes with the text "<not found>", so
    // callers have to look at the text.
    Check(filters->GetHandlerName(L"varnelhostnotype", &name) == S_OK && name == L"<not found>",
          "GetHandlerName of an unregistered type");
    HRESULT com = CoInitialize(nullptr);
    std::wstring verdict;
    Check(filters->TestFilter(L"varnelhostnotype", &verdict) == S_OK && verdict == L"Fail",
          "TestFilter through Addleaf.dll");
    // Let go of the manager while COM is still up, so that anything it holds is released before
    // CoUninitialize. That call must balance only a successful CoInitialize, which includes
    // S_FALSE for a thread already initialized.
    filters.reset();
    if (SUCCEEDED(com))
        CoUninitialize();
}

} // namespace

int main()
{
    const std::wstring path = TempFile(L"varnel-host-check.bin");
    // The explicit length is needed because of the NUL: 10 characters of text plus 3 bytes make
    // 13, while without it the string would end after 10.
    const std::string bytes("host check\0\x01\xff", 13);
    Check(WriteFileBytes(path, bytes), "writing the sample file");
    ReadThroughTheLibrary(path, bytes);
    // The stream was local to ReadThroughTheLibrary, so this host no longer holds it when the file
    // is deleted.
    DeleteFileW(path.c_str());

    RILLET::FileStreamPtr missing;
    HRESULT hr = RILLET::OpenRead(TempFile(L"varnel-host-missing.bin"), 1, &missing);
    // A negative HRESULT is a failure; the output pointer must also stay empty, so that a host
    // testing only the pointer is not misled.
    Check(hr < 0 && !missing, "OpenRead of a missing file is a failure");
    UseTheOwnTempFolder();

    SwitchTheFileMenu();
    UseMultiPartConfigurationAndMasterLog();

    TranslateThroughTheLibrary();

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
