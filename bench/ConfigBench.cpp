// Times the configuration store on one generated document of about 1 MB against
// bare tinyxml2 and boost::property_tree doing the same work, and the stream of
// an interpreter list against the same compact XML texts built with tinyxml2, and
// the main configuration's whole load against reading and parsing its file bare.

#include "Varnel/ConfigInterpreter.h"
#include "Varnel/ConfigInterpreterList.h"
#include "Varnel/MultipleDataMgr.h"
#include "Varnel.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBCritSec.h"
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

const int kSections = 560;
const int kItemsPerSection = 30;
const int kLookups = 1000000;
// property_tree finds a section by walking the root's children: a tenth of a
// percent of the lookups keeps the run short.
const int kTreeLookups = kLookups / 1000;
// Documents of about 10 KB, 100 KB, 1 MB and 10 MB.
const int kLoadSections[] = {6, 56, kSections, 10 * kSections};
// The store's own rows: cheap enough for more rounds than five.
const int kStoreRounds = 9;

// Bytes in use on the C runtime's heap, where every module's operator new allocates.
size_t HeapBytesInUse()
{
    _HEAPINFO entry = {};
    size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
    {
        if (entry._useflag == _USEDENTRY)
            used += entry._size;
    }
    return used;
}


std::wstring SectionName(int s)
{
    return L"Section" + std::to_wstring(s);
}

std::wstring KeyName(int i)
{
    return L"Key" + std::to_wstring(i);
}

