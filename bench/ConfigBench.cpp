// Times the configuration store on one generated document of about 1 MB against
// bare tinyxml2 and boost::property_tree doing the same work, and the stream of
// an interpreter list against the same compact XML texts built with tinyxml2, and
// the main configuration's whole load against reading and parsing its file bare.

#include "Varnel/ConfigInterpreter.h"
#include "Varnel/ConfigInterpreterList.h"
#include "Varnel.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBStream.h"

#include "BenchTiming.h"

#include <windows.h>

#include <boost/make_shared.hpp>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using bench::kRounds;
using bench::Time;

// The 560 sections of 30 items make 16,800 items. FillDocument deals out three kinds in turn, so
// there are 5,600 each of numbers, texts and byte lists.
const int kSections = 560;
const int kItemsPerSection = 30;
// The printed texts in main spell out 1,000,000, so they have to change together with this count.
const int kLookups = 1000000;
// property_tree finds a section by walking the root's children: a tenth of a
// percent of the lookups, scaled up, keeps the run short.
const int kTreeLookups = kLookups / 1000;

// Bytes in use on the C runtime's heap, where every module's operator new allocates.
size_t HeapBytesInUse()
{
    // A zeroed entry makes _heapwalk start at the first block. The loop ends on any result but
    // _HEAPOK, so the end of the heap and a damaged block both stop the count.
    _HEAPINFO entry = {};
    size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
    {
        // The walk also reports freed blocks, which would inflate the figure.
        if (entry._useflag == _USEDENTRY)
            used += entry._size;
    }
    return used;
}


// The document, the lookup keys and the bare hash map all take their names from here, so they
// agree: 7 gives Section7.
std::wstring SectionName(int s)
{
    return L"Section" + std::to_wstring(s);
}

// The number in the name also fixes the kind of value: main looks up only multiples of 3, which
// FillDocument stores as numbers.
std::wstring KeyName(int i)
{
    return L"Key" + std::to_wstring(i);
}

// Numbers, texts and byte items in turn.
void FillDocument(CDataMgr& store)
{
    // A fixed seed gives the same document on every run, so the figures of different runs can be
    // compared.
    std::mt19937 random(7);
    for (int s = 0; s < kSections; ++s)
    {
        for (int i = 0; i < kItemsPerSection; ++i)
        {
            // Key0 and Key3 hold numbers, Key1 and Key4 texts, Key2 and Key5 byte lists, and so
            // on. The lookups in main depend on case 0 staying the numbers.
            switch (i % 3)
            {
            case 0:
                // The draw is widened before it is multiplied: the largest, 4294967295 times 977,
                // is about 4.2 million million and would wrap in 32 bits.
                store.SetInt64(SectionName(s), KeyName(i), static_cast<__int64>(random()) * 977);
                break;
            case 1:
                store.SetString(SectionName(s), KeyName(i),
                                L"C:\\Users\\someone\\Documents\\folder " + std::to_wstring(random() % 100000) +
                                    L"\\file name.txt");
                break;
            default:
            {
                std::vector<BYTE> bytes(48);
                // Each byte is the low eight bits of a draw of its own, so one list uses up 48
                // draws.
                for (BYTE& b : bytes)
                    b = static_cast<BYTE>(random());
                store.SetByteList(SectionName(s), KeyName(i), bytes);
            }
            }
        }
    }
}

// Visits every element, attribute and text, as a reader of the document must.
size_t WalkTinyXml(const tinyxml2::XMLElement* element)
{
    // The lengths are summed so that the caller has a result to keep; without one the visit could
    // be optimized away.
    size_t seen = 0;
    // Counting starts at the children, so the name and attributes of the element passed in are
    // left out. That element must not be null.
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        seen += std::strlen(child->Name());
        for (const tinyxml2::XMLAttribute* a = child->FirstAttribute(); a != nullptr; a = a->Next())
            seen += std::strlen(a->Value());
        // GetText gives null for an element that does not begin with text, and strlen must not
        // receive that.
        if (const char* text = child->GetText())
            seen += std::strlen(text);
        seen += WalkTinyXml(child);
    }
    return seen;
}

