// Random inputs for every reader of the library: fuzz_driver [--inputs N]
// [--first I] [--seed S] [--reader NAME] [--out FOLDER], fuzz_driver --reader NAME
// --replay FILE (one saved input again), or fuzz_driver --list. Per input: no crash, no escaping
// exception, no hang (a watchdog), time within a budget linear in the input's
// size, err.log growth within a budget of the input's size, a report in the
// log for every refusal through an HRESULT, and for every input that loads,
// the same content after writing back and loading again. Prints one line per
// reader and one per failure, whose input it saves.

#include "FuzzReaders.h"

#include "StubLanguageMgr.h"
#include "TestSupport.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LogFile.h"
#include "Varnel/LogMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace {

// Time per input: a fixed part for file and registry work on a busy machine,
// and a part per byte far above what a linear reader needs, far below what a
// quadratic one takes on the largest inputs.
const double kBudgetBaseMs = 250.0;
const double kBudgetPerByteMs = 0.004;
// A hang: this many budgets, and never less than the floor.
const double kHangBudgets = 10.0;
const double kHangFloorMs = 20000.0;
const int kSlowRetries = 3;
const DWORD kSlowRetryPauseMs = 300;
// What one input may add to err.log beyond its own size: a few dozen records.
const unsigned long long kLogBudgetBytes = 64 * 1024;

struct Options
{
    unsigned long long inputs = 1000;
    unsigned long long first = 0;  // index of the first input: a long pass runs a reader in slices
    unsigned long long seed = 1;
    std::string reader;  // empty: every reader
    std::wstring out;    // where failing inputs go; the driver's folder by default
    std::wstring replay;  // a saved input to run once through the reader
};

// What the watchdog and the crash handlers need to save the input at hand.
struct CurrentInput
{
    const char* reader = "";
    unsigned long long index = 0;
    const std::string* input = nullptr;
    std::atomic<unsigned long long> startedMs{0};  // 0 while no input runs
    std::atomic<unsigned long long> limitMs{0};
    std::wstring out;
};
CurrentInput g_current;

double BudgetMs(size_t bytes)
{
    return kBudgetBaseMs + kBudgetPerByteMs * static_cast<double>(bytes);
}

std::wstring SavedInputPath(const char* reader, unsigned long long index)
{
    std::wstring name(reader, reader + strlen(reader));
    return g_current.out + L"\\" + name + L"-" + std::to_wstring(index) + L".bin";
}

// Plain Win32 calls only: this also runs from a crash handler.
std::wstring SaveInput(const char* reader, unsigned long long index, const std::string& input)
{
    const std::wstring path = SavedInputPath(reader, index);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        CloseHandle(file);
    }
    return path;
}

void ReportFailure(const char* reader, unsigned long long index, const std::string& input, const char* kind,
                   const std::string& detail)
{
    const std::wstring saved = SaveInput(reader, index, input);
    printf("FAIL %s input %llu (%zu bytes) %s: %s -> %ls\n", reader, index, input.size(), kind, detail.c_str(),
           saved.c_str());
    fflush(stdout);
}

// The process cannot go on after these: save the input and end with a code of its own.
[[noreturn]] void FailFatally(const char* kind, const std::string& detail, UINT exitCode)
{
    if (g_current.input != nullptr)
        ReportFailure(g_current.reader, g_current.index, *g_current.input, kind, detail);
    TerminateProcess(GetCurrentProcess(), exitCode);
    ExitProcess(exitCode);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info)
{
    char detail[64];
    snprintf(detail, sizeof detail, "exception code 0x%08lX", info->ExceptionRecord->ExceptionCode);
    FailFatally("crash", detail, 3);
}

void OnTerminate()
{
    FailFatally("crash", "std::terminate", 3);
}

void Watch()
{
    for (;;)
    {
        Sleep(100);
        const unsigned long long started = g_current.startedMs.load();
        if (started != 0 && GetTickCount64() - started > g_current.limitMs.load())
            FailFatally("hang", "no end after " + std::to_string(g_current.limitMs.load()) + " ms", 4);
    }
}

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void ShowNothing(const std::wstring&, const std::wstring&, UINT) {}

// The library's log during the run: every record goes to a real err.log, as a
// host's does, and to the recording log that the refusal check reads.
class CTeeLog : public IQBLog
{
public:
    CTeeLog(const boost::shared_ptr<IQBLog>& recording, const boost::shared_ptr<IQBLog>& file)
        : m_recording(recording), m_file(file)
    {
    }
    long WriteBytes(const void* data, unsigned long byteCount) override
    {
        m_recording->WriteBytes(data, byteCount);
        return m_file->WriteBytes(data, byteCount);
    }
    long WriteText(const std::wstring& text) override
    {
        m_recording->WriteText(text);
        return m_file->WriteText(text);
    }
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override
    {
        m_recording->WriteError(error, reportText);
        return m_file->WriteError(error, reportText);
    }
    // Both start again, for the next input.
    void Clear() override
    {
        m_recording->Clear();
        m_file->Clear();
    }

private:
    boost::shared_ptr<IQBLog> m_recording;
    boost::shared_ptr<IQBLog> m_file;
};

