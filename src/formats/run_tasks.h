// How a format's encoder shares its work among threads without knowing whose threads they are.
#ifndef RUN_TASKS_H
#define RUN_TASKS_H

#include <functional>

// Runs task(k) for every k in [0, count), perhaps several at once, and returns when all are
// done, throwing the first exception a task threw.
using RunTasks = std::function<void(int count, const std::function<void(int)>& task)>;

// Told how many more rows of the output are done, from whichever thread did them.
using RowsDone = std::function<void(int rows)>;

#endif
