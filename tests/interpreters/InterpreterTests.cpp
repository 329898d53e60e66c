// The plug-in folder lies beside the library, and the installation folder is
// decided once per process, so every case runs a fresh interpreter_probe.exe
// copied into an installation folder of its own.

#include "ClassesRootFixture.h"
#include "ProbeFolder.h"
#include "TestSupport.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test lays out an installation folder with plug-in XML files and set-up files, runs
// interpreter_probe there with a list of steps, and compares the HRESULT and the list text
// answered for each step. The steps of one run share a process and a configuration, so a later
// step sees what an earlier one changed. Set-up files must be written before Probe is called,
// because the probe reads its configuration from them.
typedef testsupport::ProbeAnswers Answers;
typedef std::vector<std::pair<std::wstring, std::string> > Files;

const wchar_t* const kProbeFiles[] = {L"interpreter_probe.exe", L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll",
                                      L"libwinpthread-1.dll", L"Rillet.dll"};

// The file types matter as much as the names: txt, log and vrtplug are handled by this plug-in, so
// RegFileTypes entries for them get no handler of their own in the expected lists.
const char kPluginA[] = "<ic><dn v=\"Alpha\"/><un v=\"plug.a\"/><pi v=\"Alpha.Reader\"/><it v=\"textconverter\"/>"
                        "<ft v=\"txt,log,vrtplug\"/><a v=\"yes\"/></ic>";
