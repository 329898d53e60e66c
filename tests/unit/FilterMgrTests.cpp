/*
 * Checks CFilterMgr against file type registrations that a fixture writes for each test. A type
 * leads to a handler id, either directly or through its ProgID's class, and the handler's key
 * leads to the id of a filter class. The first group of tests reads ids, names and type lists from
 * these keys. The second group also registers filter classes in-process and has TestFilter create
 * them through the extension library, which needs COM on the calling thread. Output strings start
 * with a marker text, so a test can tell a call that wrote nothing from one that wrote a result.
 */
#include "Varnel/FilterMgr.h"

#include "ClassesRootFixture.h"
#include "TestFilterClass.h"
#include "TestSupport.h"
#include "common/LibraryMgr.h"
#include "Varnel/Startup.h"
#include "VARNEL/Filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

using testsupport::ClassesKey;
using testsupport::CClassesRootFixture;

// Appended straight to a handler's CLSID path, hence the leading backslash. The default value of
// this subkey holds the filter's class id.
const wchar_t kIFilterKey[] = L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
// Handlers and filter classes of the fixture.
const wchar_t kHandlerOne[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5B91}";
const wchar_t kHandlerTwo[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5B92}";
const wchar_t kHandlerUnreadable[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5B93}";
// Its filter value is a number, while its own name is 99 characters long, so the filter and the
// name lookups of vftnumber test different things.
const wchar_t kHandlerNumber[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5B94}";
const wchar_t kHandlerLongName[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5B95}";
const wchar_t kDocumentClass[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5BA1}";
const wchar_t kPlainClass[] = L"{4B1D6E20-3A55-4C8E-9F01-7E2A6C3D5BA2}";
const wchar_t kFilterOne[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A611}";
const wchar_t kFilterTwo[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A612}";
const wchar_t kFilterText[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A613}";
const wchar_t kLinkHandler[] = L"{00021401-0000-0000-C000-000000000046}";
const wchar_t kNullHandlerCapitals[] = L"{5E941D80-BF96-11CD-B579-08002B30BFEB}";
// A filter behind this handler counts only while text filters are not excluded.
const wchar_t kTextHandler[] = L"{eec97550-47a9-11cf-b952-00aa0051fe20}";

std::wstring Clsid(const std::wstring& id)
{
    return L"CLSID\\" + id;
}

// The key exists but has no default value, which differs from Value(path, L""), where an empty
// text is stored.
ClassesKey Key(const std::wstring& path)
{
    return {path, ClassesKey::NoValue, L""};
}

ClassesKey Value(const std::wstring& path, const std::wstring& text)
{
    return {path, ClassesKey::Text, text};
}

// Adds the dot itself, so callers pass the bare type: "vftown" becomes
// ".vftown\PersistentHandler". An empty type gives the key "." alone.
ClassesKey Handler(const std::wstring& type, const std::wstring& handler)
{
    return Value(L"." + type + L"\\PersistentHandler", handler);
}

ClassesKey Filter(const std::wstring& handler, const std::wstring& filter)
{
    return Value(Clsid(handler) + kIFilterKey, filter);
}

