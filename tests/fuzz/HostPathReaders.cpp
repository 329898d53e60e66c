// Readers reached the way a host reaches them: the interpreter lists of a
// configuration item, the search filters of a saved configuration file, the
// main configuration of a folder, and a translation put into live windows.

#include "FuzzCommon.h"

#include "TestSupport.h"
#include "VARNEL/Configuration.h"
#include "VARNEL/Interpreters.h"
#include "VARNEL/Localisation.h"
#include "VARNEL/SearchSettings.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/MainConfig.h"
#include "Varnel/SearchFilterList.h"
#include "WindowFixtures.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/ScopedHandle.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/make_shared.hpp>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace fuzz {

namespace {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> ListPtr;

std::string BytesOf(const boost::shared_ptr<CT_BYTELIST>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// ---- the interpreter lists of Options/Interpreters

const wchar_t kOptions[] = L"Options";
const wchar_t kInterpreters[] = L"Interpreters";

// The installation's two plug-ins, one file in each form; the stored seeds name the first.
boost::shared_ptr<CConfigInterpreter> PluginInterpreter(bool composite)
{
    boost::shared_ptr<CConfigInterpreter> config = SampleInterpreter(composite ? L"plug-b" : L"plug-a");
    if (composite)
    {
        config->SetInterpreterType(L"compositefile");
        config->SetFileTypes(L"zip,pst");
    }
    return config;
}

// Written for one input and gone after it, so plugin_cfg is empty for the other rows.
class CPluginFiles
{
public:
    explicit CPluginFiles(const std::wstring& installFolder)
        : m_compact(installFolder + L"\\plugin_cfg\\fuzz-a.xml"), m_verbose(installFolder + L"\\plugin_cfg\\fuzz-b.xml")
    {
        testsupport::WriteWholeFile(m_compact, ToUtf8(PluginInterpreter(false)->SaveXml(true)));
        testsupport::WriteWholeFile(m_verbose, ToUtf8(PluginInterpreter(true)->SaveXml(false)));
    }
    ~CPluginFiles()
    {
        DeleteFileW(m_compact.c_str());
        DeleteFileW(m_verbose.c_str());
    }
    CPluginFiles(const CPluginFiles&) = delete;
    CPluginFiles& operator=(const CPluginFiles&) = delete;

private:
    std::wstring m_compact;
    std::wstring m_verbose;
};

// A store that counts what is written into it while watched: a reader never
// writes, since its write would revert a save made meanwhile on another thread.
class CWatchedStore : public CDataMgr
{
public:
    void Watch(bool on) { m_watching = on; }
    unsigned Writes() const { return m_writes; }

    void SetBool(const std::wstring& section, const std::wstring& key, bool value) override
    {
        Count();
        CDataMgr::SetBool(section, key, value);
    }
    void SetInt(const std::wstring& section, const std::wstring& key, int value) override
    {
        Count();
        CDataMgr::SetInt(section, key, value);
    }
    void SetInt64(const std::wstring& section, const std::wstring& key, __int64 value) override
    {
        Count();
        CDataMgr::SetInt64(section, key, value);
    }
    void SetDouble(const std::wstring& section, const std::wstring& key, double value) override
    {
        Count();
        CDataMgr::SetDouble(section, key, value);
    }
    void SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override
    {
        Count();
        CDataMgr::SetString(section, key, value);
    }
    void SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length) override
    {
        Count();
        CDataMgr::SetBytes(section, key, data, length);
    }
    void SetByteList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data) override
    {
        Count();
        CDataMgr::SetByteList(section, key, data);
    }
    void ClearValue(const std::wstring& section, const std::wstring& key) override
    {
        Count();
        CDataMgr::ClearValue(section, key);
    }
    void RemoveSection(const std::wstring& section) override
    {
        Count();
        CDataMgr::RemoveSection(section);
    }
    void RemoveAllSections() override
    {
        Count();
        CDataMgr::RemoveAllSections();
    }

private:
    void Count()
    {
        if (m_watching)
            ++m_writes;
    }

    bool m_watching = false;
    unsigned m_writes = 0;
};

// A configuration whose stored list is the input, with filter types for the default list.
boost::shared_ptr<CWatchedStore> InterpreterConfig(const std::string& stored)
{
    boost::shared_ptr<CWatchedStore> config = boost::make_shared<CWatchedStore>();
    config->SetBytes(kOptions, kInterpreters, reinterpret_cast<const BYTE*>(stored.data()),
                     static_cast<int>(stored.size()));
    config->SetString(L"Filters", L"RegFileTypes", L"?pdf,rtf,zip");
    config->ClearModifiedFlags();
    return config;
}