// Best times of the store itself, in milliseconds. The times of the contenders stay in separate
// variables of main.
struct Figures
{
    double load = 0, write = 0, fileRoundTrip = 0, lookups = 0;
};

// A ratio below 1 means the store was faster: 12 ms against 8 ms prints 1.50. A contender's time
// of 0 prints 0.00 instead of dividing by it. An empty what continues the row above with another
// contender.
void PrintRow(const char* what, double store, double other, const char* otherName)
{
    std::printf("  %-28s store %9.2f ms   %-14s %9.2f ms   ratio %5.2f\n", what, store, otherName, other,
                other > 0 ? store / other : 0.0);
}

// ---- interpreter lists

const int kInterpreters = 500;
const int kHandlerLookups = 100000;
const int kReadRatioRuns = 7;
const double kReadRatioTarget = 1.25;

// One interpreter as a bare implementation would hold it.
struct BareInterpreter
{
    // Indexed by CConfigInterpreter::Field, so the array follows the enumeration when it grows.
    std::wstring fields[CConfigInterpreter::FieldCount];
    // The file types split at the commas. It stays empty until BareFindHandler first reaches the
    // entry.
    std::vector<std::wstring> types;
};

// Pairs each field with its element name; BareWrite and BareRead both go through this table, so an
// entry added here is written and read alike. Setup is absent because it travels as the text of
// its own element, not as an attribute.
const std::pair<CConfigInterpreter::Field, const char*> kCompactKeys[] = {
    {CConfigInterpreter::DisplayName, "dn"}, {CConfigInterpreter::UniqueName, "un"},
    {CConfigInterpreter::ProgId, "pi"},      {CConfigInterpreter::InterpreterType, "it"},
    {CConfigInterpreter::FileTypes, "ft"},   {CConfigInterpreter::FilePaths, "fp"},
    {CConfigInterpreter::NonRegLibrary, "nrl"}, {CConfigInterpreter::Active, "a"},
    {CConfigInterpreter::SafeMode, "sm"},    {CConfigInterpreter::UseFilter, "isf"},
    {CConfigInterpreter::BinarySearch, "sb"}, {CConfigInterpreter::Expensive, "ex"},
};

// Number 4 with which 2 gives t4c. The number keeps the types of different entries apart, so a
// type belongs to exactly one entry.
std::wstring FileTypeOf(int n, int which)
{
    return L"t" + std::to_wstring(n) + static_cast<wchar_t>(L'a' + which);
}

void FillInterpreters(CConfigInterpreterList& list)
{
    for (int n = 0; n < kInterpreters; ++n)
    {
        boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
        // The names count down from 500 to 1 while n counts up, and the ampersand and angle
        // brackets force both writers to escape text.
        entry->SetDisplayName(L"Interpreter " + std::to_wstring(kInterpreters - n) + L" & <friends>");
        // Adding 1000 keeps the number at four digits, 1000 to 1499, so all these names have the
        // same length.
        entry->SetUniqueName(L"{6E2F8A14-93B1-4C55-8D07-2A4B9C1E" + std::to_wstring(1000 + n) + L"}");
        entry->SetProgId(L"Quenbrook.Reader." + std::to_wstring(n));
        // Entries 0, 7, 14 and so on carry the word that makes BareFindHandler pass over them, so
        // some lookups search the whole list in vain.
        entry->SetInterpreterType(n % 7 == 0 ? L"textconverter defaultinterpreter" : L"textconverter");
        entry->SetFileTypes(FileTypeOf(n, 0) + L"," + FileTypeOf(n, 1) + L"," + FileTypeOf(n, 2));
        entry->SetFilePaths(L"C:\\Program Files\\Quenbrook\\plugins\\reader" + std::to_wstring(n) + L".dll");
        entry->SetNonRegLibrary(L"reader" + std::to_wstring(n) + L".dll");
        // Every second entry has no setup, which exercises the case where BareWrite leaves the su
        // element out.
        entry->SetSetup(n % 2 == 0 ? L"mode=fast\r\nlimit=100" : L"");
        entry->SetActive(n % 3 != 0);
        entry->SetSafeMode(false);
        entry->SetUseIFilter(n % 5 == 0);
        entry->SetSearchBinary(true);
        entry->SetExpensive(false);
        list.Add(entry);
    }
}

