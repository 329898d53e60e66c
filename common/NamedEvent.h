#pragma once

// Machine-wide named kernel objects: the mutexes that guard files shared by the
// family's processes, and the named events the sibling programs signal.

#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <string>

// How long a file step waits for its file's mutex.
const DWORD kNamedMutexWaitMs = 10000;

// The mutex name of a file path (without the "Global\" prefix): the path made
// canonical (CanonicalPath), so that every spelling of one file names one mutex,
// then every backslash becomes '*' and A-Z become a-z. Only ASCII letters are
// folded, whatever the process's locale, so every process of the family makes
// the same name.
std::wstring MakeMutexName(const std::wstring& path);

class CNamedMutex;

// S_OK with *out set to a mutex object whose handle is open; E_FAIL when no
// handle could be had (for example a name longer than the kernel accepts);
// E_POINTER or E_INVALIDARG, reported to the log, for a missing or empty path.
// *out is unchanged on failure.
HRESULT CreateNamedMutex(const wchar_t* path, boost::shared_ptr<CNamedMutex>* out);

// One kernel mutex named after a file path, with the acquisitions made through
// it counted so that whatever is still held is given back when it goes.
class CNamedMutex
{
public:
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Opens the existing mutex or creates it; returns the handle, null on failure.
    HANDLE OpenOrCreate();
    // Waits up to timeoutMs (outside the object's lock) and counts one acquisition;
    // an abandoned mutex counts as acquired. Holders call this.
    bool Acquire(DWORD timeoutMs);
    // Gives one counted acquisition back; nothing when none is counted.
    void Release();

    HANDLE Handle();
    int HoldCount();
    const std::wstring& Name() const { return m_name; }
    std::wstring FullName() const { return L"Global\\" + m_name; }

private:
    friend HRESULT CreateNamedMutex(const wchar_t* path, boost::shared_ptr<CNamedMutex>* out);
    explicit CNamedMutex(const std::wstring& name);
    bool ReleaseOneLocked();

    CQBCritSec m_lock;
    int m_holdCount;
    HANDLE m_handle;
    std::wstring m_name;
};

// Holds a named mutex from a successful Acquire to its destruction, on the
// thread that acquired it.
class CNamedMutexLock
{
public:
    CNamedMutexLock() {}
    ~CNamedMutexLock();
    CNamedMutexLock(const CNamedMutexLock&) = delete;
    CNamedMutexLock& operator=(const CNamedMutexLock&) = delete;

    // Waits up to kNamedMutexWaitMs; true when the mutex is held. A hold this
    // object already had is given back first.
    bool Acquire(const boost::shared_ptr<CNamedMutex>& mutex);
    // The same with another wait; for tests, which cannot wait the full time.
    bool Acquire(const boost::shared_ptr<CNamedMutex>& mutex, DWORD timeoutMs);
    bool IsHeld() const { return static_cast<bool>(m_mutex); }

private:
    void GiveBack();

    boost::shared_ptr<CNamedMutex> m_mutex;
};

class CNamedEvent;

// S_OK with *out set to the event "Global\" + name, opened when it exists and
// created (manual reset, not signalled) otherwise; 0x80040618, reported to the
// log, when it can be neither; *out unchanged on failure.
HRESULT CreateNamedEvent(const wchar_t* name, boost::shared_ptr<CNamedEvent>* out);

// A machine-wide named event; its user waits on and sets the handle directly.
class CNamedEvent
{
public:
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // Opens or creates the event; E_FAIL when this object already has a handle.
    HRESULT Create();

    HANDLE Handle() const { return m_handle; }
    const std::wstring& FullName() const { return m_fullName; }

private:
    friend HRESULT CreateNamedEvent(const wchar_t* name, boost::shared_ptr<CNamedEvent>* out);
    explicit CNamedEvent(const std::wstring& name);
    HANDLE CreateNew() const;

    HANDLE m_handle;
    bool m_manualReset;
    bool m_initialState;
    bool m_secured;
    std::wstring m_fullName;
};