// The verbose form of a plug-in file. Its unique name is written "Plug.B" but expected as "plug.b"
// in kEntryB, so the tests also cover the change to lower case.
const char kPluginB[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<InterpreterConfig xmlns=\"http://schemas.ostrova.example/Quenbrook_16Aug2005\">\r\n"
                        "  <displayname>Beta</displayname><uniquename>Plug.B</uniquename>"
                        "<progid>Beta.Reader</progid><interpretertype>compositefile</interpretertype>"
                        "<filetypes>doc</filetypes><active>yes</active>\r\n</InterpreterConfig>\r\n";
const char kEntryA[] = "plug.a/Alpha/1/Alpha.Reader";
const char kEntryB[] = "plug.b/Beta/1/Beta.Reader";
// Comes from "?pdf" in RegFileTypes: the question mark makes the entry inactive, hence the 0.
// Plain "rtf" gives the 1 in kEntryRtf. Neither has a ProgID, so the text ends with the slash.
const char kEntryPdfOff[] = "{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_pdf/pdf/0/";
const char kEntryRtf[] = "{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_rtf/rtf/1/";
const ULONGLONG kFourGiB = 0x100000000ULL;

// Empty text gives no entries at all, which lets an empty list compare as size 0.
std::vector<std::string> SplitEntries(const std::string& text)
{
    std::vector<std::string> entries;
    std::istringstream stream(text);
    std::string entry;
    while (std::getline(stream, entry, '|'))
        entries.push_back(entry);
    return entries;
}

// A compact document padded with blanks to exactly size bytes.
std::string PaddedPlugin(size_t size)
{
    std::string text = "<ic><dn v=\"Padded\"/><un v=\"plug.pad\"/><ft v=\"pad\"/></ic>";
    // The size must not be below the length of the document, since the unsigned subtraction would
    // wrap round. Blanks after the root element keep the XML well formed.
    text.append(size - text.size(), ' ');
    return text;
}

// A plug-in of about 60 KB whose setup text is quotes, which element text
// needs not escape.
std::string QuotedSetupPlugin()
{
    std::string quotes;
    for (int n = 0; n < 30000; ++n)
        quotes += n % 2 ? "'" : "\"";
    return "<ic><dn v=\"Quotes\"/><un v=\"plug.q\"/><ft v=\"q\"/><su>" + quotes + "</su></ic>";
}

// A verbose plug-in whose display name, an attribute in the compact form, is
// 60,000 quotes: written compact it is over the stream's limit.
std::string QuotedNamePlugin()
{
    return "<InterpreterConfig><displayname>" + std::string(60000, '"') +
           "</displayname><uniquename>plug.n</uniquename></InterpreterConfig>";
}

// Bytes that load as a plug-in, followed by 4 GiB of holes: the low 32 bits of
// the size alone would take it for a small file.
bool WriteSparsePlugin(const std::wstring& path)
{
    const std::string start = kPluginA;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    LARGE_INTEGER end;
    // The low 32 bits of this size equal start.size(), because 4 GiB is exactly 2 to the power of
    // 32.
    end.QuadPart = static_cast<LONGLONG>(kFourGiB + start.size());
    // Setting the end of the file at the moved pointer extends it without writing the gap. The
    // order matters: SetEndOfFile cuts or extends at the current position.
    bool ok = WriteFile(file, start.data(), static_cast<DWORD>(start.size()), &written, nullptr) &&
              SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

// A temporary installation folder holding the probe, its plugin_cfg folder and
// the probe's set-up files.
class CInstallFolder : public testsupport::CProbeFolder
{
public:
    CInstallFolder() : testsupport::CProbeFolder(L"interpreter_probe.exe", {}, {}, {}) {}

    std::wstring File(const std::wstring& name) const { return Path() + L"\\" + name; }
    // A folder named in the path has to be created with MakeFolder first.
    void Write(const std::wstring& name, const std::string& bytes) const { testsupport::WriteWholeFile(File(name), bytes); }
    bool MakeFolder(const std::wstring& name) const { return CreateDirectoryW(File(name).c_str(), nullptr) != FALSE; }
};

TEST(InterpreterPlugins, TheDefaultListFromThePluginFolder)
{
    struct Case
    {
        const char* name;
        std::vector<std::wstring> folders;
        Files files;
        bool sparse;
        const char* regFileTypes;
        const char* hr;
        std::vector<std::string> plugins;  // in any order: the folder search's
        std::vector<std::string> rest;     // the RegFileTypes entries, in order
    };
    const std::vector<Case> cases = {
        {"two plug-ins, compact and verbose",
         {L"plugin_cfg"},
         {{L"plugin_cfg\\a.xml", kPluginA}, {L"plugin_cfg\\b.xml", kPluginB}},
         false,
         "?pdf,rtf,?TXT,doc,vrtplug",
         "00000000",
         {kEntryA, kEntryB},
         {kEntryPdfOff, kEntryRtf}},
        {"no plug-in folder", {}, {}, false, "?pdf,rtf", "00000000", {}, {kEntryPdfOff, kEntryRtf}},
        {"only other names, and a folder named *.xml",
         {L"plugin_cfg", L"plugin_cfg\\dir.xml"},
         {{L"plugin_cfg\\readme.txt", kPluginA}, {L"plugin_cfg\\dir.xml\\a.xml", kPluginA}, {L"a.xml", kPluginA}},
         false,
         "rtf",
         "00000000",
         {},
         {kEntryRtf}},
        {"a file of exactly 102400 bytes",
         {L"plugin_cfg"},
         {{L"plugin_cfg\\pad.xml", PaddedPlugin(102400)}},
         false,
         "",
         "00000000",
         {"plug.pad/Padded/0/"},
         {}},
        {"a 60 KB setup of quotes",
         {L"plugin_cfg"},
         {{L"plugin_cfg\\q.xml", QuotedSetupPlugin()}},
         false,
         "",
         "00000000",
         {"plug.q/Quotes/0/"},
         {}},
        {"an empty file", {L"plugin_cfg"}, {{L"plugin_cfg\\a.xml", kPluginA}, {L"plugin_cfg\\empty.xml", ""}}, false,
         "rtf", "80040612", {}, {}},
        {"bad XML",
         {L"plugin_cfg"},
         {{L"plugin_cfg\\a.xml", kPluginA}, {L"plugin_cfg\\bad.xml", "<ic><dn v=\"x\"></ic>"}},
         false,
         "rtf",
         "80040612",
         {},
         {}},
        {"another root", {L"plugin_cfg"}, {{L"plugin_cfg\\other.xml", "<config/>"}}, false, "", "80040612", {}, {}},
        {"a file of 102401 bytes", {L"plugin_cfg"}, {{L"plugin_cfg\\big.xml", PaddedPlugin(102401)}}, false, "",
         "80040612", {}, {}},
        {"a sparse file over 4 GiB", {L"plugin_cfg"}, {{L"plugin_cfg\\a.xml", kPluginB}}, true, "", "80040612", {},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstallFolder install;
        ASSERT_TRUE(install.Ready());
        for (const std::wstring& folder : c.folders)
            ASSERT_TRUE(install.MakeFolder(folder));
        for (const auto& file : c.files)
            install.Write(file.first, file.second);
        if (c.sparse)
        {
            ASSERT_TRUE(WriteSparsePlugin(install.File(L"plugin_cfg\\huge.xml")));
        }
        install.Write(L"regfiletypes.txt", c.regFileTypes);

        Answers answers = install.Probe(L"default current");
        EXPECT_EQ(c.hr, answers["default.hr"]);
        EXPECT_EQ(c.hr, answers["current.hr"]);
        if (c.hr != std::string("00000000"))
        {
            EXPECT_EQ("untouched", answers["default"]);
            EXPECT_EQ("untouched", answers["current"]);
            continue;
        }
        for (const char* step : {"default", "current"})
        {
            std::vector<std::string> entries = SplitEntries(answers[step]);
            ASSERT_EQ(c.plugins.size() + c.rest.size(), entries.size()) << step << ": " << answers[step];
            std::vector<std::string> plugins(entries.begin(), entries.begin() + c.plugins.size());
            std::sort(plugins.begin(), plugins.end());
            EXPECT_EQ(c.plugins, plugins) << step;
            EXPECT_EQ(c.rest, std::vector<std::string>(entries.begin() + c.plugins.size(), entries.end())) << step;
        }
    }
}

TEST(InterpreterPlugins, StoredAndCurrentListsOfAConfiguration)
{
    CInstallFolder install;
    ASSERT_TRUE(install.Ready());
    ASSERT_TRUE(install.MakeFolder(L"plugin_cfg"));
    install.Write(L"plugin_cfg\\a.xml", kPluginA);
    install.Write(L"regfiletypes.txt", "rtf");
    // The first entry matches the plug-in by unique name. The second has a unique name that no
    // default entry has and shares only the file type rtf with one.
    install.Write(L"stored.txt", "<ic><dn v=\"Old name\"/><un v=\"plug.a\"/><pi v=\"Old.Reader\"/><ft v=\"txt\"/>"
                                 "<a v=\"no\"/></ic>\n<ic><dn v=\"Rich\"/><un v=\"old.rtf\"/><ft v=\"rtf\"/>"
                                 "<a v=\"no\"/></ic>\n");
    Answers answers = install.Probe(L"stored current");
    // This is S_FALSE, a success code that differs from S_OK, and the list is still handed out.
    EXPECT_EQ("00000001", answers["stored.hr"]);
    // The stored list comes back as it was saved, with the old name and ProgID; only the current
    // list is merged with the plug-ins.
    EXPECT_EQ("plug.a/Old name/0/Old.Reader|old.rtf/Rich/0/", answers["stored"]);
    EXPECT_EQ("00000000", answers["current.hr"]);
    // The plug-in keeps its place, name and ProgID with the user's switch; the
    // unknown stored entry switches the rtf handler off.
    EXPECT_EQ("plug.a/Alpha/0/Alpha.Reader|{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_rtf/rtf/0/", answers["current"]);
    // The probe clears the modified flags after saving the stored list, so this covers the two
    // loads alone.
    EXPECT_EQ("0", answers["modified"]) << "reading changes nothing";
}

TEST(InterpreterPlugins, AHostListFollowsTheInstalledPlugins)
{
    CInstallFolder install;
    ASSERT_TRUE(install.Ready());
    ASSERT_TRUE(install.MakeFolder(L"plugin_cfg"));
    install.Write(L"plugin_cfg\\a.xml", kPluginA);
    install.Write(L"plugin_cfg\\b.xml", kPluginB);
    install.Write(L"regfiletypes.txt", "rtf");
    // One entry names an installed plug-in under a name of its own and switched off, the other a
    // plug-in that is not there.
    install.Write(L"host.txt", "<ic><dn v=\"My Beta\"/><un v=\"plug.b\"/><a v=\"no\"/></ic>\n"
                               "<ic><dn v=\"Gone\"/><un v=\"plug.gone\"/></ic>\n");
    Answers answers = install.Probe(L"update");
    EXPECT_EQ("00000000", answers["update.hr"]);
    // The known entry keeps its place, name, switch and empty ProgID, the entry for plug.gone is
    // dropped, and plug.a and rtf are appended with their default state. Unlike in the current
    // list, the plug-in's own name does not replace the one given.
    EXPECT_EQ("plug.b/My Beta/0/|plug.a/Alpha/1/Alpha.Reader|{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_rtf/rtf/1/",
              answers["update"]);
}

TEST(InterpreterPlugins, RegFileTypesLeaveOutTypesThePluginsHandle)
{
    const std::wstring handler = L"{5A3C9E10-7B42-4D18-A6E5-0C9F1B2D3E42}";
    const std::wstring filterKey = L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
    using testsupport::ClassesKey;
    // Three extensions point to one handler that has a filter registered. The object must stay in
    // scope until the probe has answered, and .vrtplug is among them because plug-in A claims that
    // type.
    testsupport::CClassesRootFixture registrations({
        {L".vrtplug\\PersistentHandler", ClassesKey::Text, handler},
        {L".vrtNew\\PersistentHandler", ClassesKey::Text, handler},
        {L".vrtz\\PersistentHandler", ClassesKey::Text, handler},
        {L"CLSID\\" + handler + filterKey, ClassesKey::Text, L"{5A3C9E10-7B42-4D18-A6E5-0C9F1B2D3E52}"},
    });
    ASSERT_TRUE(registrations.Written());
    CInstallFolder install;
    ASSERT_TRUE(install.Ready());
    ASSERT_TRUE(install.MakeFolder(L"plugin_cfg"));
    install.Write(L"plugin_cfg\\a.xml", kPluginA);
    // A value that is not expected afterwards, so the answer shows that the update replaced the
    // setting and did not add to it.
    install.Write(L"regfiletypes.txt", "stale");
    Answers answers = install.Probe(L"regtypes regtypesforce default");
    EXPECT_EQ("00000000", answers["regtypes.hr"]) << "nothing cached yet in a fresh process";
    // vrtplug is left out, and the others are written switched off, in the case in which they were
    // registered.
    EXPECT_EQ("?vrtNew,?vrtz", answers["regtypes"]);
    EXPECT_EQ("00000000", answers["regtypesforce.hr"]);
    // The default step runs last and so reads the RegFileTypes text the earlier steps wrote:
    // "?vrtNew" becomes the inactive entry vrtnew, in lower case, after the plug-in.
    EXPECT_EQ(std::string(kEntryA) + "|{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_vrtnew/vrtnew/0/"
                                     "|{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_vrtz/vrtz/0/",
              answers["default"]);
    EXPECT_EQ("1", answers["modified"]);
}

// The lists load with such a plug-in; only a save of a list holding it is refused.
TEST(InterpreterPlugins, APluginWrittenOverTheLimitStillLoads)
{
    CInstallFolder install;
    ASSERT_TRUE(install.Ready());
    ASSERT_TRUE(install.MakeFolder(L"plugin_cfg"));
    install.Write(L"plugin_cfg\\a.xml", kPluginA);
    install.Write(L"plugin_cfg\\n.xml", QuotedNamePlugin());
    install.Write(L"regfiletypes.txt", "rtf");
    Answers answers = install.Probe(L"default current");
    for (const char* step : {"default", "current"})
    {
        SCOPED_TRACE(step);
        EXPECT_EQ("00000000", answers[std::string(step) + ".hr"]);
        EXPECT_EQ("3", answers[std::string(step) + ".count"]);
    }
}

// Process exit tears down nothing of the library: the RegFileTypes cache still
// answers from the C runtime's exit handlers, after main has returned.
TEST(InterpreterPlugins, TheRegFileTypesCacheOutlivesMain)
{
    CInstallFolder install;
    ASSERT_TRUE(install.Ready());
    Answers answers = install.Probe(L"cacheatexit");
    EXPECT_EQ("?cached", answers["cacheatexit"]);
    EXPECT_EQ("?cached", testsupport::ReadWholeFile(install.File(L"atexit.txt")));
}

} // namespace