// Every path the lookup can take, each type named vftN so the tests can find them.
std::vector<ClassesKey> RegistrationKeys()
{
    // Several types share kHandlerOne, whose filter is listed once, so their results differ only
    // by the route to the handler. Changing that one entry changes the expected results of all of
    // them.
    return {
        // own handler, with a name
        Handler(L"vftown", kHandlerOne), Filter(kHandlerOne, kFilterOne), Value(Clsid(kHandlerOne), L"Handler one"),
        // through the ProgID's class
        Value(L".vftprogid", L"VarnelTest.Document"), Value(L"VarnelTest.Document\\CLSID", kDocumentClass),
        Value(Clsid(kDocumentClass) + L"\\PersistentHandler", kHandlerTwo), Filter(kHandlerTwo, kFilterTwo),
        // a ProgID without a class, a class without a handler, a ProgID that is not there
        Value(L".vftnoclass", L"VarnelTest.NoClass"), Key(L"VarnelTest.NoClass"),
        Value(L".vftplain", L"VarnelTest.Plain"), Value(L"VarnelTest.Plain\\CLSID", kPlainClass), Key(Clsid(kPlainClass)),
        Value(L".vftmissingprogid", L"VarnelTest.Missing"),
        // an empty ProgID names no key
        Value(L".vftemptyprogid", L""),
        // rejected handlers, even with a filter registered, and in capitals
        Handler(L"vftlink", kLinkHandler), Filter(kLinkHandler, kFilterOne),
        Handler(L"vftnull", kNullHandlerCapitals), Filter(kNullHandlerCapitals, kFilterOne),
        // a text filter
        Handler(L"vfttext", kTextHandler), Filter(kTextHandler, kFilterText),
        // never looked up, in any case
        Handler(L"AcrobatSecuritySettings", kHandlerOne),
        // a registration without a readable value, and one of another type
        Handler(L"vftunreadable", kHandlerUnreadable), Key(Clsid(kHandlerUnreadable) + kIFilterKey),
        Handler(L"vftnumber", kHandlerNumber),
        {Clsid(kHandlerNumber) + kIFilterKey, ClassesKey::Number, L""},
        // a handler without a registered filter, an expandable handler text
        Handler(L"vftnofilter", kHandlerLongName), Value(Clsid(kHandlerLongName), std::wstring(100, L'n')),
        {L".vftexpand\\PersistentHandler", ClassesKey::ExpandText, kHandlerOne},
        // a handler text of 100 characters and one of 99
        Handler(L"vftlong", std::wstring(100, L'h')), Handler(L"vftlongest", std::wstring(99, L'h')),
        // an empty handler, a type without anything, a type key holding a comma
        Handler(L"vftemptyhandler", L""), Key(L".vftbare"), Handler(L"vft,comma", kHandlerOne),
        // a name of 99 characters
        Value(Clsid(kHandlerNumber), std::wstring(99, L'n')),
        // "." alone and names without a dot are no file types
        Handler(L"", kHandlerOne), Value(L"vftnodot\\PersistentHandler", kHandlerOne),
    };
}

// Members are built in declaration order, so m_filters exists before the fixture writes its keys.
// The tests therefore rely on CFilterMgr reading the registrations when it is called, not when it
// is constructed.
class FilterRegistry : public ::testing::Test
{
protected:
    FilterRegistry() : m_fixture(RegistrationKeys()) {}
    // A fatal failure in SetUp skips the test body, so no case runs against keys that were not
    // written.
    void SetUp() override { ASSERT_TRUE(m_fixture.Written()); }

    CFilterMgr m_filters;

private:
    CClassesRootFixture m_fixture;
};

// Put into an output string before a call. Finding it there afterwards means the call left the
// string alone, which an empty start value could not show.
const wchar_t kUntouched[] = L"(as passed)";

// The call returns S_OK whether or not a filter is found, so only the output tells the two apart.
// For example, vftprogid goes through VarnelTest.Document to kDocumentClass, then to kHandlerTwo,
// and ends at kFilterTwo. A filter value that cannot be read as text gives "-1". The overlong
// handler of vftlong is read as "-1" too, but no key has that name, so nothing is written.
TEST_F(FilterRegistry, FilterClassThroughEveryPath)
{
    struct Case
    {
        const wchar_t* type;
        bool excludeTextFilters;
        // A std::wstring, so that the comparison looks at the text and not at the addresses of the
        // constants.
        std::wstring expected;
    } cases[] = {
        {L"vftown", false, kFilterOne},
        {L"VFTOWN", true, kFilterOne},
        {L"vftprogid", true, kFilterTwo},
        {L"vftexpand", false, kFilterOne},
        {L"vftnoclass", false, kUntouched},
        {L"vftplain", false, kUntouched},
        {L"vftmissingprogid", false, kUntouched},
        {L"vftemptyprogid", false, kUntouched},
        {L"vftlink", false, kUntouched},
        {L"vftnull", false, kUntouched},
        {L"vfttext", false, kFilterText},
        {L"vfttext", true, kUntouched},
        {L"acrobatsecuritysettings", false, kUntouched},
        {L"AcrobatSecuritySettings", false, kUntouched},
        {L"vftunreadable", false, L"-1"},
        {L"vftnumber", false, L"-1"},
        {L"vftnofilter", false, kUntouched},
        {L"vftlong", false, kUntouched},
        {L"vftemptyhandler", false, kUntouched},
        {L"vftbare", false, kUntouched},
        {L"vftabsent", false, kUntouched},
        {L"", false, kUntouched},
        {L"vft,comma", false, kFilterOne},
    };
    for (const Case& c : cases)
    {
        // Narrows the name one character at a time, which keeps it readable because the type names
        // in the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.type, c.type + wcslen(c.type)) << " exclude "
                                        << c.excludeTextFilters);
        // Reset for every case; otherwise the result of one row could pass for the result of the
        // next.
        std::wstring clsid = kUntouched;
        EXPECT_EQ(S_OK, m_filters.GetFilterCLSID(c.type, &clsid, c.excludeTextFilters));
        EXPECT_EQ(c.expected, clsid);
    }
}

