// Times the configuration store on one generated document of about 1 MB against
// bare tinyxml2 and boost::property_tree doing the same work.

#include "common/DataMgr.h"

#include "BenchTiming.h"

#include <windows.h>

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
// percent of the lookups, scaled up, keeps the run short.
const int kTreeLookups = kLookups / 1000;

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

// Numbers, texts and byte items in turn.
void FillDocument(CDataMgr& store)
{
    std::mt19937 random(7);
    for (int s = 0; s < kSections; ++s)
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

struct Figures
{
    double load = 0, write = 0, fileRoundTrip = 0, lookups = 0;
};

void PrintRow(const char* what, double store, double other, const char* otherName)
{
    std::printf("  %-28s store %9.2f ms   %-14s %9.2f ms   ratio %5.2f\n", what, store, otherName, other,
                other > 0 ? store / other : 0.0);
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
    return 0;
}
