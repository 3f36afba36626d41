// Work that may take long (saving, loading, an operation on a large picture), behind an interface
// so that the document can be driven without a window. The caller waits for the work as for a
// modal dialog; meanwhile the window stays painted, shows that it is busy and takes no input.
#pragma once

#include <QString>

#include <functional>

class WorkProgress;

class LongWork
{
public:
    virtual ~LongWork() = default;
    // Runs `work` to its end and returns then, throwing whatever the work threw. `label` says
    // what is being done; `cancellable` lets the user ask the work to stop (it learns that
    // through its WorkProgress, and decides).
    virtual void run(const QString& label, bool cancellable,
                     const std::function<void(WorkProgress&)>& work) = 0;
};
