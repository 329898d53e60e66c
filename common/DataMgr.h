#pragma once

// The configuration store: one configuration document in memory.

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "common/ByteBlocks.h"
#include "common/NameTable.h"
#include "common/NamedEvent.h"
#include "common/QBCritSec.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// The largest configuration file that is read, in bytes; a registry-held
// document may have as many characters. Saves refuse longer documents, which
// could not be loaded again.
const size_t kMaxConfigFileBytes = 0x9FFFFF;

// Splits path into its folder and file name; the folder of a file in a drive
// root keeps its backslash (C:\). False, with both outputs unchanged, when
// there is no backslash to split at.
bool SplitConfigPath(std::wstring path, std::wstring* folder, std::wstring* fileName);
// The file a save writes first, beside path: one per process and thread, so
// no two writers ever share it.
std::wstring ConfigTempPath(const std::wstring& path);
// How many copies of unusable files are kept beside a configuration file.
const int kKeptBadCopies = 4;
// Where an unusable file is kept: copy 0 is the newest (path.bad), then
// path.bad1 up to path.bad3, the oldest.
std::wstring ConfigBadPath(const std::wstring& path, int copy = 0);
// Keeps an unusable file as path.bad, so that the next save writes a fresh
// file without losing the user's data. Earlier copies move one name up and the
// oldest beyond kKeptBadCopies goes; none is ever written over, so false (path
// left in place) when one cannot move. The caller holds the file's mutex.
bool MoveConfigFileAside(const std::wstring& path);
// A load's failure that is a verdict about the file's content (not well-formed,
// no configuration document): such a file is moved aside. Any other failure
// (memory, a read error) says nothing about the file, which stays.
bool IsConfigContentVerdict(long hr);
// S_OK when path exists, S_FALSE when it or its folder is missing, else the
// HRESULT of the error that keeps it from being told (no rights, a network path
// that failed).
HRESULT ProbeConfigFile(const std::wstring& path);
// The store's read handle of a configuration file (INVALID_HANDLE_VALUE on
// failure); it shares delete, so another program's replace cannot fail the load.
HANDLE OpenConfigFileForRead(const std::wstring& path);

// One call of RegQueryValueExW on one value; a null data asks for the size.
typedef std::function<LONG(DWORD* type, BYTE* data, DWORD* bytes)> RegistryValueQuery;
// Reads a document held in a REG_SZ or REG_EXPAND_SZ value, without its
// terminating NUL; false when the value does not exist. Any other failure, a
// value that is no document or one over the size limit raises 0x8004060D.
bool ReadRegistryDocument(const RegistryValueQuery& query, std::wstring& text);
bool ReadRegistryDocument(HKEY key, const std::wstring& valueName, std::wstring& text);

// One item: a number, or bytes (never empty) that may be UTF-16LE text. Bytes
// read from a document stay in the store's byte blocks (no heap block each);
// bytes given by a setter, or handed out by GetData, are a list of their own.
// A list that has been handed out is never changed again: a later write
// replaces it.
struct CStoredBytes
{
    const BYTE* data;
    UINT32 length;
};

struct CData
{
    boost::shared_ptr<CT_BYTELIST> payload;
    union
    {
        __int64 number;       // while the item holds no bytes
        CStoredBytes stored;  // while inStore
    };
    bool modified = true;
    bool text = false;  // the bytes are UTF-16LE text
    bool inStore = false;

    CData() : number(0) {}
    bool HoldsBytes() const { return inStore || payload; }
    __int64 Number() const { return HoldsBytes() ? 0 : number; }
    const BYTE* Bytes() const { return inStore ? stored.data : payload ? payload->data() : nullptr; }
    size_t Size() const { return inStore ? stored.length : payload ? payload->size() : 0; }
};

// Holds a store lock for one scope. Lighter than CQBCritSecLock, which also
// keeps a flag of its own so that a scope can give the lock up and take it back;
// the store's operations never do that, and they run on every lookup.
class CStoreHold
{
public:
    explicit CStoreHold(CQBCritSec& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CStoreHold() { m_lock.Leave(); }
    CStoreHold(const CStoreHold&) = delete;
    CStoreHold& operator=(const CStoreHold&) = delete;

private:
    CQBCritSec& m_lock;
};

typedef CNameTable<CData> CDataSection;
typedef CNameTable<CDataSection> CDataSections;

class CDataMgr : public INTERNAL_IFC::IConfigDataMgr
{
public:
    CDataMgr();
    ~CDataMgr() override;
    CDataMgr(const CDataMgr&) = delete;
    CDataMgr& operator=(const CDataMgr&) = delete;

