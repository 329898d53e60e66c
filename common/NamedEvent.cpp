#include "common/NamedEvent.h"

#include "common/LibraryStatic.h"

#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/ScopedHandle.h"

#include <iterator>
#include <vector>

namespace {

const HRESULT kCreateEventFailed = static_cast<HRESULT>(0x80040618L);

// What the library asks for on a file's mutex, whether it opens or creates it:
// a mutex another logon made grants other users no more than this.
const DWORD kMutexUseRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The longest kernel object name in UTF-16 units. A longer one would be cut short
// without an error, and two paths would share a truncated name.
const size_t kMaxObjectName = 0xfffc / sizeof(wchar_t);

// One allowed entry of a new object's access list: a well-known SID, or the user
// of the creating process's token. (The CREATOR OWNER SID would not do: on the
// object's own entries it matches nobody.)
struct Grant
{
    bool processUser;
    WELL_KNOWN_SID_TYPE trustee;  // when not processUser
    DWORD rights;
};

constexpr Grant ForSid(WELL_KNOWN_SID_TYPE trustee, DWORD rights)
{
    return {false, trustee, rights};
}

constexpr Grant ForProcessUser(DWORD rights)
{
    return {true, WinNullSid, rights};
}

// Anyone may wait on and release a file's mutex; only SYSTEM, Administrators and
// its creator may change the object itself.
const Grant kMutexGrants[] = {
    ForSid(WinWorldSid, kMutexUseRights),
    ForSid(WinLocalSystemSid, MUTEX_ALL_ACCESS),
    ForSid(WinBuiltinAdministratorsSid, MUTEX_ALL_ACCESS),
    ForProcessUser(MUTEX_ALL_ACCESS),
};

const Grant kEventGrants[] = {
    ForSid(WinBuiltinAdministratorsSid, EVENT_ALL_ACCESS),
    ForSid(WinBuiltinUsersSid, EVENT_ALL_ACCESS),
    ForSid(WinLocalSystemSid, EVENT_ALL_ACCESS),
    ForProcessUser(EVENT_ALL_ACCESS),
};

typedef std::vector<BYTE> SidBytes;

// The user the process runs as; a thread's impersonation does not change who
// created a machine-wide object that the whole process goes on using.
bool QueryProcessUserSid(SidBytes& sid)
{
    HANDLE raw = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    CKernelHandle token(raw);
    DWORD bytes = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &bytes);
    if (bytes < sizeof(TOKEN_USER))
        return false;
    std::vector<BYTE> buffer(bytes);
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), bytes, &bytes))
        return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(user))
        return false;
    BYTE* first = static_cast<BYTE*>(user);
    sid.assign(first, first + GetLengthSid(user));
    return true;
}

SidBytes CachedProcessUserSid()
{
    SidBytes sid;
    if (!QueryProcessUserSid(sid))
        sid.clear();
    return sid;
}

// Asked once: the process's user does not change, and every file lock that makes
// a new mutex would otherwise ask the token again.
bool ProcessUserSid(SidBytes& sid)
{
    static CLibraryStatic<SidBytes> user(CachedProcessUserSid());
    sid = user.Get();
    return !sid.empty();
}

bool TrusteeSid(const Grant& grant, SidBytes& sid)
{
    if (grant.processUser)
        return ProcessUserSid(sid);
    DWORD bytes = SECURITY_MAX_SID_SIZE;
    sid.resize(bytes);
    if (!CreateWellKnownSid(grant.trustee, nullptr, sid.data(), &bytes))
        return false;
    sid.resize(bytes);
    return true;
}

// Security attributes for a new named object: a descriptor with the given grants,
// or none (the default access list) when that list cannot be built. Never a null
// access list, which would let anyone take the object over, and never an
// inheritable handle.
class CObjectSecurity
{
public:
    CObjectSecurity(const Grant* grants, size_t count);
    CObjectSecurity(const CObjectSecurity&) = delete;
    CObjectSecurity& operator=(const CObjectSecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    bool BuildAcl(const Grant* grants, size_t count);

    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor;
    SECURITY_ATTRIBUTES m_attributes;
};

CObjectSecurity::CObjectSecurity(const Grant* grants, size_t count)
{
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = nullptr;
    m_attributes.bInheritHandle = FALSE;
    if (count > 0 && BuildAcl(grants, count) &&
        InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&m_descriptor, TRUE, reinterpret_cast<PACL>(m_acl.data()), FALSE))
        m_attributes.lpSecurityDescriptor = &m_descriptor;
}

bool CObjectSecurity::BuildAcl(const Grant* grants, size_t count)
{
    std::vector<SidBytes> sids(count);
    DWORD bytes = sizeof(ACL);
    for (size_t i = 0; i < count; ++i)
    {
        if (!TrusteeSid(grants[i], sids[i]))
            return false;
        bytes += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sids[i].size());
    }
    m_acl.resize(bytes);
    PACL acl = reinterpret_cast<PACL>(m_acl.data());
    if (!InitializeAcl(acl, bytes, ACL_REVISION))
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, grants[i].rights, sids[i].data()))
            return false;
    }
    return true;
}

// A name the kernel cannot hold whole fails as the kernel would fail it.
bool FitsObjectName(const std::wstring& name)
{
    if (name.size() <= kMaxObjectName)
        return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// A missing argument is reported like a failed step, and its code returned.
HRESULT ReportBadArgument(long hr, const wchar_t* step)
{
    return Guarded(VARNEL_SITE(), [&] { ThrowIfFailed(hr, step, __LINE__); });
}

} // namespace

