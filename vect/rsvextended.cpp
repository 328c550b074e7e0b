/*
 * Keeps a mutex-guarded map from class name to factory and builds extended objects from it.
 * Creation finds the factory under the lock, runs it unlocked, and sets owner and class name
 * before Initialize. Clone repeats that path with the stored name, then passes the source to
 * AssignFrom.
 */
#include "vect/rsvextended.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "vect/rsvgeometry.h"
#include "vect/rsvrecord.h"

namespace {

// The registry lives from first use to the end of the process.
struct TRegistry {
    std::mutex Lock;
    std::map<std::string, TRSVExtendedFactory> Classes;
};

TRegistry& Registry()
{
    static TRegistry r;
    return r;
}

} // namespace

std::unique_ptr<TRSVExtendedObject> TRSVExtendedObject::Clone(TRastrumVect* owner) const
{
    // Null when the class is no longer registered or its factory returns null. The copy is not
    // bound to a record here.
    std::unique_ptr<TRSVExtendedObject> copy = CreateExtendedObject(FClassName, owner);
    if (copy) copy->AssignFrom(*this);
    return copy;
}

double TRSVExtendedObject::HitTest(double x, double y) const
{
    if (!FRecord) return 2147483647.0;
    // Corners may come in either order and are inclusive: X1 = 10, X2 = 4 spans 4 to 11.
    return RSVDistanceToRect(x, y, std::min(FRecord->X1, FRecord->X2), std::min(FRecord->Y1, FRecord->Y2),
        double(std::max(FRecord->X1, FRecord->X2)) + 1, double(std::max(FRecord->Y1, FRecord->Y2)) + 1);
}

TRSVExtendedObject* RSValuePtrClone(const TRSVExtendedObject*)
{
    return nullptr;
}

void RegisterExtendedObjectClass(const std::string& name, TRSVExtendedFactory factory)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // An empty factory removes the name, so a stored factory can be called without a test.
    if (factory)
        r.Classes[name] = std::move(factory);
    else
        r.Classes.erase(name);
}

void UnregisterExtendedObjectClass(const std::string& name)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    r.Classes.erase(name);
}

bool ExtendedObjectClassRegistered(const std::string& name)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    return r.Classes.count(name) != 0;
}

std::vector<std::string> ExtendedObjectClassNames()
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    std::vector<std::string> names;
    for (const auto& [name, factory] : r.Classes) names.push_back(name);
    return names;
}

std::unique_ptr<TRSVExtendedObject> CreateExtendedObject(const std::string& name, TRastrumVect* owner)
{
    // The factory is copied out and called unlocked, because the mutex is not recursive and a
    // factory may use the registry itself.
    TRSVExtendedFactory factory;
    {
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.Lock);
        const auto it = r.Classes.find(name);
        if (it == r.Classes.end()) return nullptr;
        factory = it->second;
    }
    std::unique_ptr<TRSVExtendedObject> e = factory(owner);
    if (!e) return nullptr;
    e->SetOwner(owner);
    e->SetClassName(name);
    e->Initialize();
    return e;
}
