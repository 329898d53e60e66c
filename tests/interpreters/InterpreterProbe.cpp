// interpreter_probe ANSWERS STEP...: runs the interpreter-list exports over one
// configuration in the folder it stands in, which is its installation folder
// (its plugin_cfg folder holds the plug-in files), and writes UTF-8 lines
// "key=value" to ANSWERS. Files of its folder set the configuration up first:
//   regfiletypes.txt   the text of Filters/RegFileTypes
//   stored.txt         compact XML entries, one a line, saved as the stored list
//   host.txt           compact XML entries, one a line: the host list of "update"
// Steps (each answers STEP.hr and STEP):
//   default | current | stored   the list, or "untouched" when *out was kept
//   update                       the host list after UpdateConfigInterpreterList
//   regtypes | regtypesforce     UpdateRegFileTypes; the item's text after it
//   cacheatexit                  caches a RegFileTypes value; an exit handler made
//                                before the cache asks for it again once main has
//                                returned and writes the answer to atexit.txt
// An entry is written "unique/display/1 or 0 for active/ProgID", entries joined by "|";
// the lists also answer STEP.count, their number of entries.
// After the steps comes "modified", the configuration's modified flag.

#include "InterpreterListOrder.h"
#include "VARNEL/Configuration.h"
#include "Varnel/ConfigInterpreterListMgr.h"
#include "VARNEL/Interpreters.h"
#include "common/Helpers.h"
#include "tests/support/ProbeSupport.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using probe::Hex;
using probe::OwnFolder;

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;
typedef boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> List;

std::vector<std::string> Lines(const std::wstring& name)
{
    std::vector<std::string> lines;
    std::ifstream file((OwnFolder() + L"\\" + name).c_str());
    std::string line;
    while (std::getline(file, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

List ListOf(const std::vector<std::string>& lines)
{
    List list;
    VARNEL::CreateBlankConfigInterpreterList(&list);
    for (const std::string& line : lines)
    {
        boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
        entry->LoadXml(line);
        list->Add(entry);
    }
    return list;
}

std::string Describe(const List& list, const List& marker)
{
    if (list == marker)
        return "untouched";
    std::string text;
    for (const boost::shared_ptr<CConfigInterpreter>& entry : testsupport::EntriesInListOrder(*list))
    {
        if (!text.empty())
            text += "|";
        text += ToUtf8(entry->GetUniqueName() + L"/" + entry->GetDisplayName() + L"/" +
                       (entry->IsActive() ? L"1" : L"0") + L"/" + entry->GetProgId());
    }
    return text;
}

typedef long (*ListLoader)(const Config&, List*);

// A cached value answers without computing; "computed" when the cache is gone.
std::wstring CachedRegFileTypes(const wchar_t* computed)
{
    Config config;
    VARNEL::CreateBlankConfigDataMgr(&config);
    CConfigInterpreterListMgr().UpdateRegFileTypesFrom(config, false, [computed](const Config&, bool) {
        return std::wstring(computed);
    });
    return config->GetString(L"Filters", L"RegFileTypes", L"<number>");
}

// Runs after the C runtime's destructors of everything made once main had begun.
void AnswerAfterMain()
{
    std::ofstream out((OwnFolder() + L"\\atexit.txt").c_str(), std::ios::binary);
    out << ToUtf8(CachedRegFileTypes(L"?computed again"));
}

} // namespace

int main()
{
    const std::vector<std::wstring> args = probe::Arguments();
    if (args.empty())
        return 2;

    Config config;
    VARNEL::CreateBlankConfigDataMgr(&config);
    std::vector<std::string> regFileTypes = Lines(L"regfiletypes.txt");
    if (!regFileTypes.empty())
        config->SetString(L"Filters", L"RegFileTypes", ToWide(CP_UTF8, regFileTypes[0]));
    std::vector<std::string> stored = Lines(L"stored.txt");
    if (!stored.empty())
        VARNEL::SaveConfigInterpreterList(config, ListOf(stored), true);
    config->ClearModifiedFlags();

    std::ostringstream answers;
    const List marker = ListOf({});
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string step = ToUtf8(args[i]);
        long hr = E_INVALIDARG;
        std::string value;
        ListLoader loader = step == "default"   ? nullptr
                            : step == "current" ? &VARNEL::LoadCurrentConfigInterpreterList
                            : step == "stored"  ? &VARNEL::LoadStoredConfigInterpreterList
                                                : nullptr;
        if (step == "default")
        {
            boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
            VARNEL::CreateConfigInterpreterListMgr(&manager);
            List list = marker;
            hr = manager->LoadDefaultList(config, &list);
            value = Describe(list, marker);
            answers << step << ".count=" << list->GetCount() << "\n";
        }
        else if (loader != nullptr)
        {
            List list = marker;
            hr = loader(config, &list);
            value = Describe(list, marker);
            answers << step << ".count=" << list->GetCount() << "\n";
        }
        else if (step == "update")
        {
            List host = ListOf(Lines(L"host.txt"));
            hr = VARNEL::UpdateConfigInterpreterList(config, host);
            value = Describe(host, marker);
        }
        else if (step == "cacheatexit")
        {
            std::atexit(&AnswerAfterMain);
            value = ToUtf8(CachedRegFileTypes(L"?cached"));
            hr = S_OK;
        }
        else if (step == "regtypes" || step == "regtypesforce")
        {
            boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
            VARNEL::CreateConfigInterpreterListMgr(&manager);
            hr = manager->UpdateRegFileTypes(config, step == "regtypesforce");
            value = ToUtf8(config->GetString(L"Filters", L"RegFileTypes", L"<number>"));
        }
        answers << step << ".hr=" << Hex(hr) << "\n" << step << "=" << value << "\n";
    }
    answers << "modified=" << (config->IsModified() ? 1 : 0) << "\n";

    std::ofstream out(args[0].c_str(), std::ios::binary);
    out << answers.str();
    return out ? 0 : 3;
}
