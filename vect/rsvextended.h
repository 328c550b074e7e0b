// Application-defined objects (kind okExtended): the base class an
// application derives from, and the process-wide registry of classes by
// name, from which streams make instances.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/rsdefs.h"

class TRastrumVect;
class TRSBitmap;
class TRSStream;
struct TRSVObjectRecord;

class TRSVExtendedObject {
public:
    explicit TRSVExtendedObject(TRastrumVect* owner = nullptr) : FOwner(owner) { }
    virtual ~TRSVExtendedObject() = default;
    TRSVExtendedObject(const TRSVExtendedObject&) = delete;
    TRSVExtendedObject& operator=(const TRSVExtendedObject&) = delete;

    TRastrumVect* Owner() const { return FOwner; }
    // The record the instance belongs to (set by the view).
    TRSVObjectRecord* Record() const { return FRecord; }
    int32_t Handle() const { return FHandle; }
    // The name the class was registered with (set by the registry).
    const std::string& ClassName() const { return FClassName; }

    // ---- overridable operations, in this order
    virtual void Initialize() { }
    // Takes over the settings of another instance of the same class.
    virtual void AssignFrom(const TRSVExtendedObject& /*source*/) { }
    // A new instance with the same settings, owned by owner. By default a
    // fresh instance of the registered class given AssignFrom(*this).
    virtual std::unique_ptr<TRSVExtendedObject> Clone(TRastrumVect* owner) const;
    virtual void SetHandle(int32_t handle) { FHandle = handle; }
    // Draws onto the target within rect (target pixels) at the zoom factors;
    // in the alpha pass the object draws its coverage in grey.
    virtual void Draw(
        TRSBitmap& /*target*/, const TRSRect& /*rect*/, double /*zoomX*/, double /*zoomY*/, bool /*alphaPass*/)
    {
    }
    virtual void LoadFromStream(TRSStream& /*stream*/) { }
    virtual void SaveToStream(TRSStream& /*stream*/) { }
    // Mouse on the object (bitmap pixels of its layer; Qt's button and
    // modifier bits); true when the object took it, which counts as a
    // change of the objects for the undo.
    virtual bool MouseDown(int32_t /*x*/, int32_t /*y*/, uint32_t /*buttons*/, uint32_t /*modifiers*/) { return false; }
    virtual bool MouseUp(int32_t /*x*/, int32_t /*y*/, uint32_t /*buttons*/, uint32_t /*modifiers*/) { return false; }
    // The mouse without a button came over the object, moves over it, left it.
    virtual void MouseEnter() { }
    virtual void MouseMove(int32_t /*x*/, int32_t /*y*/, uint32_t /*modifiers*/) { }
    virtual void MouseLeave() { }
    // A key pressed while the object is selected (a Qt key code); true when
    // the object took it, and the view then does nothing more with it.
    virtual bool KeyDown(int32_t /*key*/, uint32_t /*modifiers*/) { return false; }
    // Distance in bitmap pixels from the point to the object: by default 0
    // inside the record's rectangle and the distance to it outside.
    virtual double HitTest(double x, double y) const;

    // Binding by the view and the registry.
    void Bind(TRSVObjectRecord* record) { FRecord = record; }
    void SetOwner(TRastrumVect* owner) { FOwner = owner; }
    void SetClassName(const std::string& name) { FClassName = name; }

private:
    TRastrumVect* FOwner = nullptr;
    TRSVObjectRecord* FRecord = nullptr;
    int32_t FHandle = -1;
    std::string FClassName;
};

// A copied record leaves its extension behind: an instance belongs to one
// object, and the view gives a copied object its own clone, bound to it.
TRSVExtendedObject* RSValuePtrClone(const TRSVExtendedObject* p);

using TRSVExtendedFactory = std::function<std::unique_ptr<TRSVExtendedObject>(TRastrumVect* owner)>;

// Registers (or replaces) the class of a name; names compare exactly.
void RegisterExtendedObjectClass(const std::string& name, TRSVExtendedFactory factory);
void UnregisterExtendedObjectClass(const std::string& name);
bool ExtendedObjectClassRegistered(const std::string& name);
std::vector<std::string> ExtendedObjectClassNames();
// A new initialised instance of the named class, or null when the name is not registered.
std::unique_ptr<TRSVExtendedObject> CreateExtendedObject(const std::string& name, TRastrumVect* owner);
