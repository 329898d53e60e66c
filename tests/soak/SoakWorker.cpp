// Shared files under load from several processes and threads at once.
//   soak_worker soak SECONDS PROCESSES   lays out a folder, runs the workers, checks and prints
//   soak_worker run FOLDER SECONDS INDEX one worker (started by soak)
// Workers save and load one configuration file, save and load a file of their
// own, read the master configuration while master.xml changes under them, and
// append to err.log under different spellings of its path, and load the main
// configuration of a new empty folder every quarter second, all of them at once.
// The soak counts torn and empty reads, failed and lost saves, lost and broken
// log lines, failed main loads, left-over files and handles; any of them fails
// the run.

#include "TestSupport.h"
#include "VARNEL/Configuration.h"
#include "VARNEL/Folders.h"
#include "VARNEL/Lifecycle.h"
#include "Varnel/LogFile.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const wchar_t kShared[] = L"shared.xml";
const wchar_t kSection[] = L"Soak";
const wchar_t kLogName[] = L"err.log";
const int kMasterVersions = 2;
const ULONGLONG kQuietMs = 1500;
// The keys of section FOLDERS that every master.xml version sets, all to one text.
const wchar_t* const kMasterKeys[] = {L"ConfigFile", L"LogFile", L"CacheFolder", L"FavouriteFolder"};

// What one worker counted; the soak adds them up.
struct Counts
{
    long long loads = 0, saves = 0, torn = 0, empty = 0, failedLoads = 0, failedSaves = 0, lostSaves = 0;
    long long masterReads = 0, masterChanges = 0, masterTorn = 0, masterFailed = 0, masterReplaceRefused = 0;
    long long masterStale = 0;  // after the last change, a worker still saw an older version
    long long lastError = 0;  // the last failure's HRESULT, for the message
    long long linesWritten = 0, linesRefused = 0;
    long long mainLoads = 0, mainFailed = 0;
    long long handlesBefore = -1, handlesAfter = -1;
};

#define SOAK_COUNTS(X)                                                                                            \
    X(loads) X(saves) X(torn) X(empty) X(failedLoads) X(failedSaves) X(lostSaves) X(masterReads) X(masterChanges) \
        X(masterTorn) X(masterFailed) X(masterReplaceRefused) X(masterStale) X(lastError) X(linesWritten) X(linesRefused) X(mainLoads) X(mainFailed) X(handlesBefore) X(handlesAfter)

std::string WriteCounts(const Counts& counts)
{
    std::ostringstream out;
#define SOAK_WRITE(name) out << #name << " " << counts.name << "\n";
    SOAK_COUNTS(SOAK_WRITE)
#undef SOAK_WRITE
    return out.str();
}

Counts ReadCounts(const std::string& text)
{
    Counts counts;
    std::istringstream in(text);
    std::string name;
    long long value = 0;
    while (in >> name >> value)
    {
#define SOAK_READ(field) if (name == #field) counts.field = value;
        SOAK_COUNTS(SOAK_READ)
#undef SOAK_READ
    }
    return counts;
}

unsigned long long Mix(unsigned long long value)
{
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A payload whose length and letters follow from writer and number, so a
// reader can tell a whole document from a torn one.
std::wstring Payload(long long writer, long long number)
{
    const unsigned long long mixed = Mix(static_cast<unsigned long long>(writer * 1000003 + number));
    return std::wstring(10 + mixed % 20000, static_cast<wchar_t>(L'a' + mixed % 26));
}

long long Check(long long writer, long long number, const std::wstring& payload)
{
    return static_cast<long long>(Mix(static_cast<unsigned long long>(writer) ^ Mix(number) ^ Mix(payload.size())) >> 1);
}

void FillDocument(CDataMgr& store, long long writer, long long number)
{
    const std::wstring payload = Payload(writer, number);
    store.SetInt64(kSection, L"writer", writer);
    store.SetInt64(kSection, L"number", number);
    store.SetString(kSection, L"payload", payload);
    store.SetInt64(kSection, L"check", Check(writer, number, payload));
}

// Whole: every item present and agreeing with the check.
bool IsWholeDocument(CDataMgr& store)
{
    const long long writer = store.GetInt64(kSection, L"writer", -1);
    const long long number = store.GetInt64(kSection, L"number", -1);
    const std::wstring payload = store.GetString(kSection, L"payload", L"");
    return writer >= 0 && number >= 0 && payload == Payload(writer, number) &&
           store.GetInt64(kSection, L"check", -1) == Check(writer, number, payload);
}

long long HandleCount()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<long long>(count) : -1;
}

