#include "common/Helpers.h"

#include "common/LibraryModule.h"
#include "common/ErrorReport.h"

#include <boost/algorithm/string/trim.hpp>

#include <locale>

namespace {

const wchar_t kStoredSeparator = L'\x0005';  // a separator kept inside a piece
const wchar_t kCut = L'\x0006';             // cuts like a separator
const int kTextResourceId = 5003;
const DWORD kLongestPath = 32768;

enum class ConversionStep
{
    Done,
    MeasuringFailed,
    ConvertingFailed
};

// The two-call conversion of the Win32 code-page functions, measure then convert;
// convert(buffer, capacity) returns what the API returns. Reports nothing.
template <class Result, class Convert>
ConversionStep ConvertInto(int length, Result& result, Convert convert)
{
    result.clear();
    if (length <= 0)
        return ConversionStep::Done;
    int size = convert(nullptr, 0);
    if (size <= 0)
        return ConversionStep::MeasuringFailed;
    result.resize(static_cast<size_t>(size));
    size = convert(&result[0], size);
    if (size <= 0)
        return ConversionStep::ConvertingFailed;
    result.resize(static_cast<size_t>(size));
    return ConversionStep::Done;
}

// ConvertInto with the argument checks, raising the failed step's context.
template <class Result, class Convert>
void ConvertCounted(const void* text, int length, Result* out, Convert convert, long hr, const wchar_t* measuring,
                    const wchar_t* converting)
{
    ThrowIfNull(out, __LINE__);
    if (length > 0)
        ThrowIfNull(text, __LINE__);
    Result result;
    switch (ConvertInto(length, result, convert))
    {
    case ConversionStep::MeasuringFailed:
        ThrowIfFailed(hr, measuring, __LINE__);
        break;
    case ConversionStep::ConvertingFailed:
        ThrowIfFailed(hr, converting, __LINE__);
        break;
    case ConversionStep::Done:
        break;
    }
    out->swap(result);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The index just after the first backslash at or after from; the end when there is none.
std::wstring::size_type AfterBackslash(const std::wstring& text, std::wstring::size_type from)
{
    std::wstring::size_type slash = text.find(L'\\', from);
    return slash == std::wstring::npos ? text.size() : slash + 1;
}


[[noreturn]] void RaiseFolderError(const std::wstring& folder, DWORD error, int line)
{
    throw CCP_Exception(E_FAIL, L"Creating directory: " + folder, error, false, line);
}

void CreateOneFolder(const std::wstring& folder)
{
    if (PathExists(folder) || CreateDirectoryW(folder.c_str(), nullptr))
        return;
    DWORD error = GetLastError();
    // Another process may have made it between the test and the call.
    if (error == ERROR_ALREADY_EXISTS && IsFolder(folder))
        return;
    RaiseFolderError(folder, error, __LINE__);
}

} // namespace

void ThrowIfNull(const void* pointer, int line)
{
    if (pointer == nullptr)
        ThrowIfFailed(E_POINTER, L"Checking arguments", line);
}

HRESULT ConvertToWide(UINT codePage, const char* text, int length, std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ConvertCounted(
            text, length, out,
            [&](wchar_t* buffer, int capacity) {
                return MultiByteToWideChar(codePage, 0, text, length, buffer, capacity);
            },
            E_FAIL, L"Calculating multi-byte length", L"Converting multi-byte to wide");
    });
}

std::wstring ToWide(UINT codePage, const std::string& text)
{
    std::wstring wide;
    ConvertToWide(codePage, text.data(), static_cast<int>(text.size()), &wide);
    return wide;
}

HRESULT ConvertToUtf8(const wchar_t* text, int length, std::string* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        // WC_ERR_INVALID_CHARS: an unpaired surrogate fails instead of turning into U+FFFD.
        ConvertCounted(
            text, length, out,
            [&](char* buffer, int capacity) {
                return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, buffer, capacity, nullptr,
                                           nullptr);
            },
            0x80040608L, L"Finding string size", L"Converting string using code page");
    });
}

