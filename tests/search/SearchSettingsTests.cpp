// File-name presets and the OCR language map, read from the installation folder.
// The driver runs the InInstallFolder cases in a copy of this program in a
// folder of its own, which they fill with their files.

#include "StubLanguageMgr.h"
#include "TestSupport.h"

#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/OCRLangMap.h"
#include "common/DataMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Runs the file-name preset loader and the OCR language map loader on files the tests write,
// checking the values read and how bad files are refused. The loaders take their paths from the
// program's own folder, so a driver test copies the program into a temporary folder and starts it
// there with an environment variable set. The fixture's tests skip unless they see that variable;
// otherwise each clears the old files, writes its own, loads them, and checks getters, logged
// errors and message boxes. One map test needs no such folder and hands COCRLangMap a callback in
// place of the file check.
const wchar_t kFixtureVariable[] = L"VARNEL_SEARCH_FIXTURE";
const long kBadData = static_cast<long>(0x80040612L);
const long kCannotOpen = static_cast<long>(0x80040618L);

typedef boost::shared_ptr<INTERNAL_IFC::IFilenamePresetMgr> PresetMgr;
typedef boost::shared_ptr<VARNEL::IOCRLangMap> LangMap;

// Turns each character from 0x80 up into '?', so comparisons made through it tell only ASCII text
// apart. It is meant for expectations and messages in plain ASCII.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

bool InFixture()
{
    // With no buffer the call returns the size needed, terminator included, and 0 when the
    // variable does not exist. The value "1" gives 2, and even an empty value would count as set.
    return GetEnvironmentVariableW(kFixtureVariable, nullptr, 0) > 0;
}

std::wstring Folder()
{
    return testsupport::ExecutableFolder();
}

TEST(SearchSettingsInstallation, RunsInAFolderOfItsOwn)
{
    if (InFixture())
        GTEST_SKIP() << "runs only as the driver";
    testsupport::CTempFolder folder;
    std::string report;
    // The filter keeps this driver test out of the copy, and the variable turns off the skips
    // there. The copy's output lands in report and is printed only when the exit code is not 0.
    EXPECT_EQ(0, testsupport::RunTestCopyInFolder(L"search_tests.exe", folder, L"InInstallFolder*", kFixtureVariable,
                                                  L"1", &report))
        << report;
}

class InInstallFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test body from running, so the deletions
        // below never touch the folder of the original program.
        if (!InFixture())
            GTEST_SKIP() << "runs in a folder of its own, started by the driver";
        // The results of these calls are ignored on purpose: the folders exist already from the
        // second test on, and the files may be absent.
        CreateDirectoryW((Folder() + L"\\config").c_str(), nullptr);
        CreateDirectoryW((Folder() + L"\\ocr").c_str(), nullptr);
        DeleteFileW(PresetFile().c_str());
        DeleteFileW(MapFile().c_str());
        RemoveTrainingData();
        // Throws away boxes recorded earlier, so a test that counts boxes starts from none.
        testsupport::TakeShownMessageBoxes();
    }

    static std::wstring PresetFile() { return Folder() + L"\\config\\file_preset.xml"; }
    static std::wstring MapFile() { return Folder() + L"\\ocr\\ocrdata_lang.xml"; }
    static std::wstring TrainingFolder() { return Folder() + L"\\ocr\\training_data"; }

    // RemoveDirectoryW removes only an empty folder, so the files must go first. A test that
    // writes training data under another name has to add that name here, or the folder stays for
    // the next test.
    static void RemoveTrainingData()
    {
        for (const wchar_t* name : {L"eng.traineddata", L"deu.traineddata"})
            DeleteFileW((TrainingFolder() + L"\\" + name).c_str());
        RemoveDirectoryW(TrainingFolder().c_str());
    }

    // A wrong result code is reported without stopping the test, and the pointer returned may then
    // be null. Callers therefore assert on it or on the count before going further.
    PresetMgr LoadPresets(long expected = S_OK)
    {
        PresetMgr presets;
        EXPECT_EQ(expected, VARNEL::CreateFilenamePresetMgr(boost::make_shared<CDataMgr>(), &presets));
        return presets;
    }

    testsupport::CScopedTestLog m_log;
};

// The root name matters: a file rooted at "presets" instead is refused at the step "Loading
// preset", as RefusedPresetFiles shows.
std::string Presets(const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><filenamepreset>" + content + "</filenamepreset>";
}

// --- file-name presets ---

