#pragma once

// Exports of the file-name presets, the persistent search filters and the OCR
// languages. long results are HRESULTs; null pointers give E_POINTER and change nothing.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IFilenamePresetMgr.h"
#include "INTERNAL_IFC/ISearchFilterList.h"
#include "VARNEL/IOCRLangMap.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// The presets of <installation>\config\file_preset.xml; none when the file is
// missing. The configuration is not read and may be empty.
VARNEL_API long CreateFilenamePresetMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                        boost::shared_ptr<INTERNAL_IFC::IFilenamePresetMgr>* out);

// The list stored in item PersistentFilters/List, or the six built-in filters
// when the item is missing or empty.
VARNEL_API long LoadSearchFilterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                     boost::shared_ptr<INTERNAL_IFC::ISearchFilterList>* out);
// Stores the list in the configuration (not in its file) and marks it clean.
// A configuration that fails is reported and returned; the list stays dirty.
VARNEL_API long SaveSearchFilterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                     const boost::shared_ptr<INTERNAL_IFC::ISearchFilterList>& list);
// Empty description and value, expression kind 1, inactive, type 0, clean.
VARNEL_API long CreateBlankSearchFilter(boost::shared_ptr<INTERNAL_IFC::ISearchFilter>* out);

// The languages of <installation>\ocr\ocrdata_lang.xml; a map that cannot be read
// is shown in a message box and its HRESULT returned, *out unchanged.
VARNEL_API long LoadOCRLangMap(boost::shared_ptr<IOCRLangMap>* out);

} // namespace VARNEL