// The user's entries over the plug-ins: one known with its switch off and another
// display name, one for a type no plug-in has, one that switches txt off.
std::string StoredOverPlugins()
{
    CConfigInterpreterList list;
    boost::shared_ptr<CConfigInterpreter> known = PluginInterpreter(false);
    known->SetDisplayName(L"Renamed");
    known->SetActive(false);
    list.Add(known);
    boost::shared_ptr<CConfigInterpreter> unknown = boost::make_shared<CConfigInterpreter>();
    unknown->SetUniqueName(L"{user}-xyz");
    unknown->SetFileTypes(L"xyz");
    unknown->SetActive(true);
    list.Add(unknown);
    boost::shared_ptr<CConfigInterpreter> off = boost::make_shared<CConfigInterpreter>();
    off->SetUniqueName(L"{user}-txt");
    off->SetFileTypes(L"txt");
    list.Add(off);
    return StreamBytes(list);
}

Corpus StoredInterpretersCorpus()
{
    Corpus corpus = InterpreterStreamCorpus();
    corpus.seeds.push_back(StoredOverPlugins());
    corpus.seeds.push_back(std::string());
    return corpus;
}

// Both lists read again from a new configuration holding the saved list.
Verdict SavedListsRoundTrip(const ListPtr& stored, const ListPtr& current)
{
    const ConfigPtr saved = InterpreterConfig(std::string());
    const long save = VARNEL::SaveConfigInterpreterList(saved, stored, true);
    if (FAILED(save))
        return Failed("loaded list cannot be saved: " + Hex(save));
    ListPtr storedAgain, currentAgain;
    const long loaded = VARNEL::LoadStoredConfigInterpreterList(saved, &storedAgain);
    const long merged = VARNEL::LoadCurrentConfigInterpreterList(saved, &currentAgain);
    if (FAILED(loaded) || FAILED(merged) || !storedAgain || !currentAgain)
        return Failed("saved list does not load: " + Hex(FAILED(loaded) ? loaded : merged));
    const std::string a = ListContent(*stored);
    const std::string b = ListContent(*storedAgain);
    if (a != b)
        return Failed("stored list saved and loaded again " + FirstDifference(a, b));
    const std::string c = ListContent(*current);
    const std::string d = ListContent(*currentAgain);
    return c == d ? Loaded() : Failed("current list of the saved list " + FirstDifference(c, d));
}

// The stored list and the current one over two plug-ins; reading them leaves
// the item as it was, and what loaded, saved, loads to the same lists.
Verdict CheckStoredInterpreters(const Workspace& workspace, const std::string& input)
{
    CPluginFiles plugins(workspace.installFolder);
    const boost::shared_ptr<CWatchedStore> config = InterpreterConfig(input);
    ListPtr stored, current;
    config->Watch(true);
    const long loaded = VARNEL::LoadStoredConfigInterpreterList(config, &stored);
    const long merged = VARNEL::LoadCurrentConfigInterpreterList(config, &current);
    config->Watch(false);
    if (FAILED(merged) || !current)
        return Failed("the current list does not load: " + Hex(merged));
    const bool changed = config->Writes() != 0 || config->IsModified() ||
                         BytesOf(config->GetBytes(kOptions, kInterpreters)) != input;
    if (FAILED(loaded) || !stored)
        return changed ? Failed("reading the lists changes the stored item") : Refused(loaded);
    // Saved before anything reads it by index, which sorts it.
    const Verdict verdict = SavedListsRoundTrip(stored, current);
    if (verdict.kind == Verdict::Failed)
        return verdict;
    if (changed)
        return Failed("reading the lists changes the stored item");
    return stored->GetCount() > 0 ? verdict : Refused(S_OK);
}

// ---- the search filters of a configuration file

const wchar_t kFiltersSection[] = L"PersistentFilters";

std::wstring SampleFilterList(int filters)
{
    CSearchFilterList list;
    if (filters > 0)
        list.Add(boost::make_shared<CSearchFilter>(L"Documents", L"*.doc;*.txt", 1, 0));
    if (filters > 1)
    {
        list.Add(boost::make_shared<CSearchFilter>(L"Big & <old>", L"size:>10MB \u00e9", 3, 1));
        list.GetAt(1)->SetActive(true);
    }
    return list.SaveToString();
}

// A configuration file as the store writes it, the list in its item; others
// gives it the sections of a main configuration around the list.
std::string FilterConfigFile(const std::wstring& list, bool others)
{
    CDataMgr store;
    if (others)
        store.LoadFromXmlUtf8(SampleStoreXml());
    store.SetString(kFiltersSection, L"List", list);
    std::string xml;
    store.WriteXmlUtf8(xml);
    return xml;
}

// Two filters under a count damaged to near the reader's bound.
std::wstring DamagedFilterList()
{
    CDataMgr document;
    document.LoadFromXml(SampleFilterList(2));
    document.SetInt(L"SF", L"size", 99999);
    return document.GetXml();
}