TEST_F(InInstallFolder, NoPresetFileGivesNoPresets)
{
    PresetMgr presets = LoadPresets();
    ASSERT_TRUE(presets);
    EXPECT_EQ(0, presets->GetCount());
    EXPECT_FALSE(presets->GetAt(0));
}

TEST_F(InInstallFolder, PresetFieldsAsTheFileHoldsThem)
{
    struct Expected
    {
        const char* id;
        const char* dosexp;
        const char* attribs;
        int langid;
        int helpid;
    };
    // In the escape case the XML parser undoes one level and the loader another. So &amp;lt;
    // becomes &lt; and then <, while &amp;amp;amp; becomes &amp;amp; and ends as &amp;. Characters
    // escaped once, such as &lt;, are already plain after the parser.
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<Expected> expected;
    } cases[] = {
        {"every field",
         "<preset><id>docs</id><dosexp>*.doc;*.docx</dosexp><attribs>+A</attribs><langid>120</langid>"
         "<helpid>121</helpid></preset>",
         {{"docs", "*.doc;*.docx", "+A", 120, 121}}},
        {"leading elements skipped, any later sibling read",
         "<note><id>skip</id></note><other/><preset><id>a</id></preset><extra><id>b</id></extra>",
         {{"a", "", "", 0, 0}, {"b", "", "", 0, 0}}},
        {"CDATA and white space kept", "<preset><id><![CDATA[x<y]]></id><dosexp>  *.txt  </dosexp></preset>",
         {{"x<y", "  *.txt  ", "", 0, 0}}},
        {"escaped once and twice over",
         "<preset><dosexp>&amp;lt;a&amp;amp;gt;&amp;quot;&amp;apos;&amp;amp;</dosexp>"
         "<attribs>&lt;&#65;&gt;&amp;amp;amp;</attribs></preset>",
         // Three times over is one pass too many: one escape is left.
         {{"", "<a>\"'&", "<A>&amp;", 0, 0}}},
        {"first of two fields, attributes ignored",
         "<preset id=\"attr\"><id>first</id><id>second</id></preset>", {{"first", "", "", 0, 0}}},
        {"numbers",
         "<preset><langid>12abc</langid><helpid>abc</helpid></preset>"
         "<preset><langid>  -7</langid><helpid>4294967297</helpid></preset>"
         "<preset><langid>+5</langid><helpid></helpid></preset>",
         {{"", "", "", 12, 0}, {"", "", "", -7, 1}, {"", "", "", 5, 0}}},
        {"a comment or an element as first child",
         "<preset><id><!--note--></id><dosexp><b>bold</b></dosexp></preset>", {{"note", "b", "", 0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::WriteWholeFile(PresetFile(), Presets(c.content));
        PresetMgr presets = LoadPresets();
        ASSERT_TRUE(presets);
        // Must stop the test on a mismatch, because the loop below dereferences GetAt(i) for each
        // expected index without a null check.
        ASSERT_EQ(static_cast<int>(c.expected.size()), presets->GetCount());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> preset = presets->GetAt(static_cast<int>(i));
            EXPECT_EQ(c.expected[i].id, Narrow(preset->GetId()));
            EXPECT_EQ(c.expected[i].dosexp, Narrow(preset->GetDosExp()));
            EXPECT_EQ(c.expected[i].attribs, Narrow(preset->GetAttribs()));
        }
    }
}

TEST_F(InInstallFolder, PresetNamesAndHelpComeFromTheLanguageAtEachCall)
{
    // Both numbers are awkward on purpose: "12abc" is read up to the first non-digit, giving 12,
    // and 4294967297 is 2 to the power 32 plus 1, which leaves 1 in 32 bits.
    testsupport::WriteWholeFile(PresetFile(), Presets("<preset><langid>12abc</langid><helpid>4294967297</helpid>"
                                                      "</preset>"));
    PresetMgr presets = LoadPresets();
    ASSERT_EQ(1, presets->GetCount());
    boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> preset = presets->GetAt(0);
    // Stands before the two swaps of the library-wide language manager, so that its scope covers
    // both and later tests do not see them.
    testsupport::CLibraryPointersScope restore;
    SetLibraryLanguageMgr(boost::make_shared<testsupport::CIdLanguageMgr>());
    // The stub answers with the id's own digits, so the text shows which number the preset asked
    // for. The same preset object answers differently after the next swap, which proves that no
    // text is kept from loading.
    EXPECT_EQ(L"12", preset->GetName());
    EXPECT_EQ(L"1", preset->GetHelp());  // the low 32 bits
    SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());
    EXPECT_EQ(L"<no language>", preset->GetName());
    EXPECT_EQ(L"<no language>", preset->GetHelp());
}

