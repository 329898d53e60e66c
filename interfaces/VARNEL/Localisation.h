#pragma once

// Exports of the translation of the hosts' user interface.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "RES/ILanguageMgr.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// The process's translation manager; an empty pointer after clean-up. S_OK.
VARNEL_API long GetLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out);

// Loads the file named by item Language/File of config (defaultFile when it has none)
// from the language folder into the process's translation manager, or, when that
// fails, the built-in English translation; then sets *out (out may be NULL) to the
// manager. E_POINTER for a null config or defaultFile, 0x80040613 without a manager;
// on an error *out is left as it was.
VARNEL_API long LoadLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out,
                                const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                const wchar_t* defaultFile);

// Put the loaded translation of dialog or menu id into a live dialog or menu: every
// text that is a placeholder such as {12} becomes entry 12 of its translation, and a
// dialog gets the translated caption. The menu's override translation, when its id
// is above 0, is consulted first. 0x80040613 while no translation is loaded,
// E_INVALIDARG for a null or destroyed handle (or the desktop window), E_FAIL for an
// id not translated.
VARNEL_API long TranslateDialog(int dialogId, HWND dialog);
VARNEL_API long TranslateMenu(int menuId, int overrideMenuId, HMENU menu);
VARNEL_API long TranslateMenu(int menuId, HMENU menu);

} // namespace VARNEL
