/*
 * Pairs each reader of the library with a corpus of seeds and tokens and with a check that says
 * whether one input loaded, was refused or broke a rule. Readers() hands these rows to the driver,
 * which mutates the corpus and calls the check, again for the same input if it was slow, so a
 * check must be repeatable. The usual path is to load the input, return Refused if that fails,
 * write back what loaded, load that into a fresh object and compare. Checks that need a file or
 * registry value use fixed names in the workspace and overwrite them for each input, so two checks
 * cannot share a workspace at the same time.
 */
#include "FuzzCommon.h"

#include "Varnel/ConfigInterpreter.h"
#include "Varnel/ConfigInterpreterList.h"
#include "Varnel/ConfigInterpreterListMgr.h"
#include "Varnel/FilenamePresetMgr.h"
#include "Varnel/LanguageMgr.h"
#include "Varnel/MasterConfig.h"
#include "Varnel/MultipleDataMgr.h"
#include "Varnel/OCRLangMap.h"
#include "Varnel/SearchFilterList.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBStream.h"
#include "common/RegistryStream.h"
#include "common/base64.h"

#include "TestSupport.h"

#include <boost/make_shared.hpp>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace fuzz {

namespace {

// A store that loaded: its XML written and read into a new store must give
// the same store and the same XML.
Verdict StoreRoundTrip(CDataMgr& loaded)
{
    std::string first;
    const long written = loaded.WriteXmlUtf8(first);
    if (FAILED(written))
        return Failed("loaded but cannot be written: " + Hex(written));
    // A fresh store starts without the first one's items, so anything the writer dropped is
    // missing here and shows in the comparisons below.
    CDataMgr again;
    const long hr = again.LoadFromXmlUtf8(first);
    if (FAILED(hr))
        return Failed("written XML does not load: " + Hex(hr));
    std::string second;
    again.WriteXmlUtf8(second);
    // The text is compared before the stores because a text mismatch can name the byte where it
    // starts, while Equals only says yes or no.
    if (first != second)
        return Failed("written XML " + FirstDifference(first, second));
    if (!loaded.Equals(&again))
        return Failed("store read back is not equal");
    return Loaded();
}

// The common ending of the store checks: a load that succeeded must also survive the round trip,
// and a failed one passes its code on so that the driver can demand a log record.
Verdict StoreVerdict(long hr, CDataMgr& store)
{
    return SUCCEEDED(hr) ? StoreRoundTrip(store) : Refused(hr);
}

// The first seed has a second use: the driver times it when an input stays slow, to tell a stalled
// machine from a slow reader. A corpus therefore needs at least one seed, and its first should be
// cheap to check.
Corpus StoreCorpus()
{
    return Corpus{StoreSeeds(), StoreTokens(), false};
}

// The same documents as UTF-16 bytes, for the readers that take wide text. The tokens stay narrow
// here; the last field is true in the corpora whose seeds are UTF-16.
Corpus WideStoreCorpus()
{
    std::vector<std::string> seeds;
    for (const std::string& seed : StoreSeeds())
        seeds.push_back(WideAsBytes(ToWide(CP_UTF8, seed)));
    return Corpus{seeds, StoreTokens(), true};
}

Corpus FileCorpus()
{
    Corpus corpus = StoreCorpus();
    // A file may come in either encoding, so each of the four UTF-8 seeds gets a twin in UTF-16
    // behind the little-endian byte order mark FF FE, eight seeds in all.
    for (const std::string& seed : StoreSeeds())
        corpus.seeds.push_back("\xFF\xFE" + WideAsBytes(ToWide(CP_UTF8, seed)));
    return corpus;
}

// Text in the writer's own form is read by the store's own scanner, any other
// text through tinyxml2; a blank in front sends the same text the second way,
// and both must read it alike (an empty text, up to its first NUL, loads as
// nothing, a blank alone does not).
Verdict CheckXmlUtf8(const Workspace&, const std::string& input)
{
    CDataMgr store;
    const long hr = store.LoadFromXmlUtf8(input);
    // This holds for an empty input as well, since c_str() ends in a NUL. Such input skips the
    // comparison, because the added blank would change its meaning.
    if (input.c_str()[0] == '\0')
        return StoreVerdict(hr, store);
    CDataMgr parsed;
    const long parsedHr = parsed.LoadFromXmlUtf8(" " + input);
    // Only success or failure has to agree. The two ways may refuse the same text with different
    // codes.
    if (SUCCEEDED(hr) != SUCCEEDED(parsedHr))
        return Failed("loads as " + Hex(hr) + ", through tinyxml2 as " + Hex(parsedHr));
    if (SUCCEEDED(hr))
    {
        // Both stores are written by the same writer, so a difference in the text comes from how
        // the input was read.
        const std::string own = store.GetXmlUtf8();
        const std::string tree = parsed.GetXmlUtf8();
        if (own != tree)
            return Failed("reads unlike tinyxml2: " + FirstDifference(own, tree));
    }
    return StoreVerdict(hr, store);
}

Verdict CheckXmlUtf16(const Workspace&, const std::string& input)
{
    CDataMgr store;
    // The load is an argument of the call, so it has finished before StoreVerdict looks at the
    // store. An odd last byte of the input never reaches the reader.
    return StoreVerdict(store.LoadFromXml(BytesAsWide(input)), store);
}

Verdict CheckFile(const Workspace& workspace, const std::string& input)
{
    const std::wstring path = workspace.folder + L"\\fuzz.xml";
    const std::wstring saved = workspace.folder + L"\\saved.xml";
    testsupport::WriteWholeFile(path, input);
    CDataMgr store;
    const long hr = store.LoadFromFile(path);
    // The verdict is kept in a variable instead of being returned at once, so that each outcome
    // reaches the two removals at the end. A leftover file or moved copy would otherwise be there
    // for the next input.
    Verdict verdict = Refused(hr);
    if (SUCCEEDED(hr))
    {
        const long save = store.SaveAs(saved);
        CDataMgr again;
        // If saving failed, its code takes the place of the load's and nothing is loaded, so one
        // test below reports either failure.
        const long load = SUCCEEDED(save) ? again.LoadFromFile(saved) : save;
        if (FAILED(load))
            verdict = Failed("save and load of a loaded file: " + Hex(load));
        else if (!store.Equals(&again))
            verdict = Failed("file saved and loaded again is not equal");
        else
            verdict = StoreRoundTrip(store);
    }
    RemoveConfigFile(path);
    RemoveConfigFile(saved);
    return verdict;
}

Verdict CheckRegistry(const Workspace& workspace, const std::string& input)
{
    HKEY key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, workspace.registryKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return Failed("cannot create the registry key");
    // The raw bytes are stored under REG_SZ with their exact count. The value may thus have an odd
    // length or no terminating NUL, which the registry accepts and the reader has to cope with.
    const LONG set = RegSetValueExW(key, L"doc", 0, REG_SZ, reinterpret_cast<const BYTE*>(input.data()),
                                    static_cast<DWORD>(input.size()));
    // Closed before the result is tested, so the failure path does not leak the handle.
    RegCloseKey(key);
    if (set != ERROR_SUCCESS)
        return Failed("cannot write the registry value");
    CDataMgr store;
    const long hr = store.LoadFromRegistry(workspace.registryKey, L"doc");
    if (FAILED(hr))
        return Refused(hr);
    // Save() gets no target; the reload below reads the same key and value name as the first load.
    // The value stays in place afterwards: the next input overwrites it, and the driver deletes
    // the key when the run ends.
    const long save = store.Save();
    CDataMgr again;
    const long load = SUCCEEDED(save) ? again.LoadFromRegistry(workspace.registryKey, L"doc") : save;
    if (FAILED(load))
        return Failed("save and load of a loaded registry value: " + Hex(load));
    if (!store.Equals(&again))
        return Failed("value saved and loaded again is not equal");
    return StoreRoundTrip(store);
}

Corpus Base64Corpus()
{
    // The seeds vary in padding, from none through one and two signs to missing or surplus ones,
    // and in line breaks. The 200-byte block encodes to 268 characters before any line breaks,
    // enough for a writer that wraps its lines. The tokens "-" and "_" belong to the URL-safe
    // alphabet, not the standard one.
    return Corpus{{"", "AQID", "YWJj\r\n", "SGVsbG8sIHdvcmxkIQ==", "AA==", "AAA=", "////", "+/+/",
                   Base64EncodeList(std::vector<BYTE>(200, 0xA5)), "QQ", "Q===", "A\r\nQ\r\nI\r\nD"},
                  {"=", "==", "\r\n", "+", "/", "-", "_", " ", "\t", "\x80", "AAAA"},
                  false};
}

Verdict CheckBase64(const Workspace&, const std::string& input)
{
    boost::shared_ptr<CT_BYTELIST> decoded = Base64DecodeString(input);
    // A null pointer is how the decoder refuses. There is no HRESULT, so S_OK is passed and no log
    // record is expected.
    if (!decoded)
        return Refused(S_OK);
    const std::string encoded = Base64EncodeList(*decoded);
    boost::shared_ptr<CT_BYTELIST> again = Base64DecodeString(encoded);
    if (!again)
        return Failed("encoded bytes do not decode");
    // The decoded bytes are compared, not the texts: the input may hold line breaks or padding
    // that the encoder writes differently and still stand for the same bytes.
    if (*again != *decoded)
        return Failed("bytes encoded and decoded again differ");
    return Loaded();
}

Corpus ItemStreamCorpus()
{
    // Each input has two roles, as the stored payload and as the script that picks the reads and
    // seeks, so even a one-byte seed runs all 16 steps.
    return Corpus{{std::string(1, '\x01'), "abc", std::string(300, '\x00'), SampleStoreXml()}, {"\xFF\xFF\xFF\x7F"},
                  false};
}

// Payload of an item read through the stream by reads and seeks that the input
// itself picks (huge, negative and past-the-end among them): every read copies
// exactly the item's bytes at the position and nothing past its count.
Verdict CheckItemStream(const Workspace&, const std::string& input)
{
    // Needed for the loop below, which takes step % input.size() and would divide by zero.
    if (input.empty())
        return Refused(S_OK);
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    store->SetBytes(L"S", L"K", reinterpret_cast<const BYTE*>(input.data()), static_cast<int>(input.size()));
    const long long size = static_cast<long long>(input.size());
    // The largest read asked for is size + 64, so even that request fits the buffer. The room
    // behind the payload shows whether a read writes more than it should.
    std::vector<BYTE> buffer(input.size() + 64);
    {
        CRegistryStream stream(store, L"S", L"K");
        // The check's own idea of where the stream stands, from which it works out what each read
        // must return.
        long long position = 0;
        // A fixed start makes the same input choose the same steps each time, so a saved input
        // replays its failure. Unsigned arithmetic wraps, so the growing product is well defined.
        uint64_t state = 1469598103934665603ull;
        for (size_t step = 0; step < 16; ++step)
        {
            // Adding the step varies the choice even when the same byte comes round again, as it
            // does at each step of a one-byte input.
            state = (state ^ static_cast<BYTE>(input[step % input.size()])) * 1099511628211ull + step;
            if (state % 3 == 0)
            {
                // For a 10-byte item these are 0, 1, -1, 10, 15, -11, the largest and the smallest
                // 64-bit value, and 5. The two extremes would overflow if simply added to a
                // position. The modulus 9 below has to match the number of entries.
                const long long moves[] = {0, 1, -1, size, size + 5, -size - 1, 0x7FFFFFFFFFFFFFFFLL,
                                           static_cast<long long>(0x8000000000000000ULL), size / 2};
                LARGE_INTEGER move;
                move.QuadPart = moves[(state >> 8) % 9];
                // 0, 1 and 2 are the valid origins (start, current position, end); 3 is not one,
                // so the stream is also asked for an origin that does not exist.
                const DWORD origin = static_cast<DWORD>((state >> 16) % 4);
                ULARGE_INTEGER now = {};
                // A refused seek must leave the position where it was. The reads that follow
                // notice if it moved, because they compare bytes at the old position.
                if (SUCCEEDED(stream.Seek(move, origin, &now)))
                    position = static_cast<long long>(now.QuadPart);
                continue;
            }
            // The last count is exactly what remains: 6 for a 10-byte item at position 4, and 0
            // once the position is past the end. The modulus 7 below has to match the number of
            // entries.
            const long counts[] = {0, 1, 7, -1, static_cast<long>(size), static_cast<long>(size + 64),
                                   static_cast<long>(std::max(0LL, size - position))};
            const long count = counts[(state >> 8) % 7];
            // The filler is renewed before each read, so bytes left by an earlier one cannot pass
            // for this read's result.
            std::fill(buffer.begin(), buffer.end(), 0xCD);
            ULONG read = 0;
            const HRESULT hr = stream.Read(buffer.data(), count, &read);
            // With 10 bytes and position 4, a count of 74 must copy 6, a count of 1 copies 1, and
            // a count of -1 copies none. At position 15 nothing is copied, whatever the count.
            const long copied =
                count <= 0 || position >= size ? 0 : static_cast<long>(std::min<long long>(count, size - position));
            for (long i = 0; i < copied; ++i)
                if (buffer[i] != static_cast<BYTE>(input[static_cast<size_t>(position + i)]))
                    return Failed("read gives other bytes than the item's at step " + std::to_string(step));
            for (size_t i = std::max<long>(copied, 0); i < buffer.size(); ++i)
                if (buffer[i] != 0xCD)
                    return Failed("read writes past the item's bytes at step " + std::to_string(step));
            // A failed read does not advance the expected position.
            if (SUCCEEDED(hr))
                position += copied;
        }
    }
    // Written back through a stream of its own, the bytes are the item's.
    {
        // The copy goes under a key of its own, so the comparison below cannot be satisfied by the
        // bytes stored under "K" at the start.
        CRegistryStream stream(store, L"S", L"Copy");
        ULONG written = 0;
        if (FAILED(stream.Write(input.data(), static_cast<long>(input.size()), &written)) || written != input.size())
            return Failed("write through the stream fails");
    }
    // Read straight from the store after the writing stream has been destroyed, so the bytes must
    // have reached the store and not just the stream.
    boost::shared_ptr<CT_BYTELIST> copy = store->GetBytes(L"S", L"Copy");
    if (!copy || std::string(copy->begin(), copy->end()) != input)
        return Failed("bytes written through the stream differ");
    return Loaded();
}

Corpus MasterCorpus()
{
    // The seed is built with the store's own writer, so it keeps to the current layout if that
    // changes. Its values start with folder placeholders, and the tokens add more of them, along
    // with a lone percent sign and path prefixes.
    CDataMgr store;
    store.SetString(L"FOLDERS", L"ConfigFile", L"%INSTALLDIR%\\UserData\\config\\");
    store.SetString(L"FOLDERS", L"LogFile", L"%APPDATA%\\Ostrova\\logs\\");
    store.SetString(L"FOLDERS", L"IndexFolder", L"%LOCALAPPDATA%\\x\\");
    std::string xml;
    store.WriteXmlUtf8(xml);
    return Corpus{{xml, "<cfg ver=\"2\"><section name=\"FOLDERS\"></section></cfg>"},
                  {"%INSTALLDIR%", "%APPDATA%", "%USERPROFILE%", "%", "\\\\?\\", "..\\", "<section name=\"FOLDERS\">",
                   "<TempFolder t=\"3\">C:\\</TempFolder>"},
                  false};
}

Verdict CheckMaster(const Workspace& workspace, const std::string& input)
{
    const std::wstring folder = workspace.folder + L"\\master";
    // Fails harmlessly from the second input on, when the folder is already there.
    CreateDirectoryW(folder.c_str(), nullptr);
    testsupport::WriteWholeFile(folder + L"\\master.xml", input);
    ConfigPtr master;
    const long hr = LoadMasterConfigurationFrom(folder, &master);
    // A success code with no object also counts as a refusal. As that code is not a failure, no
    // log record is demanded for it.
    if (FAILED(hr) || !master)
        return Refused(hr);
    CDataMgr again;
    // Goes through XML text and a plain store, so the configuration is compared with what its
    // written form holds, without touching master.xml again.
    const long load = again.LoadFromXmlUtf8(master->GetXmlUtf8());
    if (FAILED(load))
        return Failed("master configuration written does not load: " + Hex(load));
    if (!master->Equals(&again))
        return Failed("master configuration read back is not equal");
    return Loaded();
}

Corpus TranslationCorpus()
{
    // The first seed has entries that depend on others: dialog 101 copies dialog 100, and entry 2
    // takes its text from entry 1. Mutated ids then lead to missing, repeated or circular
    // references. The second seed starts with a UTF-8 byte order mark.
    return Corpus{{"<translation lang=\"English\" helplang=\"en\"><dialog id=\"100\" caption=\"About %APP_NAME%\" "
                   "maxgrow=\"700\"><res id=\"1\" text=\"Version\"/><res id=\"2\" refid=\"1\"/></dialog>"
                   "<dialog id=\"101\" copyid=\"100\"/><menu id=\"200\"><res id=\"1\" text=\"&amp;File\"/></menu>"
                   "<string id=\"2\" type=\"Text\"><res id=\"539\" text=\"Problem\\n running\"/>"
                   "<res id=\"1000\" regex=\"\\.(exe|dll)$\" case=\"1\"/></string></translation>",
                   "\xEF\xBB\xBF<translation helplang=\"xx\"><string id=\"7\"><res id=\"3\" text=\"x\"/></string>"
                   "</translation>"},
                  TranslationTokens(), false};
}

// Translations have no writer: the same text loaded again must give the same content.
Verdict CheckTranslation(const Workspace&, const std::string& input)
{
    CLanguageMgr first;
    const long hr = first.LoadXml(input);
    if (FAILED(hr))
        return Refused(hr);
    CLanguageMgr second;
    // The same text has just loaded into another manager, so a failure here means that the outcome
    // depends on something besides the text.
    if (FAILED(second.LoadXml(input)))
        return Failed("a loaded translation does not load again");
    // Both calls get the same input and so look up the same ids in the same order, which lets the
    // two strings be compared directly.
    const std::string a = TranslationContent(first, input);
    const std::string b = TranslationContent(second, input);
    return a == b ? Loaded() : Failed("translation loaded again " + FirstDifference(a, b));
}

Corpus MultiCorpus()
{
    CMultipleDataMgr multi;
    boost::shared_ptr<CDataMgr> part = boost::make_shared<CDataMgr>();
    part->SetPath(L"C:\\cfg\\a.xml");
    part->SetInt(L"A", L"K", 1);
    part->SetString(L"B", L"T", L"t\u00e9xt");
    boost::shared_ptr<CDataMgr> other = boost::make_shared<CDataMgr>();
    other->SetPath(L"C:\\cfg\\b.xml");
    other->SetInt(L"Z", L"N", 2);
    // Sections A and B are assigned to the first part; section Z is only in the default part. The
    // seed thus holds both a listed part and the fallback.
    multi.AddConfig({L"A", L"B"}, part);
    multi.SetDefaultConfig(other);
    return Corpus{{multi.GetXmlUtf8(), "<multiconfig defaultpath=\"\"></multiconfig>"},
                  {"<configwrapper>", "</configwrapper>", "<sectionlist>", "</sectionlist>", "<section name=\"A\"/>",
                   "<configxml path=\"C:\\p.xml\">", "</configxml>", "<cfg ver=\"2\">", "</cfg>", " defaultpath=\"",
                   "<multiconfig>"},
                  false};
}

Verdict CheckMulti(const Workspace&, const std::string& input)
{
    CMultipleDataMgr first;
    const long hr = first.LoadFromXmlUtf8(input);
    if (FAILED(hr))
        return Refused(hr);
    const std::string written = first.GetXmlUtf8();
    CMultipleDataMgr second;
    const long again = second.LoadFromXmlUtf8(written);
    if (FAILED(again))
        return Failed("written multi-part XML does not load: " + Hex(again));
    const std::string rewritten = second.GetXmlUtf8();
    // The input is not compared with the first written text, since a mutated document may load and
    // still be written differently. What must hold is that writing, loading and writing again
    // changes nothing.
    return written == rewritten ? Loaded() : Failed("multi-part XML " + FirstDifference(written, rewritten));
}

Corpus PresetCorpus()
{
    // The id a&amp;amp;b is escaped twice: the parser turns it into a&amp;b, and the reader's
    // second pass into a&b.
    return Corpus{{"<filenamepreset><preset><id>docs</id><dosexp>*.doc;*.docx</dosexp><attribs>r</attribs>"
                   "<langid>1200</langid><helpid>1201</helpid></preset><preset><id>a&amp;amp;b</id><dosexp>&lt;x&gt;"
                   "</dosexp><langid>-5</langid></preset></filenamepreset>",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><filenamepreset></filenamepreset>"},
                  {"<preset>", "</preset>", "<id>", "</id>", "<dosexp>", "<attribs>", "<langid>", "<helpid>",
                   "&amp;lt;", "&amp;amp;", "&#13;", "<![CDATA[&lt;]]>", "<!--c-->", "\0"},
                  false};
}

// Text that reaches the host as value after the parser's entities and the
// preset reader's own second pass: the passes undone in reverse order.
std::string PresetFieldText(const std::wstring& value)
{
    std::wstring text = value;
    // The ampersand comes last, so it also escapes the ampersands that the earlier passes added.
    // The value < becomes &lt; and then &amp;lt;, and the XML escaping below makes that
    // &amp;amp;lt;. On loading, the parser gives back &amp;lt;, and the reader's pass gives &lt;
    // and finally <. With the ampersand first, text such as &lt; in a value would not come back as
    // it was.
    static const wchar_t* const kPasses[][2] = {
        {L"\"", L"&quot;"}, {L"'", L"&apos;"}, {L">", L"&gt;"}, {L"<", L"&lt;"}, {L"&", L"&amp;"}};
    for (const auto& pass : kPasses)
    {
        std::wstring out;
        for (wchar_t c : text)
            out += c == pass[0][0] ? std::wstring(pass[1]) : std::wstring(1, c);
        text.swap(out);
    }
    std::string escaped;
    // The carriage return is written as a reference because a parser would turn a raw one into a
    // line feed, and the presets would then differ after reloading.
    for (char c : QuietToUtf8(text))
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '\r' ? "&#13;" : std::string(1, c);
    return escaped;
}

// The stub language answers a name or help request with the id it was asked for.
std::string PresetsContent(CFilenamePresetMgr& presets)
{
    std::string content;
    for (int i = 0; i < presets.GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> preset = presets.GetAt(i);
        // The name and help text can serve as langid and helpid only while the driver's stub
        // language manager is installed. With real translations these elements would hold words
        // instead of numbers.
        content += "<preset><id>" + PresetFieldText(preset->GetId()) + "</id><dosexp>" +
                   PresetFieldText(preset->GetDosExp()) + "</dosexp><attribs>" + PresetFieldText(preset->GetAttribs()) +
                   "</attribs><langid>" + QuietToUtf8(preset->GetName()) + "</langid><helpid>" +
                   QuietToUtf8(preset->GetHelp()) + "</helpid></preset>";
    }
    return "<filenamepreset>" + content + "</filenamepreset>";
}

Verdict CheckPresets(const Workspace& workspace, const std::string& input)
{
    // Load() is given no path, so the input has to be written where the manager looks for its
    // preset file, under the installation folder. The driver creates the config folder beforehand
    // and deletes the file after the last reader.
    const std::wstring path = workspace.installFolder + L"\\config\\file_preset.xml";
    testsupport::WriteWholeFile(path, input);
    CFilenamePresetMgr first;
    const long hr = first.Load(ConfigPtr());
    if (FAILED(hr))
        return Refused(hr);
    const std::string written = PresetsContent(first);
    // Replaces the input, so the second manager reads the rewritten presets from the same place.
    testsupport::WriteWholeFile(path, written);
    CFilenamePresetMgr second;
    const long again = second.Load(ConfigPtr());
    if (FAILED(again))
        return Failed("written presets do not load: " + Hex(again));
    const std::string rewritten = PresetsContent(second);
    return written == rewritten ? Loaded() : Failed("presets written " + FirstDifference(written, rewritten));
}

Corpus SearchFilterCorpus()
{
    CSearchFilterList list;
    list.Add(boost::make_shared<CSearchFilter>(L"Documents", L"*.doc;*.txt", 1, 0));
    list.Add(boost::make_shared<CSearchFilter>(L"Big & <old>", L"size:>10MB \u00e9", 3, 9));
    // Only the second filter is switched on, so the seed holds both states of the flag.
    list.GetAt(1)->SetActive(true);
    return Corpus{{WideAsBytes(list.SaveToString()), std::string()},
                  {"<section name=\"SF\">", "<size n=\"", "<section name=\"F0\">", "<expr n=\"", "<type n=\"",
                   "<active n=\"1\"/>", "<descr t=\"3\">", "<val t=\"3\">", "</section>", "&amp;"},
                  true};
}

Verdict CheckSearchFilters(const Workspace&, const std::string& input)
{
    CSearchFilterList first;
    first.LoadFromString(BytesAsWide(input));
    // The result of the load is taken from the list itself: no filters means refused. An input
    // that properly describes an empty list counts as refused too, and S_OK keeps the driver from
    // asking for a log record.
    if (first.GetCount() == 0)
        return Refused(S_OK);
    CSearchFilterList second;
    second.LoadFromString(first.SaveToString());
    // The filters are compared field by field and in order, not as saved strings, so a difference
    // points to a filter that changed.
    const std::string a = FiltersContent(first);
    const std::string b = FiltersContent(second);
    return a == b ? Loaded() : Failed("filters saved and loaded again " + FirstDifference(a, b));
}

Corpus OcrCorpus()
{
    return Corpus{{"<?xml version=\"1.0\"?><tessdata><lang code=\"eng\" description=\"English\" "
                   "file=\"eng.traineddata\"/><lang code=\"deu\" description=\"Deutsch &amp; mehr\" "
                   "file=\"deu.traineddata\"/></tessdata>",
                   "<tessdata/>"},
                  {"<lang ", "/>", " code=\"", " description=\"", " file=\"", "..\\..\\", "&#13;", "&quot;",
                   "<tessdata>", "</tessdata>"},
                  false};
}

// Escapes for a value between double quotes: the quote would end it, while > and the apostrophe
// may stand as they are. The carriage return needs a reference to survive the parser.
std::string AttributeText(const std::wstring& value)
{
    std::string escaped;
    for (char c : QuietToUtf8(value))
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : c == '\r' ? "&#13;" : std::string(1, c);
    return escaped;
}

std::string OcrContent(COCRLangMap& map)
{
    std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > entries;
    map.GetEntries(&entries);
    std::string content;
    // The installed state is part of the text, so a map whose entries change that state on
    // reloading fails the comparison.
    for (const boost::shared_ptr<VARNEL::IOCRLangEntry>& entry : entries)
        content += "<lang code=\"" + AttributeText(entry->GetCode()) + "\" description=\"" +
                   AttributeText(entry->GetDescription()) + "\" file=\"" + AttributeText(entry->GetFile()) +
                   (entry->IsInstalled() ? "\" installed=\"1\"/>" : "\"/>");
    return "<tessdata>" + content + "</tessdata>";
}

Verdict CheckOcrMap(const Workspace& workspace, const std::string& input)
{
    const std::wstring path = workspace.folder + L"\\ocrdata_lang.xml";
    testsupport::WriteWholeFile(path, input);
    COCRLangMap first;
    const long hr = first.Load(path);
    if (FAILED(hr))
        return Refused(hr);
    const std::string written = OcrContent(first);
    // The same path is used for both loads, so whatever the reader derives from the file's folder
    // is the same each time.
    testsupport::WriteWholeFile(path, written);
    COCRLangMap second;
    const long again = second.Load(path);
    if (FAILED(again))
        return Failed("written language map does not load: " + Hex(again));
    const std::string rewritten = OcrContent(second);
    return written == rewritten ? Loaded() : Failed("language map written " + FirstDifference(written, rewritten));
}

std::vector<std::string> InterpreterXmlSeeds()
{
    std::vector<std::string> seeds;
    // The verbose form comes first, so it is the seed at index 0 that PluginCorpus repeats behind
    // a byte order mark. The last seed is an interpreter with no field set.
    for (bool compact : {false, true})
        seeds.push_back(ToUtf8(SampleInterpreter(L"a")->SaveXml(compact)));
    seeds.push_back(ToUtf8(CConfigInterpreter().SaveXml(true)));
    return seeds;
}

Corpus InterpreterXmlCorpus()
{
    return Corpus{InterpreterXmlSeeds(), InterpreterTokens(), false};
}

// Both forms: what loaded is written in each and must load to the same fields.
Verdict CheckInterpreterXml(const Workspace&, const std::string& input)
{
    CConfigInterpreter first;
    const long hr = first.LoadXml(input);
    if (FAILED(hr))
        return Refused(hr);
    // The verbose text is the yardstick for both forms. The compact form is only loaded, never
    // compared as text, so the two may differ in layout but not in the fields they carry.
    const std::string verbose = ToUtf8(first.SaveXml(false));
    for (bool compact : {false, true})
    {
        CConfigInterpreter second;
        const long again = second.LoadXml(ToUtf8(first.SaveXml(compact)));
        if (FAILED(again))
            return Failed(std::string(compact ? "compact" : "verbose") + " form written does not load: " + Hex(again));
        const std::string reread = ToUtf8(second.SaveXml(false));
        if (reread != verbose)
            return Failed(std::string(compact ? "compact" : "verbose") + " form read back " +
                          FirstDifference(verbose, reread));
    }
    return Loaded();
}

Verdict CheckInterpreterStream(const Workspace&, const std::string& input)
{
    boost::shared_ptr<CConfigInterpreterList> first = boost::make_shared<CConfigInterpreterList>();
    CMemStream in(std::vector<unsigned char>(input.begin(), input.end()));
    const long hr = first->LoadFromStream(&in);
    if (FAILED(hr))
        return Refused(hr);
    CMemStream written;
    const long saved = first->SaveToStream(&written);
    if (FAILED(saved))
        return Failed("loaded list cannot be written: " + Hex(saved));
    boost::shared_ptr<CConfigInterpreterList> second = boost::make_shared<CConfigInterpreterList>();
    // Loading has to start at the first byte, so the bytes go into a new stream instead of being
    // read from the one just written.
    CMemStream back(written.Bytes());
    const long again = second->LoadFromStream(&back);
    if (FAILED(again))
        return Failed("written list does not load: " + Hex(again));
    // The entries are compared, not the stream bytes, so an input that loads may be written in a
    // different but equivalent way.
    const std::string a = ListContent(*first);
    const std::string b = ListContent(*second);
    return a == b ? Loaded() : Failed("list read back " + FirstDifference(a, b));
}

Corpus PluginCorpus()
{
    Corpus corpus = InterpreterXmlCorpus();
    corpus.seeds.push_back("\xEF\xBB\xBF" + corpus.seeds[0]);
    boost::shared_ptr<CConfigInterpreter> reserved = SampleInterpreter(L"r");
    // Mutation is unlikely to hit the reserved name by chance, so one seed carries it and
    // exercises the case where a valid file adds no entry.
    reserved->SetUniqueName(kReservedInterpreterName);
    corpus.seeds.push_back(ToUtf8(reserved->SaveXml(true)));
    return corpus;
}

// How many entries a plug-in file that loads gives: none for the reserved
// unique name, which the list never takes, else one.
int EntriesOfPluginFile(const std::string& input)
{
    CConfigInterpreter config;
    // A file that does not parse also gives 1. The caller asks only after the list was built, so
    // if the manager skips a bad file and returns an empty list, the counts 0 and 1 differ and the
    // check fails.
    return SUCCEEDED(config.LoadXml(input)) && config.GetUniqueName() == kReservedInterpreterName ? 0 : 1;
}

Verdict PluginFileRoundTrip(CConfigInterpreterListMgr& manager, const std::wstring& path, const std::string& input)
{
    // One empty configuration serves both builds, so the plug-in file is the only thing the check
    // changes between them.
    const ConfigPtr config = boost::make_shared<CDataMgr>();
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> first;
    const long hr = manager.BuildDefaultList(config, &first, false);
    if (FAILED(hr) || !first)
        return Refused(hr);
    const int expected = EntriesOfPluginFile(input);
    if (first->GetCount() != expected)
        return Failed("one plug-in file gives " + std::to_string(first->GetCount()) + " entries, not " +
                      std::to_string(expected));
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
    // With the reserved name there is no entry to write back. The manager reported no error, so
    // the refusal carries S_OK and needs no log record.
    if (expected == 0)
        return Refused(S_OK);
    if (FAILED(first->GetAt(0, &entry)) || !entry)
        return Failed("the plug-in file's entry cannot be read");
    const std::string written = ToUtf8(entry->SaveXml(true));
    testsupport::WriteWholeFile(path, written);
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> second;
    const long again = manager.BuildDefaultList(config, &second, false);
    // A plug-in file within the limit may be written back longer than it (its
    // escapes): such a file is rightly refused.
    if (written.size() > kMaxInterpreterConfigBytes)
        return SUCCEEDED(again) ? Failed("a plug-in file over the size limit loads") : Loaded();
    if (FAILED(again) || !second)
        return Failed("plug-in file written back does not load: " + Hex(again));
    const std::string a = ListContent(*first);
    const std::string b = ListContent(*second);
    return a == b ? Loaded() : Failed("plug-in file written back " + FirstDifference(a, b));
}

// The default list is one entry per file of <installation>\plugin_cfg: the
// input is the one file there, and what loaded is written back as that file
// in the compact form, the one the list itself writes. The file goes after
// each input, so plugin_cfg is empty for the other rows.
Verdict CheckPluginFile(const Workspace& workspace, const std::string& input)
{
    const std::wstring path = workspace.installFolder + L"\\plugin_cfg\\fuzz.xml";
    testsupport::WriteWholeFile(path, input);
    CConfigInterpreterListMgr manager;
    // The round trip is a function of its own because it returns from many places; the file is
    // deleted here after whichever of them was taken.
    const Verdict verdict = PluginFileRoundTrip(manager, path, input);
    DeleteFileW(path.c_str());
    return verdict;
}

} // namespace

// The table is built on the first call and stays the same afterwards, so references to its rows
// remain valid for the whole run. Each name selects a row through --reader and becomes part of a
// saved input's file name, so it must be unique and fit for a file name.
const std::vector<Reader>& Readers()
{
    static const std::vector<Reader> readers = [] {
        std::vector<Reader> rows = {
            {"config-xml-utf8", StoreCorpus, CheckXmlUtf8},
            {"config-xml-utf16", WideStoreCorpus, CheckXmlUtf16},
            {"config-file", FileCorpus, CheckFile},
            {"config-registry", WideStoreCorpus, CheckRegistry},
            {"base64", Base64Corpus, CheckBase64},
            {"item-stream", ItemStreamCorpus, CheckItemStream},
            {"master-xml", MasterCorpus, CheckMaster},
            {"translation", TranslationCorpus, CheckTranslation},
            {"multi-part-xml", MultiCorpus, CheckMulti},
            {"file-presets", PresetCorpus, CheckPresets},
            {"search-filters", SearchFilterCorpus, CheckSearchFilters},
            {"ocr-lang-map", OcrCorpus, CheckOcrMap},
            {"interpreter-xml", InterpreterXmlCorpus, CheckInterpreterXml},
            {"interpreter-stream", InterpreterStreamCorpus, CheckInterpreterStream},
            {"plugin-file", PluginCorpus, CheckPluginFile},
        };
        // The rows from HostPathReaders() are added at the end, so the driver runs them after the
        // ones above.
        const std::vector<Reader> hostPaths = HostPathReaders();
        rows.insert(rows.end(), hostPaths.begin(), hostPaths.end());
        return rows;
    }();
    return readers;
}

} // namespace fuzz