    std::wstring GetPath() override;
    void SetPath(const std::wstring& path) override;
    long LoadFromFile(const std::wstring& path) override;
    long LoadFromFolder(const std::wstring& folder, const std::wstring& name) override;
    long LoadFromRegistry(const std::wstring& keyPath, const std::wstring& valueName) override;
    long SaveAs(const std::wstring& path) override;
    long Save() override;
    long SaveToFolder(const std::wstring& folder) override;

    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Clone() override;
    long Copy(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out) override;
    long GetSectionNames(std::vector<std::wstring>& names) override;
    std::wstring Dump() override;
    void RemoveAllSections() override;
    void RemoveSection(const std::wstring& section) override;
    void ClearValue(const std::wstring& section, const std::wstring& key) override;

    std::wstring GetXml() override;
    std::string GetXmlUtf8() override;
    long LoadFromXml(const std::wstring& xml) override;
    long LoadFromXmlUtf8(const std::string& xml) override;

    void ClearModifiedFlags() override;
    bool IsValueModified(const std::wstring& section, const std::wstring& key) override;
    bool IsSectionModified(const std::wstring& section) override;
    bool IsModified() override;
    bool HasSection(const std::wstring& section) override;
    bool HasValue(const std::wstring& section, const std::wstring& key) override;
    bool HasFileChanged() override;
    long Reload() override;

    bool GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue) override;
    int GetInt(const std::wstring& section, const std::wstring& key, int defaultValue) override;
    __int64 GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue) override;
    double GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue) override;
    std::wstring GetString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& defaultValue) override;
    boost::shared_ptr<CT_BYTELIST> GetBytes(const std::wstring& section, const std::wstring& key) override;
    void GetValueNames(const std::wstring& section, std::vector<std::wstring>& names) override;

    void SetBool(const std::wstring& section, const std::wstring& key, bool value) override;
    void SetInt(const std::wstring& section, const std::wstring& key, int value) override;
    void SetInt64(const std::wstring& section, const std::wstring& key, __int64 value) override;
    void SetDouble(const std::wstring& section, const std::wstring& key, double value) override;
    void SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override;
    void SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length) override;
    void SetByteList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data) override;

    bool Equals(INTERNAL_IFC::IConfigDataMgr* other) override;

    // The item, or null when it is missing and create is false. The pointer is
    // valid only while the caller holds the store lock and adds or removes
    // nothing.
    CData* FindItem(const std::wstring& section, const std::wstring& key, bool create);
    __int64 GetNumber(const std::wstring& section, const std::wstring& key, __int64 defaultValue);
    void SetNumber(const std::wstring& section, const std::wstring& key, __int64 value);
    // The item's own payload (shared, never changed afterwards), or empty for a
    // numeric or missing item; *text is then left as it was.
    boost::shared_ptr<CT_BYTELIST> GetData(const std::wstring& section, const std::wstring& key,
                                           bool* text = nullptr);
    void SetData(const std::wstring& section, const std::wstring& key, const BYTE* data, int length, bool text);
    void SetDataList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data,
                     bool text);

    // Merges a cfg or configuration element into the store and clears every
    // modified flag; also the reader of each part of a multi-part document.
    long LoadFromElement(tinyxml2::XMLElement* root);
    // The document as UTF-8 XML; fails (0x80040612) when a name cannot be
    // written, before out is touched. Saves use this for the exact failure.
    long WriteXmlUtf8(std::string& out);
    long WriteXml(std::wstring& out);

    CQBCritSec& StoreLock() { return m_lock; }

    // Binds the store to path without reading it, as a load would; the file
    // as it stands now counts as unchanged.
    void BindToFile(const std::wstring& path);
    // The same for a file that exists but could not be read: Save then refuses
    // to write over it with hr, as after a load that failed to read it. The
    // refusal names unreadFile (path when empty): the file the binding keeps.
    void BindToUnreadFile(const std::wstring& path, long hr, const std::wstring& unreadFile = std::wstring());
    // The same for a file that is not there (its first save failed): Save may
    // create it but refuses once a file has appeared there, which it never read.
    void BindToAbsentFile(const std::wstring& path);
    // The error that kept the bound file unread at the last load (an oversize
    // file loads as nothing and succeeds), S_OK when it was read or is not there.
    long GetUnreadFileError();
    // Whether the guard's file is the one bound now, and whether that file was not there.
    bool GuardsBoundFile();
    bool IsBoundToAbsentFile();

    // What the last file load found at its path.
    enum class LoadedFile
    {
        Missing,     // no file: the content stays as it was
        Read,        // read and merged (or empty)
        MovedAside,  // unusable content, now kept as path.bad
        Unread       // there but not read or not usable; Save refuses to write over it
    };
    LoadedFile LastLoadedFile();

    // Holds a file's mutex for several file steps of this store on this thread
    // (a load and the save that may follow it): they take no hold of their own,
    // so the whole sequence waits once. Keeps the store lock as long.
    class CFileHold
    {
    public:
        explicit CFileHold(CDataMgr& store);
        ~CFileHold();
        CFileHold(const CFileHold&) = delete;
        CFileHold& operator=(const CFileHold&) = delete;

        // False when path's mutex is not had within its wait.
        bool Acquire(const std::wstring& path);

    private:
        CDataMgr& m_store;
        CStoreHold m_storeHold;  // declared first: left after the mutex is given back
        CNamedMutexLock m_mutex;
        boost::shared_ptr<CNamedMutex> m_outer;  // a hold this one is nested in
        std::wstring m_outerPath;
    };

    // For a store that is never saved (the master configuration): a file that
    // cannot be loaded stays where it is instead of being moved aside, so what
    // the file names is not replaced by defaults on the next load. false turns
    // the store's own rule back on.
    void KeepUnreadFileInPlace(bool keep = true);

    // Exchanges the sections and the state of the last load (file time, unread
    // file) with other's in one step under this store's lock: a reader sees the
    // whole old or the whole new content. other must be a store that no other
    // thread uses.
    void SwapContent(CDataMgr& other);