std::wstring MakeMutexName(const std::wstring& path)
{
    std::wstring name = CanonicalPath(path);
    for (wchar_t& c : name)
    {
        if (c == L'\\')
            c = L'*';
        else if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return name;
}

HRESULT CreateNamedMutex(const wchar_t* path, boost::shared_ptr<CNamedMutex>* out)
{
    if (path == nullptr || out == nullptr)
        return ReportBadArgument(E_POINTER, L"Creating mutex");
    if (*path == L'\0')
        return ReportBadArgument(E_INVALIDARG, L"Creating mutex");
    boost::shared_ptr<CNamedMutex> mutex(new CNamedMutex(MakeMutexName(path)));
    if (mutex->OpenOrCreate() == NULL)
        return E_FAIL;
    *out = mutex;
    return S_OK;
}

CNamedMutex::CNamedMutex(const std::wstring& name) : m_holdCount(0), m_handle(NULL), m_name(name)
{
}

CNamedMutex::~CNamedMutex()
{
    CQBCritSecLock lock(m_lock);
    while (ReleaseOneLocked())
    {
    }
    if (m_handle != NULL)
    {
        CloseHandle(m_handle);
        m_handle = NULL;
    }
}

HANDLE CNamedMutex::OpenOrCreate()
{
    CQBCritSecLock lock(m_lock);
    if (m_handle != NULL)
        return m_handle;
    const std::wstring fullName = FullName();
    if (!FitsObjectName(fullName))
        return NULL;
    HANDLE handle = OpenMutexW(kMutexUseRights, FALSE, fullName.c_str());
    if (handle == NULL)
    {
        CObjectSecurity security(kMutexGrants, std::size(kMutexGrants));
        handle = CreateMutexExW(security.Attributes(), fullName.c_str(), 0, kMutexUseRights);
    }
    m_handle = handle;
    return handle;
}

bool CNamedMutex::Acquire(DWORD timeoutMs)
{
    HANDLE handle = Handle();
    if (handle == NULL)
        return false;
    // Waiting without the object's lock leaves Release free to other threads.
    DWORD result = WaitForSingleObject(handle, timeoutMs);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
        return false;
    CQBCritSecLock lock(m_lock);
    ++m_holdCount;
    return true;
}

void CNamedMutex::Release()
{
    CQBCritSecLock lock(m_lock);
    ReleaseOneLocked();
}

bool CNamedMutex::ReleaseOneLocked()
{
    if (m_handle == NULL || m_holdCount < 1)
        return false;
    ReleaseMutex(m_handle);
    --m_holdCount;
    return true;
}

HANDLE CNamedMutex::Handle()
{
    CQBCritSecLock lock(m_lock);
    return m_handle;
}

int CNamedMutex::HoldCount()
{
    CQBCritSecLock lock(m_lock);
    return m_holdCount;
}

CNamedMutexLock::~CNamedMutexLock()
{
    GiveBack();
}

bool CNamedMutexLock::Acquire(const boost::shared_ptr<CNamedMutex>& mutex)
{
    return Acquire(mutex, kNamedMutexWaitMs);
}

bool CNamedMutexLock::Acquire(const boost::shared_ptr<CNamedMutex>& mutex, DWORD timeoutMs)
{
    GiveBack();
    boost::shared_ptr<CNamedMutex> held = mutex;
    if (!held || !held->Acquire(timeoutMs))
        return false;
    m_mutex.swap(held);
    return true;
}

void CNamedMutexLock::GiveBack()
{
    if (!m_mutex)
        return;
    m_mutex->Release();
    m_mutex.reset();
}

HRESULT CreateNamedEvent(const wchar_t* name, boost::shared_ptr<CNamedEvent>* out)
{
    if (name == nullptr || out == nullptr)
        return ReportBadArgument(E_POINTER, L"Creating event");
    boost::shared_ptr<CNamedEvent> event(new CNamedEvent(name));
    HRESULT hr = event->Create();
    if (SUCCEEDED(hr))
        *out = event;
    return hr;
}

CNamedEvent::CNamedEvent(const std::wstring& name)
    : m_handle(NULL), m_manualReset(true), m_initialState(false), m_secured(true), m_fullName(L"Global\\" + name)
{
}

CNamedEvent::~CNamedEvent()
{
    if (m_handle != NULL)
        CloseHandle(m_handle);
}

HRESULT CNamedEvent::Create()
{
    return Guarded(VARNEL_SITE(), [this]() -> HRESULT {
        if (m_handle != NULL)
            return E_FAIL;
        HANDLE handle = NULL;
        if (FitsObjectName(m_fullName))
        {
            handle = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, m_fullName.c_str());
            if (handle == NULL)
                handle = CreateNew();
        }
        if (handle == NULL)
            ThrowIfFailed(kCreateEventFailed, L"Creating event", __LINE__);
        m_handle = handle;
        return S_OK;
    });
}

HANDLE CNamedEvent::CreateNew() const
{
    CObjectSecurity security(kEventGrants, m_secured ? std::size(kEventGrants) : 0);
    return CreateEventW(security.Attributes(), m_manualReset, m_initialState, m_fullName.c_str());
}