// Unlike the filter lookup, this one writes a text in every case below: the handler's name, the
// handler's id when no name can be read, or "<not found>" when there is no handler key. The limit
// shows in two rows: a name of 99 characters is returned whole, one of 100 gives way to the id.
TEST_F(FilterRegistry, HandlerNames)
{
    struct Case
    {
        const wchar_t* type;
        std::wstring expected;
    } cases[] = {
        {L"vftown", L"Handler one"},
        {L"vftprogid", kHandlerTwo},               // handler key without a default value
        {L"vftnofilter", kHandlerLongName},        // a name of 100 characters: the handler's id
        {L"vftlong", L"<not found>"},              // unreadable handler "-1" has no key
        {L"vftemptyhandler", L"<not found>"},
        {L"vftabsent", L"<not found>"},
        {L"vftnoclass", L"<not found>"},
        {L"vftnumber", std::wstring(99, L'n')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.type, c.type + wcslen(c.type)));
        std::wstring name = kUntouched;
        EXPECT_EQ(S_OK, m_filters.GetHandlerName(c.type, &name));
        EXPECT_EQ(c.expected, name);
    }
}

// Ignores case because the tests also pass names such as VFT0 and VFTZZ.
bool IsFixtureType(const std::wstring& type)
{
    return _wcsnicmp(type.c_str(), L"vft", 3) == 0;
}

// Keeps the order of the input, so the sorting done by GetFilteredTypes can still be checked on
// the result. Dropping other names makes the expected lists independent of whatever else is
// registered.
std::vector<std::wstring> FixtureTypes(const std::vector<std::wstring>& types)
{
    std::vector<std::wstring> found;
    std::copy_if(types.begin(), types.end(), std::back_inserter(found), &IsFixtureType);
    return found;
}

// Types passed in stay in the list even without a registration, as VFT0 and vftzz do, and the
// registered ones are merged among them. vftnumber and vftunreadable are listed because their "-1"
// counts as a filter. vft,comma is left out, although GetFilterCLSID finds its filter. Excluding
// text filters removes just vfttext, which takes the list from nine entries to eight.
TEST_F(FilterRegistry, FilteredTypesAreSortedAmongTheGivenOnes)
{
    struct Case
    {
        bool excludeTextFilters;
        std::vector<std::wstring> expected;
    } cases[] = {
        {false, {L"VFT0", L"vftexpand", L"vftnumber", L"vftown", L"vftprogid", L"vfttext", L"vftunreadable",
                 L"vftzz", L"VFTZZ"}},
        {true, {L"VFT0", L"vftexpand", L"vftnumber", L"vftown", L"vftprogid", L"vftunreadable", L"vftzz", L"VFTZZ"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.excludeTextFilters);
        // The vector is both input and output, so each case needs a fresh one; the second would
        // otherwise start with the results of the first.
        std::vector<std::wstring> types = {L"vftzz", L"VFT0", L"VFTZZ"};
        ASSERT_EQ(S_OK, m_filters.GetFilteredTypes(&types, c.excludeTextFilters));
        // Checks the whole list, not just the fixture's types. The order ignores case: by plain
        // character codes VFTZZ would come before vftexpand.
        EXPECT_TRUE(std::is_sorted(types.begin(), types.end(), [](const std::wstring& a, const std::wstring& b) {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }));
        std::vector<std::wstring> found = FixtureTypes(types);
        // Fatal on purpose, since the loop below indexes both lists with the same counter.
        ASSERT_EQ(c.expected.size(), found.size());
        // The two spellings of vftzz compare equal, so they keep no defined order.
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(0, _wcsicmp(c.expected[i].c_str(), found[i].c_str())) << i;
    }
}

// The list is filtered in place, without sorting or removing duplicates. Of six entries vftabsent
// and vftlink go, and both vftown entries stay where they were.
TEST_F(FilterRegistry, KeepFilteredTypesKeepsOrderAndTextFilters)
{
    std::vector<std::wstring> types = {L"vfttext", L"vftabsent", L"vftown", L"vftlink", L"vftprogid", L"vftown"};
    ASSERT_EQ(S_OK, m_filters.KeepFilteredTypes(types));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::wstring>{L"vfttext", L"vftown", L"vftprogid", L"vftown"}), types);
}