std::string ToUtf8(const std::wstring& text)
{
    std::string utf8;
    ConvertToUtf8(text.data(), static_cast<int>(text.size()), &utf8);
    return utf8;
}

std::wstring QuietToWide(UINT codePage, const std::string& text)
{
    std::wstring wide;
    const int length = static_cast<int>(text.size());
    if (ConvertInto(length, wide, [&](wchar_t* buffer, int capacity) {
            return MultiByteToWideChar(codePage, 0, text.data(), length, buffer, capacity);
        }) != ConversionStep::Done)
        wide.clear();
    return wide;
}

std::string QuietToUtf8(const std::wstring& text)
{
    std::string utf8;
    const int length = static_cast<int>(text.size());
    if (ConvertInto(length, utf8, [&](char* buffer, int capacity) {
            return WideCharToMultiByte(CP_UTF8, 0, text.data(), length, buffer, capacity, nullptr, nullptr);
        }) != ConversionStep::Done)
        utf8.clear();
    return utf8;
}

int Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>* out)
{
    if (out == nullptr)
        return 0;
    std::wstring piece;
    auto finish = [&] {
        if (piece.empty())
            return;
        std::wstring restored;
        for (wchar_t c : piece.substr(0, piece.find(L'\0')))
        {
            if (c == kStoredSeparator)
                restored += separator;
            else
                restored += c;
        }
        out->push_back(restored);
        piece.clear();
    };
    for (std::wstring::size_type i = 0; i < text.size();)
    {
        if (!separator.empty() && text.compare(i, separator.size(), separator) == 0)
        {
            finish();
            i += separator.size();
        }
        else if (text[i] == kCut)
        {
            finish();
            ++i;
        }
        else
            piece += text[i++];
    }
    finish();
    return static_cast<int>(out->size());
}

void AppendXmlEscaped(std::wstring& out, const std::wstring& text, bool escapeCarriageReturns)
{
    for (wchar_t c : text)
    {
        switch (c)
        {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\r':
            if (escapeCarriageReturns)
                out += L"&#13;";
            else
                out += c;
            break;
        default: out += c; break;
        }
    }
}

void AppendXmlText(std::wstring& out, const std::wstring& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        switch (c)
        {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'\r': out += L"&#13;"; break;
        case L'>':
            // Only "]]>" is not allowed in content.
            if (i >= 2 && text[i - 1] == L']' && text[i - 2] == L']')
                out += L"&gt;";
            else
                out += c;
            break;
        default: out += c; break;
        }
    }
}

void XmlEscape(std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size());
    AppendXmlEscaped(escaped, text, false);
    text.swap(escaped);
}

namespace {

// Maps the ASCII letters from..from+25 to the other case; false, with the text
// mapped only in part, at the first character that is not ASCII.
bool MapAsciiCase(std::wstring& text, wchar_t from, int shift)
{
    for (wchar_t& c : text)
    {
        if (c >= 0x80)
            return false;
        if (c >= from && c < from + 26)
            c = static_cast<wchar_t>(c + shift);
    }
    return true;
}

// The classic locale's facet maps ASCII letters alone, whatever the C runtime's
// locale, and looking the facet up costs more than mapping a short text.
template <class Map>
std::wstring MapCase(std::wstring text, wchar_t from, int shift, Map map)
{
    if (text.empty())
        return text;
    const std::locale global;
    if (global == std::locale::classic() && MapAsciiCase(text, from, shift))
        return text;
    map(std::use_facet<std::ctype<wchar_t> >(global), &text[0], &text[0] + text.size());
    return text;
}

} // namespace

std::wstring LowerCased(std::wstring text)
{
    return MapCase(std::move(text), L'A', L'a' - L'A',
                   [](const std::ctype<wchar_t>& ctype, wchar_t* begin, wchar_t* end) { ctype.tolower(begin, end); });
}

std::wstring UpperCased(std::wstring text)
{
    return MapCase(std::move(text), L'a', L'A' - L'a',
                   [](const std::ctype<wchar_t>& ctype, wchar_t* begin, wchar_t* end) { ctype.toupper(begin, end); });
}