TEST_F(InInstallFolder, PresetLookups)
{
    // The dosexp values 1 to 4 mark the position in the file, so each lookup shows which preset it
    // found. Ids match in full and by case, and the first of two equal ids wins: "Docs" gives 1,
    // not 3. A preset without an id is found by the empty string, while a null id finds nothing.
    testsupport::WriteWholeFile(PresetFile(), Presets("<preset><id>Docs</id><dosexp>1</dosexp></preset>"
                                                      "<preset><id>docs</id><dosexp>2</dosexp></preset>"
                                                      "<preset><id>Docs</id><dosexp>3</dosexp></preset>"
                                                      "<preset><dosexp>4</dosexp></preset>"));
    PresetMgr presets = LoadPresets();
    ASSERT_EQ(4, presets->GetCount());
    EXPECT_EQ(L"1", presets->FindById(L"Docs")->GetDosExp());
    EXPECT_EQ(L"2", presets->FindById(L"docs")->GetDosExp());
    EXPECT_EQ(L"4", presets->FindById(L"")->GetDosExp());
    EXPECT_FALSE(presets->FindById(L"DOCS"));
    EXPECT_FALSE(presets->FindById(L"Doc"));
    EXPECT_FALSE(presets->FindById(nullptr));
    EXPECT_FALSE(presets->GetAt(-1));
    EXPECT_FALSE(presets->GetAt(4));
    EXPECT_EQ(L"4", presets->GetAt(3)->GetDosExp());
}

TEST_F(InInstallFolder, RefusedPresetFiles)
{
    struct Case
    {
        const char* name;
        // A std::string, because one case holds a NUL. Its length is given outright, 16 + 1 + 17 =
        // 34 characters, since a plain literal would be cut at the NUL before it ever reached the
        // file.
        std::string text;
        const wchar_t* step;
    } cases[] = {
        {"empty file", "", L"Parsing filenames xml"},
        {"not XML", "<filenamepreset><preset>", L"Parsing filenames xml"},
        {"NUL ends the text", std::string("<filenamepreset>\0</filenamepreset>", 34), L"Parsing filenames xml"},
        {"other root", "<presets><preset><id>a</id></preset></presets>", L"Loading preset"},
        // Would hold tinyxml2 for quadratic time.
        {"unclosed character references",
         testsupport::Filled("<filenamepreset><preset><id>", "&#1", "</id></preset></filenamepreset>", 1 << 20),
         L"Checking filenames xml for a malformed character reference"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::WriteWholeFile(PresetFile(), c.text);
        // Each refusal is logged twice, once for the step that failed and once for the load around
        // it. Clearing here makes both counts belong to this case alone.
        m_log.Log().Clear();
        PresetMgr presets;
        EXPECT_EQ(kBadData, VARNEL::CreateFilenamePresetMgr(boost::make_shared<CDataMgr>(), &presets));
        EXPECT_FALSE(presets);
        EXPECT_EQ(1u, m_log.Log().CountErrors(kBadData, c.step));
        EXPECT_EQ(1u, m_log.Log().CountErrors(kBadData, L"Loading file name expr mgr"));
    }
}

TEST_F(InInstallFolder, PresetLoadReadsTheFileAnewAndSaveWritesNothing)
{
    testsupport::WriteWholeFile(PresetFile(), Presets("<preset><id>a</id></preset>"));
    // The configuration is never read: an empty one will do.
    PresetMgr presets;
    ASSERT_EQ(S_OK, VARNEL::CreateFilenamePresetMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>(), &presets));
    ASSERT_EQ(1, presets->GetCount());
    const std::string replaced = Presets("<preset><id>b</id></preset><preset><id>c</id></preset>");
    // Changes the file behind the loaded manager. Load must then give two presets, not three, so
    // it replaces the old list instead of adding to it.
    testsupport::WriteWholeFile(PresetFile(), replaced);
    EXPECT_EQ(S_OK, presets->Load(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>()));
    ASSERT_EQ(2, presets->GetCount());
    EXPECT_EQ(L"b", presets->GetAt(0)->GetId());
    EXPECT_EQ(S_OK, presets->Save(nullptr));
    // Compares the whole file, so even a rewrite with the same presets but other formatting would
    // fail here.
    EXPECT_EQ(replaced, testsupport::ReadWholeFile(PresetFile()));
    EXPECT_EQ(E_POINTER, VARNEL::CreateFilenamePresetMgr(boost::make_shared<CDataMgr>(), nullptr));
}

