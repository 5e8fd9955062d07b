/*
 * Defines the interface's constructors, destructor and assignment out of line, so that the library
 * itself holds their code.
 */
#include "Exceptions/IBaseExceptionAdapter.h"

IBaseExceptionAdapter::IBaseExceptionAdapter() = default;
IBaseExceptionAdapter::IBaseExceptionAdapter(const IBaseExceptionAdapter&) = default;
IBaseExceptionAdapter::~IBaseExceptionAdapter() = default;
IBaseExceptionAdapter& IBaseExceptionAdapter::operator=(const IBaseExceptionAdapter&) { return *this; }