Corpus FilterConfigCorpus()
{
    std::vector<std::string> seeds = {FilterConfigFile(SampleFilterList(2), false),
                                      FilterConfigFile(DamagedFilterList(), false),
                                      FilterConfigFile(SampleFilterList(2), true),
                                      FilterConfigFile(SampleFilterList(0), false), FilterConfigFile(L"", true),
                                      SampleStoreXml()};
    seeds.push_back("\xFF\xFE" + WideAsBytes(ToWide(CP_UTF8, seeds[0])));
    std::vector<std::string> tokens = StoreTokens();
    for (const char* token :
         {"<section name=\"PersistentFilters\">", "<List t=\"3\">", "</List>", "&lt;section name=&quot;F0&quot;&gt;",
          "&lt;section name=&quot;F1&quot;&gt;", "&lt;size n=&quot;", "&lt;/section&gt;", "&lt;expr n=&quot;",
          "&lt;type n=&quot;", "&lt;active n=&quot;1&quot;/&gt;", "&lt;descr t=&quot;3&quot;&gt;", "&amp;amp;"})
        tokens.push_back(token);
    return Corpus{seeds, tokens, false};
}

// Loaded as the host loads it, stored back and saved into its file, then read
// from the file again: a list that loads is one that saves.
Verdict FilterFileRoundTrip(const std::wstring& path)
{
    const ConfigPtr config = boost::make_shared<CDataMgr>();
    const long hr = config->LoadFromFile(path);
    if (FAILED(hr))
        return Refused(hr);
    boost::shared_ptr<INTERNAL_IFC::ISearchFilterList> first;
    const long listed = VARNEL::LoadSearchFilterList(config, &first);
    if (FAILED(listed) || !first)
        return Failed("the filters of a loaded file do not load: " + Hex(listed));
    const long stored = VARNEL::SaveSearchFilterList(config, first);
    if (FAILED(stored))
        return Failed("loaded filters cannot be stored: " + Hex(stored));
    const long saved = config->Save();
    if (FAILED(saved))
        return Failed("a file whose filters loaded cannot be saved: " + Hex(saved));
    const ConfigPtr again = boost::make_shared<CDataMgr>();
    const long reloaded = again->LoadFromFile(path);
    if (FAILED(reloaded))
        return Failed("the saved file does not load: " + Hex(reloaded));
    if (!config->Equals(again.get()))
        return Failed("the saved file loaded again is not equal");
    boost::shared_ptr<INTERNAL_IFC::ISearchFilterList> second;
    VARNEL::LoadSearchFilterList(again, &second);
    const std::string a = FiltersContent(*first);
    const std::string b = second ? FiltersContent(*second) : std::string();
    return a == b ? Loaded() : Failed("filters saved and loaded again " + FirstDifference(a, b));
}

Verdict CheckFilterConfigFile(const Workspace& workspace, const std::string& input)
{
    const std::wstring path = workspace.folder + L"\\filters.xml";
    testsupport::WriteWholeFile(path, input);
    const Verdict verdict = FilterFileRoundTrip(path);
    RemoveConfigFile(path);
    return verdict;
}

// ---- the main configuration of a folder

const wchar_t kMainFile[] = L"config_v9.xml";
const wchar_t kOldFile[] = L"config.xml";
const char kEarlierBadCopy[] = "<cfg ver=\"2\"><section name=\"Earlier\"><Kept n=\"1\"/></section></cfg>";

typedef std::map<std::wstring, std::string> FolderFiles;

FolderFiles ReadFolder(const std::wstring& folder)
{
    FolderFiles files;
    WIN32_FIND_DATAW found = {};
    CFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search.IsOpen())
        return files;
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files[found.cFileName] = testsupport::ReadWholeFile(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search.Get(), &found));
    return files;
}

void EmptyFolder(const std::wstring& folder)
{
    for (const FolderFiles::value_type& file : ReadFolder(folder))
        DeleteFileW((folder + L"\\" + file.first).c_str());
}