// Numbers, texts and byte items in turn, about 1,800 bytes of XML a section.
void FillDocument(CDataMgr& store, int sections = kSections)
{
    std::mt19937 random(7);
    for (int s = 0; s < sections; ++s)
    {
        for (int i = 0; i < kItemsPerSection; ++i)
        {
            switch (i % 3)
            {
            case 0:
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
    size_t seen = 0;
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        seen += std::strlen(child->Name());
        for (const tinyxml2::XMLAttribute* a = child->FirstAttribute(); a != nullptr; a = a->Next())
            seen += std::strlen(a->Value());
        if (const char* text = child->GetText())
            seen += std::strlen(text);
        seen += WalkTinyXml(child);
    }
    return seen;
}

// ---- interpreter lists

const int kInterpreters = 500;
const int kHandlerLookups = 100000;

// One interpreter as a bare implementation would hold it.
struct BareInterpreter
{
    std::wstring fields[CConfigInterpreter::FieldCount];
    std::vector<std::wstring> types;
};

const std::pair<CConfigInterpreter::Field, const char*> kCompactKeys[] = {
    {CConfigInterpreter::DisplayName, "dn"}, {CConfigInterpreter::UniqueName, "un"},
    {CConfigInterpreter::ProgId, "pi"},      {CConfigInterpreter::InterpreterType, "it"},
    {CConfigInterpreter::FileTypes, "ft"},   {CConfigInterpreter::FilePaths, "fp"},
    {CConfigInterpreter::NonRegLibrary, "nrl"}, {CConfigInterpreter::Active, "a"},
    {CConfigInterpreter::SafeMode, "sm"},    {CConfigInterpreter::UseFilter, "isf"},
    {CConfigInterpreter::BinarySearch, "sb"}, {CConfigInterpreter::Expensive, "ex"},
};

std::wstring FileTypeOf(int n, int which)
{
    return L"t" + std::to_wstring(n) + static_cast<wchar_t>(L'a' + which);
}

void FillInterpreters(CConfigInterpreterList& list)
{
    for (int n = 0; n < kInterpreters; ++n)
    {
        boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
        entry->SetDisplayName(L"Interpreter " + std::to_wstring(kInterpreters - n) + L" & <friends>");
        entry->SetUniqueName(L"{6E2F8A14-93B1-4C55-8D07-2A4B9C1E" + std::to_wstring(1000 + n) + L"}");
        entry->SetProgId(L"Quenbrook.Reader." + std::to_wstring(n));
        entry->SetInterpreterType(n % 7 == 0 ? L"textconverter defaultinterpreter" : L"textconverter");
        entry->SetFileTypes(FileTypeOf(n, 0) + L"," + FileTypeOf(n, 1) + L"," + FileTypeOf(n, 2));
        entry->SetFilePaths(L"C:\\Program Files\\Quenbrook\\plugins\\reader" + std::to_wstring(n) + L".dll");
        entry->SetNonRegLibrary(L"reader" + std::to_wstring(n) + L".dll");
        entry->SetSetup(n % 2 == 0 ? L"mode=fast\r\nlimit=100" : L"");
        entry->SetActive(n % 3 != 0);
        entry->SetSafeMode(false);
        entry->SetUseIFilter(n % 5 == 0);
        entry->SetSearchBinary(true);
        entry->SetExpensive(false);
        list.Add(entry);
    }
}

std::vector<BareInterpreter> BareCopies(CConfigInterpreterList& list)
{
    std::vector<BareInterpreter> bare;
    CMemStream stream;
    list.SaveToStream(&stream);
    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    CConfigInterpreterList copy;
    copy.LoadFromStream(&stream);
    for (int i = 0; i < copy.GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
        copy.GetAt(i, &entry);
        const CConfigInterpreter& own = dynamic_cast<const CConfigInterpreter&>(*entry);
        BareInterpreter item;
        for (int f = 0; f < CConfigInterpreter::FieldCount; ++f)
            item.fields[f] = own.Text(static_cast<CConfigInterpreter::Field>(f));
        bare.push_back(item);
    }
    return bare;
}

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
    const UINT32 count = static_cast<UINT32>(items.size());
    out.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const BareInterpreter& item : items)
    {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = document.NewElement("ic");
        document.InsertEndChild(root);
        for (const auto& key : kCompactKeys)
            root->InsertNewChildElement(key.second)->SetAttribute("v", ToUtf8(item.fields[key.first]).c_str());
        if (!item.fields[CConfigInterpreter::Setup].empty())
            root->InsertNewChildElement("su")->SetText(ToUtf8(item.fields[CConfigInterpreter::Setup]).c_str());
        tinyxml2::XMLPrinter printer(nullptr, true);
        document.Print(&printer);
        AppendSized(out, printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    }
    return out;
}

std::vector<BareInterpreter> BareRead(const std::string& bytes)
{
    std::vector<BareInterpreter> items;
    UINT32 count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    size_t at = sizeof count;
    for (UINT32 n = 0; n < count; ++n)
    {
        UINT32 size = 0;
        std::memcpy(&size, bytes.data() + at, sizeof size);
        at += sizeof size;
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.Parse(bytes.data() + at, size);
        at += size;
        BareInterpreter item;
        const tinyxml2::XMLElement* root = document.FirstChildElement("ic");
        for (const auto& key : kCompactKeys)
        {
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

const BareInterpreter* BareFindHandler(std::vector<BareInterpreter>& items, const std::wstring& type)
{
    for (BareInterpreter& item : items)
    {
        if (item.types.empty())
            Split(item.fields[CConfigInterpreter::FileTypes], L",", &item.types);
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
    std::printf("\nInterpreter list: %d entries, a stream of %zu bytes; median of %d rounds side by side:\n\n",
                kInterpreters, written.Bytes().size(), kRounds);

    std::vector<std::wstring> wanted;
    for (int n = 0; n < 1024; ++n)
        wanted.push_back(FileTypeOf((n * 37) % kInterpreters, n % 3));
    std::vector<BareInterpreter> bare = BareCopies(list);
    const std::string bareBytes = BareWrite(bare);
    volatile size_t found = 0;

    bench::Header("list", "bare");
    bench::Row("write the list's stream", bench::Compare([&] {
        CMemStream stream;
        list.SaveToStream(&stream);
    }, [&] { found = found + BareWrite(bare).size(); }), 1.5, "tinyxml2");
    bench::Row("read the list's stream", bench::Compare([&] {
        CMemStream stream(written.Bytes());
        CConfigInterpreterList read;
        read.LoadFromStream(&stream);
    }, [&] { found = found + BareRead(bareBytes).size(); }), 1.25, "tinyxml2");
    bench::Row("100,000 handler lookups", bench::Compare([&] {
        for (int n = 0; n < kHandlerLookups; ++n)
            found = found + (list.FindHandlerForFileType(wanted[static_cast<size_t>(n) & 1023]) ? 1 : 0);
    }, [&] {
        for (int n = 0; n < kHandlerLookups; ++n)
            found = found + (BareFindHandler(bare, wanted[static_cast<size_t>(n) & 1023]) ? 1 : 0);
    }), 1.5, "bare vector");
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

// Reads the file and parses and walks it with bare tinyxml2.
void BareReadAndParse(const std::wstring& path)
{
    static volatile size_t seen = 0;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const std::string text = ReadFileBytes(path);
    if (document.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS && document.RootElement())
        seen = seen + WalkTinyXml(document.RootElement());
}

// A durable write as the store's save makes it, bare: a temporary file
// flushed and moved over the target with write-through.
void BareDurableWrite(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temp = path + L".bare.tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void BenchMainConfiguration()
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"varnel-bench-main-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring realistic = base + L"-realistic";
    const std::wstring defaults = base + L"-defaults";
    CreateDirectoryW(realistic.c_str(), nullptr);
    CreateDirectoryW(defaults.c_str(), nullptr);
    const std::wstring realisticPath = realistic + L"\\config_v9.xml";
    const std::wstring defaultsPath = defaults + L"\\config_v9.xml";
    long result = RealisticMainConfiguration()->SaveAs(realisticPath);

    long loaded = S_OK;
    auto load = [&](const std::wstring& folder) {
        return [&, folder] {
            boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
            loaded = std::min(loaded, VARNEL::LoadMainConfigurationPath(folder, &store));
        };
    };
    // The first start: the defaults written into an empty folder.
    auto emptyFolder = [&] { DeleteFileW(defaultsPath.c_str()); };
    load(defaults)();
    const std::string realisticBytes = ReadFileBytes(realisticPath);
    const std::string defaultsBytes = ReadFileBytes(defaultsPath);
    std::printf("\nMain configuration: config_v9.xml of %zu bytes (%d stored interpreters, %d history items), "
                "the defaults' of %zu bytes;\nmedian of %d rounds side by side:\n\n",
                realisticBytes.size(), kStoredInterpreters, 2 * kHistoryEntries, defaultsBytes.size(),
                kSmallWorkRounds);
    bench::Header("load", "bare");
    bench::Row("second start, 57 KB file",
               bench::Compare(load(realistic), [&] { BareReadAndParse(realisticPath); }, kSmallWorkRounds), 1.5,
               "read + tinyxml2");
    bench::Row("second start, defaults' file",
               bench::Compare(load(defaults), [&] { BareReadAndParse(defaultsPath); }, kSmallWorkRounds), 2.0,
               "read + tinyxml2");
    bench::Row("first start, defaults written",
               bench::Compare(load(defaults), [&] { BareDurableWrite(defaultsPath, defaultsBytes); },
                              kSmallWorkRounds, emptyFolder),
               1.3, "bare durable write");
    if (std::min(result, loaded) < 0)
        std::printf("  a load failed: 0x%08lx\n", static_cast<unsigned long>(std::min(result, loaded)));
    DeleteFileW(realisticPath.c_str());
    DeleteFileW(defaultsPath.c_str());
    RemoveDirectoryW(realistic.c_str());
    RemoveDirectoryW(defaults.c_str());
}


std::string DocumentOf(int sections)
{
    CDataMgr source;
    FillDocument(source, sections);
    return source.GetXmlUtf8();
}

void ParseAndWalk(const std::string& xml)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.Parse(xml.c_str(), xml.size());
    volatile size_t n = WalkTinyXml(document.RootElement());
    (void)n;
}

// Loads at every size; the time per byte should not grow with the size.
void BenchLoads()
{
    std::printf("Loads from UTF-8 XML against tinyxml2's parse and walk; median of %d rounds side by side:\n\n",
                kStoreRounds);
    bench::Header("store", "bare");
    double firstStore = 0, firstBare = 0, lastStore = 0, lastBare = 0;
    for (int sections : kLoadSections)
    {
        const std::string xml = DocumentOf(sections);
        bench::Ratio ratio = bench::Compare([&] {
            CDataMgr target;
            target.LoadFromXmlUtf8(xml);
        }, [&] { ParseAndWalk(xml); }, kStoreRounds);
        char what[64];
        std::snprintf(what, sizeof what, "load from UTF-8 XML, %zu bytes", xml.size());
        bench::Row(what, ratio, 1.15, "tinyxml2");
        lastStore = ratio.library * 1e6 / static_cast<double>(xml.size());
        lastBare = ratio.floor * 1e6 / static_cast<double>(xml.size());
        if (firstStore == 0)
        {
            firstStore = lastStore;
            firstBare = lastBare;
        }
    }
    std::printf("\nTime per byte, smallest to largest document: store %.1f to %.1f ns (%+.0f%%), "
                "tinyxml2 %.1f to %.1f ns (%+.0f%%)\n\n",
                firstStore, lastStore, (lastStore / firstStore - 1) * 100, firstBare, lastBare,
                (lastBare / firstBare - 1) * 100);
}

// What a store's lookup pays for its lock, beside a bare critical section.
void PrintLockPair()
{
    const int pairs = 1000000;
    CQBCritSec lock;
    CRITICAL_SECTION bare;
    InitializeCriticalSectionAndSpinCount(&bare, 0);
    bench::Ratio ratio = bench::Compare([&] {
        for (int n = 0; n < pairs; ++n)
        {
            lock.Enter();
            lock.Leave();
        }
    }, [&] {
        for (int n = 0; n < pairs; ++n)
        {
            EnterCriticalSection(&bare);
            LeaveCriticalSection(&bare);
        }
    }, kStoreRounds);
    DeleteCriticalSection(&bare);
    std::printf("\nEnter and leave: the owner-tracking lock %.1f ns, a bare critical section %.1f ns\n",
                ratio.library * 1e6 / pairs, ratio.floor * 1e6 / pairs);
}

// ---- multi-part lookups

const int kMultiSections = 100;
const int kMultiItemsPerSection = 10;
const int kMultiLookups = 300000;
const int kMultiRounds = 9;
const double kMultiTarget = 1.5;

// The same sections and items, spread evenly over parts stores.
boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> MultiPartDocument(int parts)
{
    boost::shared_ptr<CMultipleDataMgr> multi = boost::make_shared<CMultipleDataMgr>();
    std::vector<std::vector<std::wstring> > sections(static_cast<size_t>(parts));
    for (int s = 0; s < kMultiSections; ++s)
        sections[static_cast<size_t>(s % parts)].push_back(SectionName(s));
    for (const std::vector<std::wstring>& served : sections)
        multi->AddConfig(served, boost::make_shared<CDataMgr>());
    return multi;
}

void FillNumbers(INTERNAL_IFC::IConfigDataMgr& document)
{
    for (int s = 0; s < kMultiSections; ++s)
        for (int i = 0; i < kMultiItemsPerSection; ++i)
            document.SetInt64(SectionName(s), KeyName(i), s * 1000 + i);
}

// Typed lookups through the interface, as a host makes them: the same keys on a
// single store and on a multi-part configuration of 1, 10 and 100 parts.
void BenchMultiPart()
{
    std::mt19937 random(13);
    std::vector<std::pair<std::wstring, std::wstring> > keys;
    for (int k = 0; k < 1024; ++k)
        keys.emplace_back(SectionName(static_cast<int>(random() % kMultiSections)),
                          KeyName(static_cast<int>(random() % kMultiItemsPerSection)));
    volatile __int64 sink = 0;
    const auto lookups = [&](INTERNAL_IFC::IConfigDataMgr& document) {
        for (int n = 0; n < kMultiLookups; ++n)
        {
            const std::pair<std::wstring, std::wstring>& key = keys[static_cast<size_t>(n) & 1023];
            sink = sink + document.GetInt64(key.first, key.second, 0);
        }
    };
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> single = boost::make_shared<CDataMgr>();
    FillNumbers(*single);
    std::printf("\nMulti-part lookups: %d sections x %d numbers, %d lookups a run, %d rounds side by side:\n\n",
                kMultiSections, kMultiItemsPerSection, kMultiLookups, kMultiRounds);
    bench::Header("multi-part", "single store");
    for (int parts : {1, 10, 100})
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> multi = MultiPartDocument(parts);
        FillNumbers(*multi);
        char what[32];
        std::snprintf(what, sizeof what, "lookups over %d part%s", parts, parts == 1 ? "" : "s");
        bench::Row(what, bench::Compare([&] { lookups(*multi); }, [&] { lookups(*single); }, kMultiRounds),
                   kMultiTarget, "single store");
    }
}

// Every group runs, or those named on the command line: loads, store, lists, main.
bool Wanted(int argc, char** argv, const char* group)
{
    if (argc < 2)
        return true;
    for (int n = 1; n < argc; ++n)
        if (std::strcmp(argv[n], group) == 0)
            return true;
    return false;
}

void BenchStore()
{

    const std::string xml = DocumentOf(kSections);
    std::printf("Document: %d sections x %d items, %zu bytes of UTF-8 XML; median of %d rounds side by side:\n\n",
                kSections, kItemsPerSection, xml.size(), kStoreRounds);

    // Lookup keys drawn once, shared by every contender.
    std::mt19937 random(11);
    std::vector<std::pair<std::wstring, std::wstring> > keys;
    keys.reserve(1024);
    for (int k = 0; k < 1024; ++k)
        keys.emplace_back(SectionName(static_cast<int>(random() % kSections)),
                          KeyName(static_cast<int>(random() % kItemsPerSection / 3 * 3)));

    const size_t before = HeapBytesInUse();
    CDataMgr loaded;
    loaded.LoadFromXmlUtf8(xml);
    const size_t held = HeapBytesInUse() - before;

    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    parsed.Parse(xml.c_str(), xml.size());

    // A bare two-level hash map holding the same numbers.
    std::unordered_map<std::wstring, std::unordered_map<std::wstring, __int64> > bare;
    for (int s = 0; s < kSections; ++s)
        for (int i = 0; i < kItemsPerSection; i += 3)
            bare[SectionName(s)][KeyName(i)] = loaded.GetInt64(SectionName(s), KeyName(i), 0);

    namespace pt = boost::property_tree;
    pt::ptree tree;
    {
        std::istringstream in(xml);
        pt::read_xml(in, tree, pt::xml_parser::no_comments);
    }
    std::vector<std::pair<std::string, std::string> > narrowKeys;
    for (const auto& key : keys)
        narrowKeys.emplace_back(std::string(key.first.begin(), key.first.end()),
                                std::string(key.second.begin(), key.second.end()) + ".<xmlattr>.n");

    volatile __int64 sink = 0;
    auto storeLookups = [&](int count) {
        for (int n = 0; n < count; ++n)
        {
            const std::pair<std::wstring, std::wstring>& key = keys[static_cast<size_t>(n) & 1023];
            sink = sink + loaded.GetInt64(key.first, key.second, 0);
        }
    };
    auto loadStore = [&] {
        CDataMgr target;
        target.LoadFromXmlUtf8(xml);
    };
    auto writeStore = [&] { volatile size_t n = loaded.GetXmlUtf8().size(); (void)n; };

    bench::Header("store", "bare");
    bench::Row("load from UTF-8 XML", bench::Compare(loadStore, [&] {
        std::istringstream in(xml);
        pt::ptree read;
        pt::read_xml(in, read, pt::xml_parser::no_comments);
    }), 1.0, "property_tree");
    bench::Row("write XML", bench::Compare(writeStore, [&] {
        tinyxml2::XMLPrinter printer(nullptr, true);
        parsed.Print(&printer);
        volatile int n = printer.CStrSize();
        (void)n;
    }, kStoreRounds), 1.5, "tinyxml2");
    bench::Row("write XML", bench::Compare(writeStore, [&] {
        std::ostringstream out;
        pt::write_xml(out, tree);
    }), 1.0, "property_tree");
    bench::Row("1,000,000 typed lookups", bench::Compare([&] { storeLookups(kLookups); }, [&] {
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
    }, kStoreRounds), 1.25, "hash map");
    bench::Row("1,000 typed lookups", bench::Compare([&] { storeLookups(kTreeLookups); }, [&] {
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
    }), 1.0, "property_tree");
    bench::Row("heap held by the loaded document", bench::Fixed(held / 1e6, xml.size() / 1e6), 4.0, "file size",
               "MB");

    PrintLockPair();

    wchar_t temp[MAX_PATH + 1] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"varnel-bench.xml";
    long fileResult = S_OK;
    double fileRoundTrip = Time([&] {
        fileResult = std::min(fileResult, loaded.SaveAs(path));
        CDataMgr reread;
        fileResult = std::min(fileResult, reread.LoadFromFile(path));
    });
    DeleteFileW(path.c_str());
    if (fileResult >= 0)
        std::printf("\nSave and load through a file: %.2f ms (best of %d)\n", fileRoundTrip, kRounds);
    else
        std::printf("\nSave and load through a file failed: 0x%08lx\n", static_cast<unsigned long>(fileResult));

}

} // namespace

int main(int argc, char** argv)
{
    if (Wanted(argc, argv, "loads"))
        BenchLoads();
    if (Wanted(argc, argv, "store"))
        BenchStore();
    if (Wanted(argc, argv, "lists"))
        BenchInterpreters();
    if (Wanted(argc, argv, "main"))
        BenchMainConfiguration();
    if (Wanted(argc, argv, "multi"))
        BenchMultiPart();
    return bench::Result();
}
