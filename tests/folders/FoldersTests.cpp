// The master configuration and the folders it names. Each case runs a fresh probe
// in a prepared installation folder, with the user's roaming application-data
// folder steered into a folder of the test.

#include "TestSupport.h"
#include "common/Helpers.h"
#include "platform/atl/AtlBase.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::CTempFolder;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// The probe treats the folder it stands in as its installation folder, so it is copied into a
// temporary one for each run. The DLLs go with it because Windows looks for them beside the
// executable first.
const wchar_t* const kProbeFiles[] = {L"folder_probe.exe", L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll",
                                      L"libwinpthread-1.dll", L"Rillet.dll"};
// CSteeredAppData writes the AppData value under both of these keys, as an expandable string here
// and as a plain string under Shell Folders, so that both name the same folder.
const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Replaces in place, from left to right. The text to look for must not be empty: an empty string
// is found at every position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text is not expanded again.
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The temporary folder without its closing backslash, because the expected answers write their
// own, as in {temp}\one key\.
std::string SystemTemp()
{
    wchar_t buffer[MAX_PATH + 1] = {0};
    // GetTempPathW returns the length without the terminator, or 0 on failure, which gives an
    // empty string here. That is why the next test asks for emptiness before it looks at the last
    // character.
    std::wstring temp(buffer, GetTempPathW(MAX_PATH, buffer));
    if (!temp.empty() && temp.back() == L'\\')
        temp.pop_back();
    return ToUtf8(temp);
}

bool IsFolder(const std::string& path)
{
    std::wstring wide(path.begin(), path.end());
    DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit included, so without the
    // first comparison a missing path would count as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One registry value as it was, put back (or removed again) when this goes.
class CSavedValue
{
public:
    // Keeps the two pointers and not copies of the strings, so both must outlive the object; the
    // callers pass constants and literals.
    CSavedValue(const wchar_t* key, const wchar_t* name) : m_key(key), m_name(name)
    {
        ATL::CRegKey open;
        // A missing key, a missing value and a failed read all leave m_had false, and the
        // destructor then deletes the value instead of writing one back.
        m_had = open.Open(HKEY_CURRENT_USER, key, KEY_READ) == ERROR_SUCCESS &&
                open.QueryRawValue(name, &m_type, m_data) == ERROR_SUCCESS;
    }
    ~CSavedValue()
    {
        ATL::CRegKey open;
        // Opens the key without creating it: if it is gone or cannot be written, nothing is put
        // back.
        if (open.Open(HKEY_CURRENT_USER, m_key, KEY_WRITE) != ERROR_SUCCESS)
            return;
        // The raw bytes go back under their original type, so an expandable string keeps its
        // percent variables unexpanded.
        if (m_had)
            RegSetValueExW(open, m_name, 0, m_type, m_data.data(), static_cast<DWORD>(m_data.size()));
        else
            RegDeleteValueW(open, m_name);
    }
    // A copy would put the value back a second time, perhaps after something else had been written
    // there.
    CSavedValue(const CSavedValue&) = delete;
    CSavedValue& operator=(const CSavedValue&) = delete;

private:
    const wchar_t* m_key;
    const wchar_t* m_name;
    bool m_had = false;
    DWORD m_type = REG_NONE;
    std::vector<BYTE> m_data;
};

// The prefix's user folders follow its User Shell Folders: while this lives the
// roaming application-data folder is a folder of the test.
class CSteeredAppData
{
public:
    // Both old values are read in the initialiser list, before the body overwrites them. Moving
    // the Set calls ahead of that would save the test's own path as the user's setting.
    CSteeredAppData() : m_userShell(kUserShellFolders, L"AppData"), m_shell(kShellFolders, L"AppData")
    {
        Set(kUserShellFolders, REG_EXPAND_SZ);
        Set(kShellFolders, REG_SZ);
    }
    std::string Path() const { return ToUtf8(m_folder.Path()); }
    std::wstring File(const std::wstring& name) const { return m_folder.File(name); }

private:
    // A function of its own because ASSERT_EQ returns from the function it stands in and so cannot
    // be used in a constructor. A failure ends this call and is recorded; the constructor still
    // goes on.
    void Set(const wchar_t* key, DWORD type)
    {
        ATL::CRegKey open;
        // Create opens the key if it is there and makes it otherwise, so a profile without the key
        // can be steered too.
        ASSERT_EQ(ERROR_SUCCESS, open.Create(HKEY_CURRENT_USER, key));
        const std::wstring& path = m_folder.Path();
        // The size is in bytes and counts the terminator: a path of 20 characters is stored as 21
        // * 2 = 42 bytes.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(open, L"AppData", 0, type, reinterpret_cast<const BYTE*>(path.c_str()),
                                                static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))));
    }

    CTempFolder m_folder;  // removed after the values are put back
    CSavedValue m_userShell;
    CSavedValue m_shell;
};

