// The framework's window implementation for windows whose object may go first: the object's
// destructor cuts the window loose (and destroys it on the window's own thread), so a message that
// arrives later never reaches freed memory.
#pragma once
#include "atlwin.h"

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplSafe : public CWindowImpl<T, TBase, TWinTraits> {
public:
    ~CWindowImplSafe() override = default;
};