std::wstring GetPathRoot(const wchar_t* path)
{
    if (path == nullptr)
        return std::wstring();
    const std::wstring text(path);
    std::wstring::size_type lastPart;
    if (StartsWith(text, L"\\\\?\\UNC\\"))
        lastPart = AfterBackslash(text, 8);  // after the server name
    else if (StartsWith(text, L"\\\\?\\"))
        lastPart = 4;
    else if (StartsWith(text, L"\\\\"))
        lastPart = AfterBackslash(text, 2);
    else
        lastPart = 2;  // after a drive letter and its colon

    std::wstring root = text;
    if (lastPart < text.size())
    {
        std::wstring::size_type slash = text.find(L'\\', lastPart);
        if (slash != std::wstring::npos)
            root = text.substr(0, slash + 1);
    }
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    return root;
}

bool IsFolder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::wstring& path)
{
    std::wstring::size_type rootLength = GetPathRoot(path.c_str()).size();
    std::wstring::size_type end = path.size();
    while (end > rootLength && path[end - 1] == L'\\')
        --end;
    return GetFileAttributesW(path.substr(0, end).c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT CreateFolderPath(std::wstring path)
{
    return Guarded(VARNEL_SITE(), [&] {
        if (PathExists(path))
            return;
        if (path.empty())
            ThrowIfFailed(0x80040612L, L"Checking folder path is not empty", __LINE__);
        if (path.back() != L'\\')
            path += L'\\';
        std::wstring root = GetPathRoot(path.c_str());
        if (root.empty())
            ThrowIfFailed(E_FAIL, L"Looking for root", __LINE__);
        // Each folder below the root in turn; an empty part between two backslashes is skipped.
        for (std::wstring::size_type i = root.size(); i < path.size(); ++i)
        {
            if (path[i] == L'\\' && path[i - 1] != L'\\')
                CreateOneFolder(path.substr(0, i));
        }
        // Nothing below the root to make (a share or drive that is not there) is no success.
        if (!PathExists(path))
            RaiseFolderError(path, GetLastError(), __LINE__);
    });
}

std::wstring GetModuleFolder(HMODULE module)
{
    std::wstring name(MAX_PATH + 2, L'\0');
    for (;;)
    {
        DWORD length = GetModuleFileNameW(module, &name[0], static_cast<DWORD>(name.size()));
        if (length == 0)
            return std::wstring();
        if (length < name.size())
        {
            name.resize(length);
            break;
        }
        // The name filled the buffer: it was cut short.
        if (name.size() > kLongestPath)
            return std::wstring();
        name.resize(name.size() * 2);
    }
    std::wstring::size_type slash = name.rfind(L'\\');
    return slash == std::wstring::npos ? name : name.substr(0, slash);
}

std::wstring& AppendPath(std::wstring& base, const std::wstring& relative)
{
    boost::algorithm::trim(base);
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    base += relative;
    return base;
}

std::wstring CombinePath(std::wstring base, const std::wstring& relative)
{
    AppendPath(base, relative);
    return base;
}

HRESULT LoadTextFileResource(std::string* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        HMODULE module = GetLibraryModule();
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kTextResourceId), L"TEXT_FILE");
        if (found == NULL)
            ThrowIfFailed(E_FAIL, L"Looking for resource", __LINE__);
        HGLOBAL loaded = LoadResource(module, found);
        if (loaded == NULL)
            ThrowIfFailed(E_FAIL, L"Loading resource", __LINE__);
        const void* data = LockResource(loaded);
        if (data == nullptr)
            ThrowIfFailed(E_FAIL, L"Locking resource", __LINE__);
        out->assign(static_cast<const char*>(data), SizeofResource(module, found));
    });
}

namespace {

// A Win32 path query that writes into a buffer and answers the length written,
// or the room it needs when the buffer is too small; empty on failure. A third
// try covers an answer that grows in between.
template <class Query>
std::wstring QueryPath(const std::wstring& path, Query query)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        DWORD length = query(path.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0 || length > kLongestPath)
            return std::wstring();
        if (length < buffer.size())
        {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(length, L'\0');
    }
    return std::wstring();
}