// Fills the bare entries by saving the list and loading it into a second one, so both contenders
// hold the same field texts.
std::vector<BareInterpreter> BareCopies(CConfigInterpreterList& list)
{
    std::vector<BareInterpreter> bare;
    CMemStream stream;
    list.SaveToStream(&stream);
    // Saving leaves the position behind the last byte, so reading has to go back to the start
    // first.
    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    CConfigInterpreterList copy;
    copy.LoadFromStream(&stream);
    for (int i = 0; i < copy.GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
        copy.GetAt(i, &entry);
        // The cast is to a reference, so an entry of another class throws std::bad_cast instead of
        // yielding a null pointer.
        const CConfigInterpreter& own = dynamic_cast<const CConfigInterpreter&>(*entry);
        BareInterpreter item;
        for (int f = 0; f < CConfigInterpreter::FieldCount; ++f)
            item.fields[f] = own.Text(static_cast<CConfigInterpreter::Field>(f));
        bare.push_back(item);
    }
    return bare;
}

// Puts a 4-byte length in front of the bytes and adds no terminator: abc becomes 03 00 00 00 61 62
// 63. BareRead steps through the stream by these lengths.
void AppendSized(std::string& out, const char* data, size_t size)
{
    const UINT32 length = static_cast<UINT32>(size);
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(data, size);
}

// The same stream built with tinyxml2's tree and printer.
std::string BareWrite(const std::vector<BareInterpreter>& items)
{
    std::string out;
    // The stream opens with the number of entries, also in 4 bytes; 500 is stored as F4 01 00 00.
    const UINT32 count = static_cast<UINT32>(items.size());
    out.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const BareInterpreter& item : items)
    {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = document.NewElement("ic");
        document.InsertEndChild(root);
        // An empty field still gets its element, with an empty attribute; only the setup is left
        // out when empty.
        for (const auto& key : kCompactKeys)
            root->InsertNewChildElement(key.second)->SetAttribute("v", ToUtf8(item.fields[key.first]).c_str());
        if (!item.fields[CConfigInterpreter::Setup].empty())
            root->InsertNewChildElement("su")->SetText(ToUtf8(item.fields[CConfigInterpreter::Setup]).c_str());
        // Without a file the printer collects the text in memory, and true selects the compact
        // form without line breaks and indentation.
        tinyxml2::XMLPrinter printer(nullptr, true);
        document.Print(&printer);
        // CStrSize counts the terminating zero, which does not belong in the stream.
        AppendSized(out, printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    }
    return out;
}

// Reverses BareWrite and expects exactly its layout: the count, then a length and an XML text for
// each entry.
std::vector<BareInterpreter> BareRead(const std::string& bytes)
{
    std::vector<BareInterpreter> items;
    UINT32 count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    size_t at = sizeof count;
    for (UINT32 n = 0; n < count; ++n)
    {
        UINT32 size = 0;
        // Copied rather than read through a pointer, because the texts have odd lengths and at
        // need not be a multiple of 4.
        std::memcpy(&size, bytes.data() + at, sizeof size);
        at += sizeof size;
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.Parse(bytes.data() + at, size);
        at += size;
        BareInterpreter item;
        const tinyxml2::XMLElement* root = document.FirstChildElement("ic");
        for (const auto& key : kCompactKeys)
        {
            // A missing root, element or attribute leaves the field empty and the reading goes on.
            const tinyxml2::XMLElement* element = root != nullptr ? root->FirstChildElement(key.second) : nullptr;
            const char* value = element != nullptr ? element->Attribute("v") : nullptr;
            if (value != nullptr)
                item.fields[key.first] = ToWide(CP_UTF8, value);
        }
        const tinyxml2::XMLElement* setup = root != nullptr ? root->FirstChildElement("su") : nullptr;
        if (setup != nullptr && setup->GetText() != nullptr)
            item.fields[CConfigInterpreter::Setup] = ToWide(CP_UTF8, setup->GetText());
        items.push_back(std::move(item));
    }
    return items;
}