// A temporary installation folder holding the probe and the given files.
class CInstallFolder
{
public:
    // Starts with no master.xml. A test that wants one writes it before the probe runs, or has a
    // replace step make it during the run.
    CInstallFolder()
    {
        for (const wchar_t* name : kProbeFiles)
        {
            // EXPECT and not ASSERT, since this is a constructor: a failed copy is recorded and
            // the remaining files are still tried.
            EXPECT_TRUE(CopyFileW((testsupport::ExecutableFolder() + L"\\" + name).c_str(), m_folder.File(name).c_str(),
                                  FALSE));
        }
    }

    // Writes the bytes as they are. Text that holds places such as {install} has to go through
    // CPlaces::WriteMaster instead.
    void Write(const std::wstring& name, const std::string& bytes) const { WriteWholeFile(m_folder.File(name), bytes); }
    std::string Path() const { return ToUtf8(m_folder.Path()); }
    std::wstring File(const std::wstring& name) const { return m_folder.File(name); }

    // Runs the probe on the script's lines; its answer lines, one per script line.
    std::vector<std::string> Probe(const std::vector<std::string>& script)
    {
        std::string text;
        for (const std::string& line : script)
            text += line + "\n";
        WriteWholeFile(m_folder.File(L"script.txt"), text);
        const std::wstring answers = m_folder.File(L"answers.txt");
        // Removes the answers of an earlier run, so that a probe that ends before writing cannot
        // pass with old ones.
        DeleteFileW(answers.c_str());
        // Both paths are quoted because a temporary path may contain spaces, which would otherwise
        // split it into several arguments.
        int exitCode = testsupport::CHelperProcess::AtPath(m_folder.File(L"folder_probe.exe"),
                                                           L"\"" + m_folder.File(L"script.txt") + L"\" \"" + answers +
                                                               L"\"")
                           .Wait(60000);
        // The probe ends with 2 when it gets fewer than two arguments and with 3 when it cannot
        // write the answer file. A step that fails inside the library still ends with 0 and shows
        // in its own answer line.
        EXPECT_EQ(0, exitCode);
        std::vector<std::string> lines;
        std::istringstream read(ReadWholeFile(answers));
        std::string line;
        while (std::getline(read, line))
            lines.push_back(line);
        // The probe skips empty script lines without answering, so an empty step would shift the
        // answers after it and fail here. It is an EXPECT because the function returns a value.
        EXPECT_EQ(script.size(), lines.size());
        return lines;
    }

private:
    CTempFolder m_folder;
};

// Expected answers name the folders of the run: {install} (and {installleaf}, its
// last part), {roaming} (the steered application-data folder), {appdata} (its
// Ostrova\QuenbrookPro) and {temp}.
class CPlaces
{
public:
    // Copies the two paths as text, so a temporary CPlaces can be passed straight to RunSteps.
    CPlaces(const CInstallFolder& install, const CSteeredAppData& roaming)
        : m_install(install.Path()), m_roaming(roaming.Path())
    {
    }
    // Every place in the master.xml document, then written to the installation folder.
    void WriteMaster(const CInstallFolder& install, const std::wstring& name, const std::string& xml) const
    {
        install.Write(name, (*this)(xml));
    }
    // Takes the text by value and returns the filled-in copy, leaving the steps unchanged. Macros
    // such as $(InstallFolder) pass through untouched, since expanding them is the library's work
    // under test.
    std::string operator()(std::string text) const
    {
        // For an installation folder C:\T\x1 the leaf is x1. The closing brace is part of each
        // searched name, so {install} does not match inside {installleaf}.
        ReplaceAll(text, "{installleaf}", m_install.substr(m_install.rfind('\\') + 1));
        ReplaceAll(text, "{install}", m_install);
        ReplaceAll(text, "{appdata}", m_roaming + "\\Ostrova\\QuenbrookPro");
        ReplaceAll(text, "{roaming}", m_roaming);
        ReplaceAll(text, "{temp}", SystemTemp());
        return text;
    }

private:
    std::string m_install;
    std::string m_roaming;
};