bool IsDriveAt(const std::wstring& path, std::wstring::size_type at)
{
    return path.size() > at + 1 && iswalpha(path[at]) && path[at + 1] == L':';
}

// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share"; other
// namespace forms stay as they are.
std::wstring WithoutLongPrefix(const std::wstring& path)
{
    if (StartsWith(path, L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (StartsWith(path, L"\\\\?\\") && IsDriveAt(path, 4))
        return path.substr(4);
    return path;
}

// Forward slashes turned and every run of separators made one backslash; the two
// that open a share path stay.
std::wstring OneBackslashBetweenParts(const std::wstring& path)
{
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path)
    {
        if (c == L'/')
            c = L'\\';
        if (c == L'\\' && out.size() > 1 && out.back() == L'\\')
            continue;
        out += c;
    }
    return out;
}

std::wstring FullPathName(const std::wstring& path)
{
    std::wstring full = QueryPath(path, [](const wchar_t* name, wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(name, size, buffer, nullptr);
    });
    return full.empty() ? path : full;
}

// GetLongPathNameW of an existing path; empty when it does not exist. A drive
// path too long for the plain form is asked with the "\\?\" prefix, after an
// existence test: some systems answer a prefixed query for a missing path with
// the path itself (and Wine's plain form overruns its stack on such a path).
std::wstring LongForm(const std::wstring& path)
{
    if (path.size() < MAX_PATH)
        return QueryPath(path, &GetLongPathNameW);
    if (!IsDriveAt(path, 0))
        return std::wstring();
    const std::wstring prefixed = L"\\\\?\\" + path;
    if (GetFileAttributesW(prefixed.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::wstring();
    return WithoutLongPrefix(QueryPath(prefixed, &GetLongPathNameW));
}

// The long form of the deepest part of the path that exists, with the parts
// below it (not made yet) appended as written. Only a path with a "~" can hold a
// generated short name: the others are taken as they are, since the lookup asks
// the file system for every part and every file lock passes here.
std::wstring LongPathName(const std::wstring& path)
{
    if (path.find(L'~') == std::wstring::npos)
        return path;
    const std::wstring::size_type rootLength = GetPathRoot(path.c_str()).size();
    std::wstring existing = path;
    std::wstring missing;
    while (existing.size() > rootLength)
    {
        const std::wstring found = LongForm(existing);
        if (!found.empty())
            return found + missing;
        const std::wstring::size_type slash = existing.rfind(L'\\');
        if (slash == std::wstring::npos || slash < rootLength)
            break;
        missing.insert(0, existing, slash, std::wstring::npos);
        existing.resize(slash);
    }
    return path;
}

std::wstring WithoutTrailingBackslash(std::wstring path)
{
    const std::wstring::size_type rootLength = GetPathRoot(path.c_str()).size();
    while (path.size() > rootLength && path.back() == L'\\')
        path.pop_back();
    return path;
}

// "\\.\C:\x" (or "//./C:/x", "//?/C:/x") is the drive path C:\x, read by the same
// rules; the volume itself (\\.\C:) and other devices stay as they are.
std::wstring WithoutDrivePrefix(const std::wstring& path)
{
    const bool device = StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\");
    return device && IsDriveAt(path, 4) && path.size() > 6 && path[6] == L'\\' ? path.substr(4) : path;
}

} // namespace

std::wstring CanonicalPath(const std::wstring& path)
{
    if (path.empty())
        return path;
    // Windows takes a "\\?\" path as written: where the plain reading would change
    // it (a trailing dot or blank, a "." or ".." part), it keeps its own name.
    if (StartsWith(path, L"\\\\?\\"))
    {
        const std::wstring stripped = WithoutLongPrefix(path);
        if (stripped == path || FullPathName(stripped) != stripped)
            return stripped;
        return WithoutTrailingBackslash(LongPathName(stripped));
    }
    const std::wstring plain = WithoutDrivePrefix(OneBackslashBetweenParts(path));
    if (StartsWith(plain, L"\\\\?\\") || StartsWith(plain, L"\\\\.\\"))
        return plain;  // a device or namespace path means what it says
    return WithoutTrailingBackslash(LongPathName(FullPathName(plain)));
}