class CWorker
{
public:
    CWorker(const std::wstring& folder, int index, DWORD seconds)
        : m_folder(folder), m_index(index), m_end(GetTickCount64() + seconds * 1000ull)
    {
    }

    Counts Run();

private:
    bool Running() const { return GetTickCount64() < m_end; }
    // master.xml stops changing a while before the end, so every worker can see its last version.
    bool MasterChanging() const { return GetTickCount64() + kQuietMs < m_end; }
    void CheckLastMaster(Counts& counts);
    long long WriterId(int thread) const { return m_index * 100 + thread; }
    void SharedFile(int thread, Counts& counts);
    void OwnFile(int thread, Counts& counts);
    void MasterReader(Counts& counts);
    void MasterWriter(Counts& counts);
    void LogWriter(int thread, Counts& counts);
    void MainConfiguration(Counts& counts);

    std::wstring m_folder;
    int m_index;
    ULONGLONG m_end;
};

void CWorker::SharedFile(int thread, Counts& counts)
{
    const std::wstring path = m_folder + L"\\" + kShared;
    for (long long number = 0; Running(); ++number)
    {
        CDataMgr store;
        FillDocument(store, WriterId(thread), number);
        ++(SUCCEEDED(store.SaveAs(path)) ? counts.saves : counts.failedSaves);
        CDataMgr read;
        const long hr = read.LoadFromFile(path);
        ++counts.loads;
        std::vector<std::wstring> sections;
        read.GetSectionNames(sections);
        if (FAILED(hr))
        {
            ++counts.failedLoads;
            counts.lastError = hr;
        }
        else if (sections.empty())
            ++counts.empty;
        else if (!IsWholeDocument(read))
            ++counts.torn;
    }
}

// A file only this thread writes: every load gives the save before it.
void CWorker::OwnFile(int thread, Counts& counts)
{
    const std::wstring path = m_folder + L"\\own-" + std::to_wstring(WriterId(thread)) + L".xml";
    for (long long number = 0; Running(); ++number)
    {
        CDataMgr store;
        FillDocument(store, WriterId(thread), number);
        if (FAILED(store.SaveAs(path)))
        {
            ++counts.failedSaves;
            continue;
        }
        ++counts.saves;
        CDataMgr read;
        ++counts.loads;
        if (FAILED(read.LoadFromFile(path)))
            ++counts.failedLoads;
        else if (read.GetInt64(kSection, L"number", -1) != number || !IsWholeDocument(read))
            ++counts.lostSaves;
    }
}

std::wstring MasterValue(int version)
{
    return L"%INSTALLDIR%\\version" + std::to_wstring(version) + L"\\";
}

// The library's shared master configuration, read as the hosts read it: each
// snapshot holds one version of master.xml, never a mix and never the defaults.
void CWorker::MasterReader(Counts& counts)
{
    std::wstring last;
    while (Running())
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> master;
        const long hr = VARNEL::GetGlobalMasterConfiguration(&master);
        if (FAILED(hr) || !master)
        {
            ++counts.masterFailed;
            counts.lastError = hr;
            continue;
        }
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> snapshot = master->Clone();
        ++counts.masterReads;
        const std::wstring first = snapshot->GetString(L"FOLDERS", kMasterKeys[0], L"");
        bool whole = first.find(L"version") != std::wstring::npos;
        for (const wchar_t* key : kMasterKeys)
            whole = whole && snapshot->GetString(L"FOLDERS", key, L"") == first;
        if (!whole)
            ++counts.masterTorn;
        else if (first != last)
        {
            ++counts.masterChanges;
            last = first;
        }
    }
}

std::string MasterXml(int version)
{
    CDataMgr store;
    for (const wchar_t* key : kMasterKeys)
        store.SetString(L"FOLDERS", key, MasterValue(version));
    std::string xml;
    store.WriteXmlUtf8(xml);
    return xml;
}

// Replaces master.xml as an installer or editor would, without the library's
// mutex: a new file moved over the old one. False when the move was refused.
bool WriteMaster(const std::wstring& folder, int version)
{
    const std::wstring path = folder + L"\\master.xml";
    const std::wstring temporary = folder + L"\\master.new";
    testsupport::WriteWholeFile(temporary, MasterXml(version));
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
}