// The filter classes of the test, registered in-process only.
const CLSID kWorkingFilter = {0x7c0f2b44, 0x18d3, 0x4a6e, {0xb5, 0xc2, 0x90, 0xe1, 0xd4, 0xf3, 0xa6, 0x21}};
const CLSID kNotAFilter = {0x7c0f2b44, 0x18d3, 0x4a6e, {0xb5, 0xc2, 0x90, 0xe1, 0xd4, 0xf3, 0xa6, 0x22}};
// These texts spell the same ids as the two CLSID constants above. Change both forms together, or
// the lookup will lead to a class that is not registered.
const wchar_t kWorkingFilterText[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A621}";
const wchar_t kNotAFilterText[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A622}";
// Has no CLSID counterpart and is not registered, so the lookup finds an id but no object can be
// created from it.
const wchar_t kUnregisteredFilterText[] = L"{7C0F2B44-18D3-4A6E-B5C2-90E1D4F3A623}";

// Each type leads to a different outcome: a filter that works, an object that is no filter, a
// class that is not registered, and a filter value that cannot be read.
std::vector<ClassesKey> TestedFilterKeys()
{
    return {
        Handler(L"vftworks", kHandlerOne), Filter(kHandlerOne, kWorkingFilterText),
        Handler(L"vftnotfilter", kHandlerTwo), Filter(kHandlerTwo, kNotAFilterText),
        Handler(L"vftunregistered", kHandlerNumber), Filter(kHandlerNumber, kUnregisteredFilterText),
        Handler(L"vftunreadable", kHandlerUnreadable), Key(Clsid(kHandlerUnreadable) + kIFilterKey),
    };
}

// Through our own extension library, which lies beside the tests.
class FilterTest : public ::testing::Test
{
protected:
    FilterTest()
        : m_fixture(TestedFilterKeys()), m_working(kWorkingFilter, true), m_notAFilter(kNotAFilter, false)
    {
    }
    // Checks COM first because the filter registrations depend on it; the first failure reported
    // is then the cause and not a consequence.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_com.Result());
        ASSERT_TRUE(m_fixture.Written());
        ASSERT_EQ(S_OK, m_working.Result());
        ASSERT_EQ(S_OK, m_notAFilter.Result());
    }

    testsupport::CScopedTestLog m_log;
    // Declared ahead of the registered filters, so COM is running before they register and ends
    // only after they are gone.
    testsupport::CScopedCom m_com;
    CClassesRootFixture m_fixture;
    testsupport::CRegisteredTestFilter m_working;
    testsupport::CRegisteredTestFilter m_notAFilter;
};

// A filter that cannot be used is a result, not an error: the call returns S_OK and the verdict
// says Fail, whatever the reason.
TEST_F(FilterTest, VerdictOfEachRegistration)
{
    struct Case
    {
        const wchar_t* type;
        const wchar_t* verdict;
    } cases[] = {
        {L"vftworks", L"OK"},        {L"VFTWORKS", L"OK"},     {L"vftnotfilter", L"Fail"},
        {L"vftunregistered", L"Fail"}, {L"vftunreadable", L"Fail"}, {L"vftabsent", L"Fail"},
        {L"", L"Fail"},
    };
    CFilterMgr filters;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.type, c.type + wcslen(c.type)));
        std::wstring verdict = kUntouched;
        EXPECT_EQ(S_OK, filters.TestFilter(c.type, &verdict));
        EXPECT_EQ(c.verdict, verdict);
    }
    // One object each for vftworks and VFTWORKS; the five other cases create none of this class.
    EXPECT_EQ(2, m_working.Created());
    // Fail verdicts leave the log empty, unlike the errors tested further down.
    EXPECT_EQ(0u, m_log.Log().Count());
}

TEST_F(FilterTest, ExternalFilterMgrIsCreatedOnceAndKept)
{
    int created = 0;
    // The factory captures the counter by reference, so the counter has to be declared before the
    // manager that keeps the factory.
    CFilterMgr filters(
        [&](IUnknown** out) {
            ++created;
            return ExtensionLibraries().CreateExtension(L"Addleaf.DLL", L"Addleaf.ExternalIFilterMgr", out);
        },
        &SysAllocString);
    for (int i = 0; i < 3; ++i)
    {
        std::wstring verdict;
        EXPECT_EQ(S_OK, filters.TestFilter(L"vftworks", &verdict));
        EXPECT_EQ(L"OK", verdict);
    }
    // Three calls, one creation: the manager holds on to the object it got first.
    EXPECT_EQ(1, created);
}