protected:
    // The loader's open of a file, which is also its existence test: the handle,
    // or INVALID_HANDLE_VALUE with the error in *error. Tests put failures in its
    // place that Wine cannot produce (missing rights as root).
    virtual HANDLE OpenFileForLoad(const std::wstring& path, DWORD* error);

private:
    class CXmlWriter;
    class CXmlReader;

    // Lookups for callers that hold the store lock.
    CDataSection* FindSection(const std::wstring& section);
    CData* Lookup(const std::wstring& section, const std::wstring& key);
    CData& LookupOrAdd(const std::wstring& section, const std::wstring& key);
    // Item-level writes, under the store lock: numbers, bytes of the setters
    // (a list of their own) and bytes read from a document (the byte blocks).
    void StoreNumber(CData& item, __int64 value);
    void StoreBytes(CData& item, const BYTE* data, size_t length, bool text);
    // inRoom: data was written into m_bytes.Room and is kept there.
    void StoreReadBytes(CData& item, const BYTE* data, size_t length, bool text, bool inRoom = false);

    // Decides the modified flag of a write of these bytes; true when they are
    // the ones the item holds already.
    static bool MarkWrite(CData& item, const BYTE* data, size_t length);
    void DropBytes(CData& item);
    void CompactBytesIfWorth();
    void WriteSectionXml(CXmlWriter& writer, size_t position);
    long ReadXmlV2(tinyxml2::XMLElement* root);
    long ReadXmlV1(tinyxml2::XMLElement* root);
    long ReadWith(const std::function<void(CXmlReader&)>& read);
    // Merges a text in the writer's own form, which read reads, as
    // LoadFromElement merges a version 2 root.
    long LoadWriterForm(const std::function<void(CXmlReader&)>& read);

    // The file and registry binding (DataMgrFile.cpp).
    long LoadFile(const std::wstring& path);
    bool TryLockFileMutex(CNamedMutexLock& holder, const std::wstring& path);
    void LockFileMutex(CNamedMutexLock& holder, const std::wstring& path);
    void RecordFileTime();
    void SetUnreadFile(const std::wstring& path, long hr, const std::wstring& unreadFile = std::wstring());
    void SaveOverAbsentFile(const std::wstring& path);
    // Whether the last load found no file at path under the hold a CFileHold
    // still keeps, with no save since: nothing of the family can have made one.
    bool IsKnownAbsent(const std::wstring& path);
    // Whether path's mutex is the one a CFileHold keeps.
    bool IsHeldPath(const std::wstring& path);
    bool MoveUnreadFileAside(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& read);
    void SaveToRegistry(const std::wstring& keyPath, const std::wstring& valueName);

    CQBCritSec m_lock;
    // The binding to a file or a registry value, kept by the load and save steps.
    boost::shared_ptr<CNamedMutex> m_fileMutex;  // the last file's mutex, for reuse
    boost::shared_ptr<CNamedMutex> m_heldMutex;  // held by a CFileHold for the steps inside it
    std::wstring m_heldPath;                     // the path that hold was taken for
    bool m_missingUnderHold = false;             // the last load found no file there, under that hold
    CDataSections m_sections;
    CByteBlocks m_bytes;  // bytes of the items read from documents
    std::wstring m_fileName;  // in registry mode, the value name
    std::wstring m_folder;    // in registry mode, the key path below HKEY_CURRENT_USER
    std::wstring m_fullPath;  // empty in registry mode
    bool m_registryMode;
    FILETIME m_fileTime;  // last-write time at the last load or save
    // A file the last load could not read (m_unreadPath, the binding it
    // guards, keeps m_unreadFile): Save does not write over it. With
    // m_absentWhenBound the file was not there: Save only refuses once one is.
    std::wstring m_unreadPath;
    std::wstring m_unreadFile;
    long m_unreadError = S_OK;
    bool m_absentWhenBound = false;
    bool m_moveUnreadAside = true;
    LoadedFile m_lastLoad = LoadedFile::Missing;
};
