#include "core/base/rsinit.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct TStep {
    int id;
    std::string name;
    TRSInitStep initialize;
    TRSInitStep finalize;
    bool done; // initialisation has run and finalisation is due
};

struct TState {
    std::recursive_mutex lock;
    std::vector<TStep> steps;
    int count = 0;
    int nextId = 1;
    bool exitHandler = false;
};

// Created on first use and never destroyed, so registrations from static
// initialisers and finalisation from the exit handler both find it.
TState& State()
{
    static TState* s = new TState;
    return *s;
}

void RunFinalizations(TState& s)
{
    for (auto it = s.steps.rbegin(); it != s.steps.rend(); ++it) {
        if (it->done) {
            it->done = false;
            if (it->finalize) {
                try {
                    it->finalize();
                } catch (...) {
                    // A failing finalisation must not stop the others.
                }
            }
        }
    }
}

void FinalizeAtExit()
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.count > 0) {
        s.count = 0;
        RunFinalizations(s);
    }
}

void RunStep(TStep& step)
{
    step.done = true;
    if (step.initialize) {
        step.initialize();
    }
}

} // namespace

int RSRegisterInitialization(const std::string& name, TRSInitStep initialize, TRSInitStep finalize)
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const int id = s.nextId++;
    s.steps.push_back(TStep{id, name, std::move(initialize), std::move(finalize), false});
    if (s.count > 0) {
        // Found by index: the step may register further steps.
        RunStep(s.steps[s.steps.size() - 1]);
    }
    return id;
}

void RSUnregisterInitialization(int id)
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        if (s.steps[i].id == id) {
            s.steps.erase(s.steps.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

void RSInitialize()
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.count++ > 0) {
        return;
    }
    if (!s.exitHandler) {
        s.exitHandler = true;
        std::atexit(FinalizeAtExit);
    }
    // By index: a step may register more steps, which then run here too.
    for (size_t i = 0; i < s.steps.size(); ++i) {
        if (!s.steps[i].done) {
            try {
                RunStep(s.steps[i]);
            } catch (...) {
                // Undo what has run so far, so that a retry starts clean.
                s.count = 0;
                RunFinalizations(s);
                throw;
            }
        }
    }
}

void RSFinalize()
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.count <= 0) {
        return;
    }
    if (--s.count == 0) {
        RunFinalizations(s);
    }
}

int RSInitCount()
{
    TState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.count;
}
