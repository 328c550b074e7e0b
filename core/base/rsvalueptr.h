// An owning pointer with value semantics: copying it copies the object it
// holds, and absence copies as absence. The held type may be incomplete where
// the pointer is declared (a bitmap holding its I/O parameters): deleting,
// copying and comparing are captured where an object is put in, by reset()
// with a unique_ptr or by create(), where the type is complete.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

// Equality of two held objects, either of which may be absent. Holders of a
// type without operator== compare by identity; a type may overload this
// (found by argument-dependent lookup where objects are put in) to compare in
// its own way or to let an empty object equal an absent one.
template <class U>
bool RSValuePtrEqual(const U* a, const U* b)
{
    if (!a || !b) return a == b;
    if constexpr (std::equality_comparable<U>)
        return *a == *b;
    else
        return a == b;
}

// A new copy of a held object; a type without a copy constructor may overload
// this (a dictionary that clones itself).
template <class U>
U* RSValuePtrClone(const U* p)
{
    if constexpr (std::is_copy_constructible_v<U>)
        return new U(*p);
    else
        return nullptr;
}

template <class T>
class TRSValuePtr {
public:
    TRSValuePtr() = default;
    ~TRSValuePtr() { reset(); }
    TRSValuePtr(const TRSValuePtr& o) : FP(o.FP && o.FOps && o.FOps->Copy ? o.FOps->Copy(o.FP) : nullptr)
    {
        if (FP) FOps = o.FOps;
    }
    TRSValuePtr& operator=(const TRSValuePtr& o)
    {
        if (this != &o) {
            TRSValuePtr copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    TRSValuePtr(TRSValuePtr&& o) noexcept : FP(o.FP), FOps(o.FOps) { o.FP = nullptr; }
    TRSValuePtr& operator=(TRSValuePtr&& o) noexcept
    {
        if (this != &o) {
            reset();
            FP = o.FP;
            FOps = o.FOps;
            o.FP = nullptr;
        }
        return *this;
    }

    T* get() const { return FP; }
    T* operator->() const { return FP; }
    T& operator*() const { return *FP; }
    explicit operator bool() const { return FP != nullptr; }

    void reset()
    {
        if (FP) FOps->Delete(FP);
        FP = nullptr;
    }
    template <class U>
    void reset(std::unique_ptr<U> p)
    {
        reset();
        if (!p) return;
        FP = p.release();
        FOps = OpsFor<U>();
    }
    // The held object, made with its default constructor when there is none.
    template <class U = T>
    U& create()
    {
        if (!FP) reset(std::make_unique<U>());
        return static_cast<U&>(*FP);
    }
    T* release()
    {
        T* p = FP;
        FP = nullptr;
        return p;
    }
    // Copy-assigns the object held by other to the one held here, which keeps
    // its own identity (an owner, say); false when either is empty.
    bool AssignFrom(const TRSValuePtr& other)
    {
        if (!FP || !other.FP || !FOps->Assign) return false;
        FOps->Assign(FP, other.FP);
        return true;
    }
    bool operator==(const TRSValuePtr& o) const
    {
        const TOps* ops = FP ? FOps : o.FP ? o.FOps : nullptr;
        return ops ? ops->Equal(FP, o.FP) : true;
    }

private:
    struct TOps {
        void (*Delete)(T*);
        T* (*Copy)(const T*);
        void (*Assign)(T*, const T*);
        bool (*Equal)(const T*, const T*);
    };
    template <class U>
    static const TOps* OpsFor()
    {
        static const TOps ops{
            [](T* q) { delete static_cast<U*>(q); },
            [](const T* q) -> T* { return RSValuePtrClone(static_cast<const U*>(q)); },
            AssignFor<U>(),
            [](const T* a, const T* b) -> bool {
                return RSValuePtrEqual(static_cast<const U*>(a), static_cast<const U*>(b));
            },
        };
        return &ops;
    }
    template <class U>
    static void (*AssignFor())(T*, const T*)
    {
        if constexpr (std::is_copy_assignable_v<U>)
            return [](T* d, const T* q) { *static_cast<U*>(d) = *static_cast<const U*>(q); };
        else
            return nullptr;
    }

    T* FP = nullptr;
    const TOps* FOps = nullptr;
};
