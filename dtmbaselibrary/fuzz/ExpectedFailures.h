// The ways the base library refuses outside input: its own exception, the XML layer's error and
// the standard errors of its conversions. Anything else escaping a reader is a fault.
#pragma once
#include <stdexcept>
#include "Exceptions/CBaseException.h"
#include "xmldom.h"

template <class Operation>
bool Refused(Operation operation)
{
    try {
        operation();
        return false;
    } catch (const CBaseException&) {
    } catch (const plat::xml::XmlError&) {
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return true;
}

// For the readers that promise to hand on every failure as the library's own exception.
template <class Operation>
bool RefusedByLibrary(Operation operation)
{
    try {
        operation();
        return false;
    } catch (const CBaseException&) {
    }
    return true;
}