// Call and answer are both split by tabs. The order of steps in a list matters, because they share
// one process: a step may depend on an earlier start, hold or replace.
struct Step
{
    std::string call;      // a script line
    std::string expected;  // its answer, with places
};

// Sends all steps to one probe and compares line by line. Places are filled in on both sides, so
// calls may name them too.
void RunSteps(CInstallFolder& install, const CPlaces& places, const std::vector<Step>& steps)
{
    std::vector<std::string> script;
    for (const Step& step : steps)
        script.push_back(places(step.call));
    std::vector<std::string> answers = install.Probe(script);
    // Stops at the shorter of the two lists; a differing count has already been recorded by Probe.
    // Later steps are still compared after a mismatch, and the message shows the call with its
    // places unfilled.
    for (size_t i = 0; i < steps.size() && i < answers.size(); ++i)
        EXPECT_EQ(places(steps[i].expected), answers[i]) << "line " << i + 1 << ": " << steps[i].call;
}

// Names and values go into the document without escaping, so they must not contain characters that
// XML reserves, such as an ampersand. An empty list gives a FOLDERS section with no keys.
std::string MasterXml(const std::vector<std::pair<std::string, std::string> >& folders)
{
    std::string xml = "<cfg ver=\"2\"><section name=\"FOLDERS\">";
    for (const std::pair<std::string, std::string>& folder : folders)
        xml += "<" + folder.first + " t=\"3\">" + folder.second + "</" + folder.first + ">";
    return xml + "</section></cfg>";
}

// The folder exports and the store they come from, for the portable defaults.
const std::vector<Step> kPortableFolders = {
    {"folder\tConfigFile", "00000000\t{install}\\config\\"},
    {"folder\tLogFile", "00000000\t{install}\\logs\\"},
    {"folder\tCacheFolder", "00000000\t{install}\\Cache\\"},
    {"folder\tFavouriteFolder", "00000000\t{install}\\Favorites\\"},
    {"folder\tIndexFolder", "00000000\t{install}\\Index\\"},
    {"folder\tCrashReports", "00000000\t{install}\\CrashReports\\"},
    {"folder\tTempFolder", "00000000\t{temp}\\"},
};

TEST(MasterConfiguration, WithoutMasterXmlTheFoldersAreBelowTheInstallation)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    CPlaces places(install, roaming);
    // The master steps show the stored text with its macros, while the folder steps appended below
    // show the resolved path. The store reports the path of master.xml although no such file
    // exists here. Both master steps answer store 1, so they share one store; the two loads answer
    // 2 and 3.
    std::vector<Step> steps = {
        {"start", "00000000"},
        {"master\tConfigFile", "00000000\t$(InstallFolder)\\config\\\t1\t{install}\\master.xml"},
        {"master\tTempFolder", "00000000\t$(TempFolder)\\\t1\t{install}\\master.xml"},
        {"master\tDefaultData", "00000000\t$(InstallFolder)\t1\t{install}\\master.xml"},
        // A load of its own is a new store every time.
        {"load\tConfigFile", "00000000\t$(InstallFolder)\\config\\\t2\t{install}\\master.xml"},
        {"load\tConfigFile", "00000000\t$(InstallFolder)\\config\\\t3\t{install}\\master.xml"},
    };
    // Appended to the same list, so the folder exports are asked in the process that has already
    // run start and the loads.
    steps.insert(steps.end(), kPortableFolders.begin(), kPortableFolders.end());
    RunSteps(install, places, steps);
    // The test made none of these folders, so finding them shows that the library creates them.
    // The temporary folder is left out because it exists anyway.
    for (const char* folder : {"config", "logs", "Cache", "Favorites", "Index", "CrashReports"})
        EXPECT_TRUE(IsFolder(install.Path() + "\\" + folder)) << folder;
}

