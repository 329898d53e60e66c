#pragma once

// Text, path and resource helpers used throughout the library. The functions that
// return an HRESULT report a failure to the calling thread's log and leave their
// output unchanged.

#include <windows.h>

#include <string>
#include <vector>

// Raises E_POINTER ("Checking arguments") for a missing argument.
void ThrowIfNull(const void* pointer, int line);

// length bytes of text in codePage to UTF-16; no terminator is looked for.
HRESULT ConvertToWide(UINT codePage, const char* text, int length, std::wstring* out);
// As ConvertToWide over the whole text; empty when the conversion failed.
std::wstring ToWide(UINT codePage, const std::string& text);
// length UTF-16 units to UTF-8. Unpaired surrogates are an error, not replaced.
HRESULT ConvertToUtf8(const wchar_t* text, int length, std::string* out);
// As ConvertToUtf8 over the whole text; empty when the conversion failed.
std::string ToUtf8(const std::wstring& text);
// Conversions that never report, for the report and log paths themselves (a report
// would come back to them); empty on failure. Unpaired surrogates become U+FFFD.
std::wstring QuietToWide(UINT codePage, const std::string& text);
std::string QuietToUtf8(const std::wstring& text);

// Appends to *out the non-empty pieces of text between separators (and U+0006);
// U+0005 in a piece stands for a separator kept inside it. Returns out's size.
int Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>* out);

// Escapes & < > ' and " for XML text and attributes.
void XmlEscape(std::wstring& text);
// Appends text escaped as XmlEscape does; with escapeCarriageReturns each CR is
// written &#13;, which a parser gives back where it would fold a raw CR LF into LF.
void AppendXmlEscaped(std::wstring& out, const std::wstring& text, bool escapeCarriageReturns);
// Appends text as element content, with only the escapes XML needs there: "&",
// "<", and ">" after "]]"; each CR is written &#13;.
void AppendXmlText(std::wstring& out, const std::wstring& text);

// Each character mapped through the global locale's wide ctype facet.
std::wstring LowerCased(std::wstring text);
std::wstring UpperCased(std::wstring text);

// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\"; empty for an empty path.
std::wstring GetPathRoot(const wchar_t* path);
// Whether the path names an existing folder (not a file).
bool IsFolder(const std::wstring& path);
// Whether a file or folder exists; trailing backslashes are ignored.
bool PathExists(const std::wstring& path);
// Creates the folder and every missing parent.
HRESULT CreateFolderPath(std::wstring path);
// The folder of the module's file, without a trailing backslash; empty on failure.
std::wstring GetModuleFolder(HMODULE module);
// base, trimmed, then a backslash when base is not empty, then relative.
std::wstring& AppendPath(std::wstring& base, const std::wstring& relative);
std::wstring CombinePath(std::wstring base, const std::wstring& relative);
// One spelling for every spelling of a path: the full path, "\\.\" dropped before a
// drive path, "/" read as "\", one backslash between parts and none at the end,
// long names for the part that exists (a file not made yet keeps its own name
// after its folder's long form). A "\\?\" path before a drive or share, which
// Windows takes as written, loses its prefix and nothing else but its short
// names. Case is kept. What cannot be looked up stays as written, so the result
// is never empty for a path that is not.
std::wstring CanonicalPath(const std::wstring& path);

// The built-in translation: the UTF-8 bytes of the library's resource 5003 of type TEXT_FILE.
HRESULT LoadTextFileResource(std::string* out);
