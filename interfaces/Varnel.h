#pragma once

// Everything a host needs from Varnel.dll: the exports and every interface.

#include "VarnelExport.h"

#include "CCP_Exception.h"
#include "ConfigTypes.h"
#include "IDisplayErr.h"
#include "IQBLog.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigInterpreter.h"
#include "INTERNAL_IFC/IConfigInterpreterList.h"
#include "INTERNAL_IFC/IConfigInterpreterListMgr.h"
#include "INTERNAL_IFC/IConfigMultipleDataMgr.h"
#include "INTERNAL_IFC/IFilenamePresetMgr.h"
#include "INTERNAL_IFC/IFilterMgr.h"
#include "INTERNAL_IFC/IGlobalMgr.h"
#include "INTERNAL_IFC/ILogActivity.h"
#include "INTERNAL_IFC/ILogFile.h"
#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/ILogTracker.h"
#include "INTERNAL_IFC/IMasterLog.h"
#include "INTERNAL_IFC/IQBStream.h"
#include "INTERNAL_IFC/IScopedLock.h"
#include "INTERNAL_IFC/ISearchFilterList.h"
#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"

#include "RES/ILanguageMgr.h"

#include "CNumberFormatStruct.h"
#include "FEATURE/IFeatureMgr.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Configuration.h"
#include "VARNEL/Filters.h"
#include "VARNEL/Folders.h"
#include "VARNEL/IAppFolderMgr.h"
#include "VARNEL/IOCRLangMap.h"
#include "VARNEL/Interpreters.h"
#include "VARNEL/Lifecycle.h"
#include "VARNEL/Localisation.h"
#include "VARNEL/Logging.h"
#include "VARNEL/SearchSettings.h"
#include "VARNEL/ShellIntegration.h"

// The file streams of Rillet.dll, which Varnel.dll imports and hosts link with it.
#include "Rillet.h"
