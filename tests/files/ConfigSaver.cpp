// The second process of the cross-process configuration file test.
//   varnel_config_saver PATH MS   saves the two documents of SaverDocuments.h to
//                                 PATH in turn, for MS milliseconds
// Exit code 0 when every save succeeded, 1 after a failed save, 2 for bad arguments.

#include "SaverDocuments.h"

#include "common/DataMgr.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

enum ExitCode
{
    kDone = 0,
    kSaveFailed = 1,
    kBadArguments = 2
};

int Save(const std::wstring& path, DWORD durationMs)
{
    CDataMgr documents[2];
    for (int which = 0; which < 2; ++which)
        documents[which].SetString(saver::kSection, saver::kKey, saver::Text(which));
    DWORD start = GetTickCount();
    for (int round = 0; GetTickCount() - start < durationMs; ++round)
    {
        if (FAILED(documents[round % 2].SaveAs(path)))
            return kSaveFailed;
    }
    return kDone;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return kBadArguments;
    int code = kBadArguments;
    if (count == 3)
        code = Save(arguments[1], static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)));
    LocalFree(arguments);
    return code;
}