// Windows refuses to move a file over one that is open, so the writer tries
// again, as installers do; the refusals are counted, not failed.
void CWorker::MasterWriter(Counts& counts)
{
    for (int version = 1; MasterChanging(); ++version)
    {
        // The file time must move on for the change to be seen.
        Sleep(50);
        while (!WriteMaster(m_folder, version % kMasterVersions))
        {
            ++counts.masterReplaceRefused;
            Sleep(1);
        }
    }
}

// Spellings of one folder that all name the same err.log.
std::vector<std::wstring> LogFolderSpellings(const std::wstring& folder)
{
    std::wstring lower = folder;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    std::wstring slashed = folder;
    for (wchar_t& c : slashed)
        if (c == L'\\')
            c = L'/';
    wchar_t shortName[MAX_PATH] = {0};
    const DWORD shortLength = GetShortPathNameW(folder.c_str(), shortName, MAX_PATH);
    std::vector<std::wstring> spellings = {folder, lower, folder + L"\\", folder + L"\\.", folder + L"\\logs\\..",
                                           L"\\\\?\\" + folder, slashed};
    if (shortLength > 0 && shortLength < MAX_PATH)
        spellings.push_back(shortName);
    return spellings;
}

std::wstring LogText(long long writer, long long number)
{
    return L"soak " + std::to_wstring(writer) + L" " + std::to_wstring(number) + L" " +
           std::to_wstring(Check(writer, number, std::wstring(number % 97, L'x'))) + L" " +
           std::wstring(number % 97, L'x');
}

void CWorker::LogWriter(int thread, Counts& counts)
{
    const std::vector<std::wstring> spellings = LogFolderSpellings(m_folder);
    CLogFile log(spellings[static_cast<size_t>(m_index * 2 + thread) % spellings.size()], kLogName);
    for (long long number = 0; Running(); ++number)
        ++(log.WriteText(LogText(WriterId(thread), number)) == 0 ? counts.linesWritten : counts.linesRefused);
}

// Every worker loads the main configuration of the same new, empty folder in
// the same quarter second: exactly one writes it, the others read it.
const ULONGLONG kMainRoundMs = 250;
const wchar_t kMainFolderPrefix[] = L"main-";

void CWorker::MainConfiguration(Counts& counts)
{
    while (Running())
    {
        const ULONGLONG round = GetTickCount64() / kMainRoundMs;
        const std::wstring folder = m_folder + L"\\" + kMainFolderPrefix + std::to_wstring(round);
        CreateDirectoryW(folder.c_str(), nullptr);
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
        const long hr = VARNEL::LoadMainConfigurationPath(folder, &store);
        ++counts.mainLoads;
        if (FAILED(hr) || !store || store->GetPath() != folder + L"\\config_v9.xml" ||
            !store->HasValue(L"DataGuard", L"num"))
        {
            ++counts.mainFailed;
            counts.lastError = FAILED(hr) ? hr : E_FAIL;
        }
        while (Running() && GetTickCount64() / kMainRoundMs == round)
            Sleep(10);
    }
}

// What master.xml holds at the end is what the library hands out.
void CWorker::CheckLastMaster(Counts& counts)
{
    CDataMgr file;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> master;
    if (FAILED(file.LoadFromFile(m_folder + L"\\master.xml")) ||
        FAILED(VARNEL::GetGlobalMasterConfiguration(&master)) || !master ||
        master->GetString(L"FOLDERS", kMasterKeys[0], L"") != file.GetString(L"FOLDERS", kMasterKeys[0], L"-"))
        ++counts.masterStale;
}

