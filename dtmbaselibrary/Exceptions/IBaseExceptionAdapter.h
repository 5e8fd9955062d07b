// An exception interface exported for modules that throw their own failures into the library.
// No class of the library implements or throws it; every handler ladder catches it.
#pragma once
#include <string>
#include "wintypes.h"

class __attribute__((visibility("default"))) IBaseExceptionAdapter {
public:
    IBaseExceptionAdapter();
    IBaseExceptionAdapter(const IBaseExceptionAdapter& other);
    virtual ~IBaseExceptionAdapter();
    // Copies nothing: the interface has no data.
    IBaseExceptionAdapter& operator=(const IBaseExceptionAdapter& other);

    virtual WORD GetErrorCode() const = 0;
    // Kept for the slot order of the exported interface; the library never calls it.
    virtual void Reserved() const = 0;
    // The text written into a log line's class column.
    virtual std::u16string GetLocation() const = 0;
    // The text of the converted exception.
    virtual std::u16string GetText() const = 0;
};
