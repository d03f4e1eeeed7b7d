// Running a slow step of an install on a worker thread while the calling thread keeps its window answered.
#pragma once

#include <functional>

// Runs work() on a worker thread and returns when it has ended. Meanwhile the calling thread
// calls turn(timeoutMs) over and over (a front end's loop: its window keeps answering), and
// every message box that work() shows is shown on the calling thread, with its handler, and
// answered back. An exception of work() leaves this call. Without a worker thread, work()
// runs here.
void RunOffThread(const std::function<void()>& work, const std::function<void(int timeoutMs)>& turn);