// --- the OCR language map ---

std::string Map(const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tessdata>" + content + "</tessdata>";
}

TEST_F(InInstallFolder, OcrEntriesAndWhetherTheirDataIsInstalled)
{
    // SetUp has removed the folder, so creating it must succeed. Only the English data is put in;
    // the German entry then names a file that is not there.
    ASSERT_TRUE(CreateDirectoryW(TrainingFolder().c_str(), nullptr));
    testsupport::WriteWholeFile(TrainingFolder() + L"\\eng.traineddata", "data");
    testsupport::WriteWholeFile(
        MapFile(), Map("<lang code=\"eng\" description=\"English\" file=\"eng.traineddata\"/>"
                       "<other code=\"skip\"/>"
                       "<lang code=\"deu\" description=\"Deutsch \xc3\xa4\" file=\"deu.traineddata\" extra=\"x\">text</lang>"
                       "<lang description=\"no code, no file\"/>"
                       "<lang code=\"eng\" description=\"second English\" file=\"missing\"/>"));
    LangMap map;
    ASSERT_EQ(S_OK, VARNEL::LoadOCRLangMap(&map));
    ASSERT_TRUE(map);
    std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > entries(3);  // replaced, not appended to
    ASSERT_EQ(S_OK, map->GetEntries(&entries));
    struct Expected
    {
        std::wstring code;
        std::wstring description;
        std::wstring file;
        bool installed;
    } expected[] = {
        {L"eng", L"English", L"eng.traineddata", true},
        {L"deu", L"Deutsch \u00e4", L"deu.traineddata", false},
        // Without a file the training folder itself is tested.
        {L"", L"no code, no file", L"", true},
        {L"eng", L"second English", L"missing", false},
    };
    // Five elements, of which only the four named "lang" count. Had the three null pointers from
    // before been kept, the size would be 7.
    ASSERT_EQ(4u, entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].code, entries[i]->GetCode());
        EXPECT_EQ(expected[i].description, entries[i]->GetDescription());
        EXPECT_EQ(expected[i].file, entries[i]->GetFile());
        EXPECT_EQ(expected[i].installed, entries[i]->IsInstalled());
    }
    // Of the two entries with code "eng" the first wins. An entry without a code is found by the
    // empty string, and case has to match.
    EXPECT_EQ(L"English", map->FindByCode(L"eng")->GetDescription());
    EXPECT_EQ(L"no code, no file", map->FindByCode(L"")->GetDescription());
    EXPECT_FALSE(map->FindByCode(L"ENG"));
    EXPECT_EQ(E_POINTER, map->GetEntries(nullptr));

    // Data installed later is seen only by a new map.
    testsupport::WriteWholeFile(TrainingFolder() + L"\\deu.traineddata", "data");
    EXPECT_FALSE(map->FindByCode(L"deu")->IsInstalled());
    LangMap again;
    ASSERT_EQ(S_OK, VARNEL::LoadOCRLangMap(&again));
    EXPECT_TRUE(again->FindByCode(L"deu")->IsInstalled());
    EXPECT_TRUE(testsupport::TakeShownMessageBoxes().empty());
}

// Found by the random-input driver: a map naming one file thousands of times
// asked the file system once per entry, seconds for a 256 KB map.
TEST(OcrLangMap, AsksOncePerFileNamed)
{
    // The expected number of questions is the number of different file names, with case counting
    // and a missing name as one more. In the second case a, none, b, a, none makes 3.
    struct Case
    {
        const char* name;
        std::string languages;
        size_t questions;
    } cases[] = {
        {"one file many times", [] {
             std::string many;
             for (int i = 0; i < 5000; ++i)
                 many += "<lang code=\"c\" file=\"eng.traineddata\"/>";
             return many;
         }(), 1},
        {"files and no file", "<lang file=\"a\"/><lang/><lang file=\"b\"/><lang file=\"a\"/><lang code=\"x\"/>", 3},
        {"names differing in case", "<lang file=\"a\"/><lang file=\"A\"/>", 2},
    };
    testsupport::CTempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::WriteWholeFile(folder.File(L"map.xml"), "<tessdata>" + c.languages + "</tessdata>");
        std::vector<std::wstring> asked;
        // Stands in for the file system: it notes each path asked for and says that only a file
        // named "a" exists. The size test comes first because size() - 2 would wrap round on a
        // shorter path.
        COCRLangMap map([&](const std::wstring& path) {
            asked.push_back(path);
            return path.size() > 1 && path.compare(path.size() - 2, 2, L"\\a") == 0;
        });
        ASSERT_EQ(S_OK, map.Load(folder.File(L"map.xml")));
        EXPECT_EQ(c.questions, asked.size());
        std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > entries;
        map.GetEntries(&entries);
        // Entries that share a file must share its answer too, although only the first of them
        // caused a question. "A" stays uninstalled beside "a", so an answer is not passed between
        // names that differ in case.
        for (const boost::shared_ptr<VARNEL::IOCRLangEntry>& entry : entries)
            EXPECT_EQ(entry->GetFile() == L"a", entry->IsInstalled()) << Narrow(entry->GetFile());
    }
}

