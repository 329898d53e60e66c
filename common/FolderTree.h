#pragma once

// Removing a folder tree without following links. Reports nothing itself, so the
// stream library can use it beside the library.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct FolderEntry
{
    std::wstring name;
    DWORD attributes;
};

// Lists a folder's entries without "." and ".."; a failure when the folder cannot be listed.
typedef std::function<HRESULT(const std::wstring& folder, std::vector<FolderEntry>* entries)> FolderLister;

HRESULT ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries);

// Deletes folder and everything in it, without recursion (deep trees cannot exhaust
// the stack). Links are removed themselves, their targets are left alone; a folder
// that is itself a link loses only the link. A missing folder is S_OK. Goes on past
// what cannot be deleted or listed and returns the first failure.
HRESULT DeleteFolderTree(const std::wstring& folder, const FolderLister& list = ListFolder);