Counts CWorker::Run()
{
    CreateDirectoryW((m_folder + L"\\logs").c_str(), nullptr);
    const int threadCount = m_index == 0 ? 9 : 8;
    std::vector<Counts> counts(static_cast<size_t>(threadCount));
    const long long handlesBefore = HandleCount();
    {
        std::vector<std::thread> threads;
        threads.emplace_back([&] { SharedFile(0, counts[0]); });
        threads.emplace_back([&] { SharedFile(1, counts[1]); });
        threads.emplace_back([&] { OwnFile(2, counts[2]); });
        threads.emplace_back([&] { MasterReader(counts[3]); });
        threads.emplace_back([&] { MasterReader(counts[4]); });
        threads.emplace_back([&] { LogWriter(0, counts[5]); });
        threads.emplace_back([&] { LogWriter(1, counts[6]); });
        threads.emplace_back([&] { MainConfiguration(counts[7]); });
        if (m_index == 0)
            threads.emplace_back([&] { MasterWriter(counts[8]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    Counts total;
#define SOAK_ADD(name) for (const Counts& c : counts) total.name += c.name;
    SOAK_COUNTS(SOAK_ADD)
#undef SOAK_ADD
    total.lastError = 0;
    for (const Counts& c : counts)
        if (c.lastError != 0)
            total.lastError = c.lastError;
    CheckLastMaster(total);
    total.handlesBefore = handlesBefore;
    total.handlesAfter = HandleCount();
    return total;
}

// What err.log holds: lines by writer, and lines that are not whole.
struct LogTally
{
    long long lines = 0, broken = 0, duplicates = 0;
};

LogTally ReadLog(const std::wstring& path)
{
    const std::string text = testsupport::ReadWholeFile(path);
    LogTally tally;
    std::set<std::pair<long long, long long> > seen;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        const size_t body = line.find(") soak ");
        long long writer = -1, number = -1, check = -1;
        char filler[128] = {0};
        const int fields = body == std::string::npos
                               ? 0
                               : sscanf(line.c_str() + body + 7, "%lld %lld %lld %127s", &writer, &number, &check, filler);
        const long long fill = number % 97;
        const bool whole = (fields == 4 || (fields == 3 && fill == 0)) && end != std::string::npos &&
                           check == Check(writer, number, std::wstring(static_cast<size_t>(fill), L'x')) &&
                           strlen(filler) == static_cast<size_t>(fill);
        if (!whole)
        {
            ++tally.broken;
            continue;
        }
        ++tally.lines;
        if (!seen.insert(std::make_pair(writer, number)).second)
            ++tally.duplicates;
    }
    return tally;
}

// Files a run may leave: the programs, the documents and the log.
bool IsExpectedFile(const std::wstring& name)
{
    const std::wstring lower = [&] {
        std::wstring l = name;
        for (wchar_t& c : l)
            c = static_cast<wchar_t>(towlower(c));
        return l;
    }();
    const auto endsWith = [&](const wchar_t* suffix) {
        const size_t n = wcslen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(L".exe") || endsWith(L".dll") || lower == L"master.xml" || lower == kShared ||
           (lower.compare(0, 4, L"own-") == 0 && endsWith(L".xml")) || lower == kLogName ||
           lower.compare(0, 7, L"result-") == 0 || lower == L"logs" || lower == L"." || lower == L".." ||
           lower.compare(0, 5, kMainFolderPrefix) == 0;
}

// Each main-configuration folder must hold config_v9.xml alone: no .bad, no
// temporary file, no second file.
long long BadMainFolders(const std::wstring& folder)
{
    long long bad = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\" + kMainFolderPrefix + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
    {
        const std::wstring main = folder + L"\\" + found.cFileName;
        WIN32_FIND_DATAW inside;
        HANDLE files = FindFirstFileW((main + L"\\*").c_str(), &inside);
        int count = 0;
        bool onlyConfig = true;
        if (files != INVALID_HANDLE_VALUE)
        {
            do
            {
                const std::wstring name = inside.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                ++count;
                onlyConfig = onlyConfig && name == L"config_v9.xml";
            } while (FindNextFileW(files, &inside));
            FindClose(files);
        }
        CDataMgr written;
        if (count != 1 || !onlyConfig || FAILED(written.LoadFromFile(main + L"\\config_v9.xml")) ||
            !written.HasValue(L"DataGuard", L"char"))
            ++bad;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return bad;
}

std::vector<std::wstring> LeftOverFiles(const std::wstring& folder)
{
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return left;
    do
        if (!IsExpectedFile(found.cFileName))
            left.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return left;
}

bool CopyBeside(const std::wstring& from, const std::wstring& to, const wchar_t* name)
{
    return CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) != FALSE;
}

int Soak(DWORD seconds, int processes)
{
    testsupport::CTempFolder folder;
    const std::wstring here = testsupport::ExecutableFolder();
    for (const wchar_t* name : {L"soak_worker.exe", L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll",
                                L"libwinpthread-1.dll", L"Rillet.dll"})
        if (!CopyBeside(here, folder.Path(), name))
        {
            fprintf(stderr, "cannot copy %ls into the soak folder\n", name);
            return 2;
        }
    WriteMaster(folder.Path(), 0);
    // A helper process can be neither copied nor moved: each is made in place.
    std::vector<std::unique_ptr<testsupport::CHelperProcess> > workers;
    for (int index = 0; index < processes; ++index)
        workers.emplace_back(new testsupport::CHelperProcess(testsupport::CHelperProcess::AtPath(
            folder.File(L"soak_worker.exe"),
            L"run \"" + folder.Path() + L"\" " + std::to_wstring(seconds) + L" " + std::to_wstring(index))));
    Counts total;
    int ended = 0;
    for (size_t index = 0; index < workers.size(); ++index)
    {
        if (workers[index]->Wait(seconds * 1000 + 120000) == 0)
            ++ended;
        Counts counts =
            ReadCounts(testsupport::ReadWholeFile(folder.File(L"result-" + std::to_wstring(index) + L".txt")));
        const long long lastError = counts.lastError != 0 ? counts.lastError : total.lastError;
#define SOAK_SUM(name) total.name += counts.name;
        SOAK_COUNTS(SOAK_SUM)
#undef SOAK_SUM
        total.lastError = lastError;
    }
    const LogTally log = ReadLog(folder.File(kLogName));
    const std::vector<std::wstring> left = LeftOverFiles(folder.Path());
    const long long badMainFolders = BadMainFolders(folder.Path());
    const long long lostLines = total.linesWritten - (log.lines - log.duplicates);
    const long long handles = total.handlesAfter - total.handlesBefore;
    const bool handlesCounted = total.handlesBefore > -1 - processes;
    printf("soak: %d processes, %lu s, %d ended normally\n", processes, seconds, ended);
    printf("  configuration: %lld loads, %lld saves; %lld torn reads, %lld empty reads, %lld failed loads, "
           "%lld failed saves, %lld lost saves\n",
           total.loads, total.saves, total.torn, total.empty, total.failedLoads, total.failedSaves, total.lostSaves);
    printf("  master.xml: %lld reads, %lld changes seen; %lld torn, %lld failed, %lld replaces retried while read, "
           "%lld workers left on an older version\n",
           total.masterReads, total.masterChanges, total.masterTorn, total.masterFailed, total.masterReplaceRefused,
           total.masterStale);
    if (total.lastError != 0)
        printf("  last failure 0x%08llX\n", static_cast<unsigned long long>(total.lastError) & 0xFFFFFFFFull);
    printf("  err.log: %lld lines written, %lld refused; %lld found, %lld lost, %lld broken, %lld doubled\n",
           total.linesWritten, total.linesRefused, log.lines, lostLines, log.broken, log.duplicates);
    printf("  main configuration: %lld loads of an empty folder shared by all processes; %lld failed, "
           "%lld folders not left with one good config_v9.xml\n",
           total.mainLoads, total.mainFailed, badMainFolders);
    printf("  left over: %zu files", left.size());
    for (const std::wstring& name : left)
        printf(" %ls", name.c_str());
    if (handlesCounted)
        printf("; handles: %lld more at the end than at the start, over all workers\n", handles);
    else
        printf("; handles: not counted (no GetProcessHandleCount)\n");
    const bool clean = ended == processes && total.torn == 0 && total.empty == 0 && total.failedLoads == 0 &&
                       total.failedSaves == 0 && total.lostSaves == 0 && total.masterTorn == 0 &&
                       total.masterFailed == 0 && total.masterStale == 0 && total.masterChanges > 0 && total.linesRefused == 0 &&
                       lostLines == 0 && log.broken == 0 && log.duplicates == 0 && left.empty() && handles <= 0 &&
                       total.mainLoads > 0 && total.mainFailed == 0 && badMainFolders == 0;
    printf("soak: %s\n", clean ? "clean" : "FAILED");
    return clean ? 0 : 1;
}

int RunWorker(const std::wstring& folder, DWORD seconds, int index)
{
    // As a host: the library's managers first, so the master configuration is held and refreshed.
    VARNEL::GetGlobalMgr(nullptr, nullptr);
    CWorker worker(folder, index, seconds);
    const Counts counts = worker.Run();
    testsupport::WriteWholeFile(folder + L"\\result-" + std::to_wstring(index) + L".txt", WriteCounts(counts));
    return 0;
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return 2;
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    if (args.size() == 4 && args[1] == L"soak")
        return Soak(static_cast<DWORD>(_wtoi(args[2].c_str())), _wtoi(args[3].c_str()));
    if (args.size() == 5 && args[1] == L"run")
        return RunWorker(args[2], static_cast<DWORD>(_wtoi(args[3].c_str())), _wtoi(args[4].c_str()));
    fprintf(stderr, "usage: soak_worker soak SECONDS PROCESSES\n");
    return 2;
}