// Searches from the front and returns the first entry that lists the type in any letter case and
// is not a default interpreter, or null. The pointer is into items and lasts only as long as that
// vector is unchanged.
const BareInterpreter* BareFindHandler(std::vector<BareInterpreter>& items, const std::wstring& type)
{
    for (BareInterpreter& item : items)
    {
        // Split once and kept, so later searches compare ready strings.
        if (item.types.empty())
            Split(item.fields[CConfigInterpreter::FileTypes], L",", &item.types);
        // Comparing the lengths first is cheap and rules out most candidates before the comparison
        // that ignores case.
        for (const std::wstring& candidate : item.types)
            if (candidate.size() == type.size() && _wcsicmp(candidate.c_str(), type.c_str()) == 0 &&
                item.fields[CConfigInterpreter::InterpreterType].find(L"defaultinterpreter") == std::wstring::npos)
                return &item;
    }
    return nullptr;
}

void BenchInterpreters()
{
    CConfigInterpreterList list;
    FillInterpreters(list);
    CMemStream written;
    list.SaveToStream(&written);
    std::printf("\nInterpreter list: %d entries, a stream of %zu bytes\n", kInterpreters, written.Bytes().size());

    const double ownWrite = Time([&] {
        CMemStream stream;
        list.SaveToStream(&stream);
    });
    auto readList = [&] {
        CMemStream stream(written.Bytes());
        CConfigInterpreterList read;
        read.LoadFromStream(&stream);
    };
    const double ownRead = Time(readList);
    std::vector<std::wstring> wanted;
    for (int n = 0; n < 1024; ++n)
        wanted.push_back(FileTypeOf((n * 37) % kInterpreters, n % 3));
    volatile size_t found = 0;
    const double ownFind = Time([&] {
        for (int n = 0; n < kHandlerLookups; ++n)
            found = found + (list.FindHandlerForFileType(wanted[static_cast<size_t>(n) & 1023]) ? 1 : 0);
    });

    std::vector<BareInterpreter> bare = BareCopies(list);
    const std::string bareBytes = BareWrite(bare);
    const double bareWrite = Time([&] { volatile size_t n = BareWrite(bare).size(); (void)n; });
    const double bareRead = Time([&] { volatile size_t n = BareRead(bareBytes).size(); (void)n; });
    const double bareFind = Time([&] {
        for (int n = 0; n < kHandlerLookups; ++n)
            found = found + (BareFindHandler(bare, wanted[static_cast<size_t>(n) & 1023]) ? 1 : 0);
    });

    // The read's ratio from several runs, each the best of its rounds: one run
    // alone moves with the machine.
    std::vector<double> readRatios;
    for (int run = 0; run < kReadRatioRuns; ++run)
        readRatios.push_back(Time(readList) /
                             Time([&] { volatile size_t n = BareRead(bareBytes).size(); (void)n; }));
    std::sort(readRatios.begin(), readRatios.end());

    PrintRow("write the list's stream", ownWrite, bareWrite, "tinyxml2");
    PrintRow("read the list's stream", ownRead, bareRead, "tinyxml2");
    std::printf("  read the list's stream, ratio over %d runs: min %.2f, median %.2f, max %.2f (target %.2f)\n",
                kReadRatioRuns, readRatios.front(), readRatios[readRatios.size() / 2], readRatios.back(),
                kReadRatioTarget);
    PrintRow("100,000 handler lookups", ownFind, bareFind, "bare vector");
    std::printf("\nTargets: the list within 1.5 x bare tinyxml2 and a bare vector.\n");
}

// ---- the main configuration

const int kHistoryEntries = 200;
// A load of a few milliseconds needs more rounds than five to see past the machine's noise.
const int kSmallWorkRounds = 40;
const int kStoredInterpreters = 60;