TEST(MasterConfiguration, MasterXmlReplacesTheKeysItHolds)
{
    // One row is one installation: its files are written first, then its steps run in a fresh
    // probe.
    struct Case
    {
        const char* name;
        // File name and content; the content may hold places, which WriteMaster fills in. The file
        // need not be master.xml: in the free edition row an executable of two bytes is enough to
        // change the product part of the application-data path.
        std::vector<std::pair<std::wstring, std::string> > files;
        std::vector<Step> steps;
    };
    const std::string perUser = MasterXml({{"LogFile", "$(ApplicationData)\\logs\\"},
                                           {"ConfigFile", "$(ApplicationData)\\config\\"},
                                           {"FavouriteFolder", "$(ApplicationData)\\Favorites\\"},
                                           {"CacheFolder", "$(ApplicationData)\\Cache\\"}});
    // The first row also asks for IndexFolder, which its file does not hold, to show that a
    // missing key keeps its default. The free edition row spells out its path from {roaming},
    // because {appdata} stands for the QuenbrookPro folder.
    const Case cases[] = {
        {"one key",
         {{L"master.xml", MasterXml({{"ConfigFile", "$(TempFolder)\\one key\\"}})}},
         {{"master\tConfigFile", "00000000\t$(TempFolder)\\one key\\\t1\t{install}\\master.xml"},
          {"folder\tConfigFile", "00000000\t{temp}\\one key\\"},
          {"folder\tIndexFolder", "00000000\t{install}\\Index\\"}}},
        {"per-user folders",
         {{L"master.xml", perUser}},
         {{"folder\tLogFile", "00000000\t{appdata}\\logs\\"},
          {"folder\tConfigFile", "00000000\t{appdata}\\config\\"},
          {"folder\tFavouriteFolder", "00000000\t{appdata}\\Favorites\\"},
          {"folder\tCacheFolder", "00000000\t{appdata}\\Cache\\"},
          {"folder\tCrashReports", "00000000\t{install}\\CrashReports\\"}}},
        {"per-user folders of the free edition",
         {{L"master.xml", perUser}, {L"TamzerScout.exe", "MZ"}},
         {{"folder\tConfigFile", "00000000\t{roaming}\\Ostrova\\TamzerScout\\config\\"}}},
        {"absolute folder",
         {{L"master.xml", MasterXml({{"IndexFolder", "{install}\\elsewhere\\idx"}})}},
         {{"folder\tIndexFolder", "00000000\t{install}\\elsewhere\\idx"}}},
        // Not registered after a failure: every call tries again and fails again.
        {"broken master.xml",
         {{L"master.xml", "<cfg ver=\"2\"><section name=\"FOLDERS\">"}},
         {{"start", "00000000"},
          {"master\tConfigFile", "80040612"},
          {"master\tConfigFile", "80040612"},
          {"folder\tConfigFile", "80040612\tuntouched"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so folders and files left by one row cannot satisfy the next.
        CSteeredAppData roaming;
        CInstallFolder install;
        CPlaces places(install, roaming);
        for (const std::pair<std::wstring, std::string>& file : c.files)
            places.WriteMaster(install, file.first, file.second);
        RunSteps(install, places, c.steps);
        // The library only reads master.xml: even a broken one stays as it is.
        EXPECT_FALSE(PathExists(install.File(L"master.xml.bad")));
    }
}

TEST(MasterConfiguration, WithoutARegistryEveryCallLoadsAnew)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    // There is no start step, so the library's globals are not built. The second call then answers
    // store 2 instead of 1; the probe keeps the stores it has seen, so a reused address cannot
    // pass for the same store.
    RunSteps(install, CPlaces(install, roaming),
             {{"master\tLogFile", "00000000\t$(InstallFolder)\\logs\\\t1\t{install}\\master.xml"},
              {"master\tLogFile", "00000000\t$(InstallFolder)\\logs\\\t2\t{install}\\master.xml"}});
}

// A host that keeps the shared store sees each good edit of master.xml after the
// next call; a broken edit leaves the last good content and one report in err.log.
TEST(MasterConfiguration, EditedWhileAHostKeepsTheStore)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    CPlaces places(install, roaming);
    places.WriteMaster(install, L"master.xml",
                       MasterXml({{"ConfigFile", "{install}\\first\\"}, {"IndexFolder", "{install}\\index one\\"}}));
    // The later versions wait under other names until a replace step copies them over master.xml
    // with a newer write time. This one leaves out IndexFolder on purpose.
    places.WriteMaster(install, L"second.xml", MasterXml({{"ConfigFile", "{install}\\second\\"}}));
    // Cut off inside the ConfigFile element, so it cannot be parsed. If its value were taken over
    // all the same, the steps after it would show x instead of the second folder.
    install.Write(L"broken.xml", "<cfg ver=\"2\"><section name=\"FOLDERS\"><ConfigFile t=\"3\">x");
    places.WriteMaster(install, L"third.xml", MasterXml({{"ConfigFile", "{install}\\third\\"}}));
    // The store number stays 1 throughout: an edit refreshes the shared store in place, which is
    // why the held one changes too. A held step reads the kept store without asking the library
    // again, so it shows what the call before it has loaded.
    RunSteps(install, places,
             {{"start", "00000000"},
              {"master\tConfigFile", "00000000\t{install}\\first\\\t1\t{install}\\master.xml"},
              {"hold", "00000000"},
              {"replace\tsecond.xml", "00000000"},
              {"master\tConfigFile", "00000000\t{install}\\second\\\t1\t{install}\\master.xml"},
              {"held\tConfigFile", "00000000\t{install}\\second\\"},
              // A key the edit dropped keeps its earlier value.
              {"held\tIndexFolder", "00000000\t{install}\\index one\\"},
              {"replace\tbroken.xml", "00000000"},
              {"master\tConfigFile", "00000000\t{install}\\second\\\t1\t{install}\\master.xml"},
              {"folder\tConfigFile", "00000000\t{install}\\second\\"},
              {"held\tConfigFile", "00000000\t{install}\\second\\"},
              {"held\tLogFile", "00000000\t$(InstallFolder)\\logs\\"},
              {"replace\tthird.xml", "00000000"},
              {"folder\tConfigFile", "00000000\t{install}\\third\\"},
              {"held\tConfigFile", "00000000\t{install}\\third\\"}});

    EXPECT_FALSE(PathExists(install.File(L"master.xml.bad")));
    // No version of the file sets LogFile, so err.log is in the default logs folder below the
    // installation.
    const std::string log = ReadWholeFile(install.File(L"logs\\err.log"));
    size_t reports = 0;
    for (std::string::size_type at = log.find("Reloading master configuration failed"); at != std::string::npos;
         at = log.find("Reloading master configuration failed", at + 1))
        ++reports;
    // Two calls, master and folder, met the broken file, yet one report is expected: it is made
    // once for the edit and not once for each call.
    EXPECT_EQ(1u, reports) << log;
}

TEST(MasterConfiguration, MasterXmlMadeAfterTheFirstCallIsPickedUp)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    // Written under another name so that the first folder call finds no master.xml; the replace
    // step then creates it.
    install.Write(L"later.xml", MasterXml({{"CacheFolder", "$(ApplicationData)\\Cache\\"}}));
    // The 1 in the last answer only means the first store the probe has seen, since folder steps
    // are not counted. It does not prove that the store from before the edit is still in use.
    RunSteps(install, CPlaces(install, roaming),
             {{"start", "00000000"},
              {"folder\tCacheFolder", "00000000\t{install}\\Cache\\"},
              {"replace\tlater.xml", "00000000"},
              {"folder\tCacheFolder", "00000000\t{appdata}\\Cache\\"},
              {"master\tConfigFile", "00000000\t$(InstallFolder)\\config\\\t1\t{install}\\master.xml"}});
}