bool StartsWith(const std::wstring& text, const std::wstring& start)
{
    return text.size() >= start.size() && _wcsnicmp(text.c_str(), start.c_str(), start.size()) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// Which file the input is and whether an earlier copy lies aside: picked by the
// input's own bytes, so a replay is the same case.
struct MainCase
{
    bool old;         // only config.xml, else config_v9.xml
    bool earlierBad;  // config_v9.xml.bad from an earlier start
    const std::string& input;
};

MainCase MainCaseOf(const std::string& input)
{
    uint32_t hash = 2166136261u;
    for (char c : input)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return MainCase{(hash & 1) != 0, (hash & 2) != 0, input};
}

bool HeldAside(const FolderFiles& files, const wchar_t* name, const std::string& content)
{
    for (const FolderFiles::value_type& file : files)
        if (StartsWith(file.first, std::wstring(name) + L".bad") && file.second == content)
            return true;
    return false;
}

bool InPlace(const FolderFiles& files, const MainCase& c)
{
    const FolderFiles::const_iterator current = files.find(c.old ? kOldFile : kMainFile);
    return current != files.end() && current->second == c.input;
}

// What the folder must show after any load: no temporary file, the user's file
// loaded in place, kept byte for byte aside, or (config.xml) untouched, and an
// earlier copy set aside still there. Once the host has saved, a config_v9.xml
// that was in place is the host's. Empty when all holds.
std::string LostFile(const FolderFiles& files, const MainCase& c, bool savedOverInPlace)
{
    for (const FolderFiles::value_type& file : files)
        if (EndsWith(file.first, L".tmp"))
            return "a temporary file is left: " + ToUtf8(file.first);
    if (c.earlierBad && !HeldAside(files, kMainFile, kEarlierBadCopy))
        return "the earlier config_v9.xml.bad is lost";
    if (c.old)
    {
        if (!InPlace(files, c))
            return "config.xml is changed";
        return HeldAside(files, kOldFile, c.input) ? "config.xml is moved aside" : std::string();
    }
    return savedOverInPlace || InPlace(files, c) || HeldAside(files, kMainFile, c.input) ? std::string()
                                                                                        : "config_v9.xml is lost";
}

// The file the defaults are written as when the folder holds no main configuration.
const std::string& DefaultsFile(const std::wstring& folder)
{
    static const std::string written = [&] {
        EmptyFolder(folder);
        ConfigPtr store;
        VARNEL::LoadMainConfigurationPath(folder, &store);
        const std::string file = testsupport::ReadWholeFile(folder + L"\\" + kMainFile);
        EmptyFolder(folder);
        return file;
    }();
    return written;
}

// A file moved aside, or kept unread, is always reported.
Verdict ReportedRefusal()
{
    Verdict refused = Refused(S_OK);
    refused.reported = true;
    return refused;
}

Verdict MainVerdict(const FolderFiles& files, const MainCase& c, const std::string& defaults)
{
    if (!c.old && !InPlace(files, c))
        return ReportedRefusal();
    const FolderFiles::const_iterator current = files.find(kMainFile);
    return c.old && current != files.end() && current->second == defaults ? Refused(S_OK) : Loaded();
}

// Loaded twice, then saved by the host and loaded again: each load gives the
// same store, the second one changes nothing on disk, and none loses the user's file.
Verdict MainConfigRoundTrip(const std::wstring& folder, const MainCase& c, const std::string& defaults)
{
    ConfigPtr first;
    const long hr = VARNEL::LoadMainConfigurationPath(folder, &first);
    const FolderFiles files = ReadFolder(folder);
    const char* name = c.old ? "config.xml: " : "config_v9.xml: ";
    std::string lost = LostFile(files, c, false);
    if (!lost.empty())
        return Failed(name + lost);
    if (FAILED(hr) || !first)
        return Refused(hr);
    ConfigPtr second;
    const long again = VARNEL::LoadMainConfigurationPath(folder, &second);
    if (FAILED(again) || !second)
        return Failed(name + std::string("a second load fails: ") + Hex(again));
    if (ReadFolder(folder) != files)
        return Failed(name + std::string("a second load changes the folder"));
    if (!first->Equals(second.get()))
        return Failed(name + std::string("loaded again is not equal"));
    first->SetInt(L"FuzzHost", L"Saved", 1);
    const long saved = first->Save();
    // A store bound to a file it could not read refuses to write over it.
    CDataMgr* store = dynamic_cast<CDataMgr*>(first.get());
    if (store != nullptr && FAILED(store->GetUnreadFileError()))
        return SUCCEEDED(saved) || ReadFolder(folder) != files
                   ? Failed(name + std::string("a file that was not read is written over"))
                   : ReportedRefusal();
    if (FAILED(saved))
        return Failed(name + std::string("the loaded configuration cannot be saved: ") + Hex(saved));
    ConfigPtr third;
    const long reloaded = VARNEL::LoadMainConfigurationPath(folder, &third);
    if (FAILED(reloaded) || !third || !first->Equals(third.get()))
        return Failed(name + std::string("saved and loaded again is not equal: ") + Hex(reloaded));
    lost = LostFile(ReadFolder(folder), c, InPlace(files, c));
    return lost.empty() ? MainVerdict(files, c, defaults) : Failed(name + lost);
}

Verdict CheckMainConfig(const Workspace& workspace, const std::string& input)
{
    const std::wstring folder = workspace.folder + L"\\main";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::string& defaults = DefaultsFile(folder);
    EmptyFolder(folder);
    const MainCase c = MainCaseOf(input);
    if (c.earlierBad)
        testsupport::WriteWholeFile(folder + L"\\" + kMainFile + L".bad", kEarlierBadCopy);
    testsupport::WriteWholeFile(folder + L"\\" + (c.old ? kOldFile : kMainFile), input);
    const Verdict verdict = MainConfigRoundTrip(folder, c, defaults);
    EmptyFolder(folder);
    return verdict;
}

bool SeedDocuments(std::wstring* out)
{
    *out = L"C:\\Users\\fuzz\\Documents";
    return true;
}

long SeedInstallation(std::wstring* out)
{
    *out = L"C:\\Program Files\\Quenbrook";
    return S_OK;
}

Corpus MainConfigCorpus()
{
    // The defaults of fixed folders: the seeds, and so every input of an index,
    // are the same whichever folder a slice of the pass runs in.
    const ConfigPtr defaults = boost::make_shared<CDataMgr>();
    BuildMainDefaults(defaults, MainDefaultFolders{&SeedDocuments, &SeedInstallation});
    CDataMgr migrated;
    migrated.SetInt(L"Threading", L"ThreadAuto", 1);
    migrated.SetInt(L"Threading", L"ThreadCount", 4);
    migrated.SetInt(L"UserInterface", L"UIOption", 1);
    migrated.SetString(L"General", L"Name", L"C:\\Users\\\u00e9l\u00e8ve & <more>");
    CConfigInterpreterList list;
    list.Add(PluginInterpreter(false));
    list.Add(PluginInterpreter(true));
    const std::string stream = StreamBytes(list);
    migrated.SetBytes(kOptions, kInterpreters, reinterpret_cast<const BYTE*>(stream.data()),
                      static_cast<int>(stream.size()));
    std::string small;
    migrated.WriteXmlUtf8(small);
    CDataMgr foreign;
    foreign.SetInt(L"DataGuard", L"num", 7);
    foreign.SetString(L"DataGuard", L"char", L"other");
    std::string foreignXml;
    foreign.WriteXmlUtf8(foreignXml);
    std::vector<std::string> seeds = {defaults->GetXmlUtf8(), small, foreignXml, "<cfg ver=\"2\"></cfg>",
                                      StoreSeeds()[3]};
    seeds.push_back("\xFF\xFE" + WideAsBytes(ToWide(CP_UTF8, small)));
    std::vector<std::string> tokens = StoreTokens();
    for (const char* token :
         {"<section name=\"DataGuard\">", "<num n=\"", "<char t=\"3\">", "<section name=\"Options\">",
          "<Interpreters t=\"1\">", "<ProcessDocExtensions n=\"1\"/>", "<ThreadAuto n=\"", "<UIOption n=\"",
          "<section name=\"Filters\">", "<AutoManage n=\"0\"/>"})
        tokens.push_back(token);
    return Corpus{seeds, tokens, false};
}

// ---- a translation put into live dialogs and menus

const wchar_t kTranslationFile[] = L"fuzz-language.xml";
const long kNoLanguageMgr = 0x80040613L;
const UINT kTextlessMenuTypes = MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW;

Corpus WindowTranslationCorpus()
{
    return Corpus{{"<translation lang=\"English\" helplang=\"en\"><dialog id=\"100\" caption=\"About %APP_NAME%\" "
                   "maxgrow=\"700\"><res id=\"1\" text=\"Version\"/><res id=\"2\" refid=\"1\"/>"
                   "<res id=\"3\" text=\"Three &amp; more\"/><res id=\"4\" text=\"Combo\"/><res id=\"5\" text=\"\"/>"
                   "<res id=\"6\" text=\"Child\\tdialog\"/><res id=\"7\" text=\"Seven\\nlines\"/>"
                   "<res id=\"8\" regex=\"a\\d+\" case=\"1\"/></dialog><dialog id=\"101\" copyid=\"100\"/>"
                   "<menu id=\"200\"><res id=\"1\" text=\"&amp;File\"/><res id=\"2\" text=\"New %app_name%\"/>"
                   "<res id=\"3\" text=\"Open\"/><res id=\"4\" text=\"Radio\"/><res id=\"5\" text=\"More\"/>"
                   "<res id=\"6\" text=\"Deep\"/></menu><menu id=\"201\"><res id=\"2\" text=\"Override new\"/>"
                   "<res id=\"5\" text=\"\"/></menu>"
                   "<string id=\"2\" type=\"Text\"><res id=\"539\" text=\"Problem\\n running\"/>"
                   "<res id=\"1000\" regex=\"\\.(exe|dll)$\" case=\"1\"/></string></translation>",
                   "\xEF\xBB\xBF<translation helplang=\"xx\"><menu id=\"100\"><res id=\"1\" text=\"x\"/></menu>"
                   "<string id=\"7\"><res id=\"3\" text=\"x\"/></string></translation>",
                   "<translation><string id=\"2\"><res id=\"1\" text=\"only strings\"/></string></translation>"},
                  TranslationTokens(), false};
}

// The resource ids the windows are translated with: the seeds' and up to three
// more that the document's dialog and menu elements name.
std::vector<int> WindowIds(const std::string& input)
{
    std::vector<int> ids = {100, 101, 200};
    for (const char* tag : {"<dialog id=\"", "<menu id=\""})
        for (size_t at = input.find(tag); at != std::string::npos && ids.size() < 6; at = input.find(tag, at + 1))
        {
            const int id = atoi(input.c_str() + at + strlen(tag));
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    return ids;
}

// Where the translation of a resource id is asked for.
struct Translation
{
    CLanguageMgr& manager;
    int id;
    int overrideId;  // 0 for none
};

// Entry number of resource id as a lookup gives it, or false when it has none.
// A text marked for macros loses the mark and its macros: this row names no
// application, so each macro becomes the empty text. Windows keeps a text up to
// its first NUL.
bool EntryText(CLanguageMgr& manager, int id, int number, std::wstring* text)
{
    CLanguageMgr::SharedResData entry = manager.FindResData(id);
    if (!entry || !entry->texts || static_cast<size_t>(number) >= entry->texts->size() ||
        !(*entry->texts)[static_cast<size_t>(number)])
        return false;
    const std::wstring& stored = *(*entry->texts)[static_cast<size_t>(number)];
    *text = stored;
    if (!stored.empty() && stored[0] == L'?')
    {
        text->erase(0, 1);
        for (const wchar_t* macro : {L"%APP_NAME%", L"%APP_EXE%", L"%app_name%"})
            boost::algorithm::replace_all(*text, macro, L"");
    }
    text->resize(wcslen(text->c_str()));
    return true;
}

int Number(const std::wstring& text)
{
    long long number = 0;
    for (size_t i = 1; i < text.size() && text[i] >= L'0' && text[i] <= L'9' && number <= INT_MAX; ++i)
        number = number * 10 + (text[i] - L'0');
    return static_cast<int>(std::min<long long>(number, INT_MAX));
}

// What a placeholder's text becomes: its entry (the override's first) when it
// has one, else itself.
std::wstring Translated(const Translation& t, const std::wstring& text)
{
    if (!IsPlaceholderText(text.c_str()) || Number(text) == 0)
        return text;
    const int number = Number(text);
    std::wstring translated;
    if (t.overrideId > 0 && EntryText(t.manager, t.overrideId, number, &translated))
        return translated;
    return EntryText(t.manager, t.id, number, &translated) ? translated : text;
}

// The result a translation of t must give.
long ExpectedResult(const Translation& t)
{
    if (!t.manager.IsLoaded())
        return kNoLanguageMgr;
    if (!t.manager.FindResData(t.id) || (t.overrideId > 0 && !t.manager.FindResData(t.overrideId)))
        return E_FAIL;
    return S_OK;
}

// A dialog with a group box, a combo box (left alone, its edit too) and a child
// dialog of its own controls inside.
class CFuzzDialog
{
public:
    CFuzzDialog()
        : m_main(MainTemplate()), m_child(ChildTemplate(), m_main.Get())
    {
        SetWindowTextW(m_main.Item(kComboItem), L"{4}");
        for (HWND window : Windows())
            m_texts.push_back(testsupport::TextOf(window));
    }

    HWND Get() const { return m_main.Get(); }

    // Each window's own text again, for the next translation.
    void Reset()
    {
        const std::vector<HWND> windows = Windows();
        for (size_t i = 0; i + 1 < windows.size(); ++i)  // the combo box's text is its edit's
            SetWindowTextW(windows[i], m_texts[i].c_str());
    }

    // Every window's text against what it must be after translation with t.
    std::string Difference(const Translation& t, bool translated)
    {
        const std::vector<HWND> windows = Windows();
        for (size_t i = 0; i < windows.size(); ++i)
        {
            const bool leftAlone = !translated || i + 2 >= windows.size();  // the combo box and its edit
            std::wstring expected = leftAlone ? m_texts[i] : Translated(t, m_texts[i]);
            if (i == 0 && translated)
                expected = Caption(t, m_texts[0]);
            if (testsupport::TextOf(windows[i]) != expected)
                return "dialog " + std::to_string(t.id) + " window " + std::to_string(i) + " reads " +
                       ToUtf8(testsupport::TextOf(windows[i])) + " instead of " + ToUtf8(expected);
        }
        return std::string();
    }

private:
    static const int kComboItem = 7;

    static testsupport::CDialogTemplate MainTemplate()
    {
        testsupport::CDialogTemplate source(WS_POPUP | WS_CAPTION, L"{0} caption");
        source.Control(L"Static", L"{1}")
            .Control(L"Button", L"{2} Options")
            .Control(L"Static", L"{0}")
            .Control(L"Static", L"{99} absent")
            .Control(L"Static", L"plain")
            .Control(L"Button", L"{3}", BS_GROUPBOX)
            .Control(L"ComboBox", L"", CBS_DROPDOWN)
            .Control(L"Static", L"{5}");
        return source;
    }

    static testsupport::CDialogTemplate ChildTemplate()
    {
        testsupport::CDialogTemplate source(WS_CHILD | WS_VISIBLE | DS_CONTROL, L"{6}");
        source.Control(L"Static", L"{7}").Control(L"Button", L"{1} again").Control(L"Static", L"{8}");
        return source;
    }

    static std::wstring Caption(const Translation& t, const std::wstring& own)
    {
        std::wstring caption;
        return EntryText(t.manager, t.id, 0, &caption) && !caption.empty() ? caption : own;
    }

    // The dialog, its controls, the child dialog and its controls, then the combo box and its edit.
    std::vector<HWND> Windows() const
    {
        std::vector<HWND> windows = {m_main.Get()};
        for (int item = 1; item <= 8; ++item)
            if (item != kComboItem)
                windows.push_back(m_main.Item(item));
        windows.push_back(m_child.Get());
        for (int item = 1; item <= 3; ++item)
            windows.push_back(m_child.Item(item));
        windows.push_back(m_main.Item(kComboItem));
        windows.push_back(GetWindow(m_main.Item(kComboItem), GW_CHILD));
        return windows;
    }

    testsupport::CDialogWindow m_main;
    testsupport::CDialogWindow m_child;
    std::vector<std::wstring> m_texts;
};

struct MenuItem
{
    HMENU menu;
    UINT position;
    UINT type;
    std::wstring text;
    HMENU submenu;
    bool visited;  // its menu is one that translation walks
};

MenuItem ReadMenuItem(HMENU menu, UINT position, bool visited)
{
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_SUBMENU;
    GetMenuItemInfoW(menu, position, TRUE, &info);
    std::wstring text(info.cch + 1, L'\0');
    info.dwTypeData = &text[0];
    info.cch = static_cast<UINT>(text.size());
    GetMenuItemInfoW(menu, position, TRUE, &info);
    text.resize(wcslen(text.c_str()));
    return MenuItem{menu, position, info.fType, (info.fType & kTextlessMenuTypes) != 0 ? std::wstring() : text,
                    info.hSubMenu, visited};
}

// Every item of menu and its submenus, parents before their submenus' items.
void ReadMenu(HMENU menu, bool visited, std::vector<MenuItem>& items)
{
    const int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position)
    {
        const MenuItem item = ReadMenuItem(menu, static_cast<UINT>(position), visited);
        items.push_back(item);
        if (item.submenu != NULL)
            ReadMenu(item.submenu, visited && (item.type & kTextlessMenuTypes) == 0 && IsPlaceholderText(item.text.c_str()),
                     items);
    }
}

// A menu bar with a nested popup, a radio item, a separator, a popup whose own
// text is plain and items without entries.
class CFuzzMenu
{
public:
    CFuzzMenu() : m_menu(CreateMenu())
    {
        HMENU deep = CreatePopupMenu();
        testsupport::AddItem(deep, MFT_STRING, L"{1}");
        testsupport::AddItem(deep, MFT_RADIOCHECK, L"{4}");
        HMENU file = CreatePopupMenu();
        testsupport::AddItem(file, MFT_STRING, L"{3}");
        testsupport::AddItem(file, MFT_SEPARATOR, nullptr);
        testsupport::AddItem(file, MFT_STRING, L"{5} more", deep);
        testsupport::AddItem(m_menu, MFT_STRING, L"{1}", file);
        HMENU plain = CreatePopupMenu();
        testsupport::AddItem(plain, MFT_STRING, L"{2}");
        testsupport::AddItem(m_menu, MFT_STRING, L"Plain", plain);
        testsupport::AddItem(m_menu, MFT_STRING, L"{2}");
        testsupport::AddItem(m_menu, MFT_STRING, L"{0}");
        testsupport::AddItem(m_menu, MFT_STRING, L"{6}");
        testsupport::AddItem(m_menu, MFT_STRING, L"{77}");
        ReadMenu(m_menu, true, m_items);
    }
    ~CFuzzMenu() { DestroyMenu(m_menu); }
    CFuzzMenu(const CFuzzMenu&) = delete;
    CFuzzMenu& operator=(const CFuzzMenu&) = delete;
    HMENU Get() const { return m_menu; }

    // Each item's own text again, for the next translation.
    void Reset()
    {
        for (const MenuItem& item : m_items)
        {
            if ((item.type & kTextlessMenuTypes) != 0)
                continue;
            std::wstring text = item.text;
            MENUITEMINFOW info = {};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_STRING;
            info.dwTypeData = &text[0];
            info.cch = static_cast<UINT>(text.size());
            SetMenuItemInfoW(item.menu, item.position, TRUE, &info);
        }
    }

    std::string Difference(const Translation& t, bool translated) const
    {
        std::vector<MenuItem> now;
        ReadMenu(m_menu, true, now);
        for (size_t i = 0; i < m_items.size() && i < now.size(); ++i)
        {
            const MenuItem& before = m_items[i];
            const bool walked = translated && before.visited && (before.type & kTextlessMenuTypes) == 0;
            const std::wstring expected = walked ? Translated(t, before.text) : before.text;
            if (now[i].text != expected || now[i].type != before.type || now[i].submenu != before.submenu)
                return "menu " + std::to_string(t.id) + " item " + std::to_string(i) + " reads " +
                       ToUtf8(now[i].text) + " (type " + std::to_string(now[i].type) + ") instead of " +
                       ToUtf8(expected);
        }
        return now.size() == m_items.size() ? std::string() : "the menu's items changed";
    }

private:
    HMENU m_menu;
    std::vector<MenuItem> m_items;
};

std::string ResultDifference(const char* what, const Translation& t, long hr)
{
    const long expected = ExpectedResult(t);
    return hr == expected ? std::string()
                          : std::string(what) + " " + std::to_string(t.id) + " gives " + Hex(hr) + ", not " +
                                Hex(expected);
}

// The dialog and the menu of the process, made once: each translation starts
// from their own texts again.
struct CFuzzWindows
{
    CFuzzDialog dialog;
    CFuzzMenu menu;

    void Reset()
    {
        dialog.Reset();
        menu.Reset();
    }
};

CFuzzWindows& FuzzWindows()
{
    static CFuzzWindows windows;
    return windows;
}

// Per id the dialog and the menu, then the menu again with an override, each
// checked against the entries the manager holds.
std::string TranslationDifference(CFuzzWindows& windows, const Translation& t)
{
    windows.Reset();
    const bool translates = ExpectedResult(t) == S_OK;
    std::string difference;
    if (t.overrideId == 0)
    {
        difference = ResultDifference("dialog", t, VARNEL::TranslateDialog(t.id, windows.dialog.Get()));
        if (difference.empty())
            difference = windows.dialog.Difference(t, translates);
    }
    const HMENU menu = windows.menu.Get();
    if (difference.empty())
        difference = ResultDifference("menu", t,
                                      t.overrideId == 0 ? VARNEL::TranslateMenu(t.id, menu)
                                                        : VARNEL::TranslateMenu(t.id, t.overrideId, menu));
    return difference.empty() ? windows.menu.Difference(t, translates) : difference;
}

std::string WindowsDifference(CLanguageMgr& manager, const std::vector<int>& ids)
{
    CFuzzWindows& windows = FuzzWindows();
    for (size_t i = 0; i < ids.size(); ++i)
    {
        std::string difference = TranslationDifference(windows, Translation{manager, ids[i], 0});
        if (difference.empty())
            difference = TranslationDifference(windows, Translation{manager, ids[i], ids[(i + 1) % ids.size()]});
        if (!difference.empty())
            return difference;
    }
    return std::string();
}

// The process's translation manager for one input: a new one, so nothing of
// an earlier input carries over.
class CFreshLanguageMgr
{
public:
    CFreshLanguageMgr() : m_manager(boost::make_shared<CLanguageMgr>())
    {
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, m_manager);
    }
    ~CFreshLanguageMgr()
    {
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>());
    }
    CFreshLanguageMgr(const CFreshLanguageMgr&) = delete;
    CFreshLanguageMgr& operator=(const CFreshLanguageMgr&) = delete;
    CLanguageMgr& Get() { return *m_manager; }

