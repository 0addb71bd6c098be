// How a format's encoder shares its work among threads without knowing whose threads they are.
#ifndef RUN_TASKS_H
#define RUN_TASKS_H

#include <functional>
#include <string>

// Runs task(k) for every k in [0, count), perhaps several at once, and returns when all are
// done, throwing the first exception a task threw.
using RunTasks = std::function<void(int count, const std::function<void(int)>& task)>;

// Told how many more rows of the output are done, from whichever thread did them.
using RowsDone = std::function<void(int rows)>;

// Told of something a reader or writer mended or left out without failing: damaged metadata
// dropped, metadata the output format cannot hold. One line of text, without the file's name.
// Called from whichever thread reads or writes (one call at a time for one reader or writer);
// must not throw. An empty one says nothing.
using Warn = std::function<void(const std::string& message)>;

#endif