// What the run logs through: the recording log for the checks and err.log in folder.
struct RunLog
{
    testsupport::CRecordingLog& recording;
    std::wstring errLogPath;
    boost::shared_ptr<CTeeLog> tee;
};

unsigned long long FileBytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Tally
{
    unsigned long long tried = 0, loaded = 0, refused = 0, failures = 0;
    unsigned long long stalled = 0;  // slow while the machine was: its first seed was slow too
    double slowestMs = 0;
    size_t slowestBytes = 0;
    unsigned long long slowestIndex = 0;
    unsigned long long mostLogged = 0;  // err.log bytes of one input
    unsigned long long mostLoggedIndex = 0;
};

bool HoldsError(testsupport::CRecordingLog& log)
{
    for (const testsupport::CRecordingLog::Entry& entry : log.Entries())
        if (entry.kind == testsupport::CRecordingLog::Entry::Error)
            return true;
    return false;
}

// One run of the check, timed, with the watchdog armed; an escaping exception is a failure.
fuzz::Verdict TimedCheck(const fuzz::Reader& reader, const fuzz::Workspace& workspace, const std::string& input,
                         double* elapsedMs)
{
    g_current.limitMs = static_cast<unsigned long long>(std::max(kHangFloorMs, kHangBudgets * BudgetMs(input.size())));
    g_current.startedMs = GetTickCount64();
    const double start = NowMs();
    fuzz::Verdict verdict{fuzz::Verdict::Failed, std::string()};
    try
    {
        verdict = reader.check(workspace, input);
    }
    catch (const std::exception& error)
    {
        verdict = fuzz::Verdict{fuzz::Verdict::Failed, std::string("exception escaped: ") + error.what()};
    }
    catch (...)
    {
        verdict = fuzz::Verdict{fuzz::Verdict::Failed, "exception escaped"};
    }
    *elapsedMs = NowMs() - start;
    g_current.startedMs = 0;
    return verdict;
}

void RunInput(const fuzz::Reader& reader, const fuzz::Workspace& workspace, RunLog& log, const std::string& input,
              const std::string& baseline, unsigned long long index, Tally& tally)
{
    g_current.reader = reader.name;
    g_current.index = index;
    g_current.input = &input;
    log.tee->Clear();
    double elapsed = 0;
    fuzz::Verdict verdict = TimedCheck(reader, workspace, input, &elapsed);
    const bool unreported = verdict.kind == fuzz::Verdict::Refused && verdict.reported && !HoldsError(log.recording);
    const unsigned long long logged = FileBytes(log.errLogPath);
    const unsigned long long logBudget = input.size() + kLogBudgetBytes;
    const double budget = BudgetMs(input.size());
    // A busy machine can stall any one run (a flush to disk among them): a slow
    // input counts only when it is slow every time, a while apart.
    for (int retry = 0; retry < kSlowRetries && elapsed > budget && verdict.kind != fuzz::Verdict::Failed; ++retry)
    {
        Sleep(kSlowRetryPauseMs);
        double again = 0;
        TimedCheck(reader, workspace, input, &again);
        elapsed = std::min(elapsed, again);
    }
    // Still slow: when the reader's first seed, run now, is over its own budget
    // too, the machine is stalled (other work flushing to disk), not the input slow.
    bool stalled = false;
    if (elapsed > budget && verdict.kind != fuzz::Verdict::Failed)
    {
        double seed = 0;
        TimedCheck(reader, workspace, baseline, &seed);
        stalled = seed > BudgetMs(baseline.size());
    }
    ++tally.tried;
    if (elapsed > tally.slowestMs && !stalled)
    {
        tally.slowestMs = elapsed;
        tally.slowestBytes = input.size();
        tally.slowestIndex = index;
    }
    if (logged > tally.mostLogged)
    {
        tally.mostLogged = logged;
        tally.mostLoggedIndex = index;
    }
    const char* failure = nullptr;
    std::string detail;
    if (verdict.kind == fuzz::Verdict::Failed)
    {
        failure = "check";
        detail = verdict.detail;
    }
    else if (logged > logBudget)
    {
        failure = "log";
        detail = "err.log grew by " + std::to_string(logged) + " bytes over a budget of " + std::to_string(logBudget);
    }
    else if (stalled)
    {
        ++tally.stalled;  // counted and named, but no failure of the reader
    }
    else if (elapsed > budget)
    {
        failure = "slow";
        detail = std::to_string(static_cast<long long>(elapsed)) + " ms over a budget of " +
                 std::to_string(static_cast<long long>(budget)) + " ms";
    }
    else if (unreported)
    {
        failure = "unreported";
        detail = "refused without a report in the log";
    }
    if (failure != nullptr)
    {
        ReportFailure(reader.name, index, input, failure, detail);
        ++tally.failures;
    }
    else
    {
        ++(verdict.kind == fuzz::Verdict::Loaded ? tally.loaded : tally.refused);
    }
    g_current.input = nullptr;
}

