#pragma once

// Library-wide objects that the C runtime never destroys.
//
// At process exit Windows has already killed the other threads, perhaps inside
// the heap or inside one of these objects; a destructor run then may spin for
// ever. So they live in storage with a trivial destructor, and only a dynamic
// unload (FreeLibrary) destroys them, newest first, through DestroyLibraryStatics.

#include <new>
#include <type_traits>
#include <utility>

struct LibraryStaticNode
{
    void (*destroy)(void* object);
    void* object;
    LibraryStaticNode* next;
};

// Called once per object, from its constructor; safe from any thread.
void RegisterLibraryStatic(LibraryStaticNode* node);
// Destroys every registered object, the newest first. Only the unload path
// calls it, when nothing else runs in the library any more.
void DestroyLibraryStatics();

// Held as a function-local static, built on first use:
//     static CLibraryStatic<CQBCritSec> lock;
//     return lock.Get();
template <class T>
class CLibraryStatic
{
public:
    template <class... Args>
    explicit CLibraryStatic(Args&&... args)
    {
        T* object = ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
        m_node.destroy = &Destroy;
        m_node.object = object;
        m_node.next = nullptr;
        RegisterLibraryStatic(&m_node);
    }
    CLibraryStatic(const CLibraryStatic&) = delete;
    CLibraryStatic& operator=(const CLibraryStatic&) = delete;

    T& Get()
    {
        static_assert(std::is_trivially_destructible<CLibraryStatic>::value,
                      "the holder must not leave a destructor for the C runtime to run");
        return *static_cast<T*>(m_node.object);
    }

private:
    static void Destroy(void* object) { static_cast<T*>(object)->~T(); }

    alignas(T) unsigned char m_storage[sizeof(T)];
    LibraryStaticNode m_node;
};