private:
    boost::shared_ptr<CLanguageMgr> m_manager;
};

// Loaded twice from the installation as a host loads it: the same texts and
// expressions each time (the built-in translation when the file is refused),
// then put into dialogs and menus.
Verdict CheckWindowTranslation(const Workspace& workspace, const std::string& input)
{
    testsupport::WriteWholeFile(workspace.installFolder + L"\\config\\" + kTranslationFile, input);
    CFreshLanguageMgr language;
    const ConfigPtr config = boost::make_shared<CDataMgr>();
    config->SetString(L"Language", L"File", kTranslationFile);
    boost::shared_ptr<RES::ILanguageMgr> out;
    const long hr = VARNEL::LoadLanguageMgr(&out, config, L"english.xml");
    if (FAILED(hr) || out.get() != &language.Get())
        return Failed("neither the file nor the built-in translation loads: " + Hex(hr));
    const std::string first = TranslationContent(language.Get(), input);
    const long again = VARNEL::LoadLanguageMgr(&out, config, L"english.xml");
    const std::string second = TranslationContent(language.Get(), input);
    if (FAILED(again) || first != second)
        return Failed("translation loaded again " + FirstDifference(first, second));
    const std::string difference = WindowsDifference(language.Get(), WindowIds(input));
    if (!difference.empty())
        return Failed(difference);
    CLanguageMgr probe;
    if (SUCCEEDED(probe.LoadXml(input)))
        return Loaded();
    Verdict refused = Refused(S_OK);
    refused.reported = true;  // the built-in translation replaced a file whose failure is logged
    return refused;
}

} // namespace

std::vector<Reader> HostPathReaders()
{
    return {
        {"stored-interpreters", StoredInterpretersCorpus, CheckStoredInterpreters},
        {"filter-config-file", FilterConfigCorpus, CheckFilterConfigFile},
        {"main-config", MainConfigCorpus, CheckMainConfig},
        {"translated-windows", WindowTranslationCorpus, CheckWindowTranslation},
    };
}

} // namespace fuzz