// What a host's config_v9.xml holds after a while: the defaults as upgraded and
// saved, a stored interpreter list and a search history.
boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> RealisticMainConfiguration()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
    VARNEL::LoadMainDefaultConfiguration(&store);
    CConfigInterpreterList all;
    FillInterpreters(all);
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> stored;
    VARNEL::CreateBlankConfigInterpreterList(&stored);
    for (int n = 0; n < kStoredInterpreters; ++n)
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
        all.GetAt(n, &entry);
        stored->Add(entry);
    }
    VARNEL::SaveConfigInterpreterList(store, stored, true);
    for (int n = 0; n < kHistoryEntries; ++n)
    {
        store->SetString(L"History", L"Search" + std::to_wstring(n),
                         L"*.doc;*.txt report " + std::to_wstring(n) + L" \u00e4\u00f6");
        store->SetString(L"History", L"Folder" + std::to_wstring(n),
                         L"C:\\Users\\Someone\\Documents\\Project " + std::to_wstring(n));
    }
    return store;
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

void BenchMainConfiguration()
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"varnel-bench-main-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\config_v9.xml";
    long saved = RealisticMainConfiguration()->SaveAs(path);
    const std::string bytes = ReadFileBytes(path);
    std::printf("\nMain configuration: config_v9.xml of %zu bytes (%d stored interpreters, %d history items)\n",
                bytes.size(), kStoredInterpreters, 2 * kHistoryEntries);

    long loaded = saved;
    const double own = Time([&] {
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
        loaded = std::min(loaded, VARNEL::LoadMainConfigurationPath(folder, &store));
    }, {}, kSmallWorkRounds);
    volatile size_t seen = 0;
    const double bare = Time([&] {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        const std::string text = ReadFileBytes(path);
        if (document.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS && document.RootElement())
            seen = seen + WalkTinyXml(document.RootElement());
    }, {}, kSmallWorkRounds);
    if (loaded < 0)
        std::printf("  the load failed: 0x%08lx\n", static_cast<unsigned long>(loaded));
    PrintRow("LoadMainConfiguration", own, bare, "read + tinyxml2");
    std::printf("\nTarget: the whole load within 2 x reading and parsing the file bare.\n");
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
}

} // namespace