// The fixture's COM initialization does not extend to the new thread. The call reports that as an
// error and leaves the verdict unwritten instead of setting it to Fail.
TEST_F(FilterTest, WithoutComOnTheThreadTheTestFails)
{
    HRESULT hr = S_OK;
    std::wstring verdict = kUntouched;
    // The lambda writes to locals of the test, so the checks below depend on the thread having
    // finished when this call returns.
    testsupport::RunOnNewThread([&] {
        CFilterMgr filters;
        hr = filters.TestFilter(L"vftworks", &verdict);
    });
    EXPECT_EQ(CO_E_NOTINITIALIZED, hr);
    EXPECT_EQ(kUntouched, verdict);
    EXPECT_EQ(1u, m_log.Log().CountHolding(L"Testing filter"));
}

// Has the signature of SysAllocString and acts as if memory had run out.
BSTR WINAPI FailingAllocation(const OLECHAR*)
{
    return nullptr;
}

// Hands out a valid object that lacks the interface TestFilter asks for, so creation succeeds and
// the query after it fails.
HRESULT CreatePlainObject(IUnknown** out)
{
    *out = testsupport::NewPlainObject();
    return S_OK;
}

// Each row gets one step further before it stops: creating the object, receiving a non-null
// pointer, querying its interface, copying the text. The error of that step is returned and logged
// once.
TEST_F(FilterTest, FailuresOnTheWayLeaveTheVerdict)
{
    struct Case
    {
        const char* name;
        CFilterMgr::ExtensionFactory factory;
        CFilterMgr::TextAllocator allocate;
        HRESULT expected;
        const wchar_t* logged;
    } cases[] = {
        {"library fails", [](IUnknown**) { return E_ACCESSDENIED; }, &SysAllocString, E_ACCESSDENIED,
         L"Loading ExternalIFilterMgr"},
        {"success without object", [](IUnknown**) { return S_OK; }, &SysAllocString, E_POINTER,
         L"Loading ExternalIFilterMgr"},
        {"object of another kind", &CreatePlainObject, &SysAllocString, E_NOINTERFACE,
         L"Querying for IFilterMgr ifc"},
        {"text not copied",
         [](IUnknown** out) { return ExtensionLibraries().CreateExtension(L"addleaf.dll", L"Addleaf.ExternalIFilterMgr", out); },
         &FailingAllocation, E_OUTOFMEMORY, L"Copying the text to test"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows share one log. Without clearing it, the second row would count two "Loading
        // ExternalIFilterMgr" entries, its own and that of the first.
        m_log.Log().Clear();
        // A new manager per row, since a manager keeps its external object once it has one and
        // would not call the factory again.
        CFilterMgr filters(c.factory, c.allocate);
        std::wstring verdict = kUntouched;
        EXPECT_EQ(c.expected, filters.TestFilter(L"vftworks", &verdict));
        EXPECT_EQ(kUntouched, verdict);
        EXPECT_EQ(1u, m_log.Log().CountHolding(c.logged));
    }
}

// Runs without the fixture, as a null output is refused whatever is registered for the type.
TEST(FilterMgr, NullOutputsGiveEPointer)
{
    testsupport::CScopedTestLog log;
    CFilterMgr filters;
    EXPECT_EQ(E_POINTER, filters.GetFilteredTypes(nullptr, false));
    EXPECT_EQ(E_POINTER, filters.GetFilterCLSID(L"txt", nullptr, false));
    EXPECT_EQ(E_POINTER, filters.GetHandlerName(L"txt", nullptr));
    EXPECT_EQ(E_POINTER, filters.TestFilter(L"txt", nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::CreateFilterMgr(nullptr));
}

TEST(FilterMgr, CreatedThroughTheExport)
{
    boost::shared_ptr<INTERNAL_IFC::IFilterMgr> filters;
    // Success is 0 here; both checks are fatal because the pointer is dereferenced below.
    ASSERT_EQ(0, VARNEL::CreateFilterMgr(&filters));
    ASSERT_TRUE(filters);
    std::wstring name;
    EXPECT_EQ(S_OK, filters->GetHandlerName(L"vftabsent", &name));
    EXPECT_EQ(L"<not found>", name);
}

} // namespace
