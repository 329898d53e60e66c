#pragma once

// What the readers' rows share: verdicts, byte and text helpers, seeds and the
// content of what a reader loaded, written so that two loads compare as text.

#include "FuzzReaders.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigInterpreterList.h"
#include "INTERNAL_IFC/ISearchFilterList.h"
#include "Varnel/ConfigInterpreter.h"
#include "Varnel/ConfigInterpreterList.h"
#include "Varnel/LanguageMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace fuzz {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;

Verdict Loaded();
// Refused through hr; a failed hr must have left a report in the log.
Verdict Refused(long hr);
Verdict Failed(const std::string& detail);

std::string Hex(long value);
std::wstring BytesAsWide(const std::string& bytes);
std::string WideAsBytes(const std::wstring& text);
// Where the two texts first differ, for the failure line.
std::string FirstDifference(const std::string& a, const std::string& b);

// A configuration document with every kind of item, as the store writes it.
std::string SampleStoreXml();
const std::vector<std::string>& StoreTokens();
// Both layouts: the writer's and the first one, items by name with base64 bodies.
std::vector<std::string> StoreSeeds();
// A load that fails moves the file aside; neither copy outlives the input.
void RemoveConfigFile(const std::wstring& path);

// What a load put in the manager, by the ids the document names: texts,
// attributes and the expressions with their flags.
std::string TranslationContent(CLanguageMgr& manager, const std::string& input);
const std::vector<std::string>& TranslationTokens();

std::string FiltersContent(INTERNAL_IFC::ISearchFilterList& list);

// An interpreter configuration with every field set.
boost::shared_ptr<CConfigInterpreter> SampleInterpreter(const wchar_t* name);
const std::vector<std::string>& InterpreterTokens();
// The list's stream form, or nothing when it cannot be written.
std::string StreamBytes(CConfigInterpreterList& list);
Corpus InterpreterStreamCorpus();
// Each entry in the verbose form, in the list's index order (by display name).
std::string ListContent(INTERNAL_IFC::IConfigInterpreterList& list);

} // namespace fuzz
