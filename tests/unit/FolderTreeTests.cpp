/*
 * Builds small folder trees in a temporary folder and checks what DeleteFolderTree removes, what
 * it leaves and which error it returns. The lister that the function accepts as a second argument
 * lets a test refuse the listing of one chosen folder.
 */
#include "common/FolderTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::CTempFolder;

// True for files and folders alike; a path whose attributes cannot be read counts as absent.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(FolderTree, DeletesTheWholeTree)
{
    CTempFolder temp;
    const std::wstring root = temp.File(L"tree");
    // Parents come first, because CreateDirectoryW creates only the last folder of a path.
    for (const wchar_t* folder : {L"tree", L"tree\\a", L"tree\\a\\b", L"tree\\empty"})
        ASSERT_TRUE(CreateDirectoryW(temp.File(folder).c_str(), nullptr));
    for (const wchar_t* file : {L"tree\\1.tmp", L"tree\\a\\2.tmp", L"tree\\a\\b\\3.tmp"})
        testsupport::WriteWholeFile(temp.File(file), "x");
    // Windows refuses to delete a read-only file, so the tree only goes if the attribute is dealt
    // with first.
    SetFileAttributesW(temp.File(L"tree\\a\\2.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    testsupport::WriteWholeFile(temp.File(L"beside.tmp"), "x");

    EXPECT_EQ(S_OK, DeleteFolderTree(root));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(temp.File(L"beside.tmp")));
}

TEST(FolderTree, MissingIsNothingToDeleteAndAFileIsNoFolder)
{
    CTempFolder temp;
    EXPECT_EQ(S_OK, DeleteFolderTree(temp.File(L"missing")));
    EXPECT_EQ(S_OK, DeleteFolderTree(temp.File(L"missing\\deeper")));
    testsupport::WriteWholeFile(temp.File(L"file"), "x");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DIRECTORY), DeleteFolderTree(temp.File(L"file")));
    EXPECT_TRUE(Exists(temp.File(L"file")));
}

// Rights are not enforced under Wine, so the refused listing comes through the lister.
TEST(FolderTree, AFolderThatCannotBeListedIsAnError)
{
    CTempFolder temp;
    const std::wstring root = temp.File(L"tree");
    const std::wstring locked = root + L"\\locked";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(locked.c_str(), nullptr));
    testsupport::WriteWholeFile(locked + L"\\kept.tmp", "x");
    testsupport::WriteWholeFile(root + L"\\gone.tmp", "x");
    struct Case
    {
        const char* name;
        std::wstring refused;
    } cases[] = {{"a folder inside", locked}, {"the folder itself", root}};
    // The order matters: the first case deletes gone.tmp but must leave locked and its file, which
    // the second case then still needs. Refusing the root stops everything, while refusing a
    // subfolder spares only that branch and its parent.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FolderLister refusing = [&](const std::wstring& folder, std::vector<FolderEntry>* entries) {
            return folder == c.refused ? E_ACCESSDENIED : ListFolder(folder, entries);
        };
        EXPECT_EQ(E_ACCESSDENIED, DeleteFolderTree(root, refusing));
        EXPECT_TRUE(Exists(locked + L"\\kept.tmp"));
    }
    EXPECT_FALSE(Exists(root + L"\\gone.tmp"));  // the rest went on
    EXPECT_EQ(S_OK, DeleteFolderTree(root));
    EXPECT_FALSE(Exists(root));
}

} // namespace