int main()
{
    CDataMgr source;
    FillDocument(source);
    const std::string xml = source.GetXmlUtf8();
    std::printf("Document: %d sections x %d items, %zu bytes of UTF-8 XML\n\n", kSections, kItemsPerSection,
                xml.size());

    // Lookup keys drawn once, shared by every contender.
    std::mt19937 random(11);
    std::vector<std::pair<std::wstring, std::wstring> > keys;
    keys.reserve(1024);
    for (int k = 0; k < 1024; ++k)
        keys.emplace_back(SectionName(static_cast<int>(random() % kSections)),
                          KeyName(static_cast<int>(random() % kItemsPerSection / 3 * 3)));

    Figures store;
    const size_t before = HeapBytesInUse();
    CDataMgr loaded;
    loaded.LoadFromXmlUtf8(xml);
    const size_t held = HeapBytesInUse() - before;
    store.load = Time([&] {
        CDataMgr target;
        target.LoadFromXmlUtf8(xml);
    });
    store.write = Time([&] { volatile size_t n = loaded.GetXmlUtf8().size(); (void)n; });

    wchar_t temp[MAX_PATH + 1] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"varnel-bench.xml";
    long fileResult = S_OK;
    store.fileRoundTrip = Time([&] {
        fileResult = std::min(fileResult, loaded.SaveAs(path));
        CDataMgr reread;
        fileResult = std::min(fileResult, reread.LoadFromFile(path));
    });
    DeleteFileW(path.c_str());

    volatile __int64 sink = 0;
    store.lookups = Time([&] {
        for (int n = 0; n < kLookups; ++n)
        {
            const std::pair<std::wstring, std::wstring>& key = keys[static_cast<size_t>(n) & 1023];
            sink = sink + loaded.GetInt64(key.first, key.second, 0);
        }
    });

    // Bare tinyxml2: parse and walk; print the same tree.
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    parsed.Parse(xml.c_str(), xml.size());
    double tinyLoad = Time([&] {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.Parse(xml.c_str(), xml.size());
        volatile size_t n = WalkTinyXml(document.RootElement());
        (void)n;
    });
    double tinyWrite = Time([&] {
        tinyxml2::XMLPrinter printer(nullptr, true);
        parsed.Print(&printer);
        volatile int n = printer.CStrSize();
        (void)n;
    });

    // A bare two-level hash map holding the same numbers.
    std::unordered_map<std::wstring, std::unordered_map<std::wstring, __int64> > bare;
    for (int s = 0; s < kSections; ++s)
        for (int i = 0; i < kItemsPerSection; i += 3)
            bare[SectionName(s)][KeyName(i)] = loaded.GetInt64(SectionName(s), KeyName(i), 0);
    double bareLookups = Time([&] {
        for (int n = 0; n < kLookups; ++n)
        {
            const std::pair<std::wstring, std::wstring>& key = keys[static_cast<size_t>(n) & 1023];
            auto section = bare.find(key.first);
            if (section != bare.end())
            {
                auto item = section->second.find(key.second);
                if (item != section->second.end())
                    sink = sink + item->second;
            }
        }
    });

    // boost::property_tree: read_xml, and get of the same values.
    namespace pt = boost::property_tree;
    double treeLoad = Time([&] {
        std::istringstream in(xml);
        pt::ptree tree;
        pt::read_xml(in, tree, pt::xml_parser::no_comments);
    });
    pt::ptree tree;
    {
        std::istringstream in(xml);
        pt::read_xml(in, tree, pt::xml_parser::no_comments);
    }
    std::vector<std::pair<std::string, std::string> > narrowKeys;
    for (const auto& key : keys)
        narrowKeys.emplace_back(std::string(key.first.begin(), key.first.end()),
                                std::string(key.second.begin(), key.second.end()) + ".<xmlattr>.n");
    double treeWrite = Time([&] {
        std::ostringstream out;
        pt::write_xml(out, tree);
    });
    double treeLookups = 1000.0 * Time([&] {
        const pt::ptree& root = tree.get_child("cfg");
        for (int n = 0; n < kTreeLookups; ++n)
        {
            const std::pair<std::string, std::string>& key = narrowKeys[static_cast<size_t>(n) & 1023];
            for (const auto& child : root)
            {
                if (child.first == "section" && child.second.get<std::string>("<xmlattr>.name", "") == key.first)
                {
                    sink = sink + static_cast<__int64>(child.second.get<std::string>(key.second, "").size());
                    break;
                }
            }
        }
    });

    std::printf("Best of %d rounds:\n", kRounds);
    PrintRow("load from UTF-8 XML", store.load, tinyLoad, "tinyxml2");
    PrintRow("", store.load, treeLoad, "property_tree");
    PrintRow("write XML", store.write, tinyWrite, "tinyxml2");
    PrintRow("", store.write, treeWrite, "property_tree");
    PrintRow("1,000,000 typed lookups", store.lookups, bareLookups, "hash map");
    PrintRow("", store.lookups, treeLookups, "property_tree");
    if (fileResult >= 0)
        std::printf("  %-28s store %9.2f ms\n", "save and load through a file", store.fileRoundTrip);
    else
        std::printf("  %-28s failed: 0x%08lx\n", "save and load through a file", static_cast<unsigned long>(fileResult));
    std::printf("\nLoaded document: %zu heap bytes held, %.2f x the file size\n", held,
                static_cast<double>(held) / static_cast<double>(xml.size()));
    std::printf("(property_tree lookups: %d timed, scaled to 1,000,000)\n", kTreeLookups);
    std::printf("\nTargets: load <= 1.5 x tinyxml2, write <= 1.5 x tinyxml2, lookups <= 2 x hash map,\n"
                "ahead of property_tree on all three, memory < 4 x file size.\n");
    BenchInterpreters();
    BenchMainConfiguration();
    return 0;
}
