#pragma once

#include "INTERNAL_IFC/IConfigInterpreterListMgr.h"

#include <windows.h>

#include <string>
#include <vector>

class CConfigInterpreterListMgr : public INTERNAL_IFC::IConfigInterpreterListMgr
{
public:
    typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;
    typedef boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> List;

    long UpdateRegFileTypes(const Config& config, bool force) override;
    long CreateBlankList(List* out) override;
    long LoadCurrentList(const Config& config, List* out) override;
    long LoadDefaultList(const Config& config, List* out) override;
    long UpdateList(const Config& config, const List& list) override;
    long SaveList(const Config& config, const List& list, bool storeNow) override;

    // The user's list alone; 1 (S_FALSE) on every success.
    long LoadStoredList(const Config& config, List* out);
    // One entry per plug-in file, then, when asked, the RegFileTypes entries.
    long BuildDefaultList(const Config& config, List* out, bool withFileTypes);
    // The full paths of the plug-in files, in the order the folder search gives them.
    long ListPluginConfigFiles(std::vector<std::wstring>* out);

private:
    // "?" and the type for each installed filter's type that no plug-in handles, joined by ",".
    std::wstring ComputeRegFileTypes(const Config& config, bool includeTextFilters);
};

// The first match of a file pattern; INVALID_HANDLE_VALUE when there is none.
HANDLE FindFirstMatchingFile(const std::wstring& pattern, WIN32_FIND_DATAW* data);
// The items joined with ",", none before the first or after the last.
std::wstring JoinWithComma(const std::vector<std::wstring>& items);
