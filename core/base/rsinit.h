// The library's start-up counter and its shared initialisation.
//
// Modules that keep library-wide state (the format registry, the settings, the
// clipboard format names...) register an initialisation and a finalisation
// step. The first RSInitialize runs every registered initialisation once, in
// order of registration; a step registered while the library is already
// initialised runs at once. Each RSInitialize is matched by an RSFinalize; when
// the counter returns to zero the finalisations run in reverse order, and a
// later RSInitialize starts afresh. If the counter is still above zero when the
// program ends, the finalisations run from an exit handler installed by the
// first start-up; programs that own Qt objects in the shared state should call
// RSFinalize themselves before the application object is destroyed.
#pragma once

#include <functional>
#include <string>

using TRSInitStep = std::function<void()>;

// Registers a step pair; either may be empty. Registration is thread-safe and
// may happen from static initialisers. Returns an id for RSUnregisterInitialization.
int RSRegisterInitialization(const std::string& name, TRSInitStep initialize, TRSInitStep finalize);
// Removes a step pair without running it (for modules that go away early).
void RSUnregisterInitialization(int id);

// Counts a start-up; the first one runs the initialisations.
void RSInitialize();
// Counts a shutdown; the one that brings the counter to zero runs the finalisations.
void RSFinalize();
// The current count of start-ups.
int RSInitCount();

// Starts the library for the lifetime of the object.
class TRSLibraryInit {
public:
    TRSLibraryInit() { RSInitialize(); }
    ~TRSLibraryInit() { RSFinalize(); }
    TRSLibraryInit(const TRSLibraryInit&) = delete;
    TRSLibraryInit& operator=(const TRSLibraryInit&) = delete;
};
