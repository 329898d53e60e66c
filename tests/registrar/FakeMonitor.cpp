// Stands in for the hot-key monitor: keeps the running event set until a quit
// request comes, then answers with quit done. Each start and stop is appended to
// tapwatch.log beside it, so a test can count the instances started.

#include <windows.h>

#include <string>

namespace {

const wchar_t kQuitRequest[] = L"Global\\{5B9E04C7-3F61-4D2A-8E7C-A4B1F6039D82}";
const wchar_t kRunning[] = L"Global\\{C3F5A829-1E4B-47D0-9A6E-0D8B72E5F143}";
const wchar_t kQuitDone[] = L"Global\\{7A2D61E0-C94F-4B38-85A1-F6E03B9C2D74}";
// Never outlives a test run that forgot to stop it.
const DWORD kLongestRunMs = 60000;

void AppendToLog(const char* line)
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring log(path, length);
    log = log.substr(0, log.rfind(L'\\') + 1) + L"tapwatch.log";
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    std::string text = std::string(line) + "\n";
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int main()
{
    HANDLE quitRequest = CreateEventW(nullptr, TRUE, FALSE, kQuitRequest);
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, kRunning);
    HANDLE quitDone = CreateEventW(nullptr, TRUE, FALSE, kQuitDone);
    if (quitRequest == NULL || running == NULL || quitDone == NULL)
        return 2;
    AppendToLog("started");
    SetEvent(running);
    WaitForSingleObject(quitRequest, kLongestRunMs);
    ResetEvent(running);
    AppendToLog("stopped");
    SetEvent(quitDone);
    CloseHandle(quitDone);
    CloseHandle(running);
    CloseHandle(quitRequest);
    return 0;
}