// The error log of start-up and the log exports find the configured log folder.
TEST(MasterConfiguration, LogFilesGoToTheConfiguredLogFolder)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    install.Write(L"master.xml", MasterXml({{"LogFile", "$(ApplicationData)\\my logs\\"}}));
    CPlaces places(install, roaming);
    // The deleteold step comes after the log step with a prefix that err.log matches, so the check
    // below also shows that the line just written outlives the clean-up.
    RunSteps(install, places,
             {{"start", "00000000"}, {"log\terr.log\tfirst line", "00000000"}, {"deleteold\terr", "00000000"}});
    const std::wstring log = roaming.File(L"Ostrova\\QuenbrookPro\\my logs\\err.log");
    EXPECT_NE(std::string::npos, ReadWholeFile(log).find("first line"));
}

// A hand-edited master.xml may use forward slashes: the folders are the same.
TEST(MasterConfiguration, FoldersWrittenWithForwardSlashes)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    CPlaces places(install, roaming);
    // The values mix separators, as {install} is filled in with backslashes. CacheFolder has no
    // closing slash, and its answer below must not gain one.
    places.WriteMaster(install, L"master.xml",
                       MasterXml({{"LogFile", "$(ApplicationData)/my logs/"},
                                  {"ConfigFile", "{install}/conf/deeper/"},
                                  {"CacheFolder", "$(InstallFolder)/Cache"}}));
    // With no text to look for, the shown step always answers missing; what counts here is the 0
    // and the empty caption, meaning that start-up reported no error.
    RunSteps(install, places,
             {{"start", "00000000"},
              {"shown\t", "00000000\t0\t\tmissing"},
              {"folder\tLogFile", "00000000\t{appdata}\\my logs\\"},
              {"folder\tConfigFile", "00000000\t{install}\\conf\\deeper\\"},
              {"folder\tCacheFolder", "00000000\t{install}\\Cache"},
              {"log\terr.log\tfirst line", "00000000"}});
    EXPECT_NE(std::string::npos,
              ReadWholeFile(roaming.File(L"Ostrova\\QuenbrookPro\\my logs\\err.log")).find("first line"));
    // Two levels below the installation, so the parent folder conf had to be made as well.
    EXPECT_TRUE(IsFolder(places("{install}\\conf\\deeper")));
}

