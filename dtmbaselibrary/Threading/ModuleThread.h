// Threads that may outlive the object that started them, and the module too: such a thread holds
// a load reference to the module this code is linked into, given back once the thread has left it,
// so that a close or the module's release never has to wait for it.
#pragma once
#include <functional>

namespace Threading {

// A load reference to the module that holds this code (the program itself when it is linked in
// there); null when none can be had. The caller gives it back with dlclose.
void* PinOwnModule();

// Runs `body` on a thread of its own that keeps the module loaded until it has returned. False
// when no thread could be started (nothing runs then).
bool RunInOwnModule(std::function<void()> body);

} // namespace Threading