Tally RunReader(const fuzz::Reader& reader, const fuzz::Workspace& workspace, RunLog& log, const Options& options)
{
    const fuzz::Corpus corpus = reader.corpus();
    fuzz::CMutator mutator(corpus, options.seed);
    Tally tally;
    if (!options.replay.empty())
        RunInput(reader, workspace, log, testsupport::ReadWholeFile(options.replay), corpus.seeds[0], 0, tally);
    for (unsigned long long index = options.first; options.replay.empty() && index < options.first + options.inputs;
         ++index)
    {
        const std::string input = mutator.Make(index);
        RunInput(reader, workspace, log, input, corpus.seeds[0], index, tally);
    }
    printf("reader %-16s tried %llu, loaded %llu, refused %llu, slowest %.1f ms (input %llu, %zu bytes), "
           "most logged %llu bytes (input %llu), stalled %llu, failures %llu\n",
           reader.name, tally.tried, tally.loaded, tally.refused, tally.slowestMs, tally.slowestIndex,
           tally.slowestBytes, tally.mostLogged, tally.mostLoggedIndex, tally.stalled, tally.failures);
    fflush(stdout);
    return tally;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--inputs")
            options->inputs = strtoull(value, nullptr, 10);
        else if (name == "--first")
            options->first = strtoull(value, nullptr, 10);
        else if (name == "--seed")
            options->seed = strtoull(value, nullptr, 10);
        else if (name == "--reader")
            options->reader = value;
        else if (name == "--out")
            options->out = ToWide(CP_ACP, value);
        else if (name == "--replay")
            options->replay = ToWide(CP_ACP, value);
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list")
    {
        for (const fuzz::Reader& reader : fuzz::Readers())
            printf("%s\n", reader.name);
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, &options))
    {
        fprintf(stderr, "usage: fuzz_driver [--inputs N] [--first I] [--seed S] [--reader NAME] [--out FOLDER] "
                        "[--replay FILE]\n");
        return 2;
    }
    g_current.out = options.out.empty() ? testsupport::ExecutableFolder() : options.out;
    SetUnhandledExceptionFilter(OnCrash);
    std::set_terminate(OnTerminate);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::thread(Watch).detach();

    testsupport::CScopedTestLog scopedLog;
    SetLibraryLanguageMgr(boost::make_shared<testsupport::CIdLanguageMgr>());
    SetMessageBoxHandler(ShowNothing);
    testsupport::CTempFolder scratch;
    // The library's own log manager, whose default log writes err.log as well.
    const std::wstring logFolder = scratch.File(L"logs");
    CreateDirectoryW(logFolder.c_str(), nullptr);
    RunLog log{scopedLog.Log(), logFolder + L"\\err.log",
               boost::make_shared<CTeeLog>(scopedLog.Pointer(), boost::make_shared<CLogFile>(logFolder, L"err.log"))};
    boost::shared_ptr<CLogMgr> logMgr = boost::make_shared<CLogMgr>(CLogMgr::ThreadMgrPtr());
    logMgr->SetDefaultLog(log.tee);
    GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logMgr);
    fuzz::Workspace workspace{scratch.Path(), L"Software\\VarnelFuzz\\" + std::to_wstring(GetCurrentProcessId()),
                              testsupport::ExecutableFolder()};
    CreateDirectoryW((workspace.installFolder + L"\\config").c_str(), nullptr);
    CreateDirectoryW((workspace.installFolder + L"\\plugin_cfg").c_str(), nullptr);

    unsigned long long failures = 0;
    size_t ran = 0;
    for (const fuzz::Reader& reader : fuzz::Readers())
    {
        if (!options.reader.empty() && options.reader != reader.name)
            continue;
        failures += RunReader(reader, workspace, log, options).failures;
        ++ran;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, workspace.registryKey.c_str());
    DeleteFileW((workspace.installFolder + L"\\config\\file_preset.xml").c_str());
    DeleteFileW((workspace.installFolder + L"\\plugin_cfg\\fuzz.xml").c_str());
    SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());
    if (ran == 0)
    {
        fprintf(stderr, "no reader named %s\n", options.reader.c_str());
        return 2;
    }
    printf("%llu failures\n", failures);
    return failures == 0 ? 0 : 1;
}