TEST_F(InInstallFolder, OcrMapWithoutLanguagesAndWithoutTrainingFolder)
{
    testsupport::WriteWholeFile(MapFile(), Map("<note/>") );
    LangMap map;
    ASSERT_EQ(S_OK, VARNEL::LoadOCRLangMap(&map));
    std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > entries;
    ASSERT_EQ(S_OK, map->GetEntries(&entries));
    EXPECT_TRUE(entries.empty());
    testsupport::WriteWholeFile(MapFile(), Map("<lang code=\"x\"/>"));
    // The pointer still holds the first map here, so this also shows that a load replaces what the
    // caller passes in.
    ASSERT_EQ(S_OK, VARNEL::LoadOCRLangMap(&map));
    EXPECT_FALSE(map->FindByCode(L"x")->IsInstalled());  // no training folder at all
}

TEST_F(InInstallFolder, MissingAndRefusedOcrMapsAreShownOnce)
{
    // 250000 copies of a four-character reference without a semicolon make a million characters.
    // The table below keeps only a pointer into this string, so it must stay alive and unchanged
    // until the loop ends.
    std::string hostile = "<tessdata><lang code=\"";
    for (int i = 0; i < 250000; ++i)
        hostile += "&#xZ";
    hostile += "\"/></tessdata>";
    struct Case
    {
        const char* name;
        const char* text;  // nullptr: no file
        long hr;
        const wchar_t* step;
    } cases[] = {
        {"missing map", nullptr, kCannotOpen, L"Opening lang map file"},
        {"empty file", "", kBadData, L"Parsing lang map file"},
        {"not XML", "<tessdata><lang", kBadData, L"Parsing lang map file"},
        {"no tessdata", "<languages><lang code=\"eng\"/></languages>", kBadData, L"Finding initial tessdata entry"},
        // tinyxml2 would take quadratic time over these.
        {"unclosed character references", hostile.c_str(), kBadData, L"Checking lang map file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the missing-map case would depend on its place in the table, since a case
        // before it could have left a file.
        DeleteFileW(MapFile().c_str());
        if (c.text != nullptr)
            testsupport::WriteWholeFile(MapFile(), c.text);
        m_log.Log().Clear();
        LangMap map;
        const DWORD start = GetTickCount();
        EXPECT_EQ(c.hr, VARNEL::LoadOCRLangMap(&map));
        // The unsigned difference stays right even if the tick count wraps to 0 between the two
        // calls. The bound is there for the unclosed references, which must be turned away before
        // the slow parse.
        EXPECT_LT(GetTickCount() - start, 2000u);
        EXPECT_FALSE(map);
        std::vector<testsupport::ShownMessageBox> shown = testsupport::TakeShownMessageBoxes();
        // Exactly one box per failure, and its text names both the step that failed and the load
        // around it.
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(L"Application Error", shown[0].caption);
        EXPECT_NE(std::wstring::npos, shown[0].text.find(c.step)) << Narrow(shown[0].text);
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"Loading language data"));
        // Logged by the box's display and by the export.
        EXPECT_EQ(1u, m_log.Log().CountErrors(c.hr, c.step));
        EXPECT_EQ(1u, m_log.Log().CountErrors(c.hr, L"Loading map file"));
    }
}

// SetUp has deleted the map file, so any attempt to open it would leave a box and logged errors.
// Finding neither shows that the null pointer is refused first.
TEST_F(InInstallFolder, NullOutPointersTouchNoFile)
{
    m_log.Log().Clear();
    EXPECT_EQ(E_POINTER, VARNEL::LoadOCRLangMap(nullptr));
    EXPECT_TRUE(testsupport::TakeShownMessageBoxes().empty());
    EXPECT_EQ(0u, m_log.Log().Count());
}

} // namespace