// Start-up that finds no usable log folder says so through the error display
// instead of running on with no error log: at the first call after it (here
// the probe's own next one), since start-up may run under the loader's lock;
// once.
TEST(MasterConfiguration, AnUnusableLogFolderIsShownAtStartUp)
{
    struct Case
    {
        const char* name;
        std::string master;  // master.xml, with places
        std::string textShown;
    };
    const Case cases[] = {
        {"a folder below a file", MasterXml({{"LogFile", "{install}\\folder_probe.exe\\logs\\"}}),
         "Finding the error log folder (LogFile of master.xml) failed"},
        {"a file", MasterXml({{"LogFile", "{install}\\folder_probe.exe"}}), "as the error log folder failed"},
        {"a broken master.xml", "<cfg ver=\"2\"><section name=\"FOLDERS\">",
         "Finding the error log folder (LogFile of master.xml) failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSteeredAppData roaming;
        CInstallFolder install;
        CPlaces places(install, roaming);
        places.WriteMaster(install, L"master.xml", c.master);
        RunSteps(install, places,
                 {{"start", "00000000"},
                  {std::string("shown\t") + c.textShown, "00000000\t1\tApplication Error\tfound"},
                  {"call", "00000000"},
                  {std::string("shown\t") + c.textShown, "00000000\t1\tApplication Error\tfound"}});
    }
}

// Profile0 is relative to the Thunderbird folder and uses a forward slash. Profile1 is absolute,
// and its mail\.. part must cancel out, leaving {roaming}\work mail.
const char kProfilesIni[] =
    "[General]\r\nStartWithLastProfile=1\r\n\r\n"
    "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abc.default\r\n\r\n"
    "[Profile1]\r\nName=work\r\nIsRelative=0\r\nPath={roaming}\\mail\\..\\work mail\r\n\r\n"
    // Profile2 is missing, so the list ends before this one.
    "[Profile3]\r\nName=lost\r\nIsRelative=1\r\nPath=Profiles/lost\r\n";

// The two usable profiles in file order, joined by a semicolon with none at the end. The resolve
// step adds one because its own text ends with it.
const char kProfiles[] = "{roaming}\\Thunderbird\\Profiles\\abc.default;{roaming}\\work mail";

TEST(FolderMacros, ExpandAndResolve)
{
    CSteeredAppData roaming;
    // The folder has to exist before profiles.ini can be written into it.
    CreateDirectoryW(roaming.File(L"Thunderbird").c_str(), nullptr);
    CInstallFolder install;
    CPlaces places(install, roaming);
    WriteWholeFile(roaming.File(L"Thunderbird\\profiles.ini"), places(kProfilesIni));
    // The by temp step works because the installation folder stands directly in the temporary
    // folder: $(TempFolder)\{installleaf} is then the same path as {install}. A refused resolve
    // leaves the caller's string alone, which the probe shows as untouched.
    RunSteps(install, places,
             {
                 {"appdata", "00000000\t{appdata}"},
                 {"systemp", "00000000\t{temp}"},
                 {"thunderbird", std::string("00000000\t") + kProfiles},
                 // Expanding matches in any case; resolving only as written.
                 {"expand\t$(installfolder)\\a", "00000000\t{install}\\a"},
                 {"expand\t$(APPLICATIONDATA)\\b", "00000000\t{appdata}\\b"},
                 {"expand\t$(tempfolder)\\c", "00000000\t{temp}\\c"},
                 {"resolve\t$(installfolder)\\a", "80040612\tuntouched"},
                 // Only the first occurrence is replaced: resolving refuses what is left.
                 {"expand\t$(InstallFolder)\\d\\$(InstallFolder)", "00000000\t{install}\\d\\$(InstallFolder)"},
                 {"resolve\t$(InstallFolder)\\d\\$(InstallFolder)", "80040612\tuntouched"},
                 // Expanding replaces every family; resolving the first that occurs.
                 {"expand\t$(ApplicationData)\\e\\$(TempFolder)", "00000000\t{appdata}\\e\\{temp}"},
                 {"resolve\t$(ApplicationData)\\e\\$(TempFolder)", "80040612\tuntouched"},
                 {"expand\t$(QuenbrookProFolder)\\f;$(ThunderbirdProfiles)",
                  "00000000\t$(QuenbrookProFolder)\\f;$(ThunderbirdProfiles)"},
                 {"resolve\t$(InstallFolder)\\by install\\", "00000000\t{install}\\by install\\"},
                 {"resolve\t$(QuenbrookProFolder)\\by product", "00000000\t{install}\\by product"},
                 {"resolve\t$(ApplicationData)\\by appdata\\", "00000000\t{appdata}\\by appdata\\"},
                 {"resolve\t$(TempFolder)\\{installleaf}\\by temp", "00000000\t{install}\\by temp"},
                 // The profile list, relative and absolute entries normalised, made nowhere.
                 {"resolve\t$(ThunderbirdProfiles);", std::string("00000000\t") + kProfiles + ";"},
                 {"resolve\t{install}\\plain\\", "00000000\t{install}\\plain\\"},
             });
    // A successful resolve also creates the folder it names, for macros and plain paths alike.
    for (const char* folder : {"{install}\\by install", "{install}\\by product", "{appdata}\\by appdata",
                               "{install}\\by temp", "{install}\\plain"})
        EXPECT_TRUE(IsFolder(places(folder))) << folder;
    // The profile folders were resolved but must not be created, and {install}\d was either just
    // expanded or refused.
    for (const char* folder : {"{roaming}\\Thunderbird\\Profiles", "{roaming}\\work mail", "{install}\\d"})
        EXPECT_FALSE(IsFolder(places(folder))) << folder;
}

TEST(FolderMacros, WithoutThunderbirdTheProfilesMacroIsAnError)
{
    CSteeredAppData roaming;
    CInstallFolder install;
    // Asking for the profiles directly succeeds with an empty list, while resolving a path that
    // needs them fails, so the macro is not silently replaced by nothing.
    RunSteps(install, CPlaces(install, roaming),
             {{"thunderbird", "00000000\t"}, {"resolve\t$(ThunderbirdProfiles);", "80040612\tuntouched"}});
}

} // namespace
